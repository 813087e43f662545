#include "cli/Command.h"
#include "insertfile/TemporaryFiles.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}
}  // namespace

bool RegisterCommand(const Command& command) {
    Registry().push_back(command);
    return true;
}

const std::vector<Command>& Commands() {
    auto& commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return commands;
}

int UsageError(const char* name, const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "vantor-cli %s: %s\n", name, why.c_str());
    for (const Command& c : Commands()) {
        if (std::strcmp(c.name, name) == 0) {
            std::fprintf(stderr, "usage: vantor-cli %s %s\n", c.name, c.usage);
            return 2;
        }
    }
    std::fprintf(stderr, "usage: vantor-cli %s\n", name);
    return 2;
}

}  // namespace cli

namespace {

// "--help" anywhere before a "--" asks for the command's usage, so every subcommand answers it
// the same way without parsing it itself.
bool AsksForHelp(const cli::Args& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "--help") return true;
    }
    return false;
}

}  // namespace

static void PrintHelp(std::FILE* out) {
    std::fprintf(out, "usage: vantor-cli COMMAND [ARGS...]\n\ncommands:\n");
    for (const cli::Command& c : cli::Commands()) std::fprintf(out, "  %s %s\n", c.name, c.usage);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintHelp(stderr);
        return 2;
    }
    // A signal (or an output pipe closed early) must not leave a store's working copy behind;
    // what a killed run left is removed at the next start.
    XR2::CTemporaryFiles::RemoveOnSignals();
    XR2::IFileSystem& fs = XR2::SystemFileSystem();
    XR2::RemoveStaleTemporaryFiles(fs, fs.TemporaryFolder());
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintHelp(stdout);
        return 0;
    }
    for (const cli::Command& c : cli::Commands()) {
        if (name != c.name) continue;
        const cli::Args args(argv + 2, argv + argc);
        if (AsksForHelp(args)) {
            std::printf("usage: vantor-cli %s %s\n", c.name, c.usage);
            return 0;
        }
        return c.handler(args);
    }
    std::fprintf(stderr, "vantor-cli: unknown command \"%s\"\n", name.c_str());
    PrintHelp(stderr);
    return 2;
}
