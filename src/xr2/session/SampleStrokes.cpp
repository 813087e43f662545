#include "xr2/session/SampleStrokes.h"

#include "xr2/stream/VirtualQuobinStreamer.h"

namespace XR2 {

StrokeComputation StrokesFromSamples()
{
    return &CVirtualQuobinStreamer::ComputeStrokesFromSamples;
}

CXR2Doc::StreamerFactory DocumentStreamerFactory()
{
    return &MakeStreamer;
}

}  // namespace XR2
