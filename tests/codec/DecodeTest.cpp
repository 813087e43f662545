// Decoding and skimming of hand-built streams (bit by bit, without the encoder).

#include "CodecTestUtil.h"

#include <gtest/gtest.h>

namespace XR2::test {
namespace {

std::vector<std::uint8_t> Header(int version = 2, int channels = 2, int rows = 3, int shift = 4) {
    return BuildHeaderBlock(SmallFormat(version, channels, rows, shift), {});
}

// Two frames of two channels, three rows each (shift 4: width d = code).
TestBits TwoFrames(int version) {
    TestBits b;
    b.NoMark().Channel(2, 100, 2, {1, -2}).Channel(0, 4095, 0, {});
    if (version == 2) b.Pad();
    b.NoMark().Channel(7, 0, 7, {63, -64}).Channel(1, 4000, 1, {-1, 0});
    if (version == 2) b.Pad();
    return b;
}

std::vector<std::vector<std::uint16_t>> Values(const SDecodeRun& run) {
    std::vector<std::vector<std::uint16_t>> v;
    for (const SDecodedRow& r : run.rows) v.push_back(r.values);
    return v;
}

TEST(KeyCodexDecode, DecodesWidthsDeltasAndWrapping) {
    const std::vector<std::vector<std::uint16_t>> expected = {
        {3996, 1}, {3980, 1}, {4012, 1},   // 100, 116, 84 and a constant channel (d = 0)
        {4096, 96}, {3088, 112}, {4112, 112}};  // 0, 1008, -16 wraps in 16 bits
    for (int version : {1, 2}) {
        for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(1000)}) {
            const SDecodeRun run = DecodeAll(Header(version), TwoFrames(version).Data(), 7, piece);
            ASSERT_TRUE(run.ok);
            EXPECT_EQ(Values(run), expected) << "version " << version << " piece " << piece;
            for (std::size_t i = 0; i < run.rows.size(); ++i) {
                EXPECT_EQ(run.rows[i].timeBase, 1000u);
                EXPECT_EQ(run.rows[i].rowOffset, std::int32_t(i));
            }
        }
    }
}

TEST(KeyCodexDecode, DeltaWidthFollowsTheQuantisationShift) {
    for (int shift = 0; shift <= 4; ++shift) {
        const int d = 3 - shift + 4;  // width code 3
        TestBits b;
        b.NoMark().Channel(3, 2000, d, {1, -(1 << (d - 1))});
        const SDecodeRun run = DecodeAll(Header(1, 1, 3, shift), b.Data());
        ASSERT_EQ(run.rows.size(), 3u) << shift;
        const int step = 1 << shift;
        EXPECT_EQ(run.rows[1].values[0], 4096 - (2000 + step)) << shift;
        EXPECT_EQ(run.rows[2].values[0], 4096 - (2000 + step - (step << (d - 1)))) << shift;
    }
}

TEST(KeyCodexDecode, TimeMarksApplyToTheirRow) {
    // Frame 1: mark on row 3 (the first row after it); frame 2: a second mark on that same
    // row, which is dropped; frame 3: mark on row 2.
    TestBits b;
    b.Mark(5000, 3).Channel(0, 1, 0, {}).Channel(0, 2, 0, {});
    b.Mark(7000, 0).Channel(0, 3, 0, {}).Channel(0, 4, 0, {});
    b.Mark(9000, 2).Channel(0, 5, 0, {}).Channel(0, 6, 0, {});
    b.Mark(kEndMark, 0).Put(0, 15).Pad();  // a frame header is read only with 16 bytes behind it
    const std::vector<std::pair<std::uint32_t, std::int32_t>> expected = {
        {1000, 0}, {1000, 1}, {1000, 2}, {5000, 0}, {5000, 1}, {5000, 2}, {5000, 3}, {5000, 4}, {9000, 0}};
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {  // rows are read at different moments
        const SDecodeRun run = DecodeAll(Header(1), b.Data(), seed, 1 + seed % 5);
        ASSERT_TRUE(run.ok);
        ASSERT_EQ(run.rows.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(run.rows[i].timeBase, expected[i].first) << "row " << i << " seed " << seed;
            EXPECT_EQ(run.rows[i].rowOffset, expected[i].second) << "row " << i << " seed " << seed;
        }
    }
}

