#include "xr2/codec/KeyCodex.h"

#include "xr2/codec/KeyEncoder.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace XR2 {

namespace {

// Small steps of the hot decode and skim paths are inlined into them.
#if defined(__GNUC__)
#define XR2_HOT_INLINE [[gnu::always_inline]] inline
#else
#define XR2_HOT_INLINE inline
#endif

constexpr int kInputSlack = 16;  // 64-bit loads may touch a few bytes past a span

std::uint32_t LoadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t LoadLE16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

std::uint64_t LoadBE64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// Bits a frame field takes: 16 for channel 0 (with the flag or the last reserved bit),
// 15 for the others.
constexpr int kFirstFieldBits = 16;
constexpr int kFieldBits = 15;
constexpr int kFrameHeaderBits = 64;  // flag, time, mark row, reserved bits but the last
constexpr int kEndFrameBits = kFrameHeaderBits + kFirstFieldBits;

template <typename... A>
std::string Format(const char* fmt, A... args) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

}  // namespace

// A read position in the input ring, as a bit offset into the mirrored buffer. Every
// available byte from the read index on is contiguous behind `data`.
class CKeyCodex::CBitCursor {
public:
    const std::uint8_t* data = nullptr;
    std::uint64_t pos = 0;  // bit offset of the next unread bit
    std::uint64_t end = 0;  // bit offset one past the last available bit
    int base = 0;           // byte index of the ring read index inside the buffer

    std::uint64_t Bits() const { return end - pos; }
    // Bytes not yet taken into the bit buffer (the ring's available count).
    std::uint64_t Bytes() const { return end / 8 - (pos + 7) / 8; }
    std::uint32_t Peek(std::uint64_t offset, int n) const {
        const std::uint64_t p = pos + offset;
        return std::uint32_t((LoadBE64(data + (p >> 3)) << (p & 7)) >> (64 - n));
    }
};

CKeyCodex::CKeyCodex()
    : m_input(2 * kInputRingCapacity + kInputSlack, 0),
      m_channelRings(std::size_t(kMaxCodecChannels) * 2 * kChannelRingSamples, 0),
      m_side(2 * kSideRingCapacity, 0) {
    Reset();
}

void CKeyCodex::Reset() {
    m_samplesPerFrame = m_version = m_quantShift = m_samplePeriod = m_channelCount = 0;
    m_encoderMode = m_endReached = false;
    m_inWrite = m_inRead = m_inMirrored = 0;
    m_rowOffset = 0;
    m_timeBase = kNoTime;
    m_initialTime = 0;
    m_channelWrite.fill(0);
    m_channelRead = 0;
    m_sideWrite = m_sideRead = 0;
    m_headerComplete = false;
    m_skipSideRecords = true;
    m_currentChannel = m_frameRows = m_rowsAvailable = 0;
    m_channelTable.fill(0);
    m_bitsHeld = 0;
    m_chunks.clear();
    m_marks.clear();
    m_consumed = 0;
}

