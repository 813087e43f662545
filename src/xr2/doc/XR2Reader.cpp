#include "xr2/doc/XR2Reader.h"

#include "xr2/doc/XR2Doc.h"
#include "steno/Timestamp.h"
#include "steno/WideText.h"

#include <algorithm>
#include <optional>

namespace XR2 {

std::string DamageText(std::uint32_t lastGoodTime) {
    if (lastGoodTime == kNoTime) return "damaged before its first row";
    return "damaged after " + WideToUtf8(FormatTimestamp(lastGoodTime));
}

XR2Reader::XR2Reader(CXR2Doc& document, EFollow follow)
    : m_doc(&document), m_listening(follow == EFollow::listening), m_codec(std::make_unique<CKeyCodex>()) {
    std::lock_guard lock(m_lock);
    auto docLock = document.Lock();
    m_streamPos = m_segment = document.GetFileLength() - std::min(document.GetFileLength(), document.GetSampleStreamStart());
    if (!ParseDocumentHeader()) m_doc = nullptr;
    else if (m_listening) document.AddListener(this);
}

XR2Reader::~XR2Reader() {
    std::lock_guard lock(m_lock);
    if (m_doc && m_listening) m_doc->RemoveListener(this);
}

bool XR2Reader::IsAttached() const {
    std::lock_guard lock(m_lock);
    return m_doc != nullptr;
}

bool XR2Reader::IsPositioned() const {
    std::lock_guard lock(m_lock);
    return m_positioned;
}

XR2Reader::EReadState XR2Reader::GetState() const {
    std::lock_guard lock(m_lock);
    return m_state;
}

std::uint32_t XR2Reader::GetDamagedAfter() const {
    std::lock_guard lock(m_lock);
    return m_damagedAfter;
}

// Under both locks.
bool XR2Reader::ParseDocumentHeader() {
    m_headerGeneration = m_doc->GetHeaderGeneration();
    return m_doc->IsHeaderPresent() &&
           m_codec->ParseHeader(m_doc->GetHeaderImage(), m_doc->GetHeaderImageLength());
}

void XR2Reader::OnDocumentReloaded() { SeekToTime(0); }

void XR2Reader::OnDocumentClosing() {
    std::lock_guard lock(m_lock);
    m_doc = nullptr;
    m_positioned = false;
    m_state = EReadState::detached;
}

bool XR2Reader::SeekToTime(std::uint32_t time) {
    std::lock_guard lock(m_lock);
    if (m_doc == nullptr) return false;
    m_positioned = false;
    auto docLock = m_doc->Lock();
    // Another file may have been opened on the document since the header was parsed.
    if (m_headerGeneration != m_doc->GetHeaderGeneration() && !ParseDocumentHeader()) return false;
    // The entry decoding starts from, and its neighbours, are checked against the stream
    // first; when one fails, the document rebuilds the index and the entry is looked up again.
    SIndexEntry entry;
    for (;;) {
        const std::vector<SIndexEntry>& index = m_doc->GetIndex();
        if (index.empty()) return false;
        auto found = std::lower_bound(index.begin(), index.end(), time,
                                      [](const SIndexEntry& e, std::uint32_t t) { return e.time < t; });
        if (found == index.end()) {
            if (std::uint64_t(time) >= std::uint64_t(index.back().time) + 101) return false;
            found = std::prev(index.end());
        } else if (found->time != time && found != index.begin()) {
            found = std::prev(found);
        }
        const std::size_t at = std::size_t(found - index.begin());
        entry = *found;
        if (m_doc->CheckIndexEntries(at == 0 ? 0 : at - 1, at + 1)) break;
    }
    m_streamPos = m_segment = entry.offset;
    m_lastTime = time;
    m_codec->SeekReset(entry.time);
    m_codec->ClearEndReached();  // a seek starts afresh, also after an end frame was read
    m_failed = false;
    m_untimedRows = 0;
    m_delivered = false;
    m_damagedAfter = kNoTime;
    m_state = EReadState::more;
    m_positioned = true;
    return true;
}

// Feeds the codec from the document's file; returns the bytes read.
std::uint32_t XR2Reader::Refill() {
    if (m_failed) return 0;
    auto docLock = m_doc->Lock();
    if (!m_doc->IsOpen() || !m_doc->IsHeaderPresent()) return 0;
    // A reader that does not listen learns of another file only here: its places belong to
    // the file it started on.
    if (!m_listening && m_headerGeneration != m_doc->GetHeaderGeneration()) return 0;
    CXR2Doc::File& file = m_doc->GetFile();
    const std::uint32_t start = m_doc->GetSampleStreamStart();
    const std::uint32_t length = file.GetLength();
    if (std::uint64_t(start) + m_streamPos >= length) return 0;
    const std::uint32_t position = file.GetPosition();
    file.Seek(start + m_streamPos, CXR2Doc::File::begin);
    const std::uint32_t want = std::min<std::uint32_t>(std::uint32_t(m_codec->InputFree()), length - start - m_streamPos);
    const std::uint32_t got = file.Read(m_codec->InputWritePos(), want);
    m_codec->InputCommit(int(got));
    m_streamPos += got;
    file.Seek(std::min(position, file.GetLength()), CXR2Doc::File::begin);
    return got;
}

XR2Reader::ETake XR2Reader::TakeRows(SSampleRow* rows, int capacity, int& count, std::uint32_t limit) {
    const std::int64_t step = m_codec->IsHeaderComplete() ? m_codec->SamplePeriod() / 1000 : 0;
    while (count < capacity) {
        SSampleRow& row = rows[count];
        std::uint32_t base;
        std::int32_t offset;
        if (!m_codec->ReadRow(row, base, offset)) return m_codec->RowsAvailable() > 0 ? ETake::endMark : ETake::empty;
        if (m_untimedRows > 0) {
            --m_untimedRows;
            continue;
        }
        // A row behind an end frame's mark has no time: the stream ended before it.
        if (base == kNoTime) return ETake::endMark;
        const std::int64_t raw = std::int64_t(base) + step * offset / 10;
        const std::optional<std::uint32_t> time =
            raw < 0 ? std::nullopt : UnwrapTime(std::uint64_t(raw), m_lastTime == kNoTime ? 0 : m_lastTime);
        if (!time) return ETake::endMark;
        if (limit != kNoTime && *time >= limit) return ETake::limitReached;
        if (m_lastTime == kNoTime || *time >= m_lastTime) {
            m_lastTime = *time;
            row.time = *time;
            m_delivered = true;
            ++count;
        }
    }
    return ETake::full;
}

XR2Reader::EDecode XR2Reader::Decode() {
    bool any = false;
    for (bool progress = true; progress;) {
        if (!m_codec->DecodeStep(progress)) {
            m_failed = true;
            return EDecode::failed;
        }
        any = any || progress;
    }
    return any ? EDecode::progressed : EDecode::stalled;
}

// A recording that went on behind its end frame is read from its next time mark; the rows of
// that frame before the marked one have no time and are not delivered.
bool XR2Reader::RestartAfterEnd() {
    auto docLock = m_doc->Lock();
    const std::optional<CXR2Doc::SStreamRestart> restart = m_doc->FindRestartAfterEnd(m_segment, *m_codec);
    if (!restart) return false;
    m_codec->SeekReset(restart->time);
    m_codec->ClearEndReached();
    m_segment = m_streamPos = restart->offset;
    m_untimedRows = restart->markRow;
    return true;
}

bool XR2Reader::ReadRows(SSampleRow* rows, int capacity, int& count, std::uint32_t limit) {
    std::lock_guard lock(m_lock);
    count = 0;
    if (m_doc == nullptr) {
        m_state = EReadState::detached;
        return false;
    }
    if (capacity <= 0) return true;
    for (;;) {
        const std::uint32_t got = Refill();
        bool restarted = false;
        for (;;) {
            switch (TakeRows(rows, capacity, count, limit)) {
            case ETake::full:
            case ETake::limitReached:
                return true;
            case ETake::endMark:
                m_state = EReadState::end;
                return count > 0;
            case ETake::empty:
                break;
            }
            if (m_failed) {
                // The good rows decoded before the fault are out; now the fault is told.
                if (m_damagedAfter == kNoTime && m_delivered) m_damagedAfter = m_lastTime;
                m_state = EReadState::damaged;
                return false;
            }
            const EDecode decoded = Decode();
            if (decoded != EDecode::stalled) continue;
            if (m_codec->IsEndReached()) {
                if (!RestartAfterEnd()) {
                    m_state = EReadState::end;
                    return count > 0;
                }
                restarted = true;
            }
            break;
        }
        if (got == 0 && !restarted) {
            m_state = EReadState::more;
            return count > 0;
        }
    }
}

}  // namespace XR2
