/*
 * Turns rows of 12-bit key samples into the bit-packed frame stream that CKeyCodex decodes, and
 * builds the header block and side items that go with it. AddRow gathers rows in m_frame until a
 * frame is full. EncodeFrame then plans each channel's first value and quantized deltas, writes
 * them MSB first through a bit accumulator, and hands whole bytes to the sink. Side records wait
 * in m_pendingSide until the stream is on a byte boundary between frames. Finish flushes a partial
 * frame, places or drops pending records and appends an end frame without rows; after that every
 * add is refused.
 */
#include "xr2/codec/KeyEncoder.h"

#include "xr2/codec/KeyCodex.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace XR2 {

namespace {

// Header fields and side items are little-endian; only the side record head uses PutBE32.
void PutLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void PutLE16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

constexpr std::uint16_t kMaxValue = 4095;
// Text an encoder writes after the side record's start bytes: module name and file suffix.
constexpr char kSideRecordMarker[12] = {'K', 'e', 'y', 'C', 'o', 'd', 'e', 'x', '.', 'c', 'p', 'p'};

// Smallest two's complement width holding every value in [lo, hi]; 0 when both are 0.
int SignedWidth(std::int32_t lo, std::int32_t hi) {
    if (lo == 0 && hi == 0) return 0;
    // Example: for lo = -3, hi = 2, d = 1 covers [-1, 0], d = 2 covers [-2, 1] and d = 3 covers
    // [-4, 3], so the result is 3.
    int d = 1;
    while (lo < -(std::int32_t(1) << (d - 1)) || hi > (std::int32_t(1) << (d - 1)) - 1) ++d;
    return d;
}

}  // namespace

