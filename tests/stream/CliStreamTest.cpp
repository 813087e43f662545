// vantor-cli keyframes, strokes and spans: their exact output, and that FILE stays as it was.

#include "StreamTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "steno/CliRunner.h"
#include "steno/StenoNotation.h"
#include "steno/WideText.h"

namespace XR2::test {
namespace {

using testing_cli::RunCli;

// Fixture that gives each test its own new temporary folder, so files written by one test never
// meet another's, and removes that folder after the test.
class CliStream : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable
        // buffer held in the string; a null result means no folder exists and the test stops
        // there.
        std::string folder = (std::filesystem::temp_directory_path() / "vantor-stream-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        m_folder = folder;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing when the folder is already gone
        // or cannot be fully removed, so teardown itself never fails a test.
        std::filesystem::remove_all(m_folder, ec);
    }
    // Writes in binary mode so no newline translation alters the recording, and returns the full
    // path to hand to the CLI; the stream is flushed and closed when out leaves scope, before the
    // caller uses the path.
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = m_folder + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // Reads the whole file back as raw bytes, used to show that a command left a file exactly as
    // it was.
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string m_folder;
};

// Builds the line the keyframes command must print for one frame: time, keys as eight hex digits,
// calibration position, then every travel value and every speed in %.6g; time 100, keys 5 and
// position 0 begin the line as "100,0x00000005,0".
std::string KeyFrameLine(const SKeyFrame& f) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%u,0x%08X,%u", f.time, f.keys, f.calibrationPosition);
    std::string line = buffer;
    for (std::uint16_t t : f.travel) line += "," + std::to_string(t);
    for (double v : f.speed) {
        std::snprintf(buffer, sizeof buffer, ",%.6g", v);
        line += buffer;
    }
    return line + "\n";
}

TEST_F(CliStream, KeyFramesAreOneDetectorRunOverTheFirstRows) {
    struct SCase {
        int channels;
        bool calibration;
        const char* rows;  // --rows, or none
    } const cases[] = {{23, true, "4321"}, {23, false, nullptr}, {20, true, "2500"}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, calibration " << c.calibration);
        const SStreamRecording rec =
            MakeStreamRecording({.seconds = 12, .calibration = c.calibration, .leadIn = 2, .channels = c.channels});
        const std::string path = Write("k.ovxr2", rec.File());
        CStreamDoc d(rec.File());
        CStrokeDetector detector;
        ConfigureDetector(detector, d.Doc());
        detector.InputRows() = DocumentRows(d.Doc());
        // With --rows the detector sees only the first N document rows, matching what the command
        // is told to read.
        if (c.rows) detector.InputRows().resize(std::stoul(c.rows));
        ASSERT_TRUE(detector.ProcessAll());
        std::string expected;
        for (const SKeyFrame& f : detector.KeyFrames()) expected += KeyFrameLine(f);
        // Makes sure the recording yields strokes, so matching output cannot pass by both being
        // nearly empty.
        ASSERT_NE(detector.Strokes().size(), 0u);

        std::vector<std::string> args{"keyframes", path};
        if (c.rows) args.insert(args.end(), {"--rows", c.rows});
        const auto result = RunCli(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // EXPECT_TRUE instead of EXPECT_EQ keeps a failure message to the first 400 characters of
        // the long output.
        EXPECT_TRUE(result.out == expected) << result.out.substr(0, 400);
        // Keys without a channel have no travel.
        const std::string firstLine = result.out.substr(0, result.out.find('\n'));
        std::vector<std::string> fields;
        std::istringstream split(firstLine);
        for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
        // The first line splits into the three leading fields plus 48 values from the travel and
        // speed arrays.
        ASSERT_EQ(fields.size(), 3u + 48u);
        EXPECT_EQ(fields[3 + 23], "0");
        // The last channel present moves on the first frame; with 20 channels the slot after it,
        // index 20, is still 0.
        EXPECT_EQ(fields[3 + c.channels - 1] == "0", false);
        if (c.channels < 23) {
            EXPECT_EQ(fields[3 + c.channels], "0");
        }
    }
}

TEST_F(CliStream, StrokesAndSpansPrintWhatTheLibraryFindsAndLeaveTheFileAlone) {
    const SStreamRecording rec = MakeStreamRecording({.seconds = 40});
    const std::string path = Write("s.ovxr2", rec.File());
    const Bytes before = Read(path);
    CStreamDoc d(rec.File());

    const CStenoNotation notation;
    std::string strokes;
    // The expected text comes from the library: time, stroke bits in hex, then the stroke's
    // notation converted to UTF-8.
    for (const SStenoTime& s : Streamer::ComputeStrokesFromSamples(d.Doc())) {
        char head[32];
        std::snprintf(head, sizeof head, "%u 0x%08X ", s.time, s.stroke);
        strokes += head + WideToUtf8(notation.StrokeText(s.stroke)) + "\n";
    }
    // One line per span from p to the end: keys, activity start and end, row count, first row time
    // and the time of the row where activity starts.
    auto spanLines = [&](Position p) {
        std::string out;
        for (const Position last = d.Stream().end(); p != last; ++p) {
            char line[96];
            std::snprintf(line, sizeof line, "0x%08X %d %d %zu %u %u\n", p->keys, p->activityStart, p->activityEnd,
                          p->rows.size(), p->rows.front().time, p->rows[std::size_t(p->activityStart)].time);
            out += line;
        }
        return out;
    };
    const std::uint32_t from = rec.startTime + 2000;  // 09:00:20

    const auto printedStrokes = RunCli({"strokes", path});
    EXPECT_EQ(printedStrokes.exitCode, 0) << printedStrokes.err;
    EXPECT_EQ(printedStrokes.out, strokes);
    EXPECT_GT(std::count(strokes.begin(), strokes.end(), '\n'), 100);
    const auto allSpans = RunCli({"spans", path});
    EXPECT_EQ(allSpans.exitCode, 0) << allSpans.err;
    EXPECT_EQ(allSpans.out, spanLines(d.Stream().begin()));
    // --from as a raw number and as text must name the same moment and give identical output,
    // starting at FindTime(from) and shorter than the full listing.
    for (const std::string& t : {std::to_string(from), std::string("09:00:20.00")}) {
        const auto later = RunCli({"spans", path, "--from", t});
        EXPECT_EQ(later.exitCode, 0) << later.err;
        EXPECT_EQ(later.out, spanLines(d.Stream().FindTime(from))) << t;
        EXPECT_LT(later.out.size(), allSpans.out.size());
    }
    EXPECT_EQ(Read(path), before);
}

// Usage errors exit with 2 even when the file is empty, so arguments are checked before the file
// is read; a missing file, or an empty one spans cannot use, exits with 1.
TEST_F(CliStream, BadArgumentsAndUnusableFiles) {
    const std::string missing = m_folder + "/none.ovxr2";
    const std::string empty = Write("empty.ovxr2", {});
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"keyframes"}, 2},
        {{"keyframes", empty, "--rows", "ten"}, 2},
        {{"strokes", empty, empty}, 2},
        {{"spans", empty, "--from", "not-a-time"}, 2},
        {{"spans", empty, "--to", "0"}, 2},
        {{"keyframes", missing}, 1},
        {{"strokes", missing}, 1},
        {{"spans", empty}, 1},
    };
    for (const auto& c : cases) {
        const auto result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << " " << (c.args.size() > 1 ? c.args.back() : "");
        EXPECT_TRUE(result.out.empty());
        EXPECT_FALSE(result.err.empty());
    }
    // A failed run creates no missing file and writes nothing into the empty one.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(Read(empty).empty());
}

