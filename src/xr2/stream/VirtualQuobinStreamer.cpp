#include "xr2/stream/VirtualQuobinStreamer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "xr2/doc/DocRecords.h"
#include "xr2/doc/XR2Reader.h"
#include "xr2/stream/BlockDetection.h"
#include "xr2/stream/DetectorSetup.h"

namespace XR2 {
namespace {

// Time of a span's row, the index clamped to its rows (a trimmed span may end early).
std::uint32_t RowTime(const SStrokeSpan& span, std::int32_t index) {
    if (span.rows.empty()) return kNoTime;
    const auto last = static_cast<std::int32_t>(span.rows.size()) - 1;
    return span.rows[std::size_t(std::clamp(index, 0, last))].time;
}

// Removes the rows of a block's last span that the next block's first span also holds.
void TrimLastSpan(SStrokeSpan& span, std::uint32_t nextFirstRowTime) {
    while (span.rows.size() > 1 && span.rows.back().time >= nextFirstRowTime) span.rows.pop_back();
    // The key frame at activityEnd must stay inside the rows.
    const auto last = static_cast<std::int32_t>(span.rows.size()) - 1;
    span.activityEnd = std::min(span.activityEnd, last);
    span.activityStart = std::min(span.activityStart, span.activityEnd);
}

}  // namespace

// ---- block holders -----------------------------------------------------------------------

CVirtualQuobinStreamer::SBlockHolder::SBlockHolder(std::shared_ptr<std::atomic<int>> counter)
    : live(std::move(counter)) {
    ++*live;
}

CVirtualQuobinStreamer::SBlockHolder::~SBlockHolder() { --*live; }

// ---- life --------------------------------------------------------------------------------

CVirtualQuobinStreamer::CVirtualQuobinStreamer(CXR2Doc& document)
    : m_doc(&document), m_live(std::make_shared<std::atomic<int>>(0)) {
    m_worker = std::thread([this] { WorkerLoop(); });
    m_doc->AddListener(this);
}

CVirtualQuobinStreamer::~CVirtualQuobinStreamer() {
    {
        std::lock_guard signal(m_signalMutex);
        m_quit = true;
    }
    m_signal.notify_all();
    m_worker.join();
    {
        std::lock_guard lock(m_lock);
        m_cache.clear();
        m_reader.reset();
    }
    m_doc->RemoveListener(this);
}

CXR2Doc::StreamerPtr MakeStreamer(CXR2Doc& document) {
    return CXR2Doc::StreamerPtr(new CVirtualQuobinStreamer(document),
                                [](CVirtualQuobinStreamer* streamer) { delete streamer; });
}

// ---- notifications and the worker --------------------------------------------------------

void CVirtualQuobinStreamer::OnDataAppended() {
    ++m_countEpoch;
    {
        std::lock_guard signal(m_signalMutex);
        // The blocks computed before this append end at the block count they were computed
        // with; blocks computed after it (before the worker runs) are already up to date.
        m_dropFrom = std::min(m_dropFrom, m_blockCount.load());
        m_workSignalled = true;
        ++m_workRequested;
    }
    m_signal.notify_one();
}

// The document calls this with its own lock held, while the streamer's operations take the
// streamer's lock first: waiting here for the streamer's lock would invert that order. When the
// worker holds it, the cache is emptied by the next operation instead.
void CVirtualQuobinStreamer::OnDocumentReloaded() {
    ++m_countEpoch;
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (lock.owns_lock()) {
        m_cache.clear();
        m_damagedAfter.reset();
    } else {
        m_reloadPending = true;
    }
    std::lock_guard signal(m_signalMutex);
    m_dropFrom = kNoTime;
}

void CVirtualQuobinStreamer::WorkerLoop() {
    std::unique_lock signal(m_signalMutex);
    for (;;) {
        m_signal.wait(signal, [this] { return m_quit || m_workSignalled; });
        if (m_quit) return;
        // Reset before the work, so that an append during it is handled in the next round.
        m_workSignalled = false;
        const std::uint32_t from = std::exchange(m_dropFrom, kNoTime);
        const std::uint64_t requested = m_workRequested;
        signal.unlock();
        {
            std::lock_guard lock(m_lock);
            DropTrailingBlocks(from);
        }
        signal.lock();
        m_workDone = requested;
        m_idle.notify_all();
    }
}

// From the block count down: pending blocks go and the walk goes on; the first block with
// spans goes, then the block before it (its last span was trimmed against it), and the walk
// stops. A block that is not cached stops it too.
void CVirtualQuobinStreamer::DropTrailingBlocks(std::uint32_t from) {
    if (from == kNoTime) return;
    for (std::uint32_t b = from;; --b) {
        const auto it = m_cache.find(b);
        if (it == m_cache.end()) return;
        const bool pending = it->second.pending;
        m_cache.erase(it);
        if (!pending) {
            if (b > 0) m_cache.erase(b - 1);
            return;
        }
        if (b == 0) return;
    }
}

bool CVirtualQuobinStreamer::WaitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock signal(m_signalMutex);
    return m_idle.wait_for(signal, timeout, [this] { return m_workDone == m_workRequested; });
}

