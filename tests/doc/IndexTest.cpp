// The time index and the settings history: building, storing, loading stored ones (sound,
// stale, wrapped, jumping or damaged), and the points where decoding restarts.

#include "DocTestSupport.h"

namespace XR2::test {
namespace {

using EIndexSource = CXR2Doc::EIndexSource;

struct SOpened {
    std::vector<SIndexEntry> index;
    std::vector<std::pair<std::uint32_t, Bytes>> history;
    EIndexSource source = EIndexSource::none;
    std::uint64_t scanned = 0;
    Bytes fileAfterClose;
};

// Opens a file image, notes what opening built, and closes it again.
SOpened OpenAndClose(const Bytes& file, const std::function<void(CXR2Doc&)>& check = {}) {
    SMemoryFiles files;
    files.Put(file);
    SOpened out;
    CXR2Doc doc(files.fs);
    std::string error;
    EXPECT_TRUE(doc.OpenExisting(SMemoryFiles::kPath, &error)) << error;
    out.index = doc.GetIndex();
    for (const SSettingsAtTime& h : doc.GetSettingsHistory())
        out.history.emplace_back(h.time, Bytes(h.settings, h.settings + kKeyboardSettingsSize));
    out.source = doc.GetIndexSource();
    out.scanned = doc.GetScannedBytes();
    if (check) check(doc);
    doc.Close();
    out.fileAfterClose = files.Get();
    return out;
}

Bytes IndexChunk(const std::vector<SIndexEntry>& index) {
    Bytes b(index.size() * 8);
    for (std::size_t i = 0; i < index.size(); ++i) {
        PutLE32(b, 8 * i, index[i].offset);
        PutLE32(b, 8 * i + 4, index[i].time);
    }
    return b;
}

// A file's chunks with one replaced or removed (empty bytes and remove set).
Bytes ChangeChunk(const Bytes& file, std::uint32_t tag, const std::optional<Bytes>& bytes) {
    std::vector<SChunk> chunks;
    for (SChunk& c : ChunksOf(file)) {
        if (c.tag != tag) chunks.push_back(std::move(c));
        else if (bytes) chunks.push_back({tag, *bytes});
    }
    return WithChunks(file, chunks);
}

TEST(TimeIndex, WriterFileGainsItsIndexAndTheSecondOpenUsesIt) {
    const SRecording rec = MakeRecording({.seconds = 40});
    const SOpened first = OpenAndClose(rec.File(), [&](CXR2Doc& doc) { ExpectEntriesRestartExactly(doc, rec.rows); });
    EXPECT_EQ(first.source, EIndexSource::rebuilt);
    EXPECT_GE(first.scanned, rec.stream.size() - 16) << rec.stream.size();
    ASSERT_GE(first.index.size(), 30u);
    EXPECT_EQ(first.index.front(), (SIndexEntry{0, rec.format.initialTime}));
    for (std::size_t i = 1; i < first.index.size(); ++i) {
        EXPECT_GT(first.index[i].offset, first.index[i - 1].offset);
        EXPECT_GE(first.index[i].time, first.index[i - 1].time + 100);
        EXPECT_LE(first.index[i].time, first.index[i - 1].time + 200);
    }
    // The history starts with the stored settings.
    ASSERT_EQ(first.history.size(), 1u);
    EXPECT_EQ(first.history[0], std::make_pair(0u, rec.settingsChunk));

    // Chunks 259, 257 and 258 were added behind the writer's; the samples did not move.
    const Bytes& file = first.fileAfterClose;
    std::vector<std::uint32_t> tags;
    for (const SFileChunk& c : ParseFileLayout(file).chunks) tags.push_back(c.tag);
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{1, 2, 3, 259, 257, 258}));
    EXPECT_EQ(StreamOf(file), rec.stream);
    EXPECT_EQ(ChunkOf(file, 257), IndexChunk(first.index));
    EXPECT_EQ(ChunkOf(file, 259), (Bytes{1, 0, 0, 0}));

