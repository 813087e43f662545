#pragma once
// The realtime worker: a thread that polls the writer for new strokes and key samples and
// hands what it reads to the thread that owns the recording. It alone uses the link while it
// runs; it is stopped by the stop key on a completion port, and never waits for the owner.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "steno/StenoTypes.h"
#include "usb/KeloUsb.h"
#include "xr2/common/CompletionPort.h"

namespace writer {

// The poll interval, which is also the longest wait for the stop key between two polls.
constexpr auto kRealtimePollInterval = std::chrono::milliseconds(333);
// How long a stop waits for the worker to leave an exchange before it aborts the transfer.
constexpr auto kRealtimeStopGrace = std::chrono::milliseconds(250);

// Takes what the worker reads, on the worker's thread. Implementations hand it on to the
// owner's thread (a posted call, a queue) and return at once: they never wait for the owner.
class IRealtimeSink {
public:
    virtual ~IRealtimeSink() = default;
    virtual void OnRealtimeStrokes(std::vector<XR2::SStenoTime> strokes) = 0;
    // `param5`: the reply's parameter 5, which travels with the data.
    virtual void OnRealtimeSamples(std::vector<std::uint8_t> samples, int param5) = 0;
    // -9: the connection was lost; -8: the writer closed its realtime file.
    virtual void OnRealtimeStatus(long code) = 0;
};

// The worker body: polls every `interval` until the stop key arrives. A poll reads the new
// stroke records, then the new samples. After a failed read it posts that one status and
// only waits for the stop key (a lost writer is not asked again and again). A read that
// fails because a stop is under way posts nothing.
void RealtimeWorker(OvUsb::CKeloUsb& link, XR2::CCompletionPort& port, IRealtimeSink& sink,
                    std::chrono::milliseconds interval = kRealtimePollInterval);

// A running worker thread that can be stopped within a bound, whatever the writer does.
class CRealtimeThread {
public:
    // The worker on `link`.
    CRealtimeThread(OvUsb::CKeloUsb& link, XR2::CCompletionPort& port, IRealtimeSink& sink,
                    std::chrono::milliseconds interval = kRealtimePollInterval);
    // Any body that ends once it takes the stop key from `port`; `abort` (may be empty) makes
    // it leave what it waits for when it does not end within the grace of a stop.
    CRealtimeThread(XR2::CCompletionPort& port, std::function<void()> body, std::function<void()> abort = {});
    ~CRealtimeThread();
    CRealtimeThread(const CRealtimeThread&) = delete;
    CRealtimeThread& operator=(const CRealtimeThread&) = delete;

    // Posts the stop key and waits for the worker to end. A worker still inside an exchange
    // after `grace` (a writer that stopped answering) has the link closed under it, which
    // aborts the pending transfer; it then ends at once. True when it had to be aborted.
    bool Stop(std::chrono::milliseconds grace = kRealtimeStopGrace);
    bool Ended() const;

private:
    XR2::CCompletionPort& m_port;
    std::function<void()> m_abort;
    mutable std::mutex m_mutex;
    std::condition_variable m_endedSignal;
    bool m_ended = false;
    bool m_stopped = false;
    std::thread m_thread;
};

}  // namespace writer
