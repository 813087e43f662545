/*
 * Runs a windowless session. A worker thread pushes deliveries into a queue, and this thread takes
 * them in order, applies them to the recording and flushes when due. The loop ends when a status
 * arrives or the stop hook answers true. The worker is stopped before the queue is drained, so
 * every delivery it made reaches the recording.
 */
#include "writer/RealtimeRun.h"

namespace writer {

long RunRecording(OvUsb::CKeloUsb& link, CRealtimeRecording& recording, const CalibrationBlock& calibration,
                  const KeyboardSettingsBlock& keyboardSettings, const SRecordHooks& hooks)
{
    XR2::CCompletionPort port;
    CRealtimeQueue queue;
    long status = 0;
    // Only the first status is kept, so the returned code is the one that ended the loop.
    const auto apply = [&](SRealtimeEvent& event) {
        switch (event.kind) {
        case SRealtimeEvent::EKind::strokes:
            recording.AddStrokes(event.strokes);
            if (hooks.strokes)
                hooks.strokes(event.strokes);
            break;
        case SRealtimeEvent::EKind::samples:
            recording.AddSamples(event.samples.data(), event.samples.size(), calibration, keyboardSettings);
            break;
        case SRealtimeEvent::EKind::status:
            if (status == 0)
                status = event.code;
            break;
        }
    };
    CRealtimeThread worker(link, port, queue, hooks.pollInterval);
    while (status == 0 && !(hooks.stop && hooks.stop())) {
        if (auto event = queue.Take(std::chrono::milliseconds(100)))
            apply(*event);
        if (!recording.FlushIfDue() && hooks.flushFailed)
            hooks.flushFailed(recording.LastFlushFailure());
    }
    worker.Stop();
    // After Stop the worker thread has ended, so a zero wait is enough to take everything it
    // pushed.
    while (auto event = queue.Take(std::chrono::milliseconds(0)))
        apply(*event);
    return status;
}

}  // namespace writer
