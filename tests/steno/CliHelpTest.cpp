// The dispatcher of vantor-cli: the command list, and "--help" for every subcommand.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "steno/CliRunner.h"

namespace {

using testing_cli::RunCli;

// The subcommand names that "vantor-cli --help" lists, one "  NAME USAGE" line each.
std::vector<std::string> ListedCommands() {
    const auto result = RunCli({"--help"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        names.push_back(name);
    }
    return names;
}

TEST(CliHelp, EverySubcommandPrintsItsUsageAndSucceeds) {
    const std::vector<std::string> names = ListedCommands();
    ASSERT_GE(names.size(), 10u);
    for (const std::string& name : names) {
        // Alone, after other arguments, and among options that the command would refuse.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{name, "--help"}, {name, "/no/such/file.ovxr2", "--help"},
              {name, "--no-such-option", "--help", "x"}}) {
            const auto result = RunCli(args);
            EXPECT_EQ(result.exitCode, 0) << name << "\n" << result.err;
            EXPECT_EQ(result.out.rfind("usage: vantor-cli " + name + " ", 0), 0u) << name << ": " << result.out;
            EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << name << ": one line";
            EXPECT_EQ(result.err, "") << name;
        }
    }
}

TEST(CliHelp, HelpAfterTheEndOfOptionsIsAnArgument) {
    // "--" ends the options: what follows goes to the command, here as steno text it refuses.
    const auto result = RunCli({"parse-steno", "--", "--help"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out.find("usage:"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.rfind("Unable to understand \"--help\"", 0), 0u) << result.out;
}

TEST(CliHelp, UnknownCommandListsTheCommands) {
    const auto result = RunCli({"no-such-command", "--help"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("unknown command \"no-such-command\""), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("commands:"), std::string::npos) << result.err;
}

}  // namespace
