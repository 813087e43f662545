// Appending the blocks of sample data a writer sends during a recording.
//
// Blocks are cut wherever the writer's transport cut them: the writer's header may arrive in
// pieces, and a short piece of samples may look like the start of a header. So a block that
// begins with the whole header magic is the writer's header block; a piece that could still
// become the magic, and a header that is not whole yet, are held back in memory and go in
// front of the next block. A block that is refused leaves the file and the document as they
// were, and a recording created over an existing file replaces it only once a block is stored.
// Bytes still held when the recording closes go: they can only be the start of a header or of
// a frame that never came whole, and a writer that sends again resends them.

#include "xr2/doc/XR2Doc.h"

#include "xr2/doc/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace XR2 {

namespace {

constexpr std::uint32_t kResumeWindow = 819200;  // the overlap check reads the last 800 KiB
constexpr std::uint32_t kMagicSize = sizeof kStreamMagic;

bool Refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

}  // namespace

CXR2Doc::SHeaderPart CXR2Doc::ExamineHeaderPart(const std::uint8_t* data, std::uint32_t length) {
    SHeaderPart part;
    if (std::memcmp(data, kStreamMagic, std::min(length, kMagicSize)) != 0) return part;
    part.kind = SHeaderPart::partial;  // until the whole magic, fields and chunk list are there
    if (length < kStreamHeaderSize) return part;
    const std::int32_t count = std::int32_t(LoadLE32(data + 12));
    if (count < 1 || count > kMaxRowChannels) {
        part.kind = SHeaderPart::refused;
        part.why = "it declares " + std::to_string(count) + " key channels; 1 to 24 are supported";
        return part;
    }
    std::uint64_t at = kStreamHeaderSize + 4 * std::uint64_t(count);
    for (;;) {
        if (at + 8 > length) return part;
        const std::uint32_t tag = LoadLE32(data + at);
        const std::uint32_t size = LoadLE32(data + at + 4);
        at += 8;
        if (tag == 0 && size == 0) break;
        at += size;
        if (at > kMaxHeaderBlockBytes) {
            part.kind = SHeaderPart::refused;
            part.why = "its chunks take more than " + std::to_string(kMaxHeaderBlockBytes) + " bytes";
            return part;
        }
    }
    // The header as the document will read it back from the file.
    auto codec = std::make_unique<CKeyCodex>();
    if (!codec->ParseHeader(data, std::size_t(at), nullptr, nullptr, &part.why)) {
        part.kind = SHeaderPart::refused;
        return part;
    }
    part.kind = SHeaderPart::whole;
    part.length = std::uint32_t(at);
    return part;
}

bool CXR2Doc::CreateDefaultHeader() {
    auto lock = Lock();
    if (!StoreUsable() || m_readOnly) return false;
    TakeOverFile();
    if (m_file.GetLength() != 0) return false;
    const std::vector<std::uint8_t> block = CKeyCodex::DefaultHeaderBlock();
    m_file.Write(block.data(), std::uint32_t(block.size()));
    m_file.Seek(0, File::begin);
    return ReadHeader();
}

std::uint32_t CXR2Doc::GetResumeTime() const {
    auto lock = Lock();
    if (m_index.empty()) return kNoTime;
    return m_index.size() == 1 ? m_index.front().time : m_index[m_index.size() - 2].time;
}

// A recording created over an existing file empties it when the first block is stored.
void CXR2Doc::TakeOverFile() {
    if (!m_replacePending) return;
    m_file.SetLength(0);
    m_file.Seek(0, File::begin);
    m_replacePending = false;
}

// The first block of a recording that brings the writer's whole header (checked before).
bool CXR2Doc::WriteHeaderBlock(const std::uint8_t* data, std::uint32_t length) {
    TakeOverFile();
    const std::uint32_t before = m_file.GetLength();
    m_file.Seek(0, File::end);
    m_file.Write(data, length);
    m_file.Seek(0, File::begin);
    if (!ReadHeader()) {
        m_file.SetLength(before);
        return false;
    }
    RebuildIndex();
    return true;
}

