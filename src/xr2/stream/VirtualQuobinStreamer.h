#pragma once
// CVirtualQuobinStreamer: the strokes that the detector finds in a document's key samples, as
// one ordered sequence of stroke spans that the sample view and the presenters walk with
// const_iterator.
//
// The sequence is computed lazily in blocks of five time-index entries (about five seconds):
// a block is read from one entry before it (so the detector's filters have settled), up to one
// entry after it (so its last stroke is complete), and keeps the strokes whose first key frame
// lies inside it. Computed blocks stay in a cache bounded to about 50 live blocks; blocks at
// the growing end of a recording are dropped by a worker thread when data is appended, so that
// they are computed again with the new data.
//
// Locks: the streamer's own recursive lock guards the cache, the block count and the detector;
// it is taken before the reader's and the document's. The worker thread takes only the
// streamer's lock. Blocks are shared by reference count: an iterator keeps its block alive
// after the cache has let it go.
//
// Errors: every operation reports by its result, except the iterator, which raises
// std::out_of_range ("Tried to dereference the end.") when the end is dereferenced and the int
// kBlockUnavailable when the block of its span can no longer be computed.

#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "steno/StenoTypes.h"
#include "xr2/common/XR2Types.h"
#include "xr2/detect/StrokeDetector.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/stream/BlockDetection.h"
#include "xr2/stream/StrokeSpan.h"

namespace XR2 {

class XR2Reader;

class CVirtualQuobinStreamer : public IXR2UpdateListener {
public:
    static constexpr std::uint32_t kEntriesPerBlock = 5;
    static constexpr int kMaxLiveBlocks = 50;
    static constexpr int kBatchRows = 2000;      // rows read at a time
    static constexpr int kLookAheadRows = 500;   // rows added at a time to complete a stroke
    // A stroke that stays open this many rows past a block's read limit (one minute) is not
    // waited for: a key stuck down would otherwise make a block read to the end of the file.
    // The whole-file computation drops a stroke open this long in the same way.
    static constexpr std::size_t kMaxOpenStrokeRows = 30000;
    // Raised (as an int) by an iterator whose span's block cannot be computed.
    static constexpr int kBlockUnavailable = -5005;

    // One computed block: its spans, counted in the live-block counter while it exists.
    struct SBlockHolder {
        explicit SBlockHolder(std::shared_ptr<std::atomic<int>> counter);
        ~SBlockHolder();
        SBlockHolder(const SBlockHolder&) = delete;
        SBlockHolder& operator=(const SBlockHolder&) = delete;

        std::vector<SStrokeSpan> spans;
        std::shared_ptr<std::atomic<int>> live;
    };

    struct SBlockEntry {
        std::shared_ptr<SBlockHolder> holder;  // none while pending or after eviction
        std::uint32_t spanCount = 0;           // kept when the holder is evicted
        bool pending = false;                  // being computed, or computed without spans
        std::uint32_t firstRowTime = kNoTime;  // of the first span, for trimming a neighbour
    };

    // What the cache knows of a block (diagnostics and tests).
    enum class EBlockState { missing, pending, spans, evicted };

    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = SStrokeSpan;
        using difference_type = std::ptrdiff_t;
        using pointer = const SStrokeSpan*;
        using reference = const SStrokeSpan&;

        // No streamer: at the end, selects nothing.
        const_iterator() = default;

        bool HasStreamer() const { return m_streamer != nullptr; }
        // The settings the streamer's detector used last; the built-in block without streamer.
        const SKeyboardSettings& CurrentSettings() const;
        bool AtEnd() const { return m_atEnd; }
        std::uint32_t Block() const { return m_block; }
        std::int32_t Element() const { return m_element; }

        const SStrokeSpan& operator*() const;
        const SStrokeSpan* operator->() const { return &**this; }

        // Moves clamp: past the last span is the end, before the first span is the first span,
        // and back from the end is the last span.
        const_iterator& operator++() { return *this += 1; }
        const_iterator operator++(int);
        const_iterator& operator--() { return *this -= 1; }
        const_iterator operator--(int);
        const_iterator& operator+=(difference_type n);
        const_iterator& operator-=(difference_type n);
        friend const_iterator operator+(const_iterator p, difference_type n) { return p += n; }
        friend const_iterator operator-(const_iterator p, difference_type n) { return p -= n; }
        // Spans from b to a (negative when a is before b). Raises std::invalid_argument for
        // positions of two different streamers.
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return Distance(a, b); }