    // The second open takes the stored index and scans only what lies after its last entry;
    // nothing changed, so closing leaves the file as it is.
    const SOpened second = OpenAndClose(file);
    EXPECT_EQ(second.source, EIndexSource::stored);
    EXPECT_EQ(second.index, first.index);
    EXPECT_EQ(second.history, first.history);
    EXPECT_LE(second.scanned, rec.stream.size() - first.index.back().offset);
    EXPECT_EQ(second.fileAfterClose, file);
}

TEST(TimeIndex, VersionOneEntriesSitOnByteBoundaries) {
    const SRecording rec = MakeRecording({.seconds = 30, .version = 1});
    const std::vector<std::uint32_t> aligned = AlignedFrameEnds(rec.header, rec.stream);
    ASSERT_LT(aligned.size(), rec.rows.size() / 28 / 2);  // most frames end inside a byte
    const SOpened opened = OpenAndClose(rec.File(), [&](CXR2Doc& doc) { ExpectEntriesRestartExactly(doc, rec.rows); });
    ASSERT_GE(opened.index.size(), 10u);
    for (std::size_t i = 1; i < opened.index.size(); ++i)
        EXPECT_TRUE(std::binary_search(aligned.begin(), aligned.end(), opened.index[i].offset)) << i;
}

TEST(TimeIndex, StoredIndexesAreCheckedBeforeUse) {
    // 23:59:40 to 00:00:20: the index passes midnight.
    const SRecording rec = MakeRecording({.seconds = 40, .startTime = 8638000});
    const SOpened built = OpenAndClose(rec.File());
    ASSERT_EQ(built.source, EIndexSource::rebuilt);
    ASSERT_GT(built.index.back().time, kOneDay);
    const Bytes good = built.fileAfterClose;
    const std::vector<SIndexEntry> index = built.index;

    std::vector<SIndexEntry> wrapped = index;
    for (SIndexEntry& e : wrapped) e.time %= kOneDay;
    std::vector<SIndexEntry> jumping = index;
    jumping.back().time += 5000000;
    std::vector<SIndexEntry> pastEnd = index;
    pastEnd.back().offset = std::uint32_t(rec.stream.size() + 100);
    std::vector<SIndexEntry> nearTop = index;
    nearTop.back().time = 0xFFFFFFF0u;
    std::vector<SIndexEntry> backwards = index;
    std::swap(backwards[3].offset, backwards[4].offset);
    std::vector<SIndexEntry> late = index;
    late[0].offset = 40;
    std::vector<SIndexEntry> moved = index;  // in order, inside the stream, but not where frames end
    for (std::size_t i = 1; i < moved.size(); ++i) moved[i].offset += 3;
    std::vector<SIndexEntry> lastMoved = index;
    lastMoved.back().offset -= 1;
    const Bytes noMarker = ChangeChunk(good, 259, Bytes{0, 0, 0, 0});
    Bytes cutEntry = IndexChunk(index);
    cutEntry.resize(cutEntry.size() - 3);

    const struct {
        const char* name;
        Bytes file;
        EIndexSource expected;
    } cases[] = {
        // Entries that fall back at midnight are unwrapped; the first one, after midday,
        // counts as a jump that the positive marker allows.
        {"wrapped at midnight", ChangeChunk(good, 257, IndexChunk(wrapped)), EIndexSource::stored},
        {"wrapped without marker", ChangeChunk(noMarker, 257, IndexChunk(wrapped)), EIndexSource::rebuilt},
        // A jump that the stream does not make: the marker allows jumps, not wrong times.
        {"jump with marker", ChangeChunk(good, 257, IndexChunk(jumping)), EIndexSource::rebuilt},
        {"jump without marker", ChangeChunk(noMarker, 257, IndexChunk(jumping)), EIndexSource::rebuilt},
        {"offset past the end", ChangeChunk(good, 257, IndexChunk(pastEnd)), EIndexSource::rebuilt},
        {"time near 2^32", ChangeChunk(good, 257, IndexChunk(nearTop)), EIndexSource::rebuilt},
        {"offsets out of order", ChangeChunk(good, 257, IndexChunk(backwards)), EIndexSource::rebuilt},
        {"first entry not at 0", ChangeChunk(good, 257, IndexChunk(late)), EIndexSource::rebuilt},
        {"entries moved by 3 bytes", ChangeChunk(good, 257, IndexChunk(moved)), EIndexSource::rebuilt},
        {"last entry off a frame end", ChangeChunk(good, 257, IndexChunk(lastMoved)), EIndexSource::rebuilt},
        {"cut entry", ChangeChunk(good, 257, cutEntry), EIndexSource::rebuilt},
        {"empty index", ChangeChunk(good, 257, Bytes{}), EIndexSource::rebuilt},
        {"no settings history", ChangeChunk(good, 258, std::nullopt), EIndexSource::rebuilt},
        {"cut settings history", ChangeChunk(good, 258, Bytes(300, 0)), EIndexSource::rebuilt},
    };
    for (const auto& c : cases) {
        const SOpened opened = OpenAndClose(c.file);
        EXPECT_EQ(opened.source, c.expected) << c.name;
        if (c.expected == EIndexSource::rebuilt || std::string(c.name) == "wrapped at midnight") {
            EXPECT_EQ(opened.index, index) << c.name;
        }
        EXPECT_EQ(StreamOf(opened.fileAfterClose), rec.stream) << c.name;
    }
}