// ---- the cache ---------------------------------------------------------------------------

std::uint32_t CVirtualQuobinStreamer::RefreshBlockCount() {
    auto docLock = m_doc->Lock();
    // Blocks of a file that was closed, or replaced by another, are of no use any more.
    // Nor are blocks cut at the entries of an index that was rebuilt since.
    const std::uint32_t generation = m_doc->GetHeaderGeneration();
    const std::uint32_t indexGeneration = m_doc->GetIndexGeneration();
    if (m_reloadPending.exchange(false) || generation != m_headerGeneration || indexGeneration != m_indexGeneration) {
        if (generation != m_headerGeneration || indexGeneration != m_indexGeneration) ++m_countEpoch;
        m_cache.clear();
        m_damagedAfter.reset();
        m_meanSpans = -1;
        m_headerGeneration = generation;
        m_indexGeneration = indexGeneration;
    }
    const auto count = static_cast<std::uint32_t>(m_doc->GetIndex().size() / kEntriesPerBlock);
    m_blockCount.store(count);
    return count;
}

std::uint32_t CVirtualQuobinStreamer::GetBlockCount() {
    std::lock_guard lock(m_lock);
    return RefreshBlockCount();
}

const SKeyboardSettings& CVirtualQuobinStreamer::CurrentSettings() const {
    std::lock_guard lock(m_lock);
    return m_detector.CurrentSettings();
}

CVirtualQuobinStreamer::EBlockState CVirtualQuobinStreamer::BlockState(std::uint32_t block) const {
    std::lock_guard lock(m_lock);
    const auto it = m_cache.find(block);
    if (it == m_cache.end() || m_reloadPending) return EBlockState::missing;
    if (it->second.holder) return EBlockState::spans;
    return it->second.pending ? EBlockState::pending : EBlockState::evicted;
}

CVirtualQuobinStreamer::SBlockEntry CVirtualQuobinStreamer::GetBlock(std::uint32_t block) {
    std::lock_guard lock(m_lock);
    RefreshBlockCount();
    auto it = m_cache.find(block);
    if (it == m_cache.end() || (!it->second.holder && !it->second.pending)) {
        // A computation never evicts the block it computed, so one is enough.
        ComputeBlock(block);
        it = m_cache.find(block);
    }
    return it == m_cache.end() ? SBlockEntry{} : it->second;
}

std::uint32_t CVirtualQuobinStreamer::SpanCount(std::uint32_t block) {
    auto it = m_cache.find(block);
    if (it == m_cache.end()) {
        ComputeBlock(block);
        it = m_cache.find(block);
        if (it == m_cache.end()) return 0;
    }
    return it->second.spanCount;
}