bool CKeyCodex::ParseHeader(const std::uint8_t* block, std::size_t length, std::int32_t* countOut,
                            std::uint32_t* tableOut, std::string* error) {
    Reset();
    auto refuse = [&](std::string why) {
        if (error) *error = std::move(why);
        Reset();
        return false;
    };
    if (!block || length < kStreamHeaderSize) return refuse("the header block is shorter than 32 bytes");
    if (std::memcmp(block, kStreamMagic, sizeof kStreamMagic) != 0)
        return refuse("not a key-sample stream: the \"OVKSMPL\" magic is missing");
    m_version = std::int32_t(LoadLE32(block + 8));
    if (m_version > kMaxStreamVersion)
        return refuse(Format("stream version %d is not supported (at most 2)", m_version));
    m_channelCount = std::int32_t(LoadLE32(block + 12));
    m_samplePeriod = std::int32_t(LoadLE32(block + 16));
    m_samplesPerFrame = std::int32_t(LoadLE32(block + 20));
    m_initialTime = m_timeBase = LoadLE32(block + 24);
    m_quantShift = std::int32_t(LoadLE32(block + 28));

    if (m_channelCount < 1 || m_channelCount > kMaxCodecChannels)
        return refuse(Format("%d channels are not supported: a sample row holds 1 to 24",
                             m_channelCount));
    const std::size_t tableBytes = 4 * std::size_t(m_channelCount);
    if (length - kStreamHeaderSize < tableBytes) return refuse("the channel table is cut short");
    for (int c = 0; c < m_channelCount; ++c)
        m_channelTable[c] = LoadLE32(block + kStreamHeaderSize + 4 * c);
    if (countOut && tableOut) {
        *countOut = m_channelCount;
        std::copy(m_channelTable.begin(), m_channelTable.end(), tableOut);
    }
    if (m_samplesPerFrame < 1 || m_samplesPerFrame > kMaxSamplesPerFrame)
        return refuse(Format("%d samples per frame are not supported (1 to 511)", m_samplesPerFrame));
    if (m_quantShift < 0 || m_quantShift > kMaxQuantShift)
        return refuse(Format("quantisation shift %d is not supported (0 to 4)", m_quantShift));

    std::size_t off = kStreamHeaderSize + tableBytes;
    while (length - off >= 8) {
        const std::uint32_t tag = LoadLE32(block + off);
        const std::uint32_t size = LoadLE32(block + off + 4);
        off += 8;
        if (tag == 0 && size == 0) {
            const std::size_t rest = length - off;
            if (rest == 0) {
                m_headerComplete = true;
                return true;
            }
            if (rest > std::size_t(InputFree()))
                return refuse("the sample bytes after the header do not fit the input buffer");
            Feed(block + off, rest);
            return true;
        }
        if (size > length - off)
            return refuse(Format("chunk %u claims %u bytes but only %zu remain", tag, size, length - off));
        SHeaderChunk& chunk = m_chunks[tag];
        chunk.length = size;
        chunk.bytes.assign(block + off, block + off + size);
        off += size;
    }
    return refuse("the chunk list has no terminator");
}

bool CKeyCodex::SeekReset(std::uint32_t time) {
    if (m_encoderMode) return false;
    m_inRead = m_inWrite;
    m_timeBase = time;
    m_rowOffset = 0;
    m_bitsHeld = 0;
    for (int c = 0; c < kMaxCodecChannels; ++c) m_channelWrite[c] = m_channelRead;
    m_sideRead = m_sideWrite;
    m_skipSideRecords = true;
    m_currentChannel = 0;
    m_frameRows = 0;
    m_rowsAvailable = 0;
    m_marks.clear();
    m_consumed = 0;
    return true;
}

// ---- input ring -------------------------------------------------------------------------

int CKeyCodex::InputAvailable() const {
    return (m_inWrite - m_inRead + kInputRingCapacity) % kInputRingCapacity;
}

int CKeyCodex::InputFree() const {
    return (m_inRead - m_inWrite - 1 + kInputRingCapacity) % kInputRingCapacity;
}

std::uint8_t* CKeyCodex::InputWritePos() { return m_input.data() + m_inWrite; }

void CKeyCodex::InputCommit(int count) {
    count = std::clamp(count, 0, InputFree());
    const int start = m_inWrite;
    const int end = start + count;
    if (end > kInputRingCapacity) {
        // The part written past the capacity goes back to the front; the mirror then holds
        // the new front bytes, and stays valid below `start` for older ones.
        const int wrapped = end - kInputRingCapacity;
        std::memcpy(m_input.data(), m_input.data() + kInputRingCapacity, std::size_t(wrapped));
        m_inMirrored = std::max(wrapped, std::min(m_inMirrored, start));
        m_inWrite = wrapped;
    } else {
        m_inMirrored = std::min(m_inMirrored, start);
        m_inWrite = end == kInputRingCapacity ? 0 : end;
    }
}

std::size_t CKeyCodex::Feed(const std::uint8_t* data, std::size_t length) {
    const std::size_t n = std::min(length, std::size_t(InputFree()));
    if (n > 0) {
        std::memcpy(InputWritePos(), data, n);
        InputCommit(int(n));
    }
    return n;
}