// Loading checks only a few stored entries; any other one that is not where decoding restarts
// at its time is caught where a reader first starts from it. The reader's rows are then
// exactly the stream's, the index is rebuilt, and it is stored again as a rebuild stores it.
TEST(TimeIndex, EveryStoredEntryIsCheckedBeforeAReaderStartsFromIt) {
    const SRecording rec = MakeRecording({.seconds = 40});
    const SOpened built = OpenAndClose(rec.File());
    const std::vector<SIndexEntry>& index = built.index;
    ASSERT_GE(index.size(), 30u);
    using Spoil = void (*)(std::vector<SIndexEntry>&, std::size_t);
    const struct {
        const char* name;
        Spoil spoil;
    } spoils[] = {
        {"moved by 3 bytes", [](std::vector<SIndexEntry>& e, std::size_t i) { e[i].offset += 3; }},
        {"time half a second late", [](std::vector<SIndexEntry>& e, std::size_t i) { e[i].time += 50; }},
        {"times from it on half a second late",
         [](std::vector<SIndexEntry>& e, std::size_t i) {
             for (std::size_t j = i; j < e.size(); ++j) e[j].time += 50;
         }},
    };
    for (const auto& s : spoils) {
        for (std::size_t i = 1; i + 1 < index.size(); ++i) {
            SCOPED_TRACE(std::string(s.name) + ", entry " + std::to_string(i));
            std::vector<SIndexEntry> spoilt = index;
            s.spoil(spoilt, i);
            const std::uint32_t from = spoilt[i].time;
            const SOpened opened = OpenAndClose(ChangeChunk(built.fileAfterClose, 257, IndexChunk(spoilt)), [&](CXR2Doc& doc) {
                XR2Reader reader(doc);
                ASSERT_TRUE(reader.SeekToTime(from));
                EXPECT_TRUE(SameRows(ReadAll(reader, doc.GetChannelCount(), from + 300), RowsFrom(rec.rows, from, from + 300)));
                EXPECT_NE(reader.GetState(), XR2Reader::EReadState::damaged);
                EXPECT_FALSE(doc.IsDamaged());
                EXPECT_EQ(doc.GetIndex(), index);
            });
            EXPECT_EQ(opened.fileAfterClose, built.fileAfterClose);
            if (HasFailure()) return;
        }
    }
}

