#pragma once
// CSpanCounter counts the stroke spans of a document's blocks on worker threads, so that the
// window thread learns the exact length of the streamer's sequence without running the
// detector over a whole recording itself. Each worker has a reader of its own (one that does
// not listen to the document) and a detector of its own, and counts a block exactly as the
// streamer computes it (BlockDetection.h). Counts go to `deliver` in batches, from the
// workers' threads; the receiver gives them to the streamer's TakeCounts.
//
// What blocks are read with is copied when the counter is made: the time index, the
// settings history, the calibration table and the channel count. The counts are those of the
// document as it stood then: the receiver takes them with the streamer's epoch of that moment.
//
// Blocks are handed out in runs of kChunkBlocks, spread over the recording (the runs at
// 0, 1/2, 1/4, 3/4, ... of it first), so that the counts delivered early already tell how
// dense the whole recording is.
//
// The document must outlive the counter; the destructor stops the workers and waits for them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "xr2/detect/StrokeDetector.h"
#include "xr2/doc/DocRecords.h"
#include "xr2/doc/SettingsSnapshot.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

namespace XR2 {

class CSpanCounter {
public:
    using SBlockCount = CVirtualQuobinStreamer::SBlockCount;
    // Called on a worker thread, never after the counter's destructor has returned.
    using Deliver = std::function<void(std::vector<SBlockCount>)>;

    static constexpr std::size_t kChunkBlocks = 16;

    // Starts counting `blocks` (in block order) on `threads` threads, at least one.
    // `paused`: the workers wait for Pause(false) before their first block.
    CSpanCounter(CXR2Doc& document, std::vector<std::uint32_t> blocks, unsigned threads, Deliver deliver,
                 bool paused = false);
    ~CSpanCounter();
    CSpanCounter(const CSpanCounter&) = delete;
    CSpanCounter& operator=(const CSpanCounter&) = delete;

    // The workers stop after the block at hand and deliver nothing more.
    void Cancel();
    // Paused workers wait after the block at hand, so that other work has the processors.
    void Pause(bool paused);
    // Every worker has ended: every block was delivered, or the counter was cancelled.
    bool Finished() const { return m_running.load() == 0; }

    // The processors of the machine, 1 to 8.
    static unsigned DefaultThreads();

private:
    void Work();
    SBlockCount CountBlock(XR2Reader& reader, CStrokeDetector& detector, std::uint32_t block,
                           std::vector<SSampleRow>& batch);

    CXR2Doc& m_doc;
    const std::vector<std::uint32_t> m_blocks;
    std::vector<std::size_t> m_chunkOrder;
    std::vector<SIndexEntry> m_index;
    CSettingsSnapshot m_settings;
    CStrokeDetector m_fresh;  // configured, never run: each block starts from a copy
    Deliver m_deliver;
    std::atomic<std::size_t> m_nextChunk{0};
    std::atomic<bool> m_cancel{false};
    std::mutex m_pauseMutex;
    std::condition_variable m_resumed;
    bool m_paused = false;
    std::atomic<unsigned> m_running{0};
    std::vector<std::thread> m_workers;
};

}  // namespace XR2