// A stream damaged part way: strokes and spans print what lies before the damage, then say
// where the readable data ends, as rows does, with exit code 4.
TEST_F(CliStream, StrokesAndSpansReportADamagedStreamAsRowsDoes) {
    const SStreamRecording rec = MakeStreamRecording({.seconds = 30});
    // The damage goes at a frame end three fifths of the way in; with 10 frame ends it lands at
    // ends[6].
    const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
    Bytes stream = rec.stream;
    const Bytes bad = {0x80, 0, 0, 0, 0, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // mark row above the frame
    std::copy(bad.begin(), bad.end(), stream.begin() + ends[ends.size() * 3 / 5]);
    const Bytes file = Cat(rec.header, stream);
    const std::string path = Write("d.ovxr2", file);

    const auto rows = RunCli({"rows", path});
    ASSERT_EQ(rows.exitCode, 4) << rows.err;
    // The rows command's message from "the stream is damaged after" on is the reference that
    // strokes and spans must repeat after their own prefix.
    const std::string where = rows.err.substr(rows.err.find("the stream is damaged after"));
    CStreamDoc d(file);
    std::optional<std::uint32_t> damagedAfter;
    // The library fills damagedAfter when it stops at damage, and every stroke it found lies
    // before that time.
    const std::vector<SStenoTime> found = Streamer::ComputeStrokesFromSamples(d.Doc(), &damagedAfter);
    ASSERT_TRUE(damagedAfter.has_value());
    ASSERT_GT(found.size(), 20u);
    EXPECT_LT(found.back().time, *damagedAfter);

    const auto strokes = RunCli({"strokes", path});
    EXPECT_EQ(strokes.exitCode, 4);
    // strokes prints exactly one line for each stroke the library found before the damage.
    EXPECT_EQ(std::count(strokes.out.begin(), strokes.out.end(), '\n'), std::ptrdiff_t(found.size()));
    EXPECT_EQ(strokes.err, "vantor-cli strokes: " + where);
    const auto spans = RunCli({"spans", path});
    EXPECT_EQ(spans.exitCode, 4);
    EXPECT_GT(std::count(spans.out.begin(), spans.out.end(), '\n'), 20);
    EXPECT_EQ(spans.err, "vantor-cli spans: " + where);
}

}  // namespace
}  // namespace XR2::test