TEST(KeyCodexDecode, MalformedFramesFail) {
    struct Case {
        const char* name;
        int version;
        TestBits bits;
    };
    std::vector<Case> cases;
    {
        TestBits b;  // mark row above the samples per frame
        b.NoMark().Channel(0, 1, 0, {}).Channel(0, 2, 0, {}).Mark(5000, 4).Channel(0, 1, 0, {}).Channel(0, 1, 0, {});
        cases.push_back({"mark row 4 of 3", 1, b.Put(0, 64)});
    }
    {
        TestBits b;  // 35 bits, then non-zero version-2 padding
        b.NoMark().Channel(2, 100, 2, {1, 1}).Channel(0, 5, 0, {}).Put(1, 5);
        cases.push_back({"non-zero padding", 2, b.Put(0, 64)});
    }
    {
        TestBits b;  // a side record that starts inside a byte
        b.NoMark().Channel(2, 100, 2, {1, 1}).Channel(0, 5, 0, {});
        cases.push_back({"side record off a byte boundary", 1, b.SideRecord(1, {}).Put(0, 64)});
    }
    for (const Case& c : cases) {
        const SDecodeRun run = DecodeAll(Header(c.version), c.bits.Data(), 3, 4);
        EXPECT_FALSE(run.ok) << c.name;
        const SSkimRun skim = SkimAll(Header(c.version), c.bits.Data(), 3, 4);
        EXPECT_FALSE(skim.ok) << c.name;
    }
}

TEST(KeyCodexDecode, EndFrames) {
    TestBits rowsEnd;  // a frame, then an end frame with 2 rows
    rowsEnd.NoMark().Channel(0, 1, 0, {}).Channel(0, 2, 0, {}).Pad();
    rowsEnd.Mark(kEndMark, 2).Channel(2, 10, 2, {1}).Channel(0, 20, 0, {}).Pad();
    rowsEnd.Mark(kEndMark, 0).Put(0, 15).Pad();  // too short to be seen: a stall, not an end
    SDecodeRun run = DecodeAll(Header(2), rowsEnd.Data());
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(run.rows.size(), 5u);
    EXPECT_EQ(run.rows[4].values, (std::vector<std::uint16_t>{4096 - 26, 4096 - 20}));
    EXPECT_EQ(run.rows[4].timeBase, 1000u);
    EXPECT_FALSE(run.endReached);

    TestBits stop;  // a frame, an end frame without rows, then bytes that are never decoded
    stop.NoMark().Channel(0, 1, 0, {}).Channel(0, 2, 0, {}).Pad().Mark(kEndMark, 0).Put(0, 15).Pad();
    const std::size_t withoutTail = stop.Data().size();
    stop.Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    run = DecodeAll(Header(2), stop.Data());
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.endReached);
    EXPECT_EQ(run.rows.size(), 3u);
    const SSkimRun skim = SkimAll(Header(2), stop.Data());
    EXPECT_TRUE(skim.ok);
    EXPECT_EQ(skim.frames.size(), 1u);
    EXPECT_EQ(skim.consumed, withoutTail);

    // Data appended behind an end frame decodes once the end is cleared, with its own mark.
    {
        CKeyCodex codec;
        const std::vector<std::uint8_t> header = Header(2);
        ASSERT_TRUE(codec.ParseHeader(header.data(), header.size()));
        TestBits more;
        more.Mark(6000, 1).Channel(0, 1, 0, {}).Channel(0, 2, 0, {}).Pad().Bytes(std::vector<std::uint8_t>(8, 0));
        codec.Feed(stop.Data().data(), withoutTail);
        codec.Feed(more.Data().data(), more.Data().size());
        bool progress = true;
        while (progress) ASSERT_TRUE(codec.DecodeStep(progress));
        ASSERT_TRUE(codec.IsEndReached());
        EXPECT_EQ(codec.ConsumedBytes(), withoutTail);
        codec.ClearEndReached();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(codec.DecodeStep(progress));
        SSampleRow row{};
        std::uint32_t base = 0;
        std::int32_t offset = 0;
        std::vector<std::pair<std::uint32_t, std::int32_t>> times;
        while (codec.ReadRow(row, base, offset)) times.emplace_back(base, offset);
        EXPECT_EQ(times, (std::vector<std::pair<std::uint32_t, std::int32_t>>{
                             {1000, 0}, {1000, 1}, {1000, 2}, {1000, 3}, {6000, 0}, {6000, 1}}));
    }

    // An end frame needs 16 bytes in the ring to be seen; at the very end of a stream it
    // stays pending, which is not a failure.
    std::vector<std::uint8_t> cut(stop.Data().begin(), stop.Data().begin() + std::ptrdiff_t(withoutTail));
    run = DecodeAll(Header(2), cut);
    EXPECT_TRUE(run.ok);
    EXPECT_FALSE(run.endReached);
    EXPECT_EQ(run.rows.size(), 3u);
}

