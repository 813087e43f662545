// The time index and the settings history.
//
// An index entry is a point where decoding can restart: a frame end on a byte boundary
// (version-1 frames often end inside a byte), with the time the reader gives the next row.
// Entries are at least one second apart. An entry sits where that time is whole, so that rows
// decoded from the entry get exactly the times they get when decoding runs through it; only
// when no such point comes for ten seconds (a sample period that rarely gives whole times)
// does an entry settle for another frame end, whose rows may then come out up to a
// centisecond early until the next time mark.

#include "xr2/doc/XR2Doc.h"

#include "xr2/doc/ByteOrder.h"
#include "xr2/doc/XR2Reader.h"

#include <algorithm>
#include <cstring>

namespace XR2 {

namespace {

constexpr std::uint32_t kIndexInexactAfter = 1000;  // settle for an inexact time after 10 s
constexpr std::uint32_t kEndFrameShortBits = 65;    // flag, time, mark row, reserved bits
constexpr std::uint32_t kEndFrameLongBits = 80;     // ... and an empty field of channel 0
constexpr std::uint32_t kRestartSearchBytes = 1u << 18;  // how far behind an end frame a mark is looked for
constexpr std::size_t kCheckedEntryPairs = 8;  // stored entries checked at load, and the last

void SeekBackTo(CXR2Doc::File& file, std::uint32_t position) {
    file.Seek(std::min(position, file.GetLength()), CXR2Doc::File::begin);
}

// Bits [at, at + count) of a big-endian bit string, count <= 32.
std::uint32_t PeekBits(const std::uint8_t* bytes, std::uint32_t at, int count) {
    std::uint64_t value = 0;
    for (std::uint32_t i = at / 8; i <= (at + std::uint32_t(count) - 1) / 8; ++i) value = value << 8 | bytes[i];
    const std::uint32_t end = ((at + std::uint32_t(count) - 1) / 8 + 1) * 8;
    return std::uint32_t(value >> (end - at - std::uint32_t(count))) & std::uint32_t((std::uint64_t(1) << count) - 1);
}

// Whether the codec's time after a frame is whole for the row reader: it computes
// base + (period / 1000 x offset) / 10, and an entry restarts at base' = base + offset x
// period / 10000 with offset 0.
bool ExactRestart(const CKeyCodex& codec) {
    const std::int64_t offset = codec.RowOffset();
    const std::int64_t period = codec.SamplePeriod();
    const std::int64_t scaled = (period / 1000) * offset;
    return scaled % 10 == 0 && scaled / 10 == offset * period / 10000;
}

// Whether the bytes a scan could not complete a frame with are the end frame that closes the
// stream. The codec wants 16 bytes in hand before it reads a frame header, more than an end
// frame without rows takes (10), so it only sees one at the very end with padding behind it;
// the padding cannot make anything else read as an end frame.
bool ClosedByEndFrame(CKeyCodex& codec, std::uint64_t streamBytes) {
    const std::uint8_t padding[16] = {};
    if (codec.Feed(padding, sizeof padding) != sizeof padding) return false;
    SSkimResult skim;
    std::uint64_t consumed = 0;
    return codec.SkimStep(skim, consumed) && codec.IsEndReached() && codec.ConsumedBytes() >= streamBytes;
}

// Skimming from one stored entry must end a frame, on a byte boundary, exactly at the next
// entry, at its time (within the centisecond an inexact entry may be off). An end frame
// between them is taken as it is. The stream is read in pieces as the codec takes them, with
// a few bytes past the next entry, as the codec wants some in hand before a frame starts.
bool EntryLeadsToNext(CXR2Doc::File& file, std::uint32_t streamStart, CKeyCodex& codec, const SIndexEntry& entry,
                      const SIndexEntry& next) {
    constexpr std::uint32_t kLookAhead = 32;
    const std::uint32_t span = next.offset - entry.offset;
    const std::uint32_t streamLeft = file.GetLength() - std::min(file.GetLength(), streamStart + entry.offset);
    const std::uint32_t toRead = std::min(streamLeft, span + std::min(kLookAhead, streamLeft - std::min(streamLeft, span)));
    if (toRead < span) return false;
    const std::uint32_t position = file.GetPosition();
    codec.SeekReset(entry.time);
    codec.ClearEndReached();
    std::uint32_t fed = 0;
    std::uint32_t lastTime = entry.time;
    std::optional<bool> verdict;
    while (!verdict) {
        if (fed < toRead && codec.InputFree() > 0) {
            file.Seek(streamStart + entry.offset + fed, CXR2Doc::File::begin);
            const std::uint32_t got =
                file.Read(codec.InputWritePos(), std::min<std::uint32_t>(std::uint32_t(codec.InputFree()), toRead - fed));
            codec.InputCommit(int(got));
            fed += got;
            if (got == 0) break;  // the file is shorter than it said
        }
        SSkimResult skim;
        std::uint64_t consumed = 0;
        if (!codec.SkimStep(skim, consumed)) {
            verdict = false;
        } else if (codec.IsEndReached()) {
            verdict = true;
        } else if (skim.frameCompleted && skim.frameEndTime != kNoTime) {
            const std::optional<std::uint32_t> time = UnwrapTime(skim.frameEndTime, lastTime);
            if (!time) verdict = false;
            else if (skim.frameEndOffset == span)
                verdict = skim.byteAligned && std::max(*time, next.time) - std::min(*time, next.time) <= 1;
            else lastTime = *time;
        }
        if (!verdict && codec.ConsumedBytes() >= span) verdict = false;
        if (!verdict && !skim.progress && (fed == toRead || codec.InputFree() == 0)) verdict = false;
    }
    SeekBackTo(file, position);
    return verdict.value_or(false);
}

}  // namespace

// ---- loading the index -------------------------------------------------------------------

void CXR2Doc::LoadIndex() {
    auto lock = Lock();
    ++m_indexGeneration;
    m_scannedBytes = 0;
    if (StoreUsable() && m_headerPresent && ReadStoredIndex() && ReadStoredHistory()) {
        m_indexSource = EIndexSource::stored;
        ExtendIndex();
    } else {
        RebuildIndex();
    }
    FindDamage();
}

// A stream that cannot be scanned to the end of the file is damaged; where its readable part
// ends is for a reader to say, as it says it for rows: the last row it delivers, reading from
// the entry before the last one (the scan added no entry after the damage).
void CXR2Doc::FindDamage() {
    m_damaged = m_headerPresent && m_scanEnd != EScanEnd::whole;
    m_damagedAfter = kNoTime;
    if (!m_damaged || m_index.empty()) return;
    XR2Reader reader(*this);
    const SIndexEntry& from = m_index[m_index.size() >= 2 ? m_index.size() - 2 : 0];
    if (!reader.IsAttached() || !reader.SeekToTime(from.time)) return;
    std::vector<SSampleRow> rows(512);
    for (int count = 1; count > 0;) {
        reader.ReadRows(rows.data(), int(rows.size()), count);
        if (count > 0) m_damagedAfter = rows[std::size_t(count) - 1].time;
    }
}

// The stored index is outside input: it is used only when its entries lie inside the stream
// in increasing order, the first at the stream's start with its initial time, and their times,
// unwrapped at midnight, increase; times that jump by more than half a day need a positive
// index marker besides. Whether each entry is a point where decoding restarts, at its time,
// is checked against the stream: here for a few entries spread over the index and for its
// end (where extending starts), the others when a reader or the streamer first relies on them
// (CheckIndexEntries).
bool CXR2Doc::ReadStoredIndex() {
    m_index.clear();
    m_uncheckedPairs.clear();
    const SChunk* chunk = FindChunk(ChunkTag::timeIndex);
    if (chunk == nullptr || chunk->length == 0 || chunk->length % sizeof(SIndexEntry) != 0) return false;
    m_scratch.resize(chunk->length);
    if (!ReadChunk(ChunkTag::timeIndex, m_scratch.data(), chunk->length)) return false;
    const std::uint32_t streamLength = m_file.GetLength() - m_streamStart;
    const std::size_t count = chunk->length / sizeof(SIndexEntry);
    std::vector<SIndexEntry> entries(count);
    bool jump = false;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t offset = LoadLE32(&m_scratch[8 * i]);
        const std::uint32_t stored = LoadLE32(&m_scratch[8 * i + 4]);
        if (offset > streamLength || (i == 0 ? offset != 0 : offset <= entries[i - 1].offset)) return false;
        // No recording lasts a year: a time that close to the top cannot be unwrapped on.
        if (stored > kNoTime - kOneDay) return false;
        std::uint32_t time = stored;
        if (i == 0 && stored != (m_scanCodec->IsHeaderComplete() ? m_scanCodec->InitialTime() : 0)) return false;
        if (i > 0) {
            const std::optional<std::uint32_t> unwrapped = UnwrapTime(stored, previous);
            if (!unwrapped || *unwrapped <= previous) return false;
            time = *unwrapped;
        }
        if (time - previous > kHalfDay) jump = true;  // the first entry is compared with 0
        entries[i] = {offset, time};
        previous = time;
    }
    if (jump) {
        const SChunk* marker = FindChunk(ChunkTag::indexMarker);
        std::uint8_t value[4];
        if (marker == nullptr || marker->storedLength != 4 || !ReadChunk(ChunkTag::indexMarker, value, 4) ||
            std::int32_t(LoadLE32(value)) <= 0)
            return false;
    }
    const std::size_t pairs = count - 1;
    m_index = std::move(entries);
    m_uncheckedPairs.assign(pairs, true);
    for (std::size_t k = 0; k <= kCheckedEntryPairs && pairs > 0; ++k) {
        const std::size_t i = k == kCheckedEntryPairs ? pairs - 1 : k * pairs / kCheckedEntryPairs;
        if (!CheckPair(i)) {
            m_index.clear();
            m_uncheckedPairs.clear();
            return false;
        }
    }
    return true;
}

