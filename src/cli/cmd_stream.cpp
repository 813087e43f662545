// Strokes found in the key samples: the detector's key frames (keyframes), the strokes of the
// whole file (strokes) and the streamer's stroke spans (spans).
//
// None of them changes FILE: they read it as it is, without copying it; the time index they
// need is built in memory.
//
// Exit codes: 0 done, 1 the file could not be used, 2 bad arguments, 3 (keyframes) the rows
// could not be read from time 0, 4 the stream is damaged after what was printed (said on
// stderr as "damaged after HH:MM:SS.CC").

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliDocument.h"
#include "steno/StenoNotation.h"
#include "xr2/detect/StrokeDetector.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/doc/XR2Reader.h"
#include "xr2/stream/DetectorSetup.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

namespace {

constexpr const char* kKeyFrames = "keyframes";
constexpr const char* kStrokes = "strokes";
constexpr const char* kSpans = "spans";
constexpr int kReadRows = 2000;

// TIME,0xKEYS,CALPOS,T0,...,T23,V0,...,V23
void PrintKeyFrame(const XR2::SKeyFrame& frame, std::string& line) {
    char field[40];
    std::snprintf(field, sizeof field, "%u,0x%08X,%u", frame.time, frame.keys, frame.calibrationPosition);
    line = field;
    for (std::uint16_t travel : frame.travel) {
        std::snprintf(field, sizeof field, ",%u", unsigned(travel));
        line += field;
    }
    for (double speed : frame.speed) {
        std::snprintf(field, sizeof field, ",%.6g", speed);
        line += field;
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
}

// One detector run over the first `maxRows` rows from time 0, with the document's settings
// and calibration. The rows are fed in pieces and the frames printed and dropped as they come,
// which gives the frames of a single run over all of them without holding them all.
int KeyFramesCommand(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {{"--rows", true}}, parsed, error)) return cli::UsageError(kKeyFrames, error);
    if (parsed.positionals.size() != 1) return cli::UsageError(kKeyFrames, "give one key-sample file");
    std::uint64_t maxRows = UINT64_MAX;
    if (const std::string* text = parsed.Value("--rows"); text && !cli::ParseUnsigned(*text, UINT64_MAX, maxRows))
        return cli::UsageError(kKeyFrames, "--rows takes a count of rows");
    const std::string& path = parsed.positionals[0];

    return cli::Guarded(kKeyFrames, [&] {
        XR2::CXR2Doc doc;
        if (const int failed = cli::OpenToInspect(kKeyFrames, path, doc, true)) return failed;
        XR2::CStrokeDetector detector;
        XR2::ConfigureDetector(detector, doc);
        XR2::XR2Reader reader(doc);
        if (!reader.IsAttached() || !reader.SeekToTime(0)) return 3;

        std::vector<XR2::SSampleRow> batch(kReadRows);
        std::uint64_t taken = 0;
        bool first = true;
        std::string line;
        while (taken < maxRows) {
            int count = 0;
            const int want = int(std::min<std::uint64_t>(kReadRows, maxRows - taken));
            const bool ok = reader.ReadRows(batch.data(), want, count);
            if (count > 0) {
                taken += std::uint64_t(count);
                const std::size_t printed = detector.KeyFrames().size();
                detector.InputRows().insert(detector.InputRows().end(), batch.begin(), batch.begin() + count);
                if (first) detector.ProcessAll();
                else detector.ProcessNewFollowingSettings();
                first = false;
                for (std::size_t i = printed; i < detector.KeyFrames().size(); ++i)
                    PrintKeyFrame(detector.KeyFrames()[i], line);
                detector.Strokes().clear();
                detector.DiscardProcessed(detector.ProcessedCount());
            }
            if (!ok || count < want) break;
        }
        const XR2::XR2Reader::EReadState state = reader.GetState();
        const bool cutShort = doc.IsDamaged();
        const std::uint32_t readableUntil = doc.GetDamagedAfter();
        doc.Close();
        if (taken < maxRows && state == XR2::XR2Reader::EReadState::damaged) return cli::DamagedStream(kKeyFrames, reader);
        if (taken < maxRows && state == XR2::XR2Reader::EReadState::more && cutShort)
            return cli::DamagedStream(kKeyFrames, readableUntil);
        return 0;
    });
}

