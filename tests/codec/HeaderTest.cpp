// Header block parsing and writing.

#include "CodecTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace XR2::test {
namespace {

// Writes v little-endian into b[at..at+3], which must already exist. The refusal cases use it to
// overwrite the version (offset 8), channel count (12), samples per frame (20), shift (28) and, in
// ValidHeader's block, the first chunk's length word (48).
void SetLE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// Builds a 63-byte block: 32 fixed bytes, a 12-byte table for 3 channels, one chunk (8-byte header
// at 44, 3 payload bytes) and an 8-byte terminator. Its chunk length at 48 is 3, and only 11 bytes
// follow the chunk header, so writing 12 there overruns the block.
std::vector<std::uint8_t> ValidHeader() {
    return BuildHeaderBlock(SmallFormat(2, 3, 28, 4), std::vector<SChunk>{{7, {1, 2, 3}}});
}

// spoil damages a fresh copy of ValidHeader; inMessage is a substring the refusal reason must
// contain.
struct SRefusal {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    const char* inMessage;
};

// The limits are 1..24 channels, 1..511 samples per frame and shift 0..4. Values written as
// 0xFFFFFFFF are read as signed, so the message reports -1. Setting 24 channels while keeping 23
// table entries cuts the table one entry short.
TEST(KeyCodexHeader, RefusesMalformedOrUnsupportedBlocks) {
    const SRefusal cases[] = {
        {"shorter than 32 bytes", [](auto& b) { b.resize(31); }, "32 bytes"},
        {"magic without its zero byte", [](auto& b) { b[7] = 'X'; }, "OVKSMPL"},
        {"version 3", [](auto& b) { SetLE32(b, 8, 3); }, "version 3"},
        {"28 channels", [](auto& b) { SetLE32(b, 12, 28); }, "28 channels"},
        {"25 channels", [](auto& b) { SetLE32(b, 12, 25); }, "25 channels"},
        {"27 channels", [](auto& b) { SetLE32(b, 12, 27); }, "27 channels"},
        {"no channels", [](auto& b) { SetLE32(b, 12, 0); }, "0 channels"},
        {"negative channel count", [](auto& b) { SetLE32(b, 12, 0xFFFFFFFF); }, "-1 channels"},
        {"channel table cut short", [](auto& b) { SetLE32(b, 12, 24); b.resize(32 + 4 * 23); }, "table"},
        {"512 samples per frame", [](auto& b) { SetLE32(b, 20, 512); }, "512 samples"},
        {"no samples per frame", [](auto& b) { SetLE32(b, 20, 0); }, "0 samples"},
        {"shift 5", [](auto& b) { SetLE32(b, 28, 5); }, "shift 5"},
        {"negative shift", [](auto& b) { SetLE32(b, 28, 0xFFFFFFFF); }, "shift -1"},
        {"chunk longer than the block", [](auto& b) { SetLE32(b, 48, 12); }, "claims 12 bytes"},
        {"chunk length near 2^32", [](auto& b) { SetLE32(b, 48, 0xFFFFFFF8); }, "claims"},
        {"no terminator", [](auto& b) { b.resize(b.size() - 8); }, "terminator"},
        {"terminator cut short", [](auto& b) { b.resize(b.size() - 1); }, "terminator"},
    };
    // One codec serves every case, so each refusal must leave it without a complete header and
    // with zero channels.
    CKeyCodex codec;
    for (const SRefusal& c : cases) {
        std::vector<std::uint8_t> block = ValidHeader();
        c.spoil(block);
        std::string why;
        EXPECT_FALSE(codec.ParseHeader(block.data(), block.size(), nullptr, nullptr, &why)) << c.name;
        EXPECT_NE(why.find(c.inMessage), std::string::npos) << c.name << ": " << why;
        EXPECT_FALSE(codec.IsHeaderComplete()) << c.name;
        EXPECT_EQ(codec.ChannelCount(), 0) << c.name;
    }
}

TEST(KeyCodexHeader, AcceptsTheLimits) {
    // Covers both ends of each range. Versions 0 and -3 parse here, while version 3 is refused
    // above.
    for (auto [channels, rows, shift, version] : {std::tuple{24, 511, 0, 2}, std::tuple{1, 1, 4, 1},
                                                  std::tuple{23, 28, 4, 0}, std::tuple{5, 9, 2, -3}}) {
        SKeyStreamFormat f = SmallFormat(version, channels, rows, shift);
        const std::vector<std::uint8_t> block = BuildHeaderBlock(f, {});
        CKeyCodex codec;
        std::string why;
        EXPECT_TRUE(codec.ParseHeader(block.data(), block.size(), nullptr, nullptr, &why)) << why;
        EXPECT_TRUE(codec.IsHeaderComplete());
        EXPECT_EQ(codec.ChannelCount(), channels);
        EXPECT_EQ(codec.SamplesPerFrame(), rows);
        EXPECT_EQ(codec.QuantShift(), shift);
        EXPECT_EQ(codec.Version(), version);
    }
}

TEST(KeyCodexHeader, ParsesFieldsChunksAndTable) {
    SKeyStreamFormat f = SmallFormat(1, 3, 28, 2);
    f.samplePeriod = 2500;
    f.initialTime = 123456;
    f.channelTable = {9, 4, 1};
    const std::vector<SChunk> chunks = {{1, std::vector<std::uint8_t>(4676, 0xAB)}, {258, {}}, {2, {5, 6}}};
    const std::vector<std::uint8_t> block = BuildHeaderBlock(f, chunks);
    // Each chunk adds an 8-byte header to its payload, and 8 terminator bytes close the block: 32
    // + 12 + 4684 + 8 + 10 + 8 = 4754.
    ASSERT_EQ(block.size(), 32 + 12 + (8 + 4676) + 8 + (8 + 2) + 8);

    CKeyCodex codec;
    std::int32_t count = -1;
    std::uint32_t table[kCodecRingCount];
    // Filling with 0xFF shows that the entries past the channel count are written as zero
    // (table[3]).
    std::memset(table, 0xFF, sizeof table);
    ASSERT_TRUE(codec.ParseHeader(block.data(), block.size(), &count, table));
    EXPECT_TRUE(codec.IsHeaderComplete());
    EXPECT_EQ(count, 3);
    EXPECT_EQ(table[0], 9u);
    EXPECT_EQ(table[2], 1u);
    EXPECT_EQ(table[3], 0u);
    EXPECT_EQ(codec.SamplePeriod(), 2500);
    EXPECT_EQ(codec.InitialTime(), 123456u);
    // The time base starts at the header's initial time.
    EXPECT_EQ(codec.TimeBase(), 123456u);
    EXPECT_EQ(codec.Version(), 1);
    ASSERT_EQ(codec.Chunks().size(), 3u);
    ASSERT_NE(codec.FindChunk(1), nullptr);
    EXPECT_EQ(codec.FindChunk(1)->length, 4676u);
    EXPECT_EQ(codec.FindChunk(1)->bytes[4675], 0xAB);
    EXPECT_EQ(codec.FindChunk(258)->length, 0u);
    EXPECT_EQ(codec.FindChunk(2)->bytes, (std::vector<std::uint8_t>{5, 6}));
    EXPECT_EQ(codec.FindChunk(3), nullptr);
    // The block ends at its terminator, so no sample bytes reach the input ring.
    EXPECT_EQ(codec.InputAvailable(), 0);

    // A second parse starts from a clean state.
    const std::vector<std::uint8_t> plain = BuildHeaderBlock(SmallFormat(), {});
    // A second parse on the same codec must drop the first parse's chunks.
    ASSERT_TRUE(codec.ParseHeader(plain.data(), plain.size()));
    EXPECT_TRUE(codec.Chunks().empty());
}

TEST(KeyCodexHeader, SampleBytesAfterTheTerminatorGoToTheInputRing) {
    std::vector<std::uint8_t> block = ValidHeader();
    const std::size_t headerSize = block.size();
    for (int i = 0; i < 100; ++i) block.push_back(std::uint8_t(i));
    CKeyCodex codec;
    ASSERT_TRUE(codec.ParseHeader(block.data(), block.size()));
    // With sample bytes behind the terminator, the header is not reported complete, unlike a block
    // that ends at its terminator.
    EXPECT_FALSE(codec.IsHeaderComplete());
    EXPECT_EQ(codec.InputAvailable(), 100);

    // The ring takes at most 23551 bytes.
    block.resize(headerSize + kInputRingCapacity - 1);
    EXPECT_TRUE(codec.ParseHeader(block.data(), block.size()));
    EXPECT_EQ(codec.InputFree(), 0);
    block.push_back(0);
    std::string why;
    EXPECT_FALSE(codec.ParseHeader(block.data(), block.size(), nullptr, nullptr, &why));
    EXPECT_NE(why.find("do not fit"), std::string::npos);
}

TEST(KeyCodexHeader, DefaultHeaderBlockIsTheStandardRecordingHeader) {
    CKeyCodex codec;
    // Writing the default header puts the codec in encoder mode: SeekReset is refused and
    // DecodeStep succeeds without progress. The header bytes wait in the input ring until
    // TakeEncoded drains them.
    codec.WriteDefaultHeader();
    EXPECT_TRUE(codec.IsEncoderMode());
    EXPECT_FALSE(codec.SeekReset(0));
    bool progress = true;
    EXPECT_TRUE(codec.DecodeStep(progress));
    EXPECT_FALSE(progress);
    ASSERT_EQ(codec.InputAvailable(), int(kDefaultHeaderBlockSize));
    std::vector<std::uint8_t> bytes(200);
    ASSERT_EQ(codec.TakeEncoded(bytes.data(), bytes.size()), kDefaultHeaderBlockSize);
    bytes.resize(kDefaultHeaderBlockSize);
    EXPECT_EQ(bytes, CKeyCodex::DefaultHeaderBlock());

    // Magic with its zero byte, then little-endian words: version 2, 23 channels, 2000 (0xD0
    // 0x07), 28 samples per frame, a zero word and shift 4.
    const std::uint8_t fields[] = {'O', 'V', 'K', 'S', 'M', 'P', 'L', 0, 2, 0, 0, 0, 23, 0, 0, 0,
                                   0xD0, 0x07, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data(), fields, sizeof fields));
    // The channel table maps entry c to c for all 23 channels. The block ends with an all-zero
    // 8-byte terminator.
    for (int c = 0; c < 23; ++c) EXPECT_EQ(bytes[32 + 4 * std::size_t(c)], c);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 8, bytes.end()), std::vector<std::uint8_t>(8, 0));

    // Parsing the written block gives a decoder-mode codec whose header is complete.
    CKeyCodex reader;
    ASSERT_TRUE(reader.ParseHeader(bytes.data(), bytes.size()));
    EXPECT_FALSE(reader.IsEncoderMode());
    EXPECT_TRUE(reader.IsHeaderComplete());
}

}  // namespace
}  // namespace XR2::test
