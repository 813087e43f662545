#include "xr2/stream/BlockDetection.h"

#include <algorithm>

#include "xr2/doc/XR2Reader.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

namespace XR2 {
namespace {

using Streamer = CVirtualQuobinStreamer;

// Reads from the reader's position into the detector's input up to the limit, in batches.
// Rows at or past the limit go to `carry`.
void ReadBlockRows(XR2Reader& reader, std::vector<SSampleRow>& input, std::uint32_t limit,
                   std::vector<SSampleRow>& batch, std::vector<SSampleRow>& carry) {
    input.clear();
    batch.resize(Streamer::kBatchRows);
    for (;;) {
        int count = 0;
        const bool ok = reader.ReadRows(batch.data(), Streamer::kBatchRows, count);
        // The reader would drop the row it stops at; reading without a limit and cutting
        // here keeps that row for the look-ahead.
        const auto cut = std::find_if(batch.begin(), batch.begin() + count,
                                      [limit](const SSampleRow& row) { return row.time >= limit; });
        input.insert(input.end(), batch.begin(), cut);
        if (cut != batch.begin() + count) {
            carry.assign(cut, batch.begin() + count);
            return;
        }
        if (!ok || count < Streamer::kBatchRows) return;
    }
}

// While the stroke in progress started inside the block, adds rows (those read past the limit
// first) and runs the detector on, until the stroke is complete, the data ends or the stroke
// has stayed open too long.
void CompleteOpenStroke(XR2Reader& reader, CStrokeDetector& detector, const SBlockTimes& times,
                        std::vector<SSampleRow>& batch, const std::vector<SSampleRow>& carry) {
    std::vector<SSampleRow>& input = detector.InputRows();
    std::size_t added = 0;
    std::size_t carried = 0;
    for (;;) {
        if (!detector.StrokeInProgress()) return;
        const std::uint32_t first = detector.FrameTime(std::size_t(detector.StrokeFirstFrame()));
        if (first < times.start || first >= times.end) return;
        if (added >= Streamer::kMaxOpenStrokeRows) return;
        std::size_t got = 0;
        if (carried < carry.size()) {
            got = std::min<std::size_t>(Streamer::kLookAheadRows, carry.size() - carried);
            input.insert(input.end(), carry.begin() + std::ptrdiff_t(carried),
                         carry.begin() + std::ptrdiff_t(carried + got));
            carried += got;
        } else {
            int count = 0;
            batch.resize(Streamer::kLookAheadRows);
            reader.ReadRows(batch.data(), Streamer::kLookAheadRows, count);
            input.insert(input.end(), batch.begin(), batch.begin() + count);
            got = std::size_t(count);
        }
        if (got == 0) return;
        added += got;
        // Continuing the run gives what one run over all the rows gives.
        detector.ProcessNewFollowingSettings();
    }
}

}  // namespace

bool BlockTimes(const std::vector<SIndexEntry>& index, std::uint32_t block, SBlockTimes& times) {
    const std::uint64_t first = std::uint64_t(block) * Streamer::kEntriesPerBlock;
    if (first >= index.size()) return false;
    const std::uint64_t next = first + Streamer::kEntriesPerBlock;
    times.start = index[first].time;
    times.end = next < index.size() ? index[next].time : kNoTime;
    times.warmUp = block > 0 ? index[first - 1].time : times.start;
    times.limit = next + 1 < index.size() ? index[next + 1].time : kNoTime;
    return true;
}

bool DetectBlock(XR2Reader& reader, CStrokeDetector& detector, const SBlockTimes& times,
                 std::vector<SSampleRow>& batch) {
    if (!reader.SeekToTime(times.warmUp)) return false;
    std::vector<SSampleRow> carry;  // rows read past the limit, the look-ahead's first rows
    ReadBlockRows(reader, detector.InputRows(), times.limit, batch, carry);
    if (!detector.ProcessAll()) return false;
    CompleteOpenStroke(reader, detector, times, batch, carry);
    return true;
}

std::pair<std::size_t, std::size_t> StrokesInBlock(const CStrokeDetector& detector, const SBlockTimes& times) {
    const std::vector<SDetectedStroke>& strokes = detector.Strokes();
    auto startsInBlock = [&](const SDetectedStroke& s) {
        const std::uint32_t t = detector.FrameTime(std::size_t(s.firstFrame));
        return t >= times.start && t < times.end;
    };
    const auto first = std::find_if(strokes.begin(), strokes.end(), startsInBlock);
    const auto last = std::find_if_not(first, strokes.end(), startsInBlock);
    return {std::size_t(first - strokes.begin()), std::size_t(last - strokes.begin())};
}

std::size_t FirstSpanFrame(const CStrokeDetector& detector, std::uint32_t block, std::size_t firstStroke) {
    if (block == 0) return 0;
    std::size_t frame = std::size_t(detector.Strokes()[firstStroke].firstFrame);
    while (frame > 0 && detector.FrameTime(frame - 1) == detector.FrameTime(frame)) --frame;
    return frame;
}

}  // namespace XR2
