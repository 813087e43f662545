#pragma once
// The sample presenters as the sample view and printing use them: over the streamer's
// positions. Link xr2_stream_presenters.

#include "render/DefaultXR2Render.h"
#include "render/MechanicalNotes.h"
#include "render/SamplesPresenter.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

namespace XR2 {

static_assert(StrokeSpanPosition<CVirtualQuobinStreamer::const_iterator>);

using ISamplesPresenter = TSamplesPresenter<CVirtualQuobinStreamer::const_iterator>;
using CDefaultXR2Render = TDefaultXR2Render<CVirtualQuobinStreamer::const_iterator>;
using CMechanicalNotes = TMechanicalNotes<CVirtualQuobinStreamer::const_iterator>;

}  // namespace XR2