// While the file has no header, the first block supplies it (or the default header is written
// before plain sample data); once it has one, a header block is dropped and only a header part
// in front of samples is cut off. The first block after opening is also compared with the end
// of the stored stream, and what the file already holds is not stored again.
bool CXR2Doc::AppendRealtimeData(const std::uint8_t* data, std::uint32_t length, std::string* why) {
    auto lock = Lock();
    if (!StoreUsable()) return Refuse(why, "no recording is open");
    if (m_readOnly) return Refuse(why, "the recording is open for reading only");
    if (data == nullptr && length > 0) return Refuse(why, "the block has no data");
    if (length == 0) return true;
    std::vector<std::uint8_t> joined;
    if (!m_heldBytes.empty()) {
        if (std::uint64_t(m_heldBytes.size()) + length > 0xFFFFFFFFu) return Refuse(why, "the block is too long");
        joined.reserve(m_heldBytes.size() + length);
        joined.assign(m_heldBytes.begin(), m_heldBytes.end());
        joined.insert(joined.end(), data, data + length);
        data = joined.data();
        length = std::uint32_t(joined.size());
    }
    const SHeaderPart front = ExamineHeaderPart(data, length);
    if (front.kind == SHeaderPart::partial) {
        m_heldBytes.assign(data, data + length);
        return true;
    }
    if (front.kind == SHeaderPart::refused) {
        m_heldBytes.clear();  // the start of that header goes with it
        return Refuse(why, "the writer's header is refused: " + front.why);
    }

    const std::uint32_t position = m_file.GetPosition();
    const auto restore = [&] { SeekBack(position); };
    if (m_headerPresent) {
        std::uint32_t skip = front.kind == SHeaderPart::whole ? front.length : 0;
        if (!m_index.empty() && !FindResumePoint(data, length, m_resumeCheckPending, skip, why)) return false;
        data += skip;
        length -= skip;
        if (length == 0) {
            m_heldBytes.clear();
            return true;
        }
        m_resumeCheckPending = false;
        // What is left may begin with another header: one that is whole is dropped with the
        // block, the start of one is held back.
        const SHeaderPart rest = ExamineHeaderPart(data, length);
        m_heldBytes.clear();
        if (rest.kind == SHeaderPart::partial) {
            m_heldBytes.assign(data, data + length);
            return true;
        }
        if (rest.kind != SHeaderPart::none) return true;
    } else if (front.kind == SHeaderPart::whole) {
        bool ok;
        try {
            ok = WriteHeaderBlock(data, length);
        } catch (...) {
            restore();
            throw;
        }
        restore();
        if (!ok) return Refuse(why, "the writer's header could not be read back from the file");
        m_heldBytes.clear();
        m_resumeCheckPending = false;
        return true;
    } else {
        if (!CreateDefaultHeader()) return Refuse(why, "the default header could not be written");
        m_heldBytes.clear();
        m_resumeCheckPending = false;
    }
    try {
        TakeOverFile();
        m_file.Seek(0, File::end);
        m_file.Write(data, length);
        // A recording goes on in this file (a stream that stopped inside a frame is one that
        // can be resumed): what it now holds is the recording's, index included.
        m_damaged = false;
        m_damagedAfter = kNoTime;
        ExtendIndex();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    lock.unlock();
    NotifyListeners(&IXR2UpdateListener::OnDataAppended);
    return true;
}

bool CXR2Doc::FindResumePoint(const std::uint8_t* data, std::uint32_t length, bool fullCheck,
                              std::uint32_t& skip, std::string* why) {
    auto lock = Lock();
    skip = 0;
    if (m_index.empty()) return true;
    std::uint32_t headerPart = 0;
    if (length > 0) {
        const SHeaderPart front = ExamineHeaderPart(data, length);
        if (front.kind == SHeaderPart::refused) return Refuse(why, "the writer's header is refused: " + front.why);
        if (front.kind == SHeaderPart::partial) return Refuse(why, "the writer's header is not whole");
        if (front.kind == SHeaderPart::whole) headerPart = front.length;
        skip = headerPart;
    }
    // Without samples behind the header part there is nothing to compare or to store.
    if (!fullCheck || headerPart == length) return true;

    // Frame ends inside the block, where the stored stream could continue.
    CKeyCodex& codec = *m_scanCodec;
    codec.SeekReset(GetResumeTime());
    codec.ClearEndReached();
    std::vector<std::uint32_t> ends;
    std::uint32_t fed = headerPart;
    for (;;) {
        fed += std::uint32_t(codec.Feed(data + fed, length - fed));
        bool progressed = false;
        for (;;) {
            SSkimResult skim;
            std::uint64_t consumed = 0;
            if (!codec.SkimStep(skim, consumed))
                return Refuse(why, "the first block after opening is not sample data that decodes");
            if (skim.frameCompleted && skim.byteAligned) ends.push_back(headerPart + std::uint32_t(skim.frameEndOffset));
            if (!skim.progress) break;
            progressed = true;
        }
        if (!progressed && (fed == length || codec.InputFree() == 0)) break;
        if (codec.IsEndReached()) break;
    }
    if (ends.empty())
        return Refuse(why, "the first block after opening holds no whole frame to compare with the recording");

    // The stored tail: from the index entry before the last 800 KiB to the end of the file.
    std::uint32_t from = 0;
    const std::uint32_t lastOffset = m_index.back().offset;
    if (lastOffset > kResumeWindow) {
        const std::uint32_t limit = lastOffset - kResumeWindow;
        const auto after = std::upper_bound(m_index.begin(), m_index.end(), limit,
                                            [](std::uint32_t value, const SIndexEntry& e) { return value < e.offset; });
        if (after == m_index.begin()) return Refuse(why, "the time index does not fit the recording");
        from = std::prev(after)->offset;
    }
    const std::uint32_t fileLength = m_file.GetLength();
    if (m_streamStart + std::uint64_t(from) > fileLength) return Refuse(why, "the time index does not fit the recording");
    std::vector<std::uint8_t> tail(fileLength - m_streamStart - from);
    const std::uint32_t position = m_file.GetPosition();
    m_file.Seek(m_streamStart + from, File::begin);
    const std::uint32_t got = m_file.Read(tail.data(), std::uint32_t(tail.size()));
    SeekBack(position);
    tail.resize(got);

    // Where the block's first frame occurs in the tail, the rest of the block must go on
    // matching to the end of the tail: the file then continues with the block from there,
    // byte for byte (the stored stream may end inside a frame). A block that matches and
    // ends before the tail does is all stored already.
    const std::uint8_t* first = data + headerPart;
    const std::uint32_t frameLength = ends.front() - headerPart;
    const std::uint32_t rest = length - headerPart;
    if (tail.size() < frameLength) return true;
    const std::boyer_moore_horspool_searcher searcher(first, first + frameLength);
    bool containedWhole = false;
    for (auto at = tail.begin();;) {
        at = std::search(at, tail.end(), searcher);
        if (at == tail.end()) break;
        const std::size_t left = std::size_t(tail.end() - at);
        if (std::equal(first, first + std::min<std::size_t>(rest, left), at)) {
            if (left <= rest) {
                skip = headerPart + std::uint32_t(left);
                return true;
            }
            containedWhole = true;
        }
        ++at;
    }
    if (containedWhole) skip = length;
    return true;
}

}  // namespace XR2