bool CXR2Doc::CheckPair(std::size_t pair) {
    if (pair >= m_uncheckedPairs.size() || pair + 1 >= m_index.size() || !m_uncheckedPairs[pair]) return true;
    if (!EntryLeadsToNext(m_file, m_streamStart, *m_scanCodec, m_index[pair], m_index[pair + 1])) return false;
    m_uncheckedPairs[pair] = false;
    return true;
}

// A stored entry that fails its check means the index cannot be trusted anywhere: it is built
// again from the stream (and stored again at the close), and the stream's damage found anew.
bool CXR2Doc::CheckIndexEntries(std::size_t first, std::size_t last) {
    auto lock = Lock();
    if (!StoreUsable()) return true;
    for (std::size_t pair = first; pair < last && pair < m_uncheckedPairs.size(); ++pair) {
        if (CheckPair(pair)) continue;
        RebuildIndex();
        FindDamage();
        return false;
    }
    return true;
}

std::uint32_t CXR2Doc::GetIndexGeneration() const {
    auto lock = Lock();
    return m_indexGeneration;
}

// Without a readable history the settings changes before the index's end are unknown, and
// the index is rebuilt with them.
bool CXR2Doc::ReadStoredHistory() {
    const SChunk* chunk = FindChunk(ChunkTag::settingsHistory);
    if (chunk == nullptr || chunk->length == 0 || chunk->length % sizeof(SSettingsAtTime) != 0) return false;
    m_scratch.resize(chunk->length);
    if (!ReadChunk(ChunkTag::settingsHistory, m_scratch.data(), chunk->length)) return false;
    m_history.clear();
    for (std::size_t at = 0; at < m_scratch.size(); at += sizeof(SSettingsAtTime)) {
        SSettingsAtTime entry;
        entry.time = LoadLE32(&m_scratch[at]);
        std::memcpy(entry.settings, &m_scratch[at + 4], kKeyboardSettingsSize);
        m_history.push_back(entry);
    }
    return true;
}