std::size_t CKeyCodex::TakeEncoded(std::uint8_t* dest, std::size_t max) {
    if (!m_encoderMode) return 0;
    const std::size_t n = std::min(max, std::size_t(InputAvailable()));
    const std::size_t first = std::min(n, std::size_t(kInputRingCapacity - m_inRead));
    std::memcpy(dest, m_input.data() + m_inRead, first);
    std::memcpy(dest + first, m_input.data(), n - first);
    m_inRead = int((std::size_t(m_inRead) + n) % kInputRingCapacity);
    return n;
}

void CKeyCodex::MirrorInput(int frontBytes) {
    if (frontBytes <= m_inMirrored) return;
    std::memcpy(m_input.data() + kInputRingCapacity + m_inMirrored, m_input.data() + m_inMirrored,
                std::size_t(frontBytes - m_inMirrored));
    m_inMirrored = frontBytes;
}

XR2_HOT_INLINE CKeyCodex::CBitCursor CKeyCodex::Cursor() {
    CBitCursor cur;
    const int avail = InputAvailable();
    // With bits held at read index 0 the held byte is the last of the front half, so the
    // cursor starts at the mirror of index 0.
    cur.base = (m_inRead == 0 && m_bitsHeld > 0) ? kInputRingCapacity : m_inRead;
    if (cur.base + avail > kInputRingCapacity) MirrorInput(cur.base + avail - kInputRingCapacity);
    cur.data = m_input.data();
    cur.pos = std::uint64_t(cur.base) * 8 - std::uint64_t(m_bitsHeld);
    cur.end = std::uint64_t(cur.base + avail) * 8;
    return cur;
}

XR2_HOT_INLINE void CKeyCodex::Commit(const CBitCursor& cur) {
    const std::uint64_t taken = (cur.pos + 7) / 8;  // bytes moved into the bit buffer or past
    m_bitsHeld = int(taken * 8 - cur.pos);
    m_consumed += taken - std::uint64_t(cur.base);
    int read = int(taken);
    if (read >= kInputRingCapacity) read -= kInputRingCapacity;
    m_inRead = read;
}

// ---- channel and side rings -----------------------------------------------------------

int CKeyCodex::ChannelFree(int channel) const {
    return (m_channelRead - m_channelWrite[channel] - 1 + kChannelRingSamples) % kChannelRingSamples;
}

int CKeyCodex::SideRingFree() const {
    return (m_sideRead - m_sideWrite - 1 + kSideRingCapacity) % kSideRingCapacity;
}

int CKeyCodex::SideBytesAvailable() const {
    return (m_sideWrite - m_sideRead + kSideRingCapacity) % kSideRingCapacity;
}

void CKeyCodex::SideRingPush(const std::uint8_t* data, int length) {
    std::memcpy(m_side.data() + m_sideWrite, data, std::size_t(length));
    int end = m_sideWrite + length;
    if (end >= kSideRingCapacity) {
        end -= kSideRingCapacity;
        std::memcpy(m_side.data(), m_side.data() + kSideRingCapacity, std::size_t(end));
    }
    m_sideWrite = end;
}

const std::uint8_t* CKeyCodex::SideRingSpan(int length) {
    const int end = m_sideRead + length;
    if (end > kSideRingCapacity)
        std::memcpy(m_side.data() + kSideRingCapacity, m_side.data(), std::size_t(end - kSideRingCapacity));
    return m_side.data() + m_sideRead;
}

bool CKeyCodex::PeekSideItem(std::uint16_t& type, std::uint16_t& length, std::uint32_t& value) {
    const int avail = SideBytesAvailable();
    if (avail < int(kSideItemHeaderSize)) return false;
    const std::uint8_t* head = SideRingSpan(kSideItemHeaderSize);
    const std::uint16_t itemLength = LoadLE16(head + 2);
    if (avail < int(kSideItemHeaderSize) + itemLength) return false;
    type = LoadLE16(head);
    length = itemLength;
    value = LoadLE32(head + 4);
    return true;
}