bool CVirtualQuobinStreamer::ComputeBlock(std::uint32_t block) {
    std::lock_guard lock(m_lock);
    auto docLock = m_doc->Lock();
    // The entries the block is cut at and read from (and the one before, which the reader
    // checks) are checked against the stream before it is computed; one that fails has the
    // index rebuilt, and the blocks follow the new one.
    const std::uint64_t firstEntry = std::uint64_t(block) * kEntriesPerBlock;
    m_doc->CheckIndexEntries(std::size_t(firstEntry > 2 ? firstEntry - 2 : 0), std::size_t(firstEntry + kEntriesPerBlock + 1));
    RefreshBlockCount();
    SBlockEntry& entry = m_cache[block];  // map entries stay put while others come and go
    if (entry.holder || entry.pending) return true;
    entry = SBlockEntry{};
    entry.pending = true;

    SBlockTimes times;
    if (!BlockTimes(m_doc->GetIndex(), block, times)) return false;

    // A reader the document let go of (it closed) is replaced.
    docLock.unlock();
    if (m_reader && !m_reader->IsAttached()) m_reader.reset();
    if (!m_reader) {
        m_reader = std::make_unique<XR2Reader>(*m_doc);
        if (!m_reader->IsAttached()) {
            m_reader.reset();
            return false;
        }
    }

    // A fresh detector for every block: a block's spans then depend on its samples alone,
    // not on which block was computed before it (the calibration level would carry over).
    m_detector = CStrokeDetector();
    ConfigureDetector(m_detector, *m_doc);
    if (!DetectBlock(*m_reader, m_detector, times, m_batch)) return false;
    NoteDamage(*m_reader);

    auto holder = std::make_shared<SBlockHolder>(m_live);
    BuildSpans(*holder, block, times);
    m_detector.InputRows().clear();
    if (holder->spans.empty()) return true;  // stays pending, without spans

    // Neighbours hold the same rows at the seam: the earlier block's last span gives them up.
    const std::uint32_t blockCount = m_blockCount.load();
    entry.firstRowTime = holder->spans.front().rows.front().time;
    if (block > 0) {
        const auto previous = m_cache.find(block - 1);
        if (previous != m_cache.end() && previous->second.holder && !previous->second.holder->spans.empty())
            TrimLastSpan(previous->second.holder->spans.back(), entry.firstRowTime);
    }
    if (block < blockCount) {
        const auto next = m_cache.find(block + 1);
        if (next != m_cache.end() && next->second.spanCount > 0)
            TrimLastSpan(holder->spans.back(), next->second.firstRowTime);
    }
    entry.holder = std::move(holder);
    entry.spanCount = static_cast<std::uint32_t>(entry.holder->spans.size());
    entry.pending = false;
    Evict(block);
    return true;
}

// A block that met a damaged stream keeps its spans before the damage; the damage is told.
void CVirtualQuobinStreamer::NoteDamage(const XR2Reader& reader) {
    if (reader.GetState() == XR2Reader::EReadState::damaged) NoteDamage(reader.GetDamagedAfter());
}

void CVirtualQuobinStreamer::NoteDamage(std::uint32_t after) {
    // The earliest damage is the one to tell (kNoTime, damage before any row, is the earliest).
    if (!m_damagedAfter || after == kNoTime || (*m_damagedAfter != kNoTime && after < *m_damagedAfter))
        m_damagedAfter = after;
}

std::optional<std::uint32_t> CVirtualQuobinStreamer::GetDamagedAfter() const {
    std::lock_guard lock(m_lock);
    return m_damagedAfter;
}

