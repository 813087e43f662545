#pragma once
// A realtime session without a window (vantor-cli, tests, benchmarks): the worker's
// deliveries wait in a queue, in the order they were made, until the owner's thread takes
// them and hands them to the recording.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "writer/RealtimeRecording.h"
#include "writer/RealtimeWorker.h"

namespace writer {

struct SRealtimeEvent {
    enum class EKind { strokes, samples, status } kind = EKind::status;
    std::vector<XR2::SStenoTime> strokes;
    std::vector<std::uint8_t> samples;
    int param5 = 0;
    long code = 0;
};

class CRealtimeQueue : public IRealtimeSink {
public:
    void OnRealtimeStrokes(std::vector<XR2::SStenoTime> strokes) override
    {
        SRealtimeEvent event;
        event.kind = SRealtimeEvent::EKind::strokes;
        event.strokes = std::move(strokes);
        Push(std::move(event));
    }
    void OnRealtimeSamples(std::vector<std::uint8_t> samples, int param5) override
    {
        SRealtimeEvent event;
        event.kind = SRealtimeEvent::EKind::samples;
        event.samples = std::move(samples);
        event.param5 = param5;
        Push(std::move(event));
    }
    void OnRealtimeStatus(long code) override
    {
        SRealtimeEvent event;
        event.code = code;
        Push(std::move(event));
    }

    // The oldest delivery, waiting at most `timeout` for one.
    std::optional<SRealtimeEvent> Take(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, timeout, [this] { return !m_events.empty(); }))
            return std::nullopt;
        SRealtimeEvent event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

private:
    void Push(SRealtimeEvent event)
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_ready.notify_one();
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<SRealtimeEvent> m_events;
};

struct SRecordHooks {
    // Asked about every 100 ms: true ends the recording.
    std::function<bool()> stop;
    // The strokes of each delivery, once the recording holds them.
    std::function<void(const std::vector<XR2::SStenoTime>&)> strokes;
    // A flush that failed, with why.
    std::function<void(const std::string&)> flushFailed;
    std::chrono::milliseconds pollInterval = kRealtimePollInterval;
};

// Runs the worker on `link` (its realtime file open) and hands every delivery to the
// recording, with the regular flushes, until the writer closes its file or is lost (the
// status code, -8 or -9) or the hooks stop it (0). What was delivered before the worker
// stopped is in the recording when this returns; the files stay open.
long RunRecording(OvUsb::CKeloUsb& link, CRealtimeRecording& recording, const CalibrationBlock& calibration,
                  const KeyboardSettingsBlock& keyboardSettings, const SRecordHooks& hooks = {});

}  // namespace writer
