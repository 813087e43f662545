#pragma once
// One detected stroke with the key frames around it, as the streamer serves it to the
// views and the presenters.

#include <cstdint>
#include <vector>

#include "xr2/detect/StrokeDetector.h"

namespace XR2 {

struct SStrokeSpan {
    // The stroke bits (the stroke record's bit order).
    std::uint32_t keys = 0;
    // Index in rows of the stroke's first key frame.
    std::int32_t activityStart = 0;
    // activityStart + the stroke's length in key frames; the key frame at activityEnd is
    // where the stroke is complete.
    std::int32_t activityEnd = 0;
    // The key frames of the span's region: from the region start up to the next stroke's
    // first key frame.
    std::vector<SKeyFrame> rows;
};

}  // namespace XR2