bool CKeyCodex::PopSideItem(std::uint8_t* dest) {
    std::uint16_t type, length;
    std::uint32_t value;
    if (!PeekSideItem(type, length, value)) return false;
    const int total = int(kSideItemHeaderSize) + length;
    const std::uint8_t* item = SideRingSpan(total);
    // An item may claim up to 65535 bytes; the destination holds one settings block.
    const std::size_t copied = std::min<std::size_t>(length, kKeyboardSettingsSize);
    std::memcpy(dest, item + kSideItemHeaderSize, copied);
    std::memset(dest + copied, 0, kKeyboardSettingsSize - copied);
    m_sideRead = (m_sideRead + total) % kSideRingCapacity;
    return true;
}

void CKeyCodex::RestartTimeAt(std::uint32_t time) {
    m_timeBase = time;
    m_rowOffset = 0;
    m_marks.clear();
}

// ---- time marks ----------------------------------------------------------------------

void CKeyCodex::PushMark(std::uint32_t time, int markRow) {
    std::int64_t queued = 0;
    for (const SMark& m : m_marks) queued += m.count;
    m_marks.push_back({time, std::int32_t(m_rowsAvailable + markRow - queued)});
}

// Applies the mark queue to one row taken by ReadRow.
XR2_HOT_INLINE void CKeyCodex::TakeRowMark() {
    if (m_marks.empty() || m_marks.front().count-- != 0) return;
    m_timeBase = m_marks.front().time;
    m_rowOffset = 0;
    m_marks.pop_front();
    // A second mark on the same row is dropped; the next one now counts from this row.
    while (!m_marks.empty() && m_marks.front().count-- == 0) m_marks.pop_front();
}

// Moves the time base and row offset over `rows` rows exactly as that many ReadRow calls.
XR2_HOT_INLINE void CKeyCodex::AdvanceRows(int rows) {
    while (rows > 0 && m_timeBase != kNoTime) {
        if (m_marks.empty() || m_marks.front().count >= rows) {
            if (!m_marks.empty()) m_marks.front().count -= rows;
            m_rowOffset += rows;
            return;
        }
        const int before = m_marks.front().count;  // rows before the marked row
        m_marks.front().count = 0;
        m_rowOffset += before;
        TakeRowMark();
        ++m_rowOffset;
        rows -= before + 1;
    }
}

bool CKeyCodex::ReadRow(SSampleRow& row, std::uint32_t& timeBase, std::int32_t& rowOffset) {
    if (m_rowsAvailable <= 0 || m_timeBase == kNoTime) return false;
    const std::uint16_t* ring = m_channelRings.data() + m_channelRead;
    for (int c = 0; c < m_channelCount; ++c)
        row.samples[c] = std::uint16_t(4096 - ring[std::size_t(c) * 2 * kChannelRingSamples]);
    m_channelRead = (m_channelRead + 1) % kChannelRingSamples;
    TakeRowMark();
    timeBase = m_timeBase;
    rowOffset = m_rowOffset;
    ++m_rowOffset;
    --m_rowsAvailable;
    return true;
}

// ---- frames --------------------------------------------------------------------------

// Decodes n samples of one channel from `pos` into `out`: the first sample, then n - 1
// deltas of d bits each, scaled by the quantisation shift, in 16-bit arithmetic.
static void DecodeSamples(const std::uint8_t* data, std::uint64_t pos, int d, int shift, int n,
                          std::uint16_t first, std::uint16_t* out) {
    std::uint16_t value = first;
    out[0] = value;
    if (d == 0) {
        std::fill(out + 1, out + n, value);
        return;
    }
    const int perLoad = 57 / d;  // a load shifted by up to 7 bits keeps 57 valid bits
    const int drop = 64 - d;
    int j = 1;
    while (j < n) {
        std::uint64_t bits = LoadBE64(data + (pos >> 3)) << (pos & 7);
        const int k = std::min(perLoad, n - j);
        for (int i = 0; i < k; ++i) {
            const std::int64_t delta = std::int64_t(bits) >> drop;
            bits <<= d;
            value = std::uint16_t(value + (std::uint32_t(delta) << shift));
            out[j++] = value;
        }
        pos += std::uint64_t(k) * std::uint64_t(d);
    }
}

