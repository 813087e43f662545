/*
 * Polls the writer on a thread of its own. Each round waits on the completion port for up to the
 * interval, then reads strokes and then samples from the link, and passes any that are not empty
 * to the sink. A lost or closed result ends polling: the worker reports it once, unless a stop is
 * already queued, and then only waits for the stop key. CRealtimeThread runs the body, marks when
 * it has ended, and on Stop posts the key, waits out the grace and, if needed, closes the link
 * through its abort before joining.
 */
#include "writer/RealtimeWorker.h"

#include <utility>

namespace writer {

namespace {

// Only the lost and closed codes end polling; any other status from a read lets the loop go on.
bool IsFailure(int code) { return code == OvUsb::kRealtimeLost || code == OvUsb::kRealtimeClosed; }

// Takes a stop key that is already there.
bool StopPosted(XR2::CCompletionPort& port)
{
    // A zero wait drains every key already posted, dropping keys other than stop, and reports
    // whether a stop was among them.
    while (const auto key = port.Wait(std::chrono::milliseconds(0)))
        if (*key == XR2::kStopKey)
            return true;
    return false;
}

void WaitForStop(XR2::CCompletionPort& port)
{
    while (port.Wait() != XR2::kStopKey) {
    }
}

}  // namespace

void RealtimeWorker(OvUsb::CKeloUsb& link, XR2::CCompletionPort& port, IRealtimeSink& sink,
                    std::chrono::milliseconds interval)
{
    std::vector<XR2::SStenoTime> strokes;
    std::vector<std::uint8_t> samples;
    for (;;) {
        if (const auto key = port.Wait(interval); key && *key == XR2::kStopKey)
            return;
        // std::exchange hands the filled vector to the sink and leaves an empty one for the next
        // read.
        int status = link.ReadRealtimeStrokes(strokes);
        if (!IsFailure(status) && !strokes.empty())
            sink.OnRealtimeStrokes(std::exchange(strokes, {}));
        // Samples are read only if the stroke read did not fail, so each poll reports at most one
        // failing status.
        if (!IsFailure(status)) {
            std::uint32_t param5 = 0;
            status = link.ReadSamples(samples, param5);
            if (!IsFailure(status) && !samples.empty())
                sink.OnRealtimeSamples(std::exchange(samples, {}), int(param5));
        }
        if (IsFailure(status)) {
            if (StopPosted(port))
                return;  // the stop closed the link under the exchange: nothing to report
            sink.OnRealtimeStatus(status);
            // After reporting, the link is not touched again, and the thread ends only when Stop
            // posts the key.
            WaitForStop(port);
            return;
        }
    }
}

CRealtimeThread::CRealtimeThread(OvUsb::CKeloUsb& link, XR2::CCompletionPort& port, IRealtimeSink& sink,
                                 std::chrono::milliseconds interval)
    : CRealtimeThread(
          port,
          [&link, &port, &sink, interval] {
              try {
                  RealtimeWorker(link, port, sink, interval);
              } catch (...) {
                  // Nothing can be read any more (out of memory): as a lost connection.
                  if (!StopPosted(port)) {
                      sink.OnRealtimeStatus(OvUsb::kRealtimeLost);
                      WaitForStop(port);
                  }
              }
          },
          [&link] { link.Close(); })
{
}

CRealtimeThread::CRealtimeThread(XR2::CCompletionPort& port, std::function<void()> body, std::function<void()> abort)
    : m_port(port), m_abort(std::move(abort))
{
    // m_ended is set under the mutex after the body returns, and Stop's timed wait watches for it.
    m_thread = std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_endedSignal.notify_all();
    });
}

CRealtimeThread::~CRealtimeThread() { Stop(); }

bool CRealtimeThread::Ended() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

bool CRealtimeThread::Stop(std::chrono::milliseconds grace)
{
    // A second call, such as the destructor's after an explicit Stop, does nothing and returns
    // false.
    if (m_stopped)
        return false;
    m_stopped = true;
    m_port.Post(XR2::kStopKey);
    bool closed = false;
    {
        std::unique_lock lock(m_mutex);
        // Example: with a 250 ms grace, a worker that ends in 200 ms is joined and false is
        // returned. One still inside an exchange at 250 ms has the link closed through m_abort,
        // with the lock released, and true is returned.
        if (!m_endedSignal.wait_for(lock, grace, [this] { return m_ended; }) && m_abort) {
            lock.unlock();
            m_abort();  // the pending transfer ends at once
            closed = true;
        }
    }
    if (m_thread.joinable())
        m_thread.join();
    return closed;
}

}  // namespace writer