// One span per stroke that starts inside the block. Each span's rows run from its stroke's
// first key frame (the first span of block 0: from the first row; of a later block: from the
// first row with the same time) up to the next stroke's first key frame, or to the last frame.
void CVirtualQuobinStreamer::BuildSpans(SBlockHolder& holder, std::uint32_t block, const SBlockTimes& times) {
    const std::vector<SDetectedStroke>& strokes = m_detector.Strokes();
    const std::vector<SKeyFrame>& frames = m_detector.KeyFrames();
    const auto [first, last] = StrokesInBlock(m_detector, times);
    if (first == last) return;
    holder.spans.reserve(last - first);

    std::size_t regionStart = FirstSpanFrame(m_detector, block, first);
    for (std::size_t i = first; i < last; ++i) {
        const SDetectedStroke& stroke = strokes[i];
        std::size_t regionEnd = i + 1 < strokes.size() ? std::size_t(strokes[i + 1].firstFrame) : frames.size();
        if (i + 1 == last && last < strokes.size()) {
            // The next block's first span will begin with the rows of its stroke's centisecond:
            // the block's last span leaves them to it (keeping its own stroke whole).
            const std::size_t strokeEnd = std::size_t(stroke.firstFrame) + std::size_t(stroke.length) + 1;
            while (regionEnd > strokeEnd && frames[regionEnd - 1].time == frames[regionEnd].time) --regionEnd;
        }
        SStrokeSpan& span = holder.spans.emplace_back();
        span.keys = stroke.keys;
        span.activityStart = static_cast<std::int32_t>(std::size_t(stroke.firstFrame) - regionStart);
        span.activityEnd = span.activityStart + stroke.length;
        span.rows.assign(frames.begin() + std::ptrdiff_t(regionStart), frames.begin() + std::ptrdiff_t(regionEnd));
        regionStart = regionEnd;
    }
}

// Releases the holders farthest from `keep` while too many blocks are alive. Block 0, the
// last block and `keep` itself (which its caller is about to use) are never released.
void CVirtualQuobinStreamer::Evict(std::uint32_t keep) {
    const std::uint32_t last = m_blockCount.load();
    while (m_live->load() > kMaxLiveBlocks) {
        auto victim = m_cache.end();
        std::uint32_t farthest = 0;
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            const std::uint32_t b = it->first;
            if (!it->second.holder || b == 0 || b == last || b == keep) continue;
            const std::uint32_t distance = b > keep ? b - keep : keep - b;
            if (victim == m_cache.end() || distance > farthest) {
                victim = it;
                farthest = distance;
            }
        }
        if (victim == m_cache.end()) return;
        victim->second.holder.reset();
    }
}

// ---- positions ---------------------------------------------------------------------------

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::end() {
    std::lock_guard lock(m_lock);
    return const_iterator(this, RefreshBlockCount() + 1, 0, true);
}

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::begin() { return FirstSpanOfBlock(0); }

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::FirstSpanOfBlock(std::uint32_t block) {
    std::lock_guard lock(m_lock);
    const std::uint32_t blockCount = RefreshBlockCount();
    for (std::uint32_t b = block; b <= blockCount; ++b)
        if (SpanCount(b) > 0) return const_iterator(this, b, 0, false);
    return const_iterator(this, blockCount + 1, 0, true);
}

void CVirtualQuobinStreamer::const_iterator::MoveTo(std::uint32_t block, std::int32_t element) {
    if (block != m_block || m_atEnd) m_holder.reset();
    m_block = block;
    m_element = element;
    m_atEnd = false;
}

void CVirtualQuobinStreamer::const_iterator::MoveToEnd() {
    m_holder.reset();
    m_block = m_streamer->RefreshBlockCount() + 1;
    m_element = 0;
    m_atEnd = true;
}

CVirtualQuobinStreamer::const_iterator& CVirtualQuobinStreamer::const_iterator::operator+=(difference_type n) {
    if (n < 0) return *this -= -n;
    if (!m_streamer || m_atEnd || n == 0) return *this;
    std::lock_guard lock(m_streamer->m_lock);
    const std::uint32_t blockCount = m_streamer->RefreshBlockCount();
    std::uint32_t b = m_block;
    std::int64_t e = m_element + n;
    for (;;) {
        const std::int64_t count = m_streamer->SpanCount(b);
        if (e < count) {
            MoveTo(b, static_cast<std::int32_t>(e));
            return *this;
        }
        e -= count;  // steps left after the block's last span, the first landing on the next block
        if (b >= blockCount) {
            MoveToEnd();
            return *this;
        }
        ++b;
    }
}