// Checks the version-2 zero bits up to the next byte boundary and skips them.
XR2_HOT_INLINE bool CKeyCodex::FinishFrame(CBitCursor& cur) {
    if (m_version == 2) {
        const int pad = int((8 - (cur.pos & 7)) & 7);
        if (pad > 0 && cur.Peek(0, pad) != 0) return false;
        cur.pos += std::uint64_t(pad);
    }
    m_currentChannel = 0;
    return true;
}

bool CKeyCodex::SideRecordStep(CBitCursor& cur, bool skim, bool& progress) {
    if (cur.Bytes() < 32) return true;
    const std::uint32_t type = cur.Peek(32 + 96, 32);
    const std::uint32_t payload = cur.Peek(32 + 128, 32);
    const std::uint64_t total = kSideRecordHeaderSize + std::uint64_t(payload);
    const bool keep = type == kSideRecordItems && !m_skipSideRecords;
    // 64-bit sizes: a payload length near 2^32 must not wrap these checks.
    if ((!skim || keep) && std::uint64_t(SideRingFree()) < std::uint64_t(payload) + 20) return true;
    if ((cur.pos & 7) != 0) return false;  // side records start on a byte boundary
    if (cur.Bytes() < total) return true;
    if (keep) {
        // Only whole items are kept: a cut-short last item would swallow the items of the
        // next record.
        const std::uint8_t* p = cur.data + cur.pos / 8 + kSideRecordHeaderSize;
        std::uint32_t whole = 0;
        while (payload - whole >= kSideItemHeaderSize) {
            const std::uint32_t item = kSideItemHeaderSize + LoadLE16(p + whole + 2);
            if (item > payload - whole) break;
            whole += item;
        }
        SideRingPush(p, int(whole));
    }
    cur.pos += total * 8;
    progress = true;
    return true;
}

// With shift 4, width code 0 means a channel without deltas: a resting key, by far the most
// common channel. Skimming then reads the width codes of four channels at once (at bits 0,
// 15, 30 and 45 of one load) and looks up how far the run of resting channels and the first
// moving one after it reach. An entry holds the bits to skip and, above bit 16, the channels.
void CKeyCodex::BuildRestRunTable(const std::uint64_t (&skip)[8]) {
    m_restRun.resize(4096);
    for (std::uint32_t index = 0; index < 4096; ++index) {
        std::uint32_t bits = 0, channels = 0;
        for (int field = 0; field < 4; ++field) {
            const std::uint32_t code = (index >> (9 - 3 * field)) & 7;
            bits += std::uint32_t(skip[code]);
            ++channels;
            if (code != 0) break;
        }
        m_restRun[index] = bits | channels << 16;
    }
    m_restRunRows = m_frameRows;
}

// Skips channels from `channel` on to the end of the frame or until input runs short; returns
// the channel reached. Only the width codes are read.
int CKeyCodex::SkimChannels(CBitCursor& cur, int channel) {
    std::uint64_t skip[8];
    for (int w = 0; w < 8; ++w)
        skip[w] = kFieldBits + std::uint64_t(m_frameRows - 1) * std::uint64_t(w - m_quantShift + 4);
    const int count = m_channelCount;
    if (m_quantShift == kMaxQuantShift) {
        if (m_restRunRows != m_frameRows) BuildRestRunTable(skip);
        const std::uint32_t* table = m_restRun.data();
        const std::uint8_t* data = cur.data;
        const std::uint64_t end = cur.end;
        std::uint64_t pos = cur.pos;
        auto lookup = [&](std::uint64_t at) {
            const std::uint64_t v = LoadBE64(data + (at >> 3)) << (at & 7);
            return table[(v >> 52 & 0xE00) | (v >> 40 & 0x1C0) | (v >> 28 & 0x38) | (v >> 16 & 7)];
        };
        constexpr std::uint32_t kFourAtRest = 4 * kFieldBits | 4 << 16;
        // Four resting channels are the usual case: the next four codes are looked up at
        // once, so that the two lookups overlap.
        while (count - channel >= 8 && end - pos >= 64 + 4 * kFieldBits) {
            const std::uint32_t near = lookup(pos);
            const std::uint32_t far = lookup(pos + 4 * kFieldBits);
            // Without a branch: which way it goes changes from lookup to lookup.
            const std::uint32_t entry = near + (far & (0u - std::uint32_t(near == kFourAtRest)));
            if (end - pos < (entry & 0xFFFF)) break;
            pos += entry & 0xFFFF;
            channel += int(entry >> 16);
        }
        // The last channels: fields after them belong to the next frame, so a run of resting
        // channels is cut at the frame's end.
        while (channel < count && end - pos >= 64) {
            const std::uint32_t found = lookup(pos);
            const std::uint32_t left = std::uint32_t(count - channel);
            const std::uint32_t cut = left * kFieldBits | left << 16;
            const std::uint32_t entry = (found >> 16) > left ? cut : found;
            if (end - pos < (entry & 0xFFFF)) break;
            pos += entry & 0xFFFF;
            channel += int(entry >> 16);
        }
        cur.pos = pos;
    }
    while (channel < count) {
        if (cur.Bits() < std::uint64_t(kFieldBits)) break;
        const std::uint64_t need = skip[cur.Peek(0, 3)];
        if (cur.Bits() < need) break;
        cur.pos += need;
        ++channel;
    }
    return channel;
}

