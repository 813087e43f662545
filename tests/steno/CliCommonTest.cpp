/*
 * Checks the shared command line helpers: strict 32- and 64-bit number parsing, time arguments
 * given as centiseconds or time text, splitting options from positional arguments, and reading a
 * whole file under a size bound. Each test runs table cases or a temporary file through a helper
 * and compares the results and error text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliCommon.h"

namespace {

TEST(CliCommon, NumbersAreStrict) {
    // Any number of leading zeros is accepted. Signs, surrounding blanks, trailing letters, a bare
    // 0x and anything above 0xFFFFFFFF are refused.
    const struct {
        const char* text;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"0", true, 0},           {"4294967295", true, 0xFFFFFFFFu}, {"0x1F", true, 31},
        {"0XfF", true, 255},      {"0xFFFFFFFF", true, 0xFFFFFFFFu}, {"4294967296", false, 0},
        {"0x100000000", false, 0}, {"", false, 0},                   {"0x", false, 0},
        {"-1", false, 0},         {"+1", false, 0},                  {" 1", false, 0},
        {"1 ", false, 0},         {"12a", false, 0},                 {"00000000000000000000042", true, 42},
    };
    for (const auto& c : cases) {
        // Seeding 7 shows that a failed parse leaves the output untouched and a successful one
        // overwrites it.
        std::uint32_t value = 7;
        EXPECT_EQ(cli::ParseNumber32(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 7u) << c.text;
    }
    std::uint64_t v = 0;
    // The second argument is an upper bound: 2^64-1 fits, while seventeen hex digits overflow 64
    // bits and fail.
    EXPECT_TRUE(cli::ParseHex("ffffffffffffffff", ~std::uint64_t{0}, v));
    EXPECT_EQ(v, ~std::uint64_t{0});
    EXPECT_FALSE(cli::ParseHex("10000000000000000", ~std::uint64_t{0}, v));
    EXPECT_TRUE(cli::ParseHex("80000000", 0xFFFFFFFFu, v));  // "0x" is optional for hex
    EXPECT_FALSE(cli::ParseUnsigned("0x10", 100, v));       // but not accepted as decimal
    EXPECT_FALSE(cli::ParseUnsigned("101", 100, v));
}

TEST(CliCommon, TimeArgumentsTakeCentisecondsOrTimeText) {
    // 13:14:15.75 is 13*360000 + 14*6000 + 15*100 + 75 = 4765575 centiseconds, 13:14 reads as
    // hours and minutes giving 4764000, and .75 alone is 75.
    const struct {
        const char* text;
        bool ok;
        std::uint32_t time;
    } cases[] = {
        {"4765575", true, 4765575},  {"0xFFFFFFFF", true, 0xFFFFFFFFu}, {"13:14:15.75", true, 4765575},
        {"13:14", true, 4764000},    {".75", true, 75},                 {"4294967296", false, 0},
        {"", false, 0},              {"-5", false, 0},                  {"497:2:27:52.95", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t time = 1;
        std::string error;
        EXPECT_EQ(cli::ParseTimeArg(c.text, time, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(time, c.time) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

TEST(CliCommon, OptionsAreSplitFromPositionals) {
    const std::initializer_list<cli::OptionSpec> specs = {{"--layout", true}, {"--quiet", false}};
    cli::ParsedArgs parsed;
    std::string error;
    // -T is not a declared option, so it stays a positional, and after "--" even "--layout" is
    // passed on as a positional.
    ASSERT_TRUE(cli::ParseOptions({"a", "--layout", "f", "-T", "--quiet", "--", "--layout"}, specs, parsed, error));
    EXPECT_EQ(parsed.positionals, (std::vector<std::string>{"a", "-T", "--layout"}));
    ASSERT_NE(parsed.Value("--layout"), nullptr);
    EXPECT_EQ(*parsed.Value("--layout"), "f");
    EXPECT_TRUE(parsed.Has("--quiet"));

    // A value-taking option with nothing after it, an unknown option and a repeated option each
    // fail with an error message.
    for (const cli::Args& bad : {cli::Args{"--layout"}, cli::Args{"--nope"}, cli::Args{"--quiet", "--quiet"}}) {
        EXPECT_FALSE(cli::ParseOptions(bad, specs, parsed, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(CliCommon, WholeFilesAreReadUpToTheirBound) {
    char name[] = "/tmp/vantor-read-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string content(70000, 'x');  // more than one read buffer
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    std::vector<std::uint8_t> bytes;
    std::string error;
    // The bound is inclusive: a file of exactly the limit is read, a limit one byte smaller fails
    // with a "larger than" message, and once the file is unlinked the read fails.
    EXPECT_TRUE(cli::ReadWholeFile(name, content.size(), bytes, error));
    EXPECT_EQ(bytes.size(), content.size());
    EXPECT_FALSE(cli::ReadWholeFile(name, content.size() - 1, bytes, error));
    EXPECT_NE(error.find("larger than"), std::string::npos);
    ::unlink(name);
    EXPECT_FALSE(cli::ReadWholeFile(name, 10, bytes, error));
}

}  // namespace