CVirtualQuobinStreamer::const_iterator& CVirtualQuobinStreamer::const_iterator::operator-=(difference_type n) {
    if (n < 0) return *this += -n;
    if (!m_streamer || n == 0) return *this;
    std::lock_guard lock(m_streamer->m_lock);
    const std::uint32_t blockCount = m_streamer->RefreshBlockCount();
    std::uint32_t b = m_block;
    std::int64_t e = m_element;
    if (m_atEnd) {
        // Back from the end: the last span is one step.
        b = blockCount;
        for (;; --b) {
            const std::uint32_t count = m_streamer->SpanCount(b);
            if (count > 0) {
                e = count;
                break;
            }
            if (b == 0) return *this;  // no spans at all: the end stays the end
        }
    }
    e -= n;
    while (e < 0) {
        // An earlier block with spans takes the remaining steps; without one the first span
        // is the limit.
        std::uint32_t earlier = b;
        std::uint32_t count = 0;
        while (earlier > 0 && count == 0) count = m_streamer->SpanCount(--earlier);
        if (count == 0) {
            e = 0;
            break;
        }
        b = earlier;
        e += count;
    }
    MoveTo(b, static_cast<std::int32_t>(e));
    return *this;
}

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::const_iterator::operator++(int) {
    const_iterator before = *this;
    ++*this;
    return before;
}

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::const_iterator::operator--(int) {
    const_iterator before = *this;
    --*this;
    return before;
}

CVirtualQuobinStreamer::const_iterator::difference_type CVirtualQuobinStreamer::const_iterator::Distance(
    const const_iterator& a, const const_iterator& b) {
    if (a.m_streamer && b.m_streamer && a.m_streamer != b.m_streamer)
        throw std::invalid_argument("positions of different streamers");
    if (a == b) return 0;
    if (a < b) return -(b - a);
    CVirtualQuobinStreamer* streamer = a.m_streamer ? a.m_streamer : b.m_streamer;
    if (!b.m_streamer || b.m_atEnd) return 0;  // a and b are both ends
    std::lock_guard lock(streamer->m_lock);
    const std::uint32_t blockCount = streamer->RefreshBlockCount();
    // Spans from b's block start to a, minus b's element. Counted blocks are read in the
    // cache's order; a block missing from it is computed.
    const std::uint32_t lastBlock = a.m_atEnd || !a.m_streamer ? blockCount + 1 : a.m_block;
    std::int64_t spans = a.m_atEnd || !a.m_streamer ? 0 : a.m_element;
    std::map<std::uint32_t, SBlockEntry>& cache = streamer->m_cache;
    auto it = cache.lower_bound(b.m_block);
    for (std::uint32_t block = b.m_block; block < lastBlock; ++block) {
        if (it != cache.end() && it->first == block) {
            spans += it->second.spanCount;
            ++it;
        } else {
            spans += streamer->SpanCount(block);
            it = cache.upper_bound(block);  // the computation added entries
        }
    }
    return static_cast<std::ptrdiff_t>(spans - b.m_element);
}

const SStrokeSpan& CVirtualQuobinStreamer::const_iterator::operator*() const {
    if (!m_streamer || m_atEnd) throw std::out_of_range("Tried to dereference the end.");
    if (!m_holder || std::size_t(m_element) >= m_holder->spans.size()) {
        const SBlockEntry entry = m_streamer->GetBlock(m_block);
        if (!entry.holder || std::size_t(m_element) >= entry.holder->spans.size()) throw int(kBlockUnavailable);
        m_holder = entry.holder;
    }
    return m_holder->spans[std::size_t(m_element)];
}

const SKeyboardSettings& CVirtualQuobinStreamer::const_iterator::CurrentSettings() const {
    return m_streamer ? m_streamer->CurrentSettings() : SKeyboardSettings::Default();
}

// ---- counts from elsewhere and estimates ---------------------------------------------------

std::uint64_t CVirtualQuobinStreamer::CountEpoch() {
    std::lock_guard lock(m_lock);
    RefreshBlockCount();  // notices another file
    return m_countEpoch.load();
}

