#pragma once
// One block of the streamer's sequence of stroke spans, as far as the detector is concerned:
// which rows are read for it and which of the strokes found in them are its own. The
// streamer builds a block's spans from this, and the span counter counts them on other
// threads, so both see the same strokes in every block.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "xr2/detect/StrokeDetector.h"
#include "xr2/doc/DocRecords.h"

namespace XR2 {

class XR2Reader;

// A block's times, from the time index.
struct SBlockTimes {
    std::uint32_t start;   // the block's first entry: its strokes start at or after it
    std::uint32_t end;     // the next block's first entry (kNoTime for the last block)
    std::uint32_t warmUp;  // rows are read from one entry before the block, so that the
                           // detector's filters have settled when the block starts
    std::uint32_t limit;   // ... up to one entry after it (kNoTime when there is none)
};

// False when the block lies beyond the index.
bool BlockTimes(const std::vector<SIndexEntry>& index, std::uint32_t block, SBlockTimes& times);

// Runs a detector, fresh and configured by the caller, over a block's rows: seeks the reader
// to the warm-up, reads up to the limit and runs the detector over them; then, while the
// stroke in progress started inside the block, reads on (the rows past the limit first) and
// runs on until it is complete, the data ends or it has stayed open too long. `batch` is a
// read buffer to reuse. False when the block gives no rows.
bool DetectBlock(XR2Reader& reader, CStrokeDetector& detector, const SBlockTimes& times,
                 std::vector<SSampleRow>& batch);

// The strokes of a detector run that belong to the block (their first key frame lies inside
// it), as [first, last) of detector.Strokes().
std::pair<std::size_t, std::size_t> StrokesInBlock(const CStrokeDetector& detector, const SBlockTimes& times);

// Where the block's first span begins, as a key frame index: the first row for block 0, else
// the first stroke's first key frame, moved back over the frames of the same time.
std::size_t FirstSpanFrame(const CStrokeDetector& detector, std::uint32_t block, std::size_t firstStroke);

}  // namespace XR2