// TIME_CS 0xKEYS STENO_TEXT, in the file's key layout.
int StrokesCommand(const cli::Args& args) {
    std::string path;
    if (const int bad = cli::ParseOneFile(kStrokes, args, path)) return bad;
    return cli::Guarded(kStrokes, [&] {
        XR2::CXR2Doc doc;
        if (const int failed = cli::OpenToInspect(kStrokes, path, doc, true)) return failed;
        std::optional<std::uint32_t> damagedAfter;
        const std::vector<XR2::SStenoTime> strokes =
            XR2::CVirtualQuobinStreamer::ComputeStrokesFromSamples(doc, &damagedAfter);
        const XR2::CStenoNotation notation(doc.GetLayoutRecord());
        for (const XR2::SStenoTime& s : strokes) {
            std::printf("%u 0x%08X ", s.time, s.stroke);
            cli::PrintLine(notation.StrokeText(s.stroke));
        }
        if (!damagedAfter && doc.IsDamaged()) damagedAfter = doc.GetDamagedAfter();  // cut inside a frame
        doc.Close();
        if (damagedAfter) return cli::DamagedStream(kStrokes, *damagedAfter);
        return 0;
    });
}

// 0xKEYS ACTIVITY_START ACTIVITY_END ROW_COUNT FIRST_ROW_TIME ACTIVITY_START_TIME, from the
// span FindTime gives for --from (from the first span without it) to the end.
int SpansCommand(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {{"--from", true}}, parsed, error)) return cli::UsageError(kSpans, error);
    if (parsed.positionals.size() != 1) return cli::UsageError(kSpans, "give one key-sample file");
    std::uint32_t from = 0;
    const std::string* fromText = parsed.Value("--from");
    if (fromText && !cli::ParseTimeArg(*fromText, from, error)) return cli::UsageError(kSpans, "--from: " + error);
    const std::string& path = parsed.positionals[0];

    return cli::Guarded(kSpans, [&] {
        XR2::CXR2Doc doc(XR2::SystemFileSystem(), &XR2::MakeStreamer);
        if (const int failed = cli::OpenToInspect(kSpans, path, doc, true)) return failed;
        XR2::CVirtualQuobinStreamer& streamer = *doc.GetStreamer();
        try {
            const auto last = streamer.end();
            for (auto p = fromText ? streamer.FindTime(from) : streamer.begin(); p != last; ++p) {
                const XR2::SStrokeSpan& span = *p;
                std::printf("0x%08X %d %d %zu %u %u\n", span.keys, span.activityStart, span.activityEnd,
                            span.rows.size(), span.rows.front().time,
                            span.rows[std::size_t(span.activityStart)].time);
            }
        } catch (int) {
            return cli::Fail(kSpans, "the stroke spans after the last one printed could not be computed");
        }
        std::optional<std::uint32_t> damagedAfter = streamer.GetDamagedAfter();
        if (!damagedAfter && doc.IsDamaged()) damagedAfter = doc.GetDamagedAfter();  // cut inside a frame
        doc.Close();
        if (damagedAfter) return cli::DamagedStream(kSpans, *damagedAfter);
        return 0;
    });
}

}  // namespace

VANTOR_CLI_COMMAND(kKeyFrames, "FILE.ovxr2 [--rows N]", KeyFramesCommand);
VANTOR_CLI_COMMAND(kStrokes, "FILE.ovxr2", StrokesCommand);
VANTOR_CLI_COMMAND(kSpans, "FILE.ovxr2 [--from T]", SpansCommand);