TEST(TimeIndex, StaleIndexIsExtendedOverWhatFollows) {
    const std::vector<SSettingsChange> changes = {
        {3000, 9 * 360000 + 600, SettingsBlock(0x21)},
        {14000, 9 * 360000 + 2800, SettingsBlock(0x22)},
    };
    const SRecording rec = MakeRecording({.seconds = 40, .settingsChanges = changes});
    const SOpened whole = OpenAndClose(rec.File());
    ASSERT_EQ(whole.history.size(), 3u);

    // The index was stored when only the first half was recorded; the rest came later.
    SMemoryFiles recording;
    {
        CXR2Doc doc(recording.fs);
        ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
        const Bytes half = Cat(rec.header, Slice(rec.stream, 0, rec.stream.size() / 2));
        ASSERT_TRUE(doc.AppendRealtimeData(half.data(), std::uint32_t(half.size())));
        doc.Close();
    }
    const Bytes stored = recording.Get();
    Bytes grown = stored;
    grown.insert(grown.end(), rec.stream.begin() + std::ptrdiff_t(rec.stream.size() / 2), rec.stream.end());
    const SOpened opened = OpenAndClose(grown);
    EXPECT_EQ(opened.source, EIndexSource::stored);
    EXPECT_EQ(opened.index, whole.index);
    EXPECT_EQ(opened.history, whole.history);  // the stored changes and the one found after them, once each
    EXPECT_LT(opened.scanned, rec.stream.size() * 6 / 10);
}

// A stream of still keys, one second of rows for each mark (the mark on its first row), closed
// by end frames.
Bytes MarkedStream(const SKeyStreamFormat& format, const std::vector<std::uint32_t>& marks, int rowsPerMark = 500) {
    Bytes stream;
    CKeyEncoder encoder(format, stream);
    std::vector<std::uint16_t> values(std::size_t(format.channelCount), 300);
    for (std::uint32_t mark : marks)
        for (int row = 0; row < rowsPerMark; ++row) {
            values[std::size_t(row) % values.size()] = std::uint16_t(300 + row % 7);
            encoder.AddRow(values.data(), row == 0 ? mark : kNoTime);
        }
    encoder.Finish();
    return stream;
}

std::vector<std::uint32_t> Seconds(std::uint32_t from, int count) {
    std::vector<std::uint32_t> marks;
    for (int i = 0; i < count; ++i) marks.push_back((from + 100 * std::uint32_t(i)) % kOneDay);
    return marks;
}