struct CKeyCodex::SFrameStart {
    std::uint64_t headerBits = 0;
    std::uint32_t field = 0;
    int fieldBits = kFieldBits;
    int rows = 0;
    bool hasMark = false;
    std::uint32_t markTime = 0;
    int markRow = 0;
};

XR2_HOT_INLINE bool CKeyCodex::StartFrame(CBitCursor& cur, bool& sideRecord, SFrameStart& fs) {
    // Channel 0: the frame header flag, and with it the time mark.
    if (cur.Bits() < 16) return false;
    std::uint32_t h = cur.Peek(0, 16);
    fs.fieldBits = kFirstFieldBits;
    fs.rows = m_samplesPerFrame;
    if (h & 0x8000) {
        if (cur.Bits() < 66 || cur.Bytes() < 16) return false;
        fs.markTime = cur.Peek(1, 32);
        if (fs.markTime == kSideRecordMark) {
            sideRecord = true;
            return false;
        }
        fs.markRow = int(cur.Peek(33, 16));
        fs.hasMark = true;
        if (fs.markTime == kEndMark) fs.rows = fs.markRow;
        // The last reserved bit is read as 0 and starts the field of channel 0.
        h = cur.Peek(kFrameHeaderBits, 16) & 0x7FFF;
        fs.headerBits = kFrameHeaderBits;
    }
    fs.field = h;
    return true;
}

bool CKeyCodex::DecodeStep(bool& progress) {
    progress = false;
    if (m_encoderMode || m_endReached) return true;
    CBitCursor cur = Cursor();
    SFrameStart fs;
    const int channel = m_currentChannel;
    if (channel == 0) {
        bool side = false;
        if (!StartFrame(cur, side, fs)) {
            if (!side) return true;
            const bool ok = SideRecordStep(cur, false, progress);
            if (ok && progress) Commit(cur);
            return ok;
        }
        if (fs.hasMark && fs.markRow > m_samplesPerFrame) return false;
        if (fs.rows == 0) return EndStream(cur);
    } else {
        if (cur.Bits() < std::uint64_t(kFieldBits)) return true;
        fs.field = cur.Peek(0, kFieldBits);
        fs.rows = m_frameRows;
    }
    const int d = int((fs.field >> 12) & 7) - m_quantShift + 4;
    const std::uint64_t need = fs.headerBits + std::uint64_t(fs.fieldBits) +
                               std::uint64_t(fs.rows - 1) * std::uint64_t(d);
    if (cur.Bits() < need) return true;
    if (ChannelFree(channel) < fs.rows) return true;

    const int write = m_channelWrite[channel];
    std::uint16_t* ring = m_channelRings.data() + std::size_t(channel) * 2 * kChannelRingSamples;
    DecodeSamples(cur.data, cur.pos + fs.headerBits + std::uint64_t(fs.fieldBits), d, m_quantShift,
                  fs.rows, std::uint16_t(fs.field & 0xFFF), ring + write);
    cur.pos += need;
    if (channel + 1 == m_channelCount) {
        if (!FinishFrame(cur)) return false;
    } else {
        m_currentChannel = channel + 1;
    }
    if (channel == 0) {
        m_frameRows = fs.rows;
        if (fs.hasMark) PushMark(fs.markTime, fs.markRow);
    }
    int end = write + fs.rows;
    if (end >= kChannelRingSamples) {
        end -= kChannelRingSamples;
        std::copy(ring + kChannelRingSamples, ring + kChannelRingSamples + end, ring);
    }
    m_channelWrite[channel] = end;
    if (m_currentChannel == 0) m_rowsAvailable += fs.rows;
    Commit(cur);
    progress = true;
    return true;
}

