#pragma once
// Helpers of the codec tests: a plain bit writer for hand-built streams (independent of the
// encoder), and drivers that decode or skim a stream fed in random-sized pieces.

#include "xr2/codec/KeyCodex.h"
#include "xr2/codec/KeyEncoder.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace XR2::test {

// Most significant bit first, as the stream is read.
class TestBits {
public:
    TestBits& Put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (m_bit == 0) m_bytes.push_back(0);
            if ((value >> i) & 1) m_bytes.back() |= std::uint8_t(0x80 >> m_bit);
            m_bit = (m_bit + 1) & 7;
        }
        return *this;
    }
    TestBits& Pad() { return Put(0, (8 - m_bit) & 7); }
    TestBits& Bytes(const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) Put(b, 8);
        return *this;
    }
    // Frame header with a time mark: flag, time, mark row, 16 reserved bits.
    TestBits& Mark(std::uint32_t time, std::uint32_t row) { return Put(1, 1).Put(time, 32).Put(row, 16).Put(0, 16); }
    TestBits& NoMark() { return Put(0, 1); }
    // One channel: width code, first sample, deltas.
    TestBits& Channel(int widthCode, std::uint32_t first, int d, const std::vector<int>& deltas) {
        Put(std::uint32_t(widthCode), 3).Put(first, 12);
        for (int delta : deltas) Put(std::uint64_t(std::uint32_t(delta)) & ((1ull << d) - 1), d);
        return *this;
    }
    TestBits& SideRecord(std::uint32_t type, const std::vector<std::uint8_t>& payload,
                         std::uint32_t claimedLength = 0xFFFFFFFFu) {
        Bytes({0xFF, 0xFF, 0xFF, 0xFE});
        Bytes(std::vector<std::uint8_t>(12, 'x'));
        Put(type, 32);
        Put(claimedLength == 0xFFFFFFFFu ? std::uint32_t(payload.size()) : claimedLength, 32);
        return Bytes(payload);
    }
    const std::vector<std::uint8_t>& Data() const { return m_bytes; }
    int BitInByte() const { return m_bit; }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_bit = 0;
};

inline SKeyStreamFormat SmallFormat(int version = 2, int channels = 2, int samplesPerFrame = 3, int shift = 4) {
    SKeyStreamFormat f;
    f.version = version;
    f.channelCount = channels;
    f.samplesPerFrame = samplesPerFrame;
    f.quantShift = shift;
    f.initialTime = 1000;
    return f;
}

struct SDecodedRow {
    std::vector<std::uint16_t> values;  // as the codec gives them: 4096 - value
    std::uint32_t timeBase = 0;
    std::int32_t rowOffset = 0;
    bool operator==(const SDecodedRow&) const = default;
};

struct SSideItem {
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    std::uint32_t value = 0;
    std::vector<std::uint8_t> bytes;  // the 332-byte destination of PopSideItem
    bool operator==(const SSideItem&) const = default;
};

struct SDecodeRun {
    bool ok = true;
    bool endReached = false;
    std::vector<SDecodedRow> rows;
    std::vector<SSideItem> items;
};

inline void DrainSideItems(CKeyCodex& codec, std::vector<SSideItem>& items) {
    SSideItem item;
    while (codec.PeekSideItem(item.type, item.length, item.value)) {
        item.bytes.assign(kKeyboardSettingsSize, 0xEE);
        if (!codec.PopSideItem(item.bytes.data())) break;
        items.push_back(item);
    }
}

enum class EStep { Failed, Stalled, Progressed };

// Parses `header`, then feeds `stream` in pieces of 1..maxPiece bytes; after each piece
// calls work() until it stalls. Returns false when the header or a step failed.
template <typename Work>
bool FeedInPieces(CKeyCodex& codec, const std::vector<std::uint8_t>& header,
                  const std::vector<std::uint8_t>& stream, std::mt19937& rng, std::size_t maxPiece,
                  bool keepSide, Work work) {
    if (!codec.ParseHeader(header.data(), header.size())) return false;
    codec.SetSkipSideRecords(!keepSide);
    std::size_t pos = 0;
    for (;;) {
        std::size_t fed = 0;
        if (pos < stream.size()) {
            const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, maxPiece)(rng);
            fed = codec.Feed(stream.data() + pos, std::min(piece, stream.size() - pos));
            pos += fed;
        }
        bool any = false;
        for (EStep step; (step = work()) != EStep::Stalled; any = true)
            if (step == EStep::Failed) return false;
        if (!any && fed == 0) return true;
    }
}

// Decodes a stream, reading rows only when decoding stalls (sometimes only a few), so that
// every stall path is taken.
inline SDecodeRun DecodeAll(const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& stream,
                            std::uint32_t seed = 1, std::size_t maxPiece = 40000, bool keepSide = true) {
    SDecodeRun run;
    auto codec = std::make_unique<CKeyCodex>();
    std::mt19937 rng(seed);
    run.ok = FeedInPieces(*codec, header, stream, rng, maxPiece, keepSide, [&] {
        bool progress = false;
        if (!codec->DecodeStep(progress)) return EStep::Failed;
        if (progress) return EStep::Progressed;
        DrainSideItems(*codec, run.items);
        const int wanted = (rng() & 3) == 0 ? 1 + int(rng() % 8) : 1 << 20;
        int got = 0;
        SSampleRow row{};
        SDecodedRow out;
        while (got < wanted && codec->ReadRow(row, out.timeBase, out.rowOffset)) {
            out.values.assign(row.samples, row.samples + codec->ChannelCount());
            run.rows.push_back(out);
            ++got;
        }
        return got > 0 ? EStep::Progressed : EStep::Stalled;
    });
    run.endReached = codec->IsEndReached();
    return run;
}

struct SSkimmedFrame {
    std::uint32_t endTime = 0;
    bool byteAligned = false;
    std::uint64_t offset = 0;  // ConsumedBytes() after the frame
};

struct SSkimRun {
    bool ok = true;
    std::uint64_t consumed = 0;  // sum of the per-step counts
    std::vector<SSkimmedFrame> frames;
    std::vector<SSideItem> items;
};

inline SSkimRun SkimAll(const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& stream,
                        std::uint32_t seed = 1, std::size_t maxPiece = 40000, bool keepSide = true) {
    SSkimRun run;
    auto codec = std::make_unique<CKeyCodex>();
    std::mt19937 rng(seed);
    run.ok = FeedInPieces(*codec, header, stream, rng, maxPiece, keepSide, [&] {
        SSkimResult r;
        if (!codec->SkimStep(r, run.consumed)) return EStep::Failed;
        DrainSideItems(*codec, run.items);
        if (r.frameCompleted) run.frames.push_back({r.frameEndTime, r.byteAligned, r.frameEndOffset});
        if (r.frameCompleted && r.frameEndOffset != codec->ConsumedBytes()) return EStep::Failed;
        return r.progress ? EStep::Progressed : EStep::Stalled;
    });
    return run;
}

}  // namespace XR2::test