std::vector<std::uint8_t> Item(std::uint16_t type, std::uint32_t value, std::size_t length, std::uint8_t fill) {
    std::vector<std::uint8_t> p;
    AppendSideItem(p, type, value, std::vector<std::uint8_t>(length, fill));
    return p;
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(KeyCodexDecode, SideRecordsCarryItemsIntoTheSideRing) {
    TestBits b;
    b.NoMark().Channel(0, 1, 0, {}).Channel(0, 2, 0, {}).Pad();
    b.SideRecord(1, Concat(Item(2, 4321, 332, 0x5A), Item(5, 9, 4, 0x11)));
    b.SideRecord(3, Item(2, 1, 10, 0x22));  // not of type 1: dropped
    // A last item cut short is dropped, so it cannot swallow the next record's item.
    std::vector<std::uint8_t> cut = Item(7, 1, 50, 0x66);
    cut.resize(20);
    b.SideRecord(1, Concat(Concat(Item(2, 77, 4, 0x33), cut), {1, 2, 3}));
    b.SideRecord(1, Item(5, 88, 2, 0x44));
    b.SideRecord(1, Item(2, 99, 400, 0x55));  // longer than a settings block
    b.NoMark().Channel(0, 3, 0, {}).Channel(0, 4, 0, {}).Pad();

    auto check = [](const std::vector<SSideItem>& items, const char* how) {
        ASSERT_EQ(items.size(), 5u) << how;
        EXPECT_EQ(items[0].type, 2);
        EXPECT_EQ(items[0].value, 4321u);
        EXPECT_EQ(items[0].length, 332);
        EXPECT_EQ(items[0].bytes, std::vector<std::uint8_t>(332, 0x5A));
        EXPECT_EQ(items[1].type, 5);
        EXPECT_EQ(items[1].value, 9u);
        EXPECT_EQ(std::vector<std::uint8_t>(items[1].bytes.begin(), items[1].bytes.begin() + 5),
                  (std::vector<std::uint8_t>{0x11, 0x11, 0x11, 0x11, 0}));
        EXPECT_EQ(items[2].value, 77u);
        EXPECT_EQ(items[3].type, 5);
        EXPECT_EQ(items[3].value, 88u);
        EXPECT_EQ(items[4].length, 400);
        EXPECT_EQ(items[4].bytes, std::vector<std::uint8_t>(332, 0x55));
    };
    const SDecodeRun run = DecodeAll(Header(2), b.Data(), 5, 7);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.rows.size(), 6u);
    check(run.items, "decode");
    const SSkimRun skim = SkimAll(Header(2), b.Data(), 5, 7);
    ASSERT_TRUE(skim.ok);
    EXPECT_EQ(skim.frames.size(), 2u);
    EXPECT_EQ(skim.consumed, b.Data().size());
    check(skim.items, "skim");

    // Readers skip side records unless asked to keep them.
    EXPECT_TRUE(DecodeAll(Header(2), b.Data(), 5, 7, false).items.empty());
    EXPECT_TRUE(SkimAll(Header(2), b.Data(), 5, 7, false).items.empty());
}

