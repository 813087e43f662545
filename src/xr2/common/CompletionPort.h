#pragma once
// The stop signal of a worker thread: the window thread posts a key, the worker looks for
// one between its reads and ends when it sees the stop key. Keys come out in posting order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace XR2 {

constexpr std::uintptr_t kStopKey = 0x1000;

class CCompletionPort {
public:
    void Post(std::uintptr_t key)
    {
        {
            std::lock_guard lock(m_mutex);
            m_keys.push_back(key);
        }
        m_posted.notify_one();
    }

    // Takes the oldest posted key, waiting at most timeout for one; none on timeout. A zero
    // timeout only looks.
    std::optional<std::uintptr_t> Wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        if (!m_posted.wait_for(lock, timeout, [this] { return !m_keys.empty(); }))
            return std::nullopt;
        return Take();
    }

    // Takes the oldest posted key, waiting as long as it takes.
    std::uintptr_t Wait()
    {
        std::unique_lock lock(m_mutex);
        m_posted.wait(lock, [this] { return !m_keys.empty(); });
        return Take();
    }

private:
    std::uintptr_t Take()
    {
        const std::uintptr_t key = m_keys.front();
        m_keys.pop_front();
        return key;
    }

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::uintptr_t> m_keys;
};

}  // namespace XR2