std::vector<std::uint32_t> CVirtualQuobinStreamer::UncountedBlocks() {
    std::lock_guard lock(m_lock);
    const std::uint32_t blockCount = RefreshBlockCount();
    std::vector<std::uint32_t> blocks;
    auto it = m_cache.begin();
    for (std::uint32_t b = 0; b <= blockCount; ++b) {
        while (it != m_cache.end() && it->first < b) ++it;
        if (it == m_cache.end() || it->first != b) blocks.push_back(b);
    }
    return blocks;
}

bool CVirtualQuobinStreamer::AllBlocksCounted() {
    std::lock_guard lock(m_lock);
    const std::uint32_t blockCount = RefreshBlockCount();
    // Entries are never made beyond the block count, so a full cache has one per block.
    const auto counted = std::distance(m_cache.begin(), m_cache.upper_bound(blockCount));
    return std::uint64_t(counted) == std::uint64_t(blockCount) + 1;
}

void CVirtualQuobinStreamer::TakeMeanSpans() {
    const std::uint32_t blockCount = m_blockCount.load();
    std::int64_t known = 0;
    std::uint32_t counted = 0;
    for (auto it = m_cache.begin(); it != m_cache.end() && it->first <= blockCount; ++it) {
        known += it->second.spanCount;
        ++counted;
    }
    m_meanSpans = counted > 0 ? double(known) / double(counted) : 0.0;
}

double CVirtualQuobinStreamer::MeanSpans() {
    if (m_meanSpans < 0) TakeMeanSpans();
    return m_meanSpans;
}

bool CVirtualQuobinStreamer::TakeCounts(std::uint64_t epoch, const std::vector<SBlockCount>& counts) {
    std::lock_guard lock(m_lock);
    const std::uint32_t blockCount = RefreshBlockCount();
    if (epoch != m_countEpoch.load()) return false;
    for (const SBlockCount& count : counts) {
        if (count.block > blockCount) continue;
        const auto [it, added] = m_cache.try_emplace(count.block);
        if (!added) continue;  // computed here meanwhile
        SBlockEntry& entry = it->second;
        entry.spanCount = count.spans;
        entry.firstRowTime = count.firstRowTime;
        // A block without spans is one that computing would leave pending; one with spans is
        // computed when read, as an evicted block is.
        entry.pending = count.spans == 0;
        if (count.spans > 0 && count.block > 0) {
            // As if the block had been computed: the block before gives up the rows they share.
            const auto previous = m_cache.find(count.block - 1);
            if (previous != m_cache.end() && previous->second.holder && !previous->second.holder->spans.empty())
                TrimLastSpan(previous->second.holder->spans.back(), count.firstRowTime);
        }
    }
    TakeMeanSpans();
    return true;
}

std::int64_t CVirtualQuobinStreamer::EstimatedSpansBefore(const const_iterator& p) {
    std::lock_guard lock(m_lock);
    const std::uint32_t blockCount = RefreshBlockCount();
    const bool atEnd = p.m_atEnd || !p.m_streamer;
    const std::uint32_t stop = atEnd ? blockCount + 1 : std::min(p.m_block, blockCount + 1);
    std::int64_t knownBefore = 0;
    std::uint32_t countedBefore = 0;
    for (auto it = m_cache.begin(); it != m_cache.end() && it->first < stop; ++it) {
        knownBefore += it->second.spanCount;
        ++countedBefore;
    }
    return EstimateOf(knownBefore, stop - countedBefore) + (atEnd ? 0 : p.m_element);
}