// An end frame without rows ends the stream; its header and the empty field of channel 0
// are consumed so that decoding could go on behind it.
bool CKeyCodex::EndStream(CBitCursor& cur) {
    PushMark(kEndMark, 0);
    cur.pos += kEndFrameBits;
    Commit(cur);
    m_endReached = true;
    return true;
}

bool CKeyCodex::SkimStep(SSkimResult& result, std::uint64_t& consumedBytes) {
    result = SSkimResult{};
    if (m_encoderMode || m_endReached) return true;
    const std::uint64_t before = m_consumed;
    CBitCursor cur = Cursor();
    bool ok = true;
    const int first = m_currentChannel;
    SFrameStart fs;
    if (first == 0) {
        bool side = false;
        if (!StartFrame(cur, side, fs)) {
            if (side) {
                ok = SideRecordStep(cur, true, result.progress);
                if (ok && result.progress) Commit(cur);
            }
            consumedBytes += m_consumed - before;
            return ok;
        }
        if (fs.hasMark && fs.markRow > m_samplesPerFrame) return false;
        if (fs.rows == 0) {
            EndStream(cur);
            consumedBytes += m_consumed - before;
            return true;
        }
        m_frameRows = fs.rows;
        // Channel 0's width code follows the flag bit, or the header with its last reserved
        // bit; from there every channel has the same layout.
        cur.pos += fs.headerBits + 1;
    }
    const int channel = SkimChannels(cur, first);
    if (channel == first) return true;  // nothing taken, not even a frame header
    if (first == 0 && fs.hasMark) PushMark(fs.markTime, fs.markRow);
    result.progress = true;
    m_currentChannel = channel;
    if (channel == m_channelCount) {
        if (!FinishFrame(cur)) {
            ok = false;
        } else {
            AdvanceRows(m_frameRows);
            result.frameCompleted = true;
            result.byteAligned = (cur.pos & 7) == 0;
            result.frameEndTime =
                m_timeBase == kNoTime
                    ? kNoTime
                    : m_timeBase + std::uint32_t(std::int64_t(m_rowOffset) * m_samplePeriod / 10000);
        }
    }
    if (ok && result.progress) Commit(cur);
    if (result.frameCompleted) result.frameEndOffset = m_consumed;
    consumedBytes += m_consumed - before;
    return ok;
}

void CKeyCodex::ClearEndReached() {
    if (!m_endReached) return;
    m_endReached = false;
    if (!m_marks.empty() && m_marks.back().time == kEndMark) m_marks.pop_back();
}

// ---- encoder direction -----------------------------------------------------------------

void CKeyCodex::WriteDefaultHeader() {
    Reset();
    m_encoderMode = true;
    m_version = 2;
    m_channelCount = 23;
    m_samplePeriod = 2000;
    m_samplesPerFrame = 28;
    m_initialTime = 0;
    m_quantShift = 4;
    for (int c = 0; c < m_channelCount; ++c) m_channelTable[c] = std::uint32_t(c);
    const std::vector<std::uint8_t> block = DefaultHeaderBlock();
    Feed(block.data(), block.size());
}

std::vector<std::uint8_t> CKeyCodex::DefaultHeaderBlock() {
    return BuildHeaderBlock(SKeyStreamFormat{}, {});
}

const SHeaderChunk* CKeyCodex::FindChunk(std::uint32_t tag) const {
    const auto it = m_chunks.find(tag);
    return it == m_chunks.end() ? nullptr : &it->second;
}

}  // namespace XR2