        // The end is greater than every span, and every end (or a position without streamer)
        // equals every other.
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.Key() == b.Key(); }
        friend std::strong_ordering operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.Key() <=> b.Key();
        }

    private:
        friend class CVirtualQuobinStreamer;
        const_iterator(CVirtualQuobinStreamer* streamer, std::uint32_t block, std::int32_t element, bool atEnd)
            : m_streamer(streamer), m_block(block), m_element(element), m_atEnd(atEnd) {}
        std::uint64_t Key() const {
            return m_atEnd || !m_streamer ? UINT64_MAX : (std::uint64_t(m_block) << 32) | std::uint32_t(m_element);
        }
        void MoveTo(std::uint32_t block, std::int32_t element);
        void MoveToEnd();
        static difference_type Distance(const const_iterator& a, const const_iterator& b);

        CVirtualQuobinStreamer* m_streamer = nullptr;
        std::uint32_t m_block = 0;
        std::int32_t m_element = 0;
        bool m_atEnd = true;
        mutable std::shared_ptr<SBlockHolder> m_holder;
    };

    // Registers with the document and starts the worker thread.
    explicit CVirtualQuobinStreamer(CXR2Doc& document);
    ~CVirtualQuobinStreamer() override;
    CVirtualQuobinStreamer(const CVirtualQuobinStreamer&) = delete;
    CVirtualQuobinStreamer& operator=(const CVirtualQuobinStreamer&) = delete;

    // IXR2UpdateListener. Appended data only wakes the worker; a reload empties the cache.
    void OnDataAppended() override;
    void OnDocumentReloaded() override;
    void OnDocumentClosing() override {}

    // The cache entry of a block, computed when it has neither spans nor a failed computation.
    SBlockEntry GetBlock(std::uint32_t block);
    // Computes a block into the cache (nothing when it is cached with spans or pending). False
    // when it cannot be computed: beyond the index, no reader, no rows.
    bool ComputeBlock(std::uint32_t block);

    const_iterator begin();
    const_iterator end();
    // The first span that starts after t (begin when t is before the first stroke, end when
    // after the last).
    const_iterator FindTime(std::uint32_t t);
    // The span of the stroke with these keys at t (within a centisecond), else the first span
    // starting at or after t.
    const_iterator FindStroke(std::uint32_t t, std::uint32_t keys);
    // The span of the stroke that a steno file times at t. A writer stamps a stroke once it is
    // complete, after its keys went back up, and a companion made from the samples times it at
    // its first key frame: either way the time lies from the span's start up to the next span's
    // start. So this is the last span that starts at or before t: begin when t is before the
    // first stroke, end when t is after the rows of the last span.
    const_iterator FindStamped(std::uint32_t t);
    // The first span of a block, or of the first block after it that has spans, else the end;
    // computes only the blocks it passes.
    const_iterator FirstSpanOfBlock(std::uint32_t block);

    // Valid blocks are 0 to the block count: time-index entries / 5.
    std::uint32_t GetBlockCount();
    const SKeyboardSettings& CurrentSettings() const;
    // Block holders alive, in the cache or held by iterators.
    int LiveBlocks() const { return m_live->load(); }
    EBlockState BlockState(std::uint32_t block) const;
    // Waits until the worker has handled every append signalled so far (tests use it to see
    // the cache after the worker's drop). False on timeout.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

    // The time of the last good row before the first place where a block met a damaged
    // stream (kNoTime when damaged before any row); none while no block met one.
    std::optional<std::uint32_t> GetDamagedAfter() const;

    // The strokes of the whole file: keys and the time of each stroke's first key frame. A
    // damaged stream gives the strokes before the damage, and damagedAfter (when given) the
    // time of the last good row (kNoTime when none); it stays empty for a sound stream.
    static std::vector<SStenoTime> ComputeStrokesFromSamples(CXR2Doc& document,
                                                             std::optional<std::uint32_t>* damagedAfter = nullptr);
    // How far a whole-file computation on another thread is, and its stop.
    struct SProgress {
        std::atomic<bool> cancel{false};
        std::atomic<std::uint32_t> permille{0};  // of the recording's time
        // Where the second half's run took over from the first (kNoTime: one run throughout).
        std::atomic<std::uint32_t> joinedAt{kNoTime};
    };
    // The same, telling how far it is; no result when it was cancelled. With two threads or
    // more (0: the machine's processors) the second half of a recording of two blocks or
    // more is run on a thread of its own at the same time, and taken over where its detector
    // has come to the same run state as the first half's: the result is the one run's. One
    // thread by default: the auto level holds its level until the estimate moves past twice
    // the tolerance, so on steady writing the halves keep different levels and rarely meet,
    // and the second thread's work is then lost (see bench/stream/README.md).
    static std::optional<std::vector<SStenoTime>> ComputeStrokesFromSamples(
        CXR2Doc& document, SProgress& progress, std::optional<std::uint32_t>* damagedAfter = nullptr,
        unsigned threads = 1);

    // ---- span counts from elsewhere, and estimates until every block is counted ------------
    // The span count of a block and the time of its first span's first row, as a block
    // computation finds them (see CSpanCounter).
    struct SBlockCount {
        std::uint32_t block = 0;
        std::uint32_t spans = 0;
        std::uint32_t firstRowTime = kNoTime;  // kNoTime without spans
        friend bool operator==(const SBlockCount&, const SBlockCount&) = default;
    };
    // Changes whenever what the cache knows may be wrong: another file, a reload, appended
    // data. Counts made from the document as it stood at one epoch are taken at that epoch only.
    std::uint64_t CountEpoch();
    // The blocks whose span count the cache does not know, in block order.
    std::vector<std::uint32_t> UncountedBlocks();
    bool AllBlocksCounted();
    // Takes counts into the cache for the blocks it does not know yet (their spans are
    // computed when they are first read). False, taking nothing, when the epoch has passed.
    bool TakeCounts(std::uint64_t epoch, const std::vector<SBlockCount>& counts);
    // Spans before p (all spans for the end): exact where blocks are counted, and each block
    // not counted yet taken at the mean count of those that are. The mean is taken afresh only
    // when counts come in (TakeCounts), so that blocks computed here for a page do not move
    // the estimate under the user's hands. Computes no block.
    std::int64_t EstimatedSpansBefore(const const_iterator& p);
    // The position about n spans after begin, by the same estimate; computes only the blocks
    // it lands on. n <= 0 gives begin, beyond the estimate the last span.
    const_iterator EstimatedPosition(std::int64_t n);

