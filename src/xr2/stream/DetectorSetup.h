#pragma once
// How a stroke detector is set up for the samples of a document.

#include "xr2/detect/StrokeDetector.h"
#include "xr2/doc/XR2Doc.h"

namespace XR2 {

// The document as the settings source, its channel count as the key count (0 when nothing is
// open), and its calibration block (chunk 1 when it holds 4676 bytes, else an empty table).
void ConfigureDetector(CStrokeDetector& detector, CXR2Doc& document);

}  // namespace XR2