TEST(KeyCodexDecode, HugeSideRecordLengthStallsWithoutFailing) {
    for (std::uint32_t type : {1u, 3u}) {
        for (std::uint32_t length : {0xFFFFFFFFu - 3, 0xFFFFFFECu, 1004u, 30000u}) {
            TestBits b;
            b.NoMark().Channel(0, 1, 0, {}).Channel(0, 2, 0, {}).Pad();
            b.SideRecord(type, std::vector<std::uint8_t>(40, 0), length);
            b.NoMark().Channel(0, 3, 0, {}).Channel(0, 4, 0, {}).Pad();
            const SDecodeRun run = DecodeAll(Header(2), b.Data());
            EXPECT_TRUE(run.ok) << type << " " << length;
            EXPECT_EQ(run.rows.size(), 3u) << type << " " << length;
            const SSkimRun skim = SkimAll(Header(2), b.Data());
            EXPECT_TRUE(skim.ok);
            EXPECT_EQ(skim.frames.size(), 1u) << type << " " << length;
            EXPECT_EQ(skim.consumed, 4u);
        }
    }
}

TEST(KeyCodexDecode, StallsWaitForInputAndRoom) {
    CKeyCodex codec;
    // A frame with a time mark is read only with 16 bytes in the ring.
    std::vector<std::uint8_t> header = Header(1, 1, 1);
    ASSERT_TRUE(codec.ParseHeader(header.data(), header.size()));
    TestBits b;
    b.Mark(3000, 0).Channel(0, 7, 0, {});  // 80 bits
    b.Bytes({0, 0, 0, 0, 0, 0});
    bool progress = true;
    codec.Feed(b.Data().data(), 15);
    EXPECT_TRUE(codec.DecodeStep(progress));
    EXPECT_FALSE(progress);
    EXPECT_EQ(codec.InputAvailable(), 15);
    codec.Feed(b.Data().data() + 15, 1);
    EXPECT_TRUE(codec.DecodeStep(progress));
    EXPECT_TRUE(progress);
    EXPECT_EQ(codec.RowsAvailable(), 1);
    EXPECT_EQ(codec.ConsumedBytes(), 10u);

    // A channel whose deltas are not all in yet waits without taking anything.
    header = Header(1, 1, 5);
    ASSERT_TRUE(codec.ParseHeader(header.data(), header.size()));
    TestBits c;
    c.NoMark().Channel(7, 10, 7, {1, 2, 3, 4});  // 44 bits
    codec.Feed(c.Data().data(), 5);
    EXPECT_TRUE(codec.DecodeStep(progress));
    EXPECT_FALSE(progress);
    EXPECT_EQ(codec.InputAvailable(), 5);
    codec.Feed(c.Data().data() + 5, 1);
    EXPECT_TRUE(codec.DecodeStep(progress));
    EXPECT_TRUE(progress);
    EXPECT_EQ(codec.BitsHeld(), 4);

    // 511 rows fill a channel ring: the next frame waits until every row was read.
    header = Header(1, 1, 511);
    ASSERT_TRUE(codec.ParseHeader(header.data(), header.size()));
    TestBits d;
    d.NoMark().Channel(0, 1, 0, {}).NoMark().Channel(0, 2, 0, {}).Pad();
    codec.Feed(d.Data().data(), d.Data().size());
    EXPECT_TRUE(codec.DecodeStep(progress));
    EXPECT_TRUE(progress);
    EXPECT_TRUE(codec.DecodeStep(progress));
    EXPECT_FALSE(progress);
    SSampleRow row{};
    std::uint32_t base;
    std::int32_t offset;
    for (int i = 0; i < 510; ++i) ASSERT_TRUE(codec.ReadRow(row, base, offset));
    EXPECT_TRUE(codec.DecodeStep(progress));
    EXPECT_FALSE(progress);
    ASSERT_TRUE(codec.ReadRow(row, base, offset));
    EXPECT_EQ(offset, 510);
    EXPECT_FALSE(codec.ReadRow(row, base, offset));
    EXPECT_TRUE(codec.DecodeStep(progress));
    EXPECT_TRUE(progress);
    ASSERT_TRUE(codec.ReadRow(row, base, offset));
    EXPECT_EQ(row.samples[0], 4094);
}