std::vector<std::uint32_t> Then(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Opening a recording twice gives the same index and the same rows, and the second close
// leaves the file byte for byte as the first left it: for streams whose times cross midnight,
// jump, go back, come near the top of 32 bits, go on behind an end frame or stop inside a
// frame, each with no stored index and with an index stored over its first half only.
TEST(TimeIndex, OpeningTwiceGivesTheSameIndexAndRowsAndWritesNothingMore) {
    SKeyStreamFormat format;
    format.initialTime = 9 * 360000;
    const auto header = [&](std::uint32_t initial) {
        SKeyStreamFormat f = format;
        f.initialTime = initial;
        return BuildHeaderBlock(f, {});
    };
    const auto stream = [&](const std::vector<std::uint32_t>& marks) { return MarkedStream(format, marks); };
    const std::uint32_t nine = 9 * 360000, late = 8639500;  // 09:00:00, 23:59:55
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"across midnight", Cat(header(late), stream(Seconds(late, 20)))},
        {"starting after midday", Cat(header(5000000), stream(Seconds(5000000, 20)))},
        {"a mark near the top of 32 bits", Cat(header(nine), stream(Then(Seconds(nine, 10), Seconds(0xFFF80844u, 10))))},
        {"a mark at the top", Cat(header(nine), stream(Then(Seconds(nine, 10), {0xFFFFFFFEu})))},
        {"back by an hour", Cat(header(nine), stream(Then(Seconds(nine, 10), Seconds(nine - 360000, 10))))},
        {"back by more than half a day", Cat(header(7900000), stream(Then(Seconds(7900000, 10), Seconds(nine, 10))))},
        {"on by more than half a day", Cat(header(100000), stream(Then(Seconds(100000, 10), Seconds(5000000, 10))))},
        {"a later recording behind an end frame",
         Cat(header(nine), Cat(stream(Seconds(nine, 10)), stream(Seconds(nine + 5000, 10))))},
        {"an earlier recording behind an end frame",
         Cat(header(nine), Cat(stream(Seconds(nine, 10)), stream(Seconds(nine - 5000, 10))))},
        {"a recording from before midnight behind an end frame",
         Cat(header(nine), Cat(stream(Seconds(nine, 10)), stream(Seconds(late, 10))))},
        // Rows of 2.003 ms and a mark a minute: most frame ends fall between centiseconds,
        // and a scan that restarts at an entry counts the rows after it differently from one
        // that runs through it.
        {"a sample period that seldom gives whole times", [&] {
             SKeyStreamFormat odd = format;
             odd.samplePeriod = 2003;
             return Cat(BuildHeaderBlock(odd, {}), MarkedStream(odd, {nine, nine + 6000, nine + 12000}, 20000));
         }()},
        {"cut inside a frame", [&] {
             Bytes s = stream(Seconds(nine, 20));
             s.resize(s.size() * 2 / 3);
             return Cat(header(nine), s);
         }()},
    };
    // The rows a document gives from its start.
    const auto rowsOf = [](CXR2Doc& doc, std::vector<SRow>& rows) {
        XR2Reader reader(doc);
        if (reader.SeekToTime(0)) rows = ReadAll(reader, doc.GetChannelCount());
    };
    for (const auto& c : cases) {
        const std::size_t streamStart = ParseFileLayout(c.file).streamStart;
        const std::size_t half = streamStart + (c.file.size() - streamStart) / 2;
        // The same file with an index stored when only its first half was there.
        Bytes stale;
        {
            SMemoryFiles files;
            files.Put(Slice(c.file, 0, half));
            CXR2Doc doc(files.fs);
            ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath)) << c.name;
            doc.Close();
            stale = Cat(files.Get(), Slice(c.file, half, c.file.size()));
        }
        for (const Bytes& file : {c.file, stale}) {
            SCOPED_TRACE(std::string(c.name) + (&file == &c.file ? "" : ", stale index"));
            std::vector<SRow> firstRows, secondRows;
            bool damaged = false;
            const SOpened first = OpenAndClose(file, [&](CXR2Doc& doc) {
                rowsOf(doc, firstRows);
                damaged = doc.IsDamaged();
            });
            const SOpened second = OpenAndClose(first.fileAfterClose, [&](CXR2Doc& doc) { rowsOf(doc, secondRows); });
            EXPECT_FALSE(firstRows.empty());
            EXPECT_EQ(second.index, first.index);
            EXPECT_EQ(second.history, first.history);
            EXPECT_TRUE(SameRows(secondRows, firstRows));
            EXPECT_EQ(second.fileAfterClose, first.fileAfterClose);
            // A damaged file is left as it is: its index is built again in memory each time.
            EXPECT_EQ(second.source, damaged ? EIndexSource::rebuilt : EIndexSource::stored);
        }
    }
}

TEST(TimeIndex, SettingsHistoryFollowsTheStream) {
    const std::uint32_t start = 8639000;  // 23:59:50
    Bytes longer = SettingsBlock(0x33);
    longer.resize(400, 0xEE);  // only its first 332 bytes are kept
    const Bytes shorter(100, 0x44);
    const std::vector<SSettingsChange> changes = {
        {1500, start + 300, SettingsBlock(0x11)},
        {3000, 600, longer},      // 00:00:06, after midnight
        {4500, 900, shorter},
    };
    const SRecording rec = MakeRecording({.seconds = 12, .startTime = start, .settingsChanges = changes});
    SMemoryFiles files;
    files.Put(rec.File());
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    const auto& history = doc.GetSettingsHistory();
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].time, 0u);
    EXPECT_EQ(Bytes(history[0].settings, history[0].settings + 332), rec.settingsChunk);
    EXPECT_EQ(history[1].time, start + 300);
    EXPECT_EQ(history[2].time, kOneDay + 600);  // on the recording's unwrapped scale
    EXPECT_EQ(Bytes(history[2].settings, history[2].settings + 332), Bytes(longer.begin(), longer.begin() + 332));
    Bytes padded = shorter;
    padded.resize(332, 0);
    EXPECT_EQ(Bytes(history[3].settings, history[3].settings + 332), padded);

    const struct {
        std::uint32_t time;
        const std::uint8_t* expected;
    } lookups[] = {
        {start, doc.GetCurrentSettings()},           // before any change: the stored settings
        {start + 300, doc.GetCurrentSettings()},     // at a change: still the one before
        {start + 301, history[1].settings},
        {kOneDay - 1, history[1].settings},          // just before midnight
        {kOneDay + 601, history[2].settings},
        {kOneDay + 5000, history[3].settings},
    };
    for (const auto& l : lookups) EXPECT_EQ(doc.GetSettingsAt(l.time), l.expected) << l.time;
}