void CXR2Doc::RebuildIndex() {
    auto lock = Lock();
    ++m_indexGeneration;
    m_index.clear();
    m_uncheckedPairs.clear();
    m_indexSource = EIndexSource::rebuilt;
    ExtendIndex();
}

// A change found again when a scan passes the same stretch a second time is not repeated.
void CXR2Doc::AddSettingsChange(std::uint32_t time, const std::uint8_t* settings) {
    for (std::size_t i = 1; i < m_history.size(); ++i)
        if (m_history[i].time == time && std::memcmp(m_history[i].settings, settings, kKeyboardSettingsSize) == 0)
            return;
    m_history.push_back(SSettingsAtTime{time, {}});
    std::memcpy(m_history.back().settings, settings, kKeyboardSettingsSize);
    m_indexDirty = true;
}

// ---- restarting behind an end frame ----------------------------------------------------------

// An end frame is 65 bits and its padding, or 80 with the empty field of channel 0 that our
// encoder writes. Behind it decoding goes on only from a frame with a time mark, found by
// skimming from where the next frame can begin (an empty field is all zero bits; any frame
// begins with bits that are not) up to the first marked frame on a byte boundary; a start
// from which the frames do not decode is not taken.
std::optional<CXR2Doc::SStreamRestart> CXR2Doc::FindRestartAfterEnd(std::uint32_t segment, const CKeyCodex& codec) {
    if (!StoreUsable() || !m_headerPresent || !codec.IsEndReached()) return std::nullopt;
    const std::uint64_t endBit = (std::uint64_t(segment) + codec.ConsumedBytes()) * 8 - std::uint64_t(codec.BitsHeld());
    const std::uint64_t streamLength = m_file.GetLength() - m_streamStart;
    if (endBit < kEndFrameLongBits || (endBit + 7) / 8 >= streamLength) return std::nullopt;
    const std::uint64_t fieldBit = endBit - (kEndFrameLongBits - kEndFrameShortBits);
    const std::uint32_t position = m_file.GetPosition();
    std::vector<std::uint8_t> bytes(std::size_t(std::min<std::uint64_t>(kRestartSearchBytes, streamLength - fieldBit / 8)));
    m_file.Seek(std::uint32_t(m_streamStart + fieldBit / 8), File::begin);
    bytes.resize(m_file.Read(bytes.data(), std::uint32_t(bytes.size())));
    SeekBack(position);
    const std::uint32_t fieldOffset = std::uint32_t(fieldBit % 8);
    const bool emptyField = bytes.size() >= 3 && PeekBits(bytes.data(), fieldOffset, 15) == 0;
    const std::uint64_t shortStart = (fieldBit + 7) / 8, longStart = (endBit + 7) / 8;
    std::vector<std::uint64_t> candidates;
    if (emptyField) candidates.push_back(longStart);
    candidates.push_back(shortStart);

    if (!m_restartCodec) m_restartCodec = std::make_unique<CKeyCodex>();
    CKeyCodex& skim = *m_restartCodec;
    if (!skim.ParseHeader(m_headerImage.data(), m_headerLength)) return std::nullopt;
    for (std::uint64_t candidate : candidates) {
        const std::size_t base = std::size_t(candidate - fieldBit / 8);
        if (base >= bytes.size()) continue;
        const std::uint8_t* data = bytes.data() + base;
        const std::size_t size = bytes.size() - base;
        skim.SeekReset(0);
        skim.ClearEndReached();
        std::size_t fed = 0;
        for (;;) {
            // At a frame start on a byte boundary: is it a frame with a time mark?
            const std::size_t at = std::size_t(skim.ConsumedBytes());
            if (skim.CurrentChannel() == 0 && skim.BitsHeld() == 0 && at + 9 <= size && (data[at] & 0x80) != 0) {
                const std::uint32_t mark = PeekBits(data + at, 1, 32);
                const std::uint32_t row = PeekBits(data + at, 33, 16);
                if (mark != kSideRecordMark) {
                    if (mark == kEndMark || row > std::uint32_t(skim.SamplesPerFrame())) break;
                    return SStreamRestart{std::uint32_t(candidate + at), mark, int(row)};
                }
            }
            fed += skim.Feed(data + fed, size - fed);
            SSkimResult step;
            std::uint64_t consumed = 0;
            if (!skim.SkimStep(step, consumed) || skim.IsEndReached()) break;
            if (!step.progress && (fed == size || skim.InputFree() == 0)) break;
        }
    }
    return std::nullopt;
}

