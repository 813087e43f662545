#include "xr2/stream/VirtualQuobinStreamer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "xr2/doc/DocRecords.h"
#include "xr2/doc/XR2Reader.h"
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
    const std::uint32_t generation = m_doc->GetHeaderGeneration();
    if (m_reloadPending.exchange(false) || generation != m_headerGeneration) {
        m_cache.clear();
        m_damagedAfter.reset();
        m_headerGeneration = generation;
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
    RefreshBlockCount();
    SBlockEntry& entry = m_cache[block];  // map entries stay put while others come and go
    if (entry.holder || entry.pending) return true;
    entry = SBlockEntry{};
    entry.pending = true;

    std::uint32_t blockStart, blockEnd, warmUp, limit;
    {
        const std::vector<SIndexEntry>& index = m_doc->GetIndex();
        const std::uint64_t first = std::uint64_t(block) * kEntriesPerBlock;
        if (first >= index.size()) return false;
        blockStart = index[first].time;
        blockEnd = first + kEntriesPerBlock < index.size() ? index[first + kEntriesPerBlock].time : kNoTime;
        warmUp = block > 0 ? index[first - 1].time : blockStart;
        limit = first + kEntriesPerBlock + 1 < index.size() ? index[first + kEntriesPerBlock + 1].time : kNoTime;
    }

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
    if (!m_reader->SeekToTime(warmUp)) return false;

    // A fresh detector for every block: a block's spans then depend on its samples alone,
    // not on which block was computed before it (the calibration level would carry over).
    m_detector = CStrokeDetector();
    ConfigureDetector(m_detector, *m_doc);

    std::vector<SSampleRow> carry;  // rows read past the limit, the look-ahead's first rows
    ReadBlockRows(limit, carry);
    if (!m_detector.ProcessAll()) return false;
    CompleteOpenStroke(blockStart, blockEnd, carry);
    NoteDamage();

    auto holder = std::make_shared<SBlockHolder>(m_live);
    BuildSpans(*holder, block, blockStart, blockEnd);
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
void CVirtualQuobinStreamer::NoteDamage() {
    if (m_reader->GetState() != XR2Reader::EReadState::damaged) return;
    const std::uint32_t after = m_reader->GetDamagedAfter();
    // The earliest damage is the one to tell (kNoTime, damage before any row, is the earliest).
    if (!m_damagedAfter || after == kNoTime || (*m_damagedAfter != kNoTime && after < *m_damagedAfter))
        m_damagedAfter = after;
}

std::optional<std::uint32_t> CVirtualQuobinStreamer::GetDamagedAfter() const {
    std::lock_guard lock(m_lock);
    return m_damagedAfter;
}

// Reads from the reader's position into the detector's input up to the limit, in batches.
// Rows at or past the limit go to `carry`. False when the data ended (or failed) first.
bool CVirtualQuobinStreamer::ReadBlockRows(std::uint32_t limit, std::vector<SSampleRow>& carry) {
    std::vector<SSampleRow>& input = m_detector.InputRows();
    input.clear();
    m_batch.resize(kBatchRows);
    for (;;) {
        int count = 0;
        const bool ok = m_reader->ReadRows(m_batch.data(), kBatchRows, count);
        // The reader would drop the row it stops at; reading without a limit and cutting
        // here keeps that row for the look-ahead.
        const auto cut = std::find_if(m_batch.begin(), m_batch.begin() + count,
                                      [limit](const SSampleRow& row) { return row.time >= limit; });
        input.insert(input.end(), m_batch.begin(), cut);
        if (cut != m_batch.begin() + count) {
            carry.assign(cut, m_batch.begin() + count);
            return true;
        }
        if (!ok || count < kBatchRows) return false;
    }
}

// While the stroke in progress started inside the block, adds rows (those read past the limit
// first) and runs the detector on, until the stroke is complete, the data ends or the stroke
// has stayed open too long.
bool CVirtualQuobinStreamer::CompleteOpenStroke(std::uint32_t blockStart, std::uint32_t blockEnd,
                                                std::vector<SSampleRow>& carry) {
    std::vector<SSampleRow>& input = m_detector.InputRows();
    std::size_t added = 0;
    std::size_t carried = 0;
    for (;;) {
        if (!m_detector.StrokeInProgress()) return true;
        const std::uint32_t first = m_detector.KeyFrames()[std::size_t(m_detector.StrokeFirstFrame())].time;
        if (first < blockStart || first >= blockEnd) return true;
        if (added >= kMaxOpenStrokeRows) return false;
        std::size_t got = 0;
        if (carried < carry.size()) {
            got = std::min<std::size_t>(kLookAheadRows, carry.size() - carried);
            input.insert(input.end(), carry.begin() + std::ptrdiff_t(carried),
                         carry.begin() + std::ptrdiff_t(carried + got));
            carried += got;
        } else {
            int count = 0;
            m_batch.resize(kLookAheadRows);
            m_reader->ReadRows(m_batch.data(), kLookAheadRows, count);
            input.insert(input.end(), m_batch.begin(), m_batch.begin() + count);
            got = std::size_t(count);
        }
        if (got == 0) return false;
        added += got;
        // Continuing the run gives what one run over all the rows gives.
        m_detector.ProcessNewFollowingSettings();
    }
}

// One span per stroke that starts inside the block. Each span's rows run from its stroke's
// first key frame (the first span of block 0: from the first row; of a later block: from the
// first row with the same time) up to the next stroke's first key frame, or to the last frame.
void CVirtualQuobinStreamer::BuildSpans(SBlockHolder& holder, std::uint32_t block, std::uint32_t blockStart,
                                        std::uint32_t blockEnd) {
    const std::vector<SDetectedStroke>& strokes = m_detector.Strokes();
    const std::vector<SKeyFrame>& frames = m_detector.KeyFrames();
    auto startsInBlock = [&](const SDetectedStroke& s) {
        const std::uint32_t t = frames[std::size_t(s.firstFrame)].time;
        return t >= blockStart && t < blockEnd;
    };
    const auto firstIt = std::find_if(strokes.begin(), strokes.end(), startsInBlock);
    const auto endIt = std::find_if_not(firstIt, strokes.end(), startsInBlock);
    if (firstIt == endIt) return;
    holder.spans.reserve(std::size_t(endIt - firstIt));

    std::size_t regionStart = 0;
    if (block > 0) {
        regionStart = std::size_t(firstIt->firstFrame);
        while (regionStart > 0 && frames[regionStart - 1].time == frames[regionStart].time) --regionStart;
    }
    for (auto it = firstIt; it != endIt; ++it) {
        const auto next = std::next(it);
        std::size_t regionEnd = next != strokes.end() ? std::size_t(next->firstFrame) : frames.size();
        if (next == endIt && next != strokes.end()) {
            // The next block's first span will begin with the rows of its stroke's centisecond:
            // the block's last span leaves them to it (keeping its own stroke whole).
            const std::size_t strokeEnd = std::size_t(it->firstFrame) + std::size_t(it->length) + 1;
            while (regionEnd > strokeEnd && frames[regionEnd - 1].time == frames[regionEnd].time) --regionEnd;
        }
        SStrokeSpan& span = holder.spans.emplace_back();
        span.keys = it->keys;
        span.activityStart = static_cast<std::int32_t>(std::size_t(it->firstFrame) - regionStart);
        span.activityEnd = span.activityStart + it->length;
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

CVirtualQuobinStreamer::const_iterator CVirtualQuobinStreamer::begin() {
    std::lock_guard lock(m_lock);
    const std::uint32_t blockCount = RefreshBlockCount();
    for (std::uint32_t b = 0; b <= blockCount; ++b)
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
    // Spans from b's block start to a, minus b's element.
    const std::uint32_t lastBlock = a.m_atEnd || !a.m_streamer ? blockCount + 1 : a.m_block;
    std::int64_t spans = a.m_atEnd || !a.m_streamer ? 0 : a.m_element;
    for (std::uint32_t block = b.m_block; block < lastBlock; ++block) spans += streamer->SpanCount(block);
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