TEST(TimeIndex, DataAfterAnEndFrameIsIndexedAndRead) {
    // A recording that stopped (end frames, the last one after a frame of fewer rows) and
    // went on ten minutes later in the same file.
    const SRecording a = MakeRecording({.seconds = 9.99, .seed = 1});
    const SRecording b = MakeRecording({.seconds = 8, .startTime = 9 * 360000 + 60000, .seed = 2});
    ASSERT_NE(a.rows.size() % 28, 0u);
    Bytes file = a.File();
    file.insert(file.end(), b.stream.begin(), b.stream.end());
    std::vector<SRow> rows = a.rows;
    rows.insert(rows.end(), b.rows.begin(), b.rows.end());
    const SOpened opened = OpenAndClose(file, [&](CXR2Doc& doc) {
        ExpectEntriesRestartExactly(doc, rows);
        XR2Reader reader(doc);
        ASSERT_TRUE(reader.SeekToTime(0));
        EXPECT_TRUE(SameRows(ReadAll(reader, 23), rows));  // reading runs on past the end frames
        // The last end frame lies in the file's last 16 bytes, too close to the end to be
        // seen: the reader cannot tell it from a recording that goes on.
        EXPECT_EQ(reader.GetState(), XR2Reader::EReadState::more);
    });
    EXPECT_GE(opened.index.back().time, b.rows.back().time - 200);
}

}  // namespace
}  // namespace XR2::test

namespace XR2::test {
namespace {

// A file that cannot be decoded to its end (cut short inside a frame, or garbled) is found
// damaged when it opens: the time of the last row a reader delivers is where its readable
// part ends, and nothing, not even the index, is written into it.
TEST(TimeIndex, ADamagedStreamIsToldWithItsLastReadableRowAndLeftAsItIs) {
    const SRecording rec = MakeRecording({.seconds = 30});
    const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
    ASSERT_GT(ends.size(), 200u);
    Bytes garbled = rec.stream;
    const Bytes bad = {0x80, 0, 0, 0, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(bad.begin(), bad.end(), garbled.begin() + ends[150]);
    const struct {
        const char* what;
        Bytes stream;
        std::size_t goodRows;  // rows before the damage
    } cases[] = {
        {"cut in the middle of frame 201", Slice(rec.stream, 0, ends[200] + 7), 201 * 28},
        {"cut inside its first frame", Slice(rec.stream, 0, 9), 0},
        {"garbled at frame 151", garbled, 151 * 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SMemoryFiles files;
        const Bytes file = Cat(rec.header, c.stream);
        files.Put(file);
        CXR2Doc doc(files.fs);
        ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
        EXPECT_TRUE(doc.IsDamaged());
        const std::vector<SRow> good(rec.rows.begin(), rec.rows.begin() + std::ptrdiff_t(c.goodRows));
        EXPECT_EQ(doc.GetDamagedAfter(), good.empty() ? kNoTime : good.back().time);
        XR2Reader reader(doc);
        if (!good.empty()) {
            ASSERT_TRUE(reader.SeekToTime(0));
            EXPECT_TRUE(SameRows(ReadAll(reader, 23), good));
        }
        doc.Close();
        EXPECT_EQ(files.Get(), file) << "nothing is written into a damaged file";
    }

    // A whole recording is not damaged, and gains its stored index as ever.
    SMemoryFiles files;
    files.Put(rec.File());
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    EXPECT_FALSE(doc.IsDamaged());
    EXPECT_EQ(doc.GetDamagedAfter(), kNoTime);
    doc.Close();
    EXPECT_TRUE(ChunkOf(files.Get(), ChunkTag::timeIndex).has_value());
    EXPECT_TRUE(ChunkOf(files.Get(), ChunkTag::indexMarker).has_value());
}

}  // namespace
}  // namespace XR2::test