private:
    std::uint32_t RefreshBlockCount();
    // Spans of a block from its entry, computing the block when it has no entry. Under m_lock.
    std::uint32_t SpanCount(std::uint32_t block);
    void BuildSpans(SBlockHolder& holder, std::uint32_t block, const SBlockTimes& times);
    void NoteDamage(const XR2Reader& reader);
    void NoteDamage(std::uint32_t after);
    void Evict(std::uint32_t keep);
    void DropTrailingBlocks(std::uint32_t from);
    void WorkerLoop();
    // The first span whose stroke starts (first key frame) after t (strict) or at t or later.
    const_iterator FirstSpanFrom(std::uint32_t t, bool strict);
    // FindTime and FindStroke's common ends: sets `out` and returns true when t lies before
    // the first or after the last stroke.
    bool FindAtEnds(std::uint32_t t, const_iterator& out);

    CXR2Doc* m_doc;
    CStrokeDetector m_detector;
    std::unique_ptr<XR2Reader> m_reader;
    std::vector<SSampleRow> m_batch;  // reused read buffer

    mutable std::recursive_mutex m_lock;
    std::atomic<std::uint32_t> m_blockCount{0};
    std::uint32_t m_headerGeneration = 0;  // of the document when the cache was filled
    std::uint32_t m_indexGeneration = 0;   // of its index, likewise
    std::atomic<bool> m_reloadPending{false};
    std::optional<std::uint32_t> m_damagedAfter;  // earliest damage a block met
    std::atomic<std::uint64_t> m_countEpoch{0};
    double m_meanSpans = -1;  // of the blocks known when last taken; -1 until then
    double MeanSpans();
    void TakeMeanSpans();
    // The estimate of a run of blocks: those counted, and the others at the mean.
    std::int64_t EstimateOf(std::int64_t knownSpans, std::uint32_t unknownBlocks);
    std::map<std::uint32_t, SBlockEntry> m_cache;
    std::shared_ptr<std::atomic<int>> m_live;

    // The worker's signals.
    std::mutex m_signalMutex;
    std::condition_variable m_signal;
    std::condition_variable m_idle;
    bool m_quit = false;
    bool m_workSignalled = false;
    std::uint32_t m_dropFrom = kNoTime;  // lowest block count seen by a pending append
    std::uint64_t m_workRequested = 0;
    std::uint64_t m_workDone = 0;
    std::thread m_worker;
};

// The document's streamer factory: CXR2Doc doc(fileSystem, &MakeStreamer).
CXR2Doc::StreamerPtr MakeStreamer(CXR2Doc& document);

}  // namespace XR2
