/*
 * Runs the synth command of the command-line tool through RunCli in a private folder, and checks
 * its exit code, its output and error text, and the files it writes. A success returns 0 and
 * prints one summary line naming the recording and its companion; the header words of the
 * recording are checked at fixed byte offsets, and the companion is read back through CStenoFile.
 * Argument errors return 2 with the usage text, and failures while reading strokes or writing
 * files return 1 with a message prefixed by the command name; neither kind leaves output files
 * behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files/StenoFileFixture.h"
#include "steno/CliRunner.h"
#include "xr2/files/StenoFile.h"

namespace sim {
namespace {

using testing_cli::RunCli;
using XR2::testing_files::Bytes;
using XR2::testing_files::LE32;
using XR2::testing_files::ReadBytes;

class CliSynthTest : public XR2::testing_files::TempFolder {};

TEST_F(CliSynthTest, WritesTheRecordingAndItsCompanionAndSaysSo) {
    const std::string list = Path("words.txt");
    // The list yields four strokes, TO, -T, KAT and S, which the summary and Count() both check.
    XR2::testing_files::WriteBytes(list, Bytes{'T', 'O', '\n', '-', 'T', ' ', 'K', 'A', 'T', '/', 'S', '\n'});
    const std::string out = Path("rec.ovxr2");
    const auto result = RunCli({"synth", out, "--strokes-file", list, "--wpm", "120", "--seed", "9", "--start",
                                "23:59:50", "--no-calibration", "--version", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::smatch m;
    // The groups capture the duration with one decimal place, the recording path and the companion
    // path.
    ASSERT_TRUE(std::regex_match(result.out, m, std::regex(R"(4 strokes, (\d+\.\d) seconds -> (.*), (.*)\n)")))
        << result.out;
    EXPECT_NEAR(std::stod(m[1]), 20 + 4 * 0.5 + 2, 1.5);  // lead-in, four words at 120 wpm, tail
    EXPECT_EQ(m[2], out);
    EXPECT_EQ(m[3], Path("rec.ovstn"));

    const Bytes sample = ReadBytes(out);
    ASSERT_GT(sample.size(), 132u);
    EXPECT_EQ(LE32(sample, 8), 1u);                 // version
    // Times count hundredths of a second from midnight: 8640000 is 24 hours, so 23:59:50 is 1000
    // hundredths, that is 10 seconds, before it.
    EXPECT_EQ(LE32(sample, 24), 8640000u - 1000);  // initial time 23:59:50
    EXPECT_EQ(LE32(sample, 124), 2u);               // first chunk: settings, no calibration
    XR2::CStenoFile companion;
    ASSERT_TRUE(companion.OpenStenoFileReadOnly(Path("rec.ovstn")));
    ASSERT_EQ(companion.Count(), 4);
    EXPECT_EQ(companion.Records()[2].stroke, 0x00200021u);  // KAT
    EXPECT_GT(companion.Records()[3].time, 8640000u) << "past midnight, unwrapped";

    // Defaults and the other sources: calibration first, 09:00:00, version 2.
    const auto words = RunCli({"synth", Path("w.ovxr2"), "--words", "5", "--duration", "60"});
    ASSERT_EQ(words.exitCode, 0) << words.err;
    ASSERT_TRUE(std::regex_match(words.out, m, std::regex(R"(114 strokes, (\d+\.\d) seconds -> .*\n)"))) << words.out;
    EXPECT_NEAR(std::stod(m[1]), 60, 3);
    const Bytes defaults = ReadBytes(Path("w.ovxr2"));
    EXPECT_EQ(LE32(defaults, 8), 2u);
    // 09:00:00 is 9 × 360000 hundredths, since one hour is 360000.
    EXPECT_EQ(LE32(defaults, 24), 9u * 360000);
    EXPECT_EQ(LE32(defaults, 124), 1u);
    EXPECT_EQ(LE32(defaults, 128), 4676u);
    // rfind with position 0 returning 0 means the output starts with the summary for three
    // strokes.
    EXPECT_EQ(RunCli({"synth", Path("s.ovxr2"), "--strokes", "TO -T KAT"}).out.rfind("3 strokes, ", 0), 0u);
}

// The plan: per stroke when it began and when it was complete, the companion's time.
TEST_F(CliSynthTest, ThePlanGivesEachStrokesStartAndItsStampInTheCompanion) {
    const auto result = RunCli({"synth", Path("p.ovxr2"), "--words", "30", "--seed", "4", "--plan", Path("plan.txt")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    XR2::CStenoFile companion;
    ASSERT_TRUE(companion.OpenStenoFileReadOnly(Path("p.ovstn")));
    const Bytes text = ReadBytes(Path("plan.txt"));
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::size_t n = 0;
    // Each plan line holds the time the stroke began, its stamp in the companion, and the stroke
    // as eight uppercase hex digits.
    const std::regex line(R"((\d+) (\d+) 0x([0-9A-F]{8}))");
    for (std::string l; std::getline(lines, l); ++n) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        ASSERT_LT(n, companion.Records().size());
        const XR2::SStenoTime& written = companion.Records()[n];
        EXPECT_EQ(std::stoul(m[2]), written.time) << n;
        EXPECT_EQ(std::stoul(m[3], nullptr, 16), written.stroke) << n;
        EXPECT_LT(std::stoul(m[1]), written.time) << n << ": stamped after it began";
        if (n > 0) {
            // Together with the check above, each start lies after the previous stamp and before
            // its own, so starts and stamps strictly interleave.
            EXPECT_LT(companion.Records()[n - 1].time, std::stoul(m[1])) << n << ": and before the next began";
        }
    }
    // There must be exactly one plan line for each companion record.
    EXPECT_EQ(n, companion.Records().size());

    // A plan path inside a folder that does not exist is a write failure, with exit code 1, and
    // not a usage error.
    const auto unwritable = RunCli({"synth", Path("q.ovxr2"), "--words", "3", "--plan", Path("no/such/plan.txt")});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
}

TEST_F(CliSynthTest, BadArgumentsGiveTheUsage) {
    const std::string out = Path("x.ovxr2");
    // Each case breaks one rule: no output or no source, an extra path, two sources, a value just
    // past a limit (0 and 401 wpm, 23 and 86401 seconds), a fraction or a negative number, a bad
    // clock time or version, or a flag without its value.
    const std::vector<std::vector<std::string>> cases = {
        {"synth"},
        {"synth", out},
        {"synth", "--strokes", "TO"},
        {"synth", out, "extra.ovxr2", "--strokes", "TO"},
        {"synth", out, "--strokes", "TO", "--words", "3"},
        {"synth", out, "--strokes", "TO", "--wpm", "0"},
        {"synth", out, "--strokes", "TO", "--wpm", "401"},
        {"synth", out, "--strokes", "TO", "--wpm", "1.5"},
        {"synth", out, "--strokes", "TO", "--seed", "-1"},
        {"synth", out, "--strokes", "TO", "--start", "24:00:00"},
        {"synth", out, "--strokes", "TO", "--start", "9-30"},
        {"synth", out, "--strokes", "TO", "--version", "3"},
        {"synth", out, "--strokes", "TO", "--duration", "23"},
        {"synth", out, "--strokes", "TO", "--duration", "86401"},
        {"synth", out, "--words", "0"},
        {"synth", out, "--strokes", "TO", "--calibration"},
        {"synth", out, "--strokes"},
    };
    for (const auto& args : cases) {
        const auto result = RunCli(args);
        // The usage text follows a newline on stderr, so it may come after a line that names the
        // error.
        EXPECT_EQ(result.exitCode, 2) << args.back();
        EXPECT_NE(result.err.find("\nusage: vantor-cli synth OUT.ovxr2 (--strokes TEXT | --strokes-file FILE"), std::string::npos)
            << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Entries() is empty, so none of the refused command lines wrote anything to the folder.
    EXPECT_TRUE(Entries().empty());
}

TEST_F(CliSynthTest, UnreadableOrBadStrokesAreReported) {
    // The second line of bad.txt cannot be read as steno, and empty.txt holds only a blank line.
    XR2::testing_files::WriteBytes(Path("bad.txt"), Bytes{'T', 'O', '\n', 'Q', '\n'});
    XR2::testing_files::WriteBytes(Path("empty.txt"), Bytes{'\n'});
    const std::string out = Path("x.ovxr2");
    struct SCase {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<SCase> cases = {
        {{"synth", out, "--strokes-file", Path("missing.txt")}, "cannot open " + Path("missing.txt")},
        {{"synth", out, "--strokes-file", Path("bad.txt")}, Path("bad.txt") + ": line 2: Unable to understand \"Q\""},
        {{"synth", out, "--strokes", "TO XYZ"}, "--strokes: line 1: Unable to understand \"XYZ\""},
        {{"synth", out, "--strokes-file", Path("empty.txt")}, "no strokes to write"},
        {{"synth", Path("none/x.ovxr2"), "--strokes", "TO"}, "cannot write " + Path("none/x.ovxr2")},
    };
    for (const SCase& c : cases) {
        const auto result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.message;
        EXPECT_EQ(result.out, "");
        // The error text must start with the command's prefix followed by the case's message.
        EXPECT_EQ(result.err.rfind("vantor-cli synth: " + c.message, 0), 0u) << result.err;
    }
    // None of the failures leaves the recording or its companion behind.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(Path("x.ovstn")));
}

}  // namespace
}  // namespace sim
