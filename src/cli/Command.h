#pragma once
// Subcommand registry of vantor-cli. Each cmd_*.cpp registers its commands with
// VANTOR_CLI_COMMAND; main() dispatches on the first argument.
//
// Exit codes: 0 success, 1 the operation failed (message on the stream the command
// documents), 2 bad arguments (usage on stderr), other codes as a command documents.

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;  // the arguments after the subcommand name
using Handler = int (*)(const Args& args);

struct Command {
    const char* name;
    const char* usage;  // one line: arguments after the name
    Handler handler;
};

bool RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

// Prints "usage: vantor-cli NAME USAGE" to stderr and returns 2.
int UsageError(const char* name, const std::string& why = {});

}  // namespace cli

#define VANTOR_CLI_CONCAT2(a, b) a##b
#define VANTOR_CLI_CONCAT(a, b) VANTOR_CLI_CONCAT2(a, b)
#define VANTOR_CLI_COMMAND(name, usage, handler)                                        \
    static const bool VANTOR_CLI_CONCAT(vantor_cli_registered_, __LINE__) =             \
        ::cli::RegisterCommand(::cli::Command{name, usage, handler})
