/*
 * Runs the built command line tool on its notation, layout and time subcommands and compares exit
 * code and standard output with tables of expected results. Exit code 0 is success, 1 is refused
 * input whose message goes to standard output, and 2 is a usage error that prints nothing on
 * standard output and a usage line on standard error. Layout records are written to temporary
 * files that are removed when each test ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "steno/CliRunner.h"

namespace {

using testing_cli::RunCli;

struct CliCase {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
};

void ExpectCases(const std::vector<CliCase>& cases) {
    for (const CliCase& c : cases) {
        std::string line;
        // The quoted argument line only labels failure messages, so an empty argument stays
        // visible.
        for (const std::string& a : c.args) line += " '" + a + "'";
        const auto result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << line << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << line;
        if (c.exitCode == 2) {
            EXPECT_NE(result.err.find("usage: vantor-cli"), std::string::npos) << line;
        }
    }
}

// A layout file in a private folder, removed at the end.
class LayoutFile {
public:
    explicit LayoutFile(const std::string& bytes) {
        char name[] = "/tmp/vantor-layout-XXXXXX";
        const int fd = ::mkstemp(name);
        // mkstemp replaces the XXXXXX in the buffer with the name of the file it created, so the
        // path is copied only after the call.
        path_ = name;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fd);
        }
    }
    ~LayoutFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Builds a 68-byte layout record with letters from offset 0, numbers from offset 32, and the left,
// middle and right counts in bytes 64 to 66, leaving byte 67 and unused space zero. Each text must
// fit its 32-byte field, or it runs into the next one.
std::string LayoutBytes(const std::string& letters, const std::string& numbers, int left, int middle,
                        int right) {
    std::string bytes(68, '\0');
    bytes.replace(0, letters.size(), letters);
    bytes.replace(32, numbers.size(), numbers);
    bytes[64] = static_cast<char>(left);
    bytes[65] = static_cast<char>(middle);
    bytes[66] = static_cast<char>(right);
    return bytes;
}

TEST(CliSteno, NotationCommands) {
    // Notation that the parser refuses exits 1 with the message on standard output, while a
    // missing, extra or unknown argument exits 2. steno-text reads each number as hex with an
    // optional 0x, so 200080 is the same stroke as 0x00200080.
    ExpectCases({
        {{"parse-steno", "/E/SAT/AT/-T/SET"}, 0,
         "0x00002000\n0x00200081\n0x00200001\n0x00200000\n0x00202080\n"},
        {{"parse-steno", ""}, 0, ""},
        {{"parse-steno", "-T"}, 0, "0x00200000\n"},            // a leading hyphen is text
        {{"parse-steno", "--", "--T"}, 0, "0x00200000\n"},     // and so is anything after "--"
        {{"parse-steno", "/s\xC3\xA9"}, 1,
         "Unable to understand \"\xC3\xA9\": Character \"\xC3\xA9\" is either invalid or in a bad location\n"},
        {{"parse-steno", "/STK/x/AT"}, 1,
         "Unable to understand \"/x/AT\": Character \"x\" is either invalid or in a bad location\n"},
        {{"parse-steno", "/STK/"}, 1, "Unable to understand \"/\": Cannot interpret empty string\n"},
        {{"parse-steno"}, 2, ""},
        {{"parse-steno", "/SAT", "/AT"}, 2, ""},
        {{"parse-steno", "--bogus", "/SAT"}, 2, ""},
        {{"steno-text", "0x00200081", "200080", "0X00220080", "80000000", "0"}, 0,
         "/SAT\n/S-T\n/#1-9\n/-!\n/\n"},
        {{"steno-text"}, 2, ""},
        {{"steno-text", "0x"}, 2, ""},
        {{"steno-text", "100000000"}, 2, ""},                  // more than 32 bits
        {{"steno-text", "12g"}, 2, ""},
        {{"steno-text", "--layout"}, 2, ""},
        {{"steno-text", "--layout", "/nonexistent/layout", "1"}, 2, ""},
    });
}

TEST(CliSteno, LayoutFileRenamesKeys) {
    // Three left keys and two middle keys put the hyphen before the sixth key, which is why the
    // left key A and the key F print as /A-F.
    const LayoutFile layout(LayoutBytes("ABCDEFGHIJKLMNOPQRSTUV#XY\xE9", "1BC2EF3HIJKLMNOPQRSTUV#XY", 3, 2, 17));
    // At 67 and 69 bytes these files are one short of and one past the 68-byte record, and both
    // must be refused with exit 2.
    const LayoutFile shortFile(std::string(67, 'A'));
    // Control bytes as key names, with two left keys, no middle keys and eight right keys.
    const LayoutFile controls(LayoutBytes("\n\x1b\x9b"
                                            "DEFGHIJ",
                                            "1", 2, 0, 8));
    const LayoutFile longFile(std::string(69, 'A'));
    ExpectCases({
        {{"steno-text", "--layout", layout.path(), "0x00000084", "0x00000480", "0x00020080"}, 0, "/A-F\n/A-N\n/#1\n"},
        {{"parse-steno", "--layout", layout.path(), "/A-F/DF/3"}, 0, "0x00000084\n0x00000014\n0x00020002\n"},
        {{"parse-steno", "/A-F", "--layout", layout.path()}, 0, "0x00000084\n"},  // options anywhere
        {{"parse-steno", "--layout", layout.path(), "/-A"}, 1,
         "Unable to understand \"/-A\": Character \"A\" is either invalid or in a bad location\n"},
        {{"steno-text", "--layout", controls.path(), "0xE0", "0x81", "0x8000"}, 0, "/?\?-?\n/?-H\n/-I\n"},
        {{"steno-text", "--layout", shortFile.path(), "1"}, 2, ""},
        {{"steno-text", "--layout", longFile.path(), "1"}, 2, ""},
        {{"steno-text", "--layout", layout.path(), "--layout", layout.path(), "1"}, 2, ""},
    });
}

TEST(CliSteno, TimeCommands) {
    // format-time takes only numbers and prints them as hours, minutes, seconds and centiseconds,
    // so 8640000 prints as 24:00:00.00. parse-time prints the centiseconds and their text, and a
    // leading day field adds a day: 1:13:14:15 is 8640000 + 4765500 = 13405500, shown as
    // 37:14:15.00. With --previous the argument parses the same way.
    ExpectCases({
        {{"format-time", "4765575", "4294967295", "0xFFFFFFFF", "8640000", "0"}, 0,
         "13:14:15.75\n00:00:00.00\n00:00:00.00\n24:00:00.00\n00:00:00.00\n"},
        {{"format-time"}, 2, ""},
        {{"format-time", "4294967296"}, 2, ""},
        {{"format-time", "-1"}, 2, ""},
        {{"format-time", "12:00"}, 2, ""},
        {{"parse-time", "13:14:15.75"}, 0, "4765575 13:14:15.75\n"},
        {{"parse-time", "1:13:14:15"}, 0, "13405500 37:14:15.00\n"},
        {{"parse-time", "--previous", "100", "13:14"}, 0, "4764000 13:14:00.00\n"},
        {{"parse-time", "--previous", "100", ""}, 1, "Nothing was entered.\n"},
        {{"parse-time", "1:2:3:4:5:6"}, 1, "Too many values were entered.\n"},
        {{"parse-time", "497:2:27:52.95"}, 1, "The time entered is too large.\n"},
        {{"parse-time", "-5"}, 1, "The character \"-\" is not allowed in a time.\n"},
        {{"parse-time"}, 2, ""},
        {{"parse-time", "13", "14"}, 2, ""},
        {{"parse-time", "--previous", "x", "13"}, 2, ""},
    });
}

}  // namespace