// Layout: 8 magic bytes, six 32-bit fields (32 bytes in all), the channel table, each chunk as
// tag, length and bytes, and then a zero tag and zero length that end the list.
std::vector<std::uint8_t> BuildHeaderBlock(const SKeyStreamFormat& format, std::span<const SChunk> chunks) {
    std::vector<std::uint8_t> out(std::begin(kStreamMagic), std::end(kStreamMagic));
    PutLE32(out, std::uint32_t(format.version));
    PutLE32(out, std::uint32_t(format.channelCount));
    PutLE32(out, std::uint32_t(format.samplePeriod));
    PutLE32(out, std::uint32_t(format.samplesPerFrame));
    PutLE32(out, format.initialTime);
    PutLE32(out, std::uint32_t(format.quantShift));
    // A given table is written whole, whatever the count; otherwise the identity table 0..count-1
    // is written, clamped to 0..kCodecRingCount entries.
    if (!format.channelTable.empty()) {
        for (std::uint32_t entry : format.channelTable) PutLE32(out, entry);
    } else {
        for (std::int32_t c = 0; c < std::clamp(format.channelCount, 0, kCodecRingCount); ++c)
            PutLE32(out, std::uint32_t(c));
    }
    for (const SChunk& chunk : chunks) {
        if (chunk.tag == 0 && chunk.bytes.empty())
            throw std::invalid_argument("an empty chunk with tag 0 would end the chunk list");
        PutLE32(out, chunk.tag);
        PutLE32(out, std::uint32_t(chunk.bytes.size()));
        out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    PutLE32(out, 0);
    PutLE32(out, 0);
    return out;
}

// An item is a 16-bit type, a 16-bit length and a 32-bit value (8 bytes), followed by the bytes;
// the 16-bit length field is why larger payloads are refused.
void AppendSideItem(std::vector<std::uint8_t>& payload, std::uint16_t type, std::uint32_t value,
                    std::span<const std::uint8_t> bytes) {
    if (bytes.size() > 0xFFFF) throw std::invalid_argument("a side item holds at most 65535 bytes");
    PutLE16(payload, type);
    PutLE16(payload, std::uint16_t(bytes.size()));
    PutLE32(payload, value);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
}

CKeyEncoder::CKeyEncoder(const SKeyStreamFormat& format, std::vector<std::uint8_t>& out)
    : CKeyEncoder(format, [&out](const std::uint8_t* bytes, std::size_t count) {
          out.insert(out.end(), bytes, bytes + count);
      }) {}

CKeyEncoder::CKeyEncoder(const SKeyStreamFormat& format, Sink sink)
    : m_format(format), m_sink(std::move(sink)) {
    // The decoder's header checks are the one source of the limits.
    const std::vector<std::uint8_t> header = BuildHeaderBlock(format, {});
    std::string why;
    if (!std::make_unique<CKeyCodex>()->ParseHeader(header.data(), header.size(), nullptr, nullptr, &why))
        throw std::invalid_argument("unusable stream format: " + why);
    const std::size_t count = std::size_t(format.channelCount);
    const std::size_t rows = std::size_t(format.samplesPerFrame);
    // m_frame and m_decoded are row-major (row * count + channel); m_deltas holds rows entries per
    // channel.
    m_frame.resize(rows * count);
    m_plans.resize(count);
    m_deltas.resize(count * rows);
    m_decoded.resize(rows * count);
}

// The low count bits of value enter at the bottom, and each full byte leaves from the top.
// Example: with 3 bits held, 12 more make 15, so one byte is pushed and 7 bits stay held. Side
// records add whole bytes to m_bitCount, so m_bitCount mod 8 always equals m_accBits.
void CKeyEncoder::WriteBits(std::uint32_t value, int count) {
    if (count <= 0) return;
    const std::uint64_t mask = (std::uint64_t(1) << count) - 1;
    m_acc = (m_acc << count) | (value & mask);
    m_accBits += count;
    m_bitCount += std::uint64_t(count);
    while (m_accBits >= 8) {
        m_accBits -= 8;
        m_bytes.push_back(std::uint8_t(m_acc >> m_accBits));
    }
}

void CKeyEncoder::PadToByte() {
    if (m_accBits > 0) WriteBits(0, 8 - m_accBits);
}

void CKeyEncoder::HandOver() {
    // Only whole bytes are handed over; up to 7 bits stay in the accumulator.
    if (m_bytes.empty()) return;
    m_sink(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

void CKeyEncoder::Flush() {
    PadToByte();
    HandOver();
}

// Chooses the first sample and the deltas of one channel, tracking the values a decoder
// rebuilds so that rounding errors do not add up; then the smallest width that holds them.
void CKeyEncoder::PlanChannel(const std::uint16_t* values, int rows, int channel, SChannelPlan& plan) {
    const int count = m_format.channelCount;
    const int shift = m_format.quantShift;
    // Codes 0..7 stand for widths 4 - shift .. 11 - shift; with shift 2, deltas fit 9 bits, [-256,
    // 255].
    const int maxWidth = 11 - shift;  // width code 7
    const std::int32_t lo = -(std::int32_t(1) << (maxWidth - 1));
    const std::int32_t hi = (std::int32_t(1) << (maxWidth - 1)) - 1;
    std::int32_t* deltas = m_deltas.data() + std::size_t(channel) * std::size_t(rows);

    std::int32_t value = std::min(values[channel], kMaxValue);
    plan.first = std::uint16_t(value);
    m_decoded[std::size_t(channel)] = plan.first;
    std::int32_t minDelta = 0, maxDelta = 0;
    for (int j = 1; j < rows; ++j) {
        const std::int32_t target = std::min(values[std::size_t(j) * count + channel], kMaxValue);
        // value is the rebuilt sample, so rounding errors do not pile up. Example with shift 2: a
        // gap of 7 gives (7 + 2) >> 2 = 2, a step of 8 that lands 1 above the target, and the next
        // delta starts from there.
        std::int32_t q = (target - value + ((1 << shift) >> 1)) >> shift;  // nearest step
        q = std::clamp(q, lo, hi);
        while (value + q * (1 << shift) > kMaxValue) --q;
        while (value + q * (1 << shift) < 0) ++q;
        value += q * (1 << shift);
        deltas[j - 1] = q;
        minDelta = std::min(minDelta, q);
        maxDelta = std::max(maxDelta, q);
        m_decoded[std::size_t(j) * count + channel] = std::uint16_t(value);
    }
    // The width never drops below 4 - shift, the width of code 0. With shift 4 that is 0, so a
    // channel whose deltas are all zero sends no delta bits.
    plan.width = std::max(SignedWidth(minDelta, maxDelta), 4 - shift);
    plan.headroom = maxWidth - plan.width;
}

// Widens deltas of some channels so that the frame ends on a byte boundary; each width
// step adds rows - 1 bits. False when no choice of widths gets there.
bool CKeyEncoder::WidenToByteBoundary(int rows, std::uint64_t frameBits) {
    int headroom = 0;
    for (const SChannelPlan& p : m_plans) headroom += p.headroom;
    // The test asks whether the frame, widened by steps, ends on a byte. Example: 3 bits held,
    // frameBits 1000 and rows 16 give remainders 3, 2, 1, 0 for steps 0..3, so 3 steps. When rows
    // - 1 is a multiple of 8, no step changes the remainder.
    for (int steps = 0; steps < 8 && steps <= headroom; ++steps) {
        if ((m_bitCount + frameBits + std::uint64_t(steps) * std::uint64_t(rows - 1)) % 8 != 0) continue;
        for (SChannelPlan& p : m_plans) {
            // Steps go out greedily in channel order, each channel taking up to its headroom.
            const int add = std::min(p.headroom, steps);
            p.width += add;
            p.headroom -= add;
            steps -= add;
        }
        return true;
    }
    return false;
}

void CKeyEncoder::EncodeFrame(const std::uint16_t* values, int rows, bool hasMark, std::uint32_t markTime,
                              std::uint32_t markRow, bool alignEnd) {
    const int count = m_format.channelCount;
    const int shift = m_format.quantShift;
    // WriteFrame may pass more rows than the format's frame size, so the scratch buffers grow.
    if (m_deltas.size() < std::size_t(count) * std::size_t(rows)) {
        m_deltas.resize(std::size_t(count) * std::size_t(rows));
        m_decoded.resize(std::size_t(count) * std::size_t(rows));
    }
    // 1 flag bit, plus 64 with a mark (32-bit time, 16-bit row, 16 zero bits), plus 15 per channel
    // for the 3-bit code and 12-bit first sample: 1 + 15 * count.
    std::uint64_t frameBits = (hasMark ? 64 : 0) + 16 + 15 * std::uint64_t(count - 1);
    for (int c = 0; c < count; ++c) {
        PlanChannel(values, rows, c, m_plans[std::size_t(c)]);
        frameBits += std::uint64_t(rows - 1) * std::uint64_t(m_plans[std::size_t(c)].width);
    }
    // If no widening fits, the frame ends off a byte boundary and pending records stay queued.
    if (alignEnd) WidenToByteBoundary(rows, frameBits);

    if (hasMark) {
        WriteBits(1, 1);
        WriteBits(markTime, 32);
        WriteBits(markRow, 16);
        WriteBits(0, 16);
    } else {
        WriteBits(0, 1);
    }
    for (int c = 0; c < count; ++c) {
        const SChannelPlan& p = m_plans[std::size_t(c)];
        WriteBits(std::uint32_t(p.width - 4 + shift), 3);
        WriteBits(p.first, 12);
        if (p.width == 0) continue;
        const std::int32_t* deltas = m_deltas.data() + std::size_t(c) * std::size_t(rows);
        for (int j = 0; j < rows - 1; ++j) WriteBits(std::uint32_t(deltas[j]), p.width);
    }
    // Version 2 pads every frame to a byte; version 1 frames run on bit-packed.
    if (m_format.version == 2) PadToByte();
    // The observer sees the rows as a decoder rebuilds them, not the input values.
    if (m_observer)
        for (int j = 0; j < rows; ++j) m_observer(m_decoded.data() + std::size_t(j) * count);
    HandOver();
}

void CKeyEncoder::WriteFrame(const std::uint16_t* values, int rows, bool hasMark, std::uint32_t markTime,
                             std::uint32_t markRow) {
    EncodeFrame(values, rows, hasMark, markTime, markRow, false);
}

bool CKeyEncoder::PlaceSideRecords() {
    if (m_pendingSide.empty()) return true;
    if (m_accBits != 0) return false;
    for (const SSideRecord& record : m_pendingSide) {
        const std::vector<std::uint8_t>& payload = record.payload;
        // The head is 4 + 12 + 4 + 4 = 24 bytes, kSideRecordHeaderSize, followed by the payload.
        PutBE32(m_bytes, 0xFFFFFFFEu);
        m_bytes.insert(m_bytes.end(), std::begin(kSideRecordMarker), std::end(kSideRecordMarker));
        PutBE32(m_bytes, record.type);
        PutBE32(m_bytes, std::uint32_t(payload.size()));
        m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
        m_bitCount += 8 * (kSideRecordHeaderSize + payload.size());
    }
    m_pendingSide.clear();
    HandOver();
    return true;
}

void CKeyEncoder::EmitFullFrame() {
    // Version 2 frames already end aligned, so only version 1 needs widening before records can
    // follow.
    const bool align = !m_pendingSide.empty() && m_format.version != 2;
    EncodeFrame(m_frame.data(), m_format.samplesPerFrame, m_hasMark, m_markTime, std::uint32_t(m_markRow),
                align);
    m_rows = 0;
    m_hasMark = false;
    PlaceSideRecords();
}

bool CKeyEncoder::AddRow(const std::uint16_t* values, std::uint32_t markTime) {
    if (m_finished) return false;
    const bool mark = markTime != kNoTime;
    // A frame has one mark slot; a second marked row in it is refused and not stored.
    if (mark && m_hasMark) return false;
    const int count = m_format.channelCount;
    std::copy(values, values + count, m_frame.begin() + std::ptrdiff_t(m_rows) * count);
    if (mark) {
        m_hasMark = true;
        m_markTime = markTime;
        m_markRow = m_rows;
    }
    if (++m_rows == m_format.samplesPerFrame) EmitFullFrame();
    return true;
}

bool CKeyEncoder::AddSideRecord(std::uint32_t type, std::span<const std::uint8_t> payload) {
    if (m_finished || payload.size() > kMaxSidePayload) return false;
    m_pendingSide.push_back({type, std::vector<std::uint8_t>(payload.begin(), payload.end())});
    // With no rows buffered, the record goes out at once if the stream is aligned; otherwise it
    // waits for the frame end.
    if (m_rows == 0) PlaceSideRecords();
    return true;
}

bool CKeyEncoder::AddSettingsChange(std::uint32_t time, std::span<const std::uint8_t> settings) {
    std::vector<std::uint8_t> payload;
    // One settings item, valued with the time, is wrapped in a kSideRecordItems record.
    AppendSideItem(payload, kSideItemSettings, time, settings);
    return AddSideRecord(kSideRecordItems, payload);
}

void CKeyEncoder::WriteEndFrameWithoutRows() {
    // 1 + 32 + 16 + 16 + 15 = 80 bits, the size a decoder takes for an end frame without rows.
    WriteBits(1, 1);
    WriteBits(kEndMark, 32);
    WriteBits(0, 16);  // no rows
    WriteBits(0, 16);
    WriteBits(0, 15);  // the empty field that a decoder reads as channel 0's
    if (m_format.version == 2) PadToByte();
    HandOver();
}

bool CKeyEncoder::Finish() {
    if (m_finished) return false;
    // The end mark needs the mark slot, so a partial frame that holds a time mark is filled by
    // repeating its last row and sent as a full frame.
    if (m_rows > 0 && m_hasMark) {
        const int count = m_format.channelCount;
        while (m_rows < m_format.samplesPerFrame) {
            std::copy_n(m_frame.begin() + std::ptrdiff_t(m_rows - 1) * count, count,
                        m_frame.begin() + std::ptrdiff_t(m_rows) * count);
            ++m_rows;
        }
        EmitFullFrame();
    }
    if (m_rows > 0) {
        const bool align = !m_pendingSide.empty() && m_format.version != 2;
        // The remaining rows go out as an end frame: kEndMark in the time field, and the row field
        // gives how many rows it holds.
        EncodeFrame(m_frame.data(), m_rows, true, kEndMark, std::uint32_t(m_rows), align);
        m_rows = 0;
    }
    // Records that still cannot be placed are dropped, and Finish then returns false.
    const bool placed = PlaceSideRecords();
    m_pendingSide.clear();
    // Always close with an end frame without rows: a decoder reads a frame header only with
    // 16 bytes behind its start, so this also lets a short last frame be seen.
    WriteEndFrameWithoutRows();
    Flush();
    m_finished = true;
    return placed;
}

}  // namespace XR2