std::int64_t CVirtualQuobinStreamer::EstimateOf(std::int64_t knownSpans, std::uint32_t unknownBlocks) {
    return knownSpans + std::llround(MeanSpans() * double(unknownBlocks));
}

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::EstimatedPosition(std::int64_t n) {
    std::lock_guard lock(m_lock);
    const std::uint32_t blockCount = RefreshBlockCount();
    // The block where the estimate passes n: blocks before it, counted ones by their counts
    // and the others at the mean, estimate no more than n, and with it more.
    std::int64_t known = 0;
    std::uint32_t unknown = 0;
    std::int64_t before = 0;  // the estimate before `block`
    std::uint32_t block = 0;
    auto it = m_cache.begin();
    for (; block <= blockCount; ++block) {
        while (it != m_cache.end() && it->first < block) ++it;
        if (it != m_cache.end() && it->first == block) known += it->second.spanCount;
        else ++unknown;
        const std::int64_t after = EstimateOf(known, unknown);
        if (after > n) break;
        before = after;
    }
    if (block > blockCount) return end() - 1;
    const_iterator p = FirstSpanOfBlock(block);
    if (p.m_atEnd) return p - 1;
    // Within the block, as far as it reaches.
    const std::int64_t into = std::max<std::int64_t>(0, n - before);
    const std::int64_t last = std::int64_t(SpanCount(p.m_block)) - 1;
    p.m_element = static_cast<std::int32_t>(std::min(into, last));
    return p;
}

// ---- finding -----------------------------------------------------------------------------

bool CVirtualQuobinStreamer::FindAtEnds(std::uint32_t t, const_iterator& out) {
    const const_iterator first = begin();
    const const_iterator last = end();
    if (first == last) {
        out = last;
        return true;
    }
    const SStrokeSpan& lastSpan = *std::prev(last);
    if (std::int64_t(RowTime(lastSpan, lastSpan.activityEnd)) < std::int64_t(t) - 2) {
        out = last;
        return true;
    }
    if (std::uint64_t(t) + 2 < RowTime(*first, first->activityStart)) {
        out = first;
        return true;
    }
    return false;
}

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::FirstSpanFrom(std::uint32_t t, bool strict) {
    // Spans start inside their block's time range and blocks follow the index, so the search
    // starts at the block whose range holds t: earlier blocks only hold earlier spans.
    std::uint32_t block = 0;
    {
        auto docLock = m_doc->Lock();
        const std::vector<SIndexEntry>& index = m_doc->GetIndex();
        const auto after = std::upper_bound(index.begin(), index.end(), t,
                                            [](std::uint32_t time, const SIndexEntry& e) { return time < e.time; });
        if (after != index.begin()) block = static_cast<std::uint32_t>((after - index.begin() - 1) / kEntriesPerBlock);
    }
    const std::uint32_t blockCount = RefreshBlockCount();
    for (std::uint32_t b = block; b <= blockCount; ++b) {
        if (SpanCount(b) == 0) continue;
        const SBlockEntry entry = GetBlock(b);
        if (!entry.holder) continue;
        const std::vector<SStrokeSpan>& spans = entry.holder->spans;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const std::uint32_t start = RowTime(spans[i], spans[i].activityStart);
            if (strict ? start > t : start >= t) {
                const_iterator p(this, b, static_cast<std::int32_t>(i), false);
                p.m_holder = entry.holder;
                return p;
            }
        }
    }
    return end();
}

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::FindTime(std::uint32_t t) {
    std::lock_guard lock(m_lock);
    const_iterator found;
    if (FindAtEnds(t, found)) return found;
    return FirstSpanFrom(t, true);
}

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::FindStroke(std::uint32_t t, std::uint32_t keys) {
    std::lock_guard lock(m_lock);
    const_iterator found;
    if (FindAtEnds(t, found)) return found;
    const const_iterator taken = FirstSpanFrom(t, false);
    const const_iterator last = end();
    for (const_iterator p = taken; p != last; ++p) {
        if (p->keys == keys) return p;
        if (std::uint64_t(RowTime(*p, p->activityStart)) > std::uint64_t(t) + 1) break;
    }
    return taken;
}

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::FindStamped(std::uint32_t t) {
    std::lock_guard lock(m_lock);
    const const_iterator first = begin();
    const const_iterator last = end();
    if (first == last) return last;
    const const_iterator after = FirstSpanFrom(t, true);
    if (after == first) return first;
    const const_iterator found = std::prev(after);
    if (after == last && !found->rows.empty() && found->rows.back().time < t) return last;
    return found;
}

}  // namespace XR2
