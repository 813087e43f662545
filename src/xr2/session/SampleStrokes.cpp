/*
 * Gives a session the streamer's whole-recording stroke computation as a callable, and the
 * document's streamer factory.
 */
#include "xr2/session/SampleStrokes.h"

#include "xr2/stream/VirtualQuobinStreamer.h"

namespace XR2 {

StrokeComputation StrokesFromSamples()
{
    return [](CXR2Doc& document) { return CVirtualQuobinStreamer::ComputeStrokesFromSamples(document); };
}

CXR2Doc::StreamerFactory DocumentStreamerFactory()
{
    return &MakeStreamer;
}

}  // namespace XR2
