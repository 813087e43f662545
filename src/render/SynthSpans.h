#pragma once
// Realistic stroke spans for pictures and benchmarks: a synthetic recording run through the
// stroke detector and cut into spans the way the streamer cuts one block.

#include <vector>

#include "sim/KeySignalModel.h"
#include "xr2/detect/DetectorTables.h"
#include "xr2/stream/StrokeSpan.h"

namespace XR2 {

struct SSynthSpans {
    std::vector<SStrokeSpan> spans;
    SKeyboardSettings settings;  // the block the detector ran with
};

// Every stroke the detector finds in the recording, as one block from its first row: the
// first span starts at key frame 0, every later one at its stroke's first key frame, and
// each runs up to the next stroke's first key frame (the last one to the last key frame).
SSynthSpans SynthStrokeSpans(const sim::SynthOptions& options);

}  // namespace XR2
