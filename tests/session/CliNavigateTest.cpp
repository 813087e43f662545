// vantor-cli find-sequence, find-time, search and goto: their exact output over a small
// steno file with a layout of its own.

#include "files/StenoFileFixture.h"
#include "steno/CliRunner.h"
#include "steno/StenoNotation.h"
#include "xr2/files/StenoFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace XR2 {
namespace {

using testing_cli::RunCli;

// Makes two files in SetUp: a steno file of seven strokes in a layout where key 7 is written Q,
// and a steno file with no strokes. Each test runs the command-line tool against them and compares
// its exact standard output. find-sequence and find-time print an index or -1. search prints a
// goto line or a message. goto prints any messages, the remembered time as a "last" line and the
// stroke to go to. The final test checks the exit code of each refused call and that it writes
// only to standard error.
class CliNavigate : public testing_files::TempFolder {
protected:
    // /SAT /AT /-T /SAT /AT /E /SET at 1, 2, 3, 4, 5, 5, 7 seconds, in a layout where key 7
    // is called Q: the commands must read patterns in the file's own layout.
    void SetUp() override
    {
        TempFolder::SetUp();
        path = Path("nav.ovstn");
        emptyPath = Path("empty.ovstn");
        SStenoLayout layout = DefaultStenoLayout();
        // Because key 7 is renamed, a pattern spelled with the default letter is refused, as the
        // search case for /SAT shows.
        layout.letters[7] = 'Q';
        std::vector<SStenoTime> strokes;
        std::wstring error;
        bool interpreted = false;
        ASSERT_TRUE(CStenoNotation(&layout).ParseSteno(L"/SQT/QT/-T/SQT/QT/E/SET", strokes, error, interpreted));
        // Times are in hundredths of a second, as goto turning 2.50 into "last 250" shows. Strokes
        // 4 and 5 share 500.
        const std::uint32_t times[] = {100, 200, 300, 400, 500, 500, 700};
        for (std::size_t i = 0; i < strokes.size(); ++i)
            strokes[i].time = times[i];
        CStenoFile file;
        ASSERT_TRUE(file.CreateStenoFile(path, &layout, CStenoFile::kFormatValue));
        file.Records() = strokes;
        ASSERT_TRUE(file.SaveStenoFile());
        CStenoFile none;
        // This file gets a null layout and no strokes.
        ASSERT_TRUE(none.CreateStenoFile(emptyPath, nullptr, CStenoFile::kFormatValue));
        ASSERT_TRUE(none.SaveStenoFile());
    }

    std::string Out(const std::vector<std::string>& args)
    {
        // A non-zero exit fails the test, but the output is still returned, so the caller's
        // comparison runs too.
        const auto result = RunCli(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    std::string path;       // in the test's own folder, made in SetUp
    std::string emptyPath;
};

TEST_F(CliNavigate, FindSequenceAndFindTimePrintTheLookupsIndex)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"find-sequence", path, "--start", "0", "/SQT/QT"}, "0\n"},
        {{"find-sequence", path, "--start", "1", "SQT/QT"}, "3\n"},
        {{"find-sequence", path, "--start", "4", "/SQT"}, "-1\n"},
        {{"find-sequence", path, "--start", "6", ""}, "6\n"},
        {{"find-sequence", path, "--start", "7", ""}, "-1\n"},
        {{"find-sequence", emptyPath, "--start", "0", ""}, "-1\n"},
        {{"find-time", path, "0"}, "0\n"},
        {{"find-time", path, "250"}, "2\n"},
        {{"find-time", path, "500"}, "4\n"},
        {{"find-time", path, "701"}, "-1\n"},
        {{"find-time", emptyPath, "0"}, "-1\n"},
    };
    // find-sequence returns the first match at or after --start. From 1, SQT/QT is found at 3;
    // from 4, no /SQT remains. An empty pattern matches the start itself while it is a stroke, so
    // 6 gives 6 and 7 gives -1. find-time returns the first stroke at or after the time, so 250
    // gives 2 and 500 gives 4, the first of the two at 500.
    for (const auto& c : cases)
        EXPECT_EQ(Out(c.args), c.out) << c.args[0] << " " << c.args.back();
}

