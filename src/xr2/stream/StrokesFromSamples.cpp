// The strokes of a whole key-sample file, for a steno file made from the samples.

#include <algorithm>
#include <optional>
#include <vector>

#include "xr2/doc/XR2Reader.h"
#include "xr2/stream/DetectorSetup.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

namespace XR2 {

// One detector run over the file in batches of rows, which follows every settings change as
// the blocks of the sample view do. After each batch the processed rows and key frames are
// dropped, except those of a stroke still in progress: it comes out once, whole, from the
// batch in which it ends, timed by its first key frame. A stroke that stays open longer than
// kMaxOpenStrokeRows is given up and the run starts afresh, so that a key stuck down cannot
// make the kept frames grow with the file; as in a block of the sample view, strokes in the
// first second of the new run (while its filters settle) are not told.
//
// It may run on a thread of its own: its reader does not listen to the document and its
// detector asks a copy of the settings history, so it takes the document's lock only to read.
std::optional<std::vector<SStenoTime>> CVirtualQuobinStreamer::ComputeStrokesFromSamples(
    CXR2Doc& document, SProgress& progress, std::optional<std::uint32_t>* damagedAfter) {
    constexpr std::uint32_t kSettleTime = 100;  // centiseconds
    std::vector<SStenoTime> result;
    if (!document.IsOpen()) return result;
    CSettingsSnapshot settings = document.SettingsSnapshot();
    CStrokeDetector detector;
    ConfigureDetector(detector, document);
    detector.SetSettingsSource(&settings);
    detector.SetKeyFramesKept(false);  // only the strokes are wanted
    std::uint32_t firstTime = 0, lastTime = 0;
    {
        auto lock = document.Lock();
        if (!document.GetIndex().empty()) {
            firstTime = document.GetIndex().front().time;
            lastTime = document.GetIndex().back().time;
        }
    }
    XR2Reader reader(document, XR2Reader::EFollow::notListening);
    if (!reader.IsAttached() || !reader.SeekToTime(0)) return result;

    std::vector<SSampleRow> batch(kBatchRows);
    bool fresh = true;
    std::uint32_t settled = 0;  // strokes before this time are not told
    for (;;) {
        if (progress.cancel) return std::nullopt;
        int count = 0;
        const bool ok = reader.ReadRows(batch.data(), kBatchRows, count);
        // A damaged stream still delivers the good rows before the damage.
        if (count > 0) {
            detector.InputRows().insert(detector.InputRows().end(), batch.begin(), batch.begin() + count);
            if (fresh) fresh = !detector.ProcessAll();
            else detector.ProcessNewFollowingSettings();
            for (const SDetectedStroke& stroke : detector.Strokes()) {
                const std::uint32_t time = detector.FrameTime(std::size_t(stroke.firstFrame));
                if (time >= settled) result.push_back({stroke.keys, time});
            }
            detector.Strokes().clear();
            detector.DiscardProcessed(detector.ProcessedCount());
            if (detector.ProcessedCount() > kMaxOpenStrokeRows) {
                detector.ResetForBlock();
                fresh = true;
                settled = batch[std::size_t(count - 1)].time + 1 + kSettleTime;
            }
            const std::uint32_t at = batch[std::size_t(count - 1)].time;
            if (lastTime > firstTime && at > firstTime)
                progress.permille = std::uint32_t(std::min<std::uint64_t>(1000, std::uint64_t(at - firstTime) * 1000 / (lastTime - firstTime)));
        }
        if (!ok || count < kBatchRows) break;
    }
    if (damagedAfter && reader.GetState() == XR2Reader::EReadState::damaged) *damagedAfter = reader.GetDamagedAfter();
    progress.permille = 1000;
    return result;
}

std::vector<SStenoTime> CVirtualQuobinStreamer::ComputeStrokesFromSamples(CXR2Doc& document,
                                                                         std::optional<std::uint32_t>* damagedAfter) {
    SProgress progress;
    return *ComputeStrokesFromSamples(document, progress, damagedAfter);
}

}  // namespace XR2