// ---- extending the index -------------------------------------------------------------------

void CXR2Doc::ExtendIndex() {
    auto lock = Lock();
    if (!StoreUsable() || !m_headerPresent) return;
    m_scanEnd = EScanEnd::whole;
    if (m_index.empty()) {
        // The index marker is stored with the index (WriteIndexChunks): nothing is written
        // into the file before it is known to be whole.
        m_markerPending = true;
        // An index started from the stream's start starts the history there too: with the
        // settings at the start of the stream (also for a recording that began without the
        // writer's header), and nothing left from a file opened before.
        m_history.clear();
        if (const std::uint8_t* settings = GetCurrentSettings()) {
            m_history.push_back(SSettingsAtTime{0, {}});
            std::memcpy(m_history.back().settings, settings, kKeyboardSettingsSize);
        }
    }
    CKeyCodex& codec = *m_scanCodec;
    std::uint32_t startTime = codec.IsHeaderComplete() ? codec.InitialTime() : 0;
    std::uint32_t segment = m_streamStart;  // where the codec was last reset
    if (m_index.empty()) {
        m_index.push_back({0, startTime});
        m_indexDirty = true;
    } else {
        segment += m_index.back().offset;
        startTime = m_index.back().time;
    }
    const std::uint32_t fileLength = m_file.GetLength();
    const std::uint32_t position = m_file.GetPosition();
    codec.SeekReset(startTime);
    codec.ClearEndReached();  // a seek starts afresh, also after an end frame
    codec.SetSkipSideRecords(false);
    std::uint32_t readAt = segment;
    std::uint32_t lastEntry = startTime;
    std::uint32_t lastTime = startTime;  // unwrapped time at the last frame end
    std::uint64_t firstCandidate = kNoTime;  // time of the first possible entry after the last one
    bool scanning = true;
    while (scanning) {
        std::uint32_t got = 0;
        if (readAt < fileLength) {
            m_file.Seek(readAt, File::begin);
            got = m_file.Read(codec.InputWritePos(),
                              std::min<std::uint32_t>(std::uint32_t(codec.InputFree()), fileLength - readAt));
            codec.InputCommit(int(got));
            readAt += got;
        }
        bool progressed = false;
        for (;;) {
            SSkimResult skim;
            std::uint64_t consumed = 0;
            const bool ok = codec.SkimStep(skim, consumed);
            m_scannedBytes += consumed;
            std::uint16_t type, length;
            std::uint32_t value;
            while (codec.PeekSideItem(type, length, value)) {
                std::uint8_t settings[kKeyboardSettingsSize];
                codec.PopSideItem(settings);  // a longer item keeps its first 332 bytes
                if (type == kSideItemSettings) AddSettingsChange(UnwrapTime(value, lastTime).value_or(value), settings);
            }
            if (!ok) {
                scanning = false;  // a damaged stream: the entries found so far stay
                m_scanEnd = EScanEnd::failed;
                break;
            }
            if (skim.frameCompleted && skim.frameEndTime != kNoTime) {
                const std::optional<std::uint32_t> time = UnwrapTime(skim.frameEndTime, lastTime);
                if (!time) {
                    scanning = false;  // times beyond what 32 bits hold
                    m_scanEnd = EScanEnd::failed;
                    break;
                }
                lastTime = *time;
                if (skim.byteAligned && *time >= std::uint64_t(lastEntry) + kIndexSpacing) {
                    firstCandidate = std::min<std::uint64_t>(firstCandidate, *time);
                    if (ExactRestart(codec) || *time >= firstCandidate + kIndexInexactAfter) {
                        m_index.push_back({std::uint32_t(segment - m_streamStart + skim.frameEndOffset), *time});
                        m_indexDirty = true;
                        lastEntry = *time;
                        firstCandidate = kNoTime;
                        // From here the scan times frames as a reader restarting at the entry
                        // does (they differ after an inexact entry, until the next time mark),
                        // so a scan extending the index from its last entry finds what a scan
                        // from the start found.
                        codec.RestartTimeAt(*time);
                    }
                }
            }
            if (!skim.progress) break;
            progressed = true;
        }
        if (!scanning) break;
        if (codec.IsEndReached()) {
            // A recording that went on behind its end frame is scanned from its next time mark.
            const std::optional<SStreamRestart> restart = FindRestartAfterEnd(segment - m_streamStart, codec);
            if (!restart) break;
            segment = readAt = m_streamStart + restart->offset;
            codec.SeekReset(restart->time);
            codec.ClearEndReached();
            codec.SetSkipSideRecords(false);
            continue;
        }
        if (got == 0 && !progressed) {
            // A frame skimmed in part, or bytes the codec could not start one with: the file
            // stops inside a frame.
            if (codec.CurrentChannel() != 0 ||
                (segment + codec.ConsumedBytes() < fileLength && !ClosedByEndFrame(codec, fileLength - segment)))
                m_scanEnd = EScanEnd::insideFrame;
            break;
        }
    }
    SeekBack(position);
}

}  // namespace XR2
