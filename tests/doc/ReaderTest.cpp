// The sample reader: seeking, limits, midnight, end frames, damaged streams, chunk writes
// while reading, and what it does when the document is reloaded or goes away.

#include "DocTestSupport.h"

namespace XR2::test {
namespace {

struct SOpenDoc {
    explicit SOpenDoc(const Bytes& file) {
        files.Put(file);
        EXPECT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    }
    SMemoryFiles files;
    CXR2Doc doc{files.fs};
};

TEST(XR2Reader, SeeksStartAtTheEntryAtOrBeforeTheTime) {
    const SRecording rec = MakeRecording({.seconds = 30});
    SOpenDoc open(rec.File());
    const std::vector<SIndexEntry> index = open.doc.GetIndex();
    ASSERT_GT(index.size(), 10u);
    XR2Reader reader(open.doc);
    ASSERT_TRUE(reader.IsAttached());
    EXPECT_FALSE(reader.IsPositioned());
    const std::uint32_t last = index.back().time;
    const struct {
        const char* name;
        std::uint32_t time;
        bool ok;
    } seeks[] = {
        {"between entries", index[3].time + 37, true},
        {"at an entry", index[5].time, true},
        {"before the first entry", 0, true},
        {"50 after the last entry", last + 50, true},
        {"100 after the last entry", last + 100, true},
        {"101 after the last entry", last + 101, false},
        {"far beyond", 0xFFFFFFF0u, false},
    };
    for (const auto& s : seeks) {
        EXPECT_EQ(reader.SeekToTime(s.time), s.ok) << s.name;
        EXPECT_EQ(reader.IsPositioned(), s.ok) << s.name;
        if (!s.ok) continue;
        EXPECT_TRUE(SameRows(ReadAll(reader, 23, s.time + 300), RowsFrom(rec.rows, s.time, s.time + 300))) << s.name;
    }

    // A limit equal to a row's time: the rows before it come, that row is used up.
    const std::uint32_t t = index[7].time + 3;
    ASSERT_TRUE(reader.SeekToTime(t));
    std::vector<SSampleRow> rows(1000);
    int count = 0;
    EXPECT_TRUE(reader.ReadRows(rows.data(), 1000, count, t + 2));
    EXPECT_EQ(count, 10);  // five rows a centisecond
    EXPECT_TRUE(reader.ReadRows(rows.data(), 1000, count));
    const std::vector<SRow> after = RowsFrom(rec.rows, t + 2);
    ASSERT_GT(count, 1);
    EXPECT_EQ(rows[0].time, after[1].time);
    EXPECT_EQ(std::vector<std::uint16_t>(rows[0].samples, rows[0].samples + 23), after[1].samples);
    int none = -1;
    EXPECT_TRUE(reader.ReadRows(rows.data(), 0, none));
    EXPECT_EQ(none, 0);
}

TEST(XR2Reader, WithoutIndexOrHeaderNothingIsRead) {
    SMemoryFiles files;
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
    XR2Reader early(doc);
    EXPECT_FALSE(early.IsAttached());  // nothing to decode with yet
    SSampleRow row;
    int count = -1;
    EXPECT_FALSE(early.ReadRows(&row, 1, count));
    EXPECT_EQ(early.GetState(), XR2Reader::EReadState::detached);
    EXPECT_FALSE(early.SeekToTime(0));
}

TEST(XR2Reader, RowTimesGoOnPastMidnight) {
    const SRecording rec = MakeRecording({.seconds = 40, .startTime = 8638000});
    ASSERT_GT(rec.rows.back().time, kOneDay);
    SOpenDoc open(rec.File());
    XR2Reader reader(open.doc);
    ASSERT_TRUE(reader.SeekToTime(0));
    EXPECT_TRUE(SameRows(ReadAll(reader, 23), rec.rows));
    ASSERT_TRUE(reader.SeekToTime(kOneDay + 555));
    EXPECT_TRUE(SameRows(ReadAll(reader, 23), RowsFrom(rec.rows, kOneDay + 555)));
}

TEST(XR2Reader, StopsAtAnEndFrameThatCarriesRows) {
    // Frames of 4 rows; an end frame with 2 rows, then frames that no 0-row end frame
    // separates from it: they have no time and are not read.
    SKeyStreamFormat format;
    format.channelCount = 2;
    format.samplesPerFrame = 4;
    format.initialTime = 1000;
    Bytes stream;
    CKeyEncoder encoder(format, stream);
    std::vector<std::uint16_t> values(8);
    std::vector<SRow> expected;
    for (int frame = 0; frame < 5; ++frame) {
        const int rows = frame == 4 ? 2 : 4;
        for (int r = 0; r < rows; ++r) {
            values[std::size_t(2 * r)] = std::uint16_t(100 + 16 * (4 * frame + r));
            values[std::size_t(2 * r + 1)] = 3000;
            expected.push_back({std::uint32_t(1000 + (4 * frame + r) / 5),
                                {std::uint16_t(4096 - values[std::size_t(2 * r)]), std::uint16_t(4096 - 3000)}});
        }
        encoder.WriteFrame(values.data(), rows, frame == 0 || frame == 4, frame == 4 ? kEndMark : 1000,
                           frame == 4 ? 2 : 0);
    }
    for (int frame = 0; frame < 4; ++frame) encoder.WriteFrame(values.data(), 4, frame == 0, 5000, 0);
    encoder.Flush();
    stream.resize(stream.size() + 16, 0);
    SOpenDoc open(Cat(BuildHeaderBlock(format, {}), stream));
    XR2Reader reader(open.doc);
    for (int pass = 0; pass < 2; ++pass) {  // a seek back after the end reads again
        ASSERT_TRUE(reader.SeekToTime(0));
        EXPECT_TRUE(SameRows(ReadAll(reader, 2, kNoTime, 5), expected)) << "pass " << pass;
        EXPECT_EQ(reader.GetState(), XR2Reader::EReadState::end);
    }
}

TEST(XR2Reader, DamagedStreamDeliversItsGoodRowsFirst) {
    const SRecording rec = MakeRecording({.seconds = 20});
    const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
    // At the end of frame 151: a frame header whose mark row lies past the frame.
    Bytes damaged = rec.stream;
    const Bytes bad = {0x80, 0, 0, 0, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(bad.begin(), bad.end(), damaged.begin() + ends[150]);
    const std::vector<SRow> good(rec.rows.begin(), rec.rows.begin() + 151 * 28);

    SOpenDoc open(Cat(rec.header, damaged));
    EXPECT_LE(open.doc.GetIndex().back().offset, ends[150]);  // the index stops there too
    XR2Reader reader(open.doc);
    ASSERT_TRUE(reader.SeekToTime(0));
    std::vector<SRow> got;
    std::vector<SSampleRow> rows(64);
    for (;;) {
        int count = 0;
        const bool ok = reader.ReadRows(rows.data(), 64, count);
        for (int i = 0; i < count; ++i)
            got.push_back({rows[std::size_t(i)].time,
                           std::vector<std::uint16_t>(rows[std::size_t(i)].samples, rows[std::size_t(i)].samples + 23)});
        if (!ok) break;
    }
    EXPECT_TRUE(SameRows(got, good));
    EXPECT_EQ(reader.GetState(), XR2Reader::EReadState::damaged);
    EXPECT_EQ(reader.GetDamagedAfter(), good.back().time);

    // The good part can still be sought and read.
    ASSERT_TRUE(reader.SeekToTime(good[1000].time));
    EXPECT_EQ(ReadAll(reader, 23, good[1010].time).front(), good[1000]);
}

TEST(XR2Reader, ChunksWrittenWhileReadingDoNotMoveItsPlace) {
    const SRecording rec = MakeRecording({.seconds = 20, .withChunks = false});
    SOpenDoc open(rec.File());
    XR2Reader reader(open.doc);
    ASSERT_TRUE(reader.SeekToTime(0));
    std::vector<SSampleRow> first(4000);
    int count = 0;
    ASSERT_TRUE(reader.ReadRows(first.data(), 4000, count, rec.rows[3000].time));  // uses up row 3000
    ASSERT_EQ(count, 3000);
    std::vector<SRow> got;
    for (int i = 0; i < count; ++i)
        got.push_back({first[std::size_t(i)].time,
                       std::vector<std::uint16_t>(first[std::size_t(i)].samples, first[std::size_t(i)].samples + 23)});
    // The recording gains its settings and a large chunk before the sample stream.
    ASSERT_TRUE(open.doc.SetCurrentSettings(SettingsBlock(9).data()));
    ASSERT_TRUE(open.doc.WriteChunk(600, Bytes(5000, 1).data(), 5000));
    const std::vector<SRow> rest = ReadAll(reader, 23);
    got.insert(got.end(), rest.begin(), rest.end());
    std::vector<SRow> expected = rec.rows;
    expected.erase(expected.begin() + 3000);
    EXPECT_TRUE(SameRows(got, expected));
}

TEST(XR2Reader, FollowsItsDocumentThroughReloadAndDestruction) {
    const SRecording wide = MakeRecording({.seconds = 6});
    const SRecording narrow = MakeRecording({.seconds = 6, .channels = 5});
    SMemoryFiles files;
    files.Put(wide.File(), "/data/wide.ovxr2");
    files.Put(narrow.File(), "/data/narrow.ovxr2");
    auto doc = std::make_unique<CXR2Doc>(files.fs);
    ASSERT_TRUE(doc->OpenExisting("/data/wide.ovxr2"));
    XR2Reader reader(*doc);
    ASSERT_TRUE(reader.SeekToTime(wide.rows[1000].time));
    ASSERT_FALSE(ReadAll(reader, 23, wide.rows[1100].time).empty());

    // Another file with another channel count: the reader starts over with its header.
    ASSERT_TRUE(doc->OpenExisting("/data/narrow.ovxr2"));
    EXPECT_TRUE(reader.IsPositioned());
    EXPECT_TRUE(SameRows(ReadAll(reader, 5), narrow.rows));

    doc.reset();
    EXPECT_FALSE(reader.IsAttached());
    SSampleRow row;
    int count = -1;
    EXPECT_FALSE(reader.ReadRows(&row, 1, count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reader.GetState(), XR2Reader::EReadState::detached);
    EXPECT_FALSE(reader.SeekToTime(0));
}

// A recording that went on behind an end frame, from a frame whose time mark is on its row
// 25: the rows before that mark have no time. They are not delivered, and every row that is
// delivered has its right time and values, read through or sought from the index. An end
// frame is read as 80 bits by our encoder's reckoning, but a writer may end it after its 65
// header bits and padding.
TEST(XR2Reader, DataBehindAnEndFrameIsReadFromItsFirstTimeMark) {
    const std::uint32_t t0 = 9 * 360000, t1 = 9 * 360000 + 60000;
    for (const bool shortEndFrame : {false, true}) {
        SCOPED_TRACE(shortEndFrame ? "end frame of 72 bits" : "end frame of 80 bits");
        SKeyStreamFormat format;
        format.initialTime = t0;
        Bytes stream;
        CKeyEncoder encoder(format, stream);
        std::vector<SRow> expected;
        // Rows are observed as their frames are encoded: count them apart.
        int seen = 0;
        encoder.SetRowObserver([&](const std::uint16_t* values) {
            const int r = seen++;
            if (r >= 2800 && r < 2800 + 137) return;
            SRow row{r < 2800 ? t0 + std::uint32_t(r / 5) : t1 + std::uint32_t((r - 2800 - 137) / 5), {}};
            for (int c = 0; c < 23; ++c) row.samples.push_back(std::uint16_t(4096 - values[c]));
            expected.push_back(std::move(row));
        });
        std::vector<std::uint16_t> values(23);
        for (int row = 0; row < 2800 + 3000; ++row) {
            if (row == 2800) {
                encoder.WriteBits(1, 1);
                encoder.WriteBits(kEndMark, 32);
                encoder.WriteBits(0, 32);
                if (!shortEndFrame) encoder.WriteBits(0, 15);
                encoder.Flush();
            }
            for (int c = 0; c < 23; ++c) values[std::size_t(c)] = std::uint16_t(1500 + (row * 7 + c * 131) % 1500);
            std::uint32_t mark = kNoTime;
            if (row < 2800 && row % 500 == 0) mark = t0 + std::uint32_t(row / 5);
            if (row >= 2800 && (row - 2800) % 500 == 137) mark = t1 + std::uint32_t((row - 2800 - 137) / 5);
            ASSERT_TRUE(encoder.AddRow(values.data(), mark));
        }
        encoder.Finish();
        ASSERT_EQ(expected.size(), 2800u + 3000 - 137);

        SOpenDoc open(Cat(BuildHeaderBlock(format, {}), stream));
        XR2Reader reader(open.doc);
        ASSERT_TRUE(reader.SeekToTime(0));
        EXPECT_TRUE(SameRows(ReadAll(reader, 23), expected));
        ExpectEntriesRestartExactly(open.doc, expected);
        EXPECT_GE(open.doc.GetIndex().back().time, t1 + 400);
    }
}

}  // namespace
}  // namespace XR2::test
