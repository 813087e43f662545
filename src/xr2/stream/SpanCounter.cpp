/*
 * Counts each block's stroke spans on worker threads. The constructor copies the document's index
 * and settings into a configured template detector, then starts workers that claim runs of
 * kChunkBlocks blocks in spread order through an atomic counter. Each worker copies the template
 * for every block, runs the shared block detection and delivers one run's counts at a time. A
 * mutex and condition variable hold workers back while paused.
 */
#include "xr2/stream/SpanCounter.h"

#include <algorithm>
#include <utility>

#include "xr2/doc/XR2Reader.h"
#include "xr2/stream/BlockDetection.h"
#include "xr2/stream/DetectorSetup.h"

namespace XR2 {
namespace {

// 0, 1/2, 1/4, 3/4, 1/8, ... of n: the bit-reversed order of the indices below n.
std::vector<std::size_t> SpreadOrder(std::size_t n) {
    // bits is the least with 2^bits >= n; each index below 2^bits is bit-reversed and kept if
    // below n. For n = 5, 0,4,2,6,1,5,3,7 becomes 0,4,2,1,3; n = 0 gives an empty order.
    std::size_t bits = 0;
    while ((std::size_t(1) << bits) < n) ++bits;
    std::vector<std::size_t> order;
    order.reserve(n);
    for (std::size_t i = 0; i < (std::size_t(1) << bits); ++i) {
        std::size_t reversed = 0;
        for (std::size_t b = 0; b < bits; ++b)
            if (i & (std::size_t(1) << b)) reversed |= std::size_t(1) << (bits - 1 - b);
        if (reversed < n) order.push_back(reversed);
    }
    return order;
}

}  // namespace

unsigned CSpanCounter::DefaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

CSpanCounter::CSpanCounter(CXR2Doc& document, std::vector<std::uint32_t> blocks, unsigned threads, Deliver deliver,
                           bool paused)
    : m_doc(document),
      m_blocks(std::move(blocks)),
      m_chunkOrder(SpreadOrder((m_blocks.size() + kChunkBlocks - 1) / kChunkBlocks)),
      m_deliver(std::move(deliver)) {
    {
        auto lock = document.Lock();
        m_index = document.GetIndex();
        m_settings = document.SettingsSnapshot();
    }
    ConfigureDetector(m_fresh, document);
    // ConfigureDetector pointed the template at the document; redirecting it to the snapshot makes
    // every copy read the settings as they stood at construction.
    m_fresh.SetSettingsSource(&m_settings);
    m_fresh.SetKeyFramesKept(false);  // only strokes are counted
    // There are no more threads than runs, and at least one even with no blocks. m_running is set
    // before any worker starts, so Finished stays false until all have ended.
    threads = std::clamp(threads, 1u, unsigned(std::max<std::size_t>(1, m_chunkOrder.size())));
    m_running = threads;
    m_paused = paused;
    for (unsigned i = 0; i < threads; ++i) m_workers.emplace_back([this] { Work(); });
}

CSpanCounter::~CSpanCounter() {
    // Cancel wakes paused workers, so they leave their wait before being joined.
    Cancel();
    for (std::thread& worker : m_workers) worker.join();
}

void CSpanCounter::Cancel() {
    {
        std::lock_guard lock(m_pauseMutex);
        m_cancel = true;
    }
    m_resumed.notify_all();
}

void CSpanCounter::Pause(bool paused) {
    {
        std::lock_guard lock(m_pauseMutex);
        m_paused = paused;
    }
    m_resumed.notify_all();
}

void CSpanCounter::Work() {
    XR2Reader reader(m_doc, XR2Reader::EFollow::notListening);
    CStrokeDetector detector;
    std::vector<SSampleRow> batch;
    for (;;) {
        {
            std::unique_lock lock(m_pauseMutex);
            m_resumed.wait(lock, [this] { return !m_paused || m_cancel; });
        }
        // The atomic increment gives each run to one worker only; an index past the end means
        // nothing is left.
        const std::size_t chunk = m_nextChunk++;
        if (chunk >= m_chunkOrder.size() || m_cancel) break;
        const std::size_t first = m_chunkOrder[chunk] * kChunkBlocks;
        const std::size_t last = std::min(first + kChunkBlocks, m_blocks.size());
        std::vector<SBlockCount> counts;
        counts.reserve(last - first);
        for (std::size_t i = first; i < last && !m_cancel; ++i)
            counts.push_back(CountBlock(reader, detector, m_blocks[i], batch));
        // A run interrupted by Cancel is dropped whole, never delivered in part.
        if (m_cancel) break;
        m_deliver(std::move(counts));
    }
    --m_running;
}

CSpanCounter::SBlockCount CSpanCounter::CountBlock(XR2Reader& reader, CStrokeDetector& detector, std::uint32_t block,
                                                   std::vector<SSampleRow>& batch) {
    // What the streamer's ComputeBlock finds: a block it cannot compute has no spans.
    SBlockCount count;
    count.block = block;
    SBlockTimes times;
    if (!reader.IsAttached() || !BlockTimes(m_index, block, times)) return count;
    // Copying the unrun template resets the detector, so no count depends on the block counted
    // before it on this thread.
    detector = m_fresh;
    if (!DetectBlock(reader, detector, times, batch)) return count;
    const auto [first, last] = StrokesInBlock(detector, times);
    count.spans = static_cast<std::uint32_t>(last - first);
    if (count.spans > 0) count.firstRowTime = detector.FrameTime(FirstSpanFrame(detector, block, first));
    return count;
}

}  // namespace XR2