TEST(KeyCodexDecode, SeekResetRestartsAtANewPosition) {
    CKeyCodex codec;
    const std::vector<std::uint8_t> header = Header(2);
    ASSERT_TRUE(codec.ParseHeader(header.data(), header.size()));
    codec.SetSkipSideRecords(false);
    TestBits b;
    b.Mark(4000, 3).Channel(0, 1, 0, {}).Channel(0, 2, 0, {}).Pad();
    b.SideRecord(1, Item(2, 5, 4, 1));
    b.NoMark().Channel(0, 3, 0, {}).Channel(0, 4, 0, {}).Pad();
    codec.Feed(b.Data().data(), b.Data().size() - 1);
    bool progress = true;
    while (progress) ASSERT_TRUE(codec.DecodeStep(progress));
    EXPECT_EQ(codec.RowsAvailable(), 3);
    EXPECT_GT(codec.SideBytesAvailable(), 0);

    ASSERT_TRUE(codec.SeekReset(777));
    EXPECT_EQ(codec.RowsAvailable(), 0);
    EXPECT_EQ(codec.InputAvailable(), 0);
    EXPECT_EQ(codec.SideBytesAvailable(), 0);
    EXPECT_TRUE(codec.SkipSideRecords());
    EXPECT_EQ(codec.ConsumedBytes(), 0u);

    // The pending mark of the old position is gone: rows count from the new time base.
    TestBits next;
    next.NoMark().Channel(0, 9, 0, {}).Channel(0, 8, 0, {}).Pad();
    codec.Feed(next.Data().data(), next.Data().size());
    ASSERT_TRUE(codec.DecodeStep(progress));
    ASSERT_TRUE(codec.DecodeStep(progress));
    SSampleRow row{};
    std::uint32_t base = 0;
    std::int32_t offset = -1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(codec.ReadRow(row, base, offset));
        EXPECT_EQ(base, 777u);
        EXPECT_EQ(offset, i);
        EXPECT_EQ(row.samples[0], 4096 - 9);
    }
}

TEST(KeyCodexSkim, FrameEndTimesAndPositions) {
    // 2 channels, 3 rows a frame, period 2000 us: a frame spans 0.6 cs.
    TestBits b;
    b.NoMark().Channel(0, 1, 0, {}).Channel(0, 2, 0, {});      // 31 bits
    b.NoMark().Channel(1, 1, 1, {-1, 0}).Channel(0, 2, 0, {});  // 33 bits: 64
    b.Mark(5000, 1).Channel(0, 1, 0, {}).Channel(0, 2, 0, {});  // 95 bits: 159
    b.NoMark().Channel(0, 1, 0, {}).Channel(0, 2, 0, {});      // 31 bits: 190
    const SSkimRun run = SkimAll(Header(1), b.Data(), 9, 3);
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(run.frames.size(), 4u);
    EXPECT_EQ(run.frames[0].endTime, 1000u);  // 3 rows: 0.6 cs
    EXPECT_EQ(run.frames[1].endTime, 1001u);  // 1.2 cs
    EXPECT_EQ(run.frames[2].endTime, 5000u);  // mark on row 1, two rows after it
    EXPECT_EQ(run.frames[3].endTime, 5001u);  // five rows after it
    const bool aligned[] = {false, true, false, false};
    const std::uint64_t offsets[] = {4, 8, 20, 24};  // the byte holding a frame's last bits counts
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.frames[i].byteAligned, aligned[i]) << i;
        EXPECT_EQ(run.frames[i].offset, offsets[i]) << i;
    }
    EXPECT_EQ(run.consumed, 24u);
}

}  // namespace
}  // namespace XR2::test
