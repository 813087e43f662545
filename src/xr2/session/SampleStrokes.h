#pragma once
// What a session takes from the streamer: the strokes of a whole recording computed from its
// key samples (a new steno companion is filled with them), and the factory with which the
// document makes its streamer. The viewer and vantor-cli both take them from here, so the
// streamer is wired in at one place.

#include "steno/StenoTypes.h"
#include "xr2/doc/XR2Doc.h"

#include <functional>
#include <optional>
#include <vector>

namespace XR2 {

// The strokes of the whole recording open in the document, in file order, each timed at its
// first key frame; no value when the user cancelled the computation.
using StrokeComputation = std::function<std::optional<std::vector<SStenoTime>>(CXR2Doc&)>;

// The computation a session uses.
StrokeComputation StrokesFromSamples();

// The streamer factory the document is constructed with.
CXR2Doc::StreamerFactory DocumentStreamerFactory();

}  // namespace XR2