TEST_F(CliNavigate, SearchSaysWhereTheViewsGoOrWhatIsShown)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--current", "0", "SQT/QT"}, "goto 3\n"},
        {{"--current", "3", "/SQT/QT"}, "goto 0\n"},
        {{"--current", "6", "/SET"}, "No more occurrences of the requested steno were found.\n"},
        {{"--current", "0", "/STKPW"}, "Sorry, the requested steno was not found.\n"},
        {{"--current", "6"}, "goto 0\n"},  // empty text: the next stroke, wrapping
        {{"--current", "0", "/SAT"},
         "Unable to understand \"AT\": Character \"A\" is either invalid or in a bad location\n"},
        {{"--current", "4", "--next", "/QT"}, "goto 1\n"},
        {{"--current", "4", "--next"}, "dialog\n"},
        {{"--current", "4", "--next", ""}, "dialog\n"},
    };
    // Search starts after --current and wraps. From 3, /SQT/QT is found again at 0. From 6, /SET
    // is matched only by the current stroke, so the message says there are no more occurrences.
    // With --next from 4, /QT wraps through 5, 6 and 0 to reach 1.
    for (const auto& c : cases) {
        std::vector<std::string> args{"search", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Out(args), c.out) << args.back();
    }
    // An empty file has nothing to go to, even with no text.
    EXPECT_EQ(Out({"search", emptyPath, "--current", "0"}), "Sorry, the requested steno was not found.\n");
}

TEST_F(CliNavigate, GoToPrintsTheMessagesTheRememberedTimeAndTheStroke)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"0:0:2.50"}, "last 250\ngoto 2\n"},
        {{"--last", "400", "7.01"}, "Sorry, the requested timestamp was not found.\nlast 701\n"},
        {{"--last", "300", ""}, "Nothing was entered.\nlast 300\ngoto 2\n"},
        {{""}, "Nothing was entered.\nSorry, the requested timestamp was not found.\nlast 4294967295\n"},
        {{"--last", "200", "1:2:3:4:5:6"}, "Too many values were entered.\nlast 200\ngoto 1\n"},
        {{"--last", "4294967295", "5"}, "last 500\ngoto 4\n"},
    };
    // Past the last stroke, 701 is still remembered but nothing is found. Empty text keeps the
    // --last time and goes there. With no --last either, the remembered time is 4294967295, the
    // largest unsigned 32-bit value. Too many fields keep the last time 200, which goes to stroke
    // 1.
    for (const auto& c : cases) {
        std::vector<std::string> args{"goto", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Out(args), c.out) << args.back();
    }
    // On the empty file, the entered time 0 is remembered even though no stroke is found.
    EXPECT_EQ(Out({"goto", emptyPath, "0"}), "Sorry, the requested timestamp was not found.\nlast 0\n");
}

TEST_F(CliNavigate, BadArgumentsAndFilesAreRefused)
{
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"find-sequence", path, "/SQT"}, 2},                       // no --start
        {{"find-sequence", path, "--start", "-1", "/SQT"}, 2},
        {{"find-sequence", path, "--start", "0", "/x"}, 1},         // a pattern that does not read
        {{"find-time", path, "1-2"}, 2},
        {{"search", path, "--current", "7", "/SQT"}, 2},            // past the last stroke
        {{"search", path, "--current", "0", "--next", "/x"}, 2},
        {{"goto", path, "--last", "-1", "1"}, 2},
        {{"goto", path}, 2},
        {{"goto", Path("missing.ovstn"), "1"}, 1},
        {{"search", Path("missing.ovstn"), "--current", "0"}, 1},
    };
    // Most argument errors exit 2, and missing files exit 1. An unreadable pattern exits 1 from
    // find-sequence but 2 from search --next.
    for (const auto& c : cases) {
        const auto result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << " " << c.args.back() << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.args[0] << " " << c.args.back();
        EXPECT_FALSE(result.err.empty());
    }
}

}  // namespace
}  // namespace XR2
