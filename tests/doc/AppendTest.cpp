// Appending the blocks of a recording: header blocks, the default header, and the first
// block after opening, which may repeat what the file already holds.

#include "DocTestSupport.h"

#include <random>

namespace XR2::test {
namespace {

// Appends bytes [from, to) of a stream in pieces of 1 to maxPiece bytes.
void AppendPieces(CXR2Doc& doc, const Bytes& stream, std::size_t from, std::size_t to, std::mt19937& rng,
                  std::size_t maxPiece = 5000) {
    // Each piece is a random draw from 1 to maxPiece, clipped to what is left, so the last piece
    // ends exactly at to; for example from 777, to 800 and a draw of 4000 give one piece of 23
    // bytes.
    while (from < to) {
        const std::size_t piece = std::min(to - from, std::uniform_int_distribution<std::size_t>(1, maxPiece)(rng));
        // An ASSERT in this void helper returns only from the helper, so a refused piece stops the
        // appending but the calling test goes on to its own checks.
        ASSERT_TRUE(doc.AppendRealtimeData(stream.data() + from, std::uint32_t(piece))) << "at " << from;
        from += piece;
    }
}

// Serves as the reference index: with the time-index chunk removed, opening has to scan the whole
// stream, and the GetIndexSource check makes sure the entries come from that scan.
std::vector<SIndexEntry> RebuiltIndex(const Bytes& file) {
    SMemoryFiles files;
    std::vector<SChunk> chunks;
    for (SChunk& c : ChunksOf(file))
        if (c.tag != ChunkTag::timeIndex) chunks.push_back(std::move(c));
    files.Put(WithChunks(file, chunks));
    CXR2Doc doc(files.fs);
    EXPECT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    EXPECT_EQ(doc.GetIndexSource(), CXR2Doc::EIndexSource::rebuilt);
    return doc.GetIndex();
}

// The four cases cover each pairing of header-or-not on the first block and on the resend, and two
// of them leave the stored file ending inside a frame.
TEST(RecordingAppend, BlocksAndAResendAfterReopeningRebuildTheStreamExactly) {
    const struct {
        bool firstWithHeader;
        bool resendWithHeader;
        bool cutAtFrameEnd;  // else the file ends inside a frame when it is reopened
    } cases[] = {{true, false, false}, {false, true, false}, {true, true, true}, {false, false, true}};
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first block with header " << c.firstWithHeader << ", resend with header "
                                        << c.resendWithHeader << ", cut at a frame end " << c.cutAtFrameEnd);
        // The rng takes the seed before it is incremented, so MakeRecording gets the next value:
        // the first case seeds the rng with 1 and the recording with 2.
        std::mt19937 rng(seed++);
        // Without a header on the first block the recording uses the default format, because plain
        // samples into an empty file get the default header.
        const SRecording rec = MakeRecording(
            {.seconds = 50, .defaultFormat = !c.firstWithHeader, .withChunks = c.firstWithHeader, .seed = seed});
        const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
        // The cut starts at 11/20 of the stream, e.g. 55000 of 100000 bytes; to cut at a frame end
        // it moves up to the first frame end at or after it, and to cut inside a frame a cut that
        // lands on a frame end is moved one byte on.
        std::size_t cut = rec.stream.size() * 11 / 20;
        if (c.cutAtFrameEnd) cut = *std::lower_bound(ends.begin(), ends.end(), cut);
        else if (std::binary_search(ends.begin(), ends.end(), cut)) ++cut;

        SMemoryFiles files;
        {
            CXR2Doc doc(files.fs);
            ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
            // The first block holds the first 777 stream bytes, behind the header when the case
            // asks for one.
            const Bytes first = Cat(c.firstWithHeader ? rec.header : Bytes{}, Slice(rec.stream, 0, 777));
            ASSERT_TRUE(doc.AppendRealtimeData(first.data(), std::uint32_t(first.size())));
            AppendPieces(doc, rec.stream, 777, cut, rng);
            doc.Close();
        }
        const Bytes stored = files.Get();
        // After closing, the stream must be exactly the appended prefix, including any partial
        // frame at its end.
        ASSERT_EQ(StreamOf(stored), Slice(rec.stream, 0, cut));
        // Only the fixed header part and its table of 4 bytes per channel are compared, since the
        // chunks that follow belong to the document; the expected bytes come from the default
        // header block when the first block had none.
        const std::size_t fixed = kStreamHeaderSize + 4 * std::size_t(rec.format.channelCount);
        EXPECT_EQ(Slice(stored, 0, fixed),
                  Slice(c.firstWithHeader ? rec.header : CKeyCodex::DefaultHeaderBlock(), 0, fixed));

        {
            // The writer sends again from a few frames back, then goes on.
            CXR2Doc doc(files.fs);
            ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
            // from is the greatest frame end at or before cut - 3000, taken as the element before
            // upper_bound, so the resend starts on a frame boundary and overlaps at least 3000
            // stored bytes.
            const std::size_t from = *std::prev(std::upper_bound(ends.begin(), ends.end(), cut - 3000));
            // The resend runs up to 4000 bytes past the stored end, clipped to the stream's
            // length.
            const std::size_t to = std::min(rec.stream.size(), cut + 4000);
            const Bytes resend = Cat(c.resendWithHeader ? rec.header : Bytes{}, Slice(rec.stream, from, to));
            // This first block after reopening repeats stored bytes; only its part past the stored
            // end may be added.
            ASSERT_TRUE(doc.AppendRealtimeData(resend.data(), std::uint32_t(resend.size())));
            AppendPieces(doc, rec.stream, to, rec.stream.size(), rng);
            // Reading from time 0 before closing checks that the open document already yields
            // every row of the recording.
            XR2Reader reader(doc);
            ASSERT_TRUE(reader.SeekToTime(0));
            EXPECT_TRUE(SameRows(ReadAll(reader, rec.format.channelCount), rec.rows));
            doc.Close();
        }
        const Bytes file = files.Get();
        EXPECT_EQ(StreamOf(file), rec.stream);
        // The index built block by block is the one a whole scan builds.
        const std::optional<Bytes> index = ChunkOf(file, ChunkTag::timeIndex);
        ASSERT_TRUE(index.has_value());
        // The stored index is read as 8-byte entries, each a little-endian offset followed by a
        // time.
        std::vector<SIndexEntry> entries(index->size() / 8);
        for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = {LE32(*index, 8 * i), LE32(*index, 8 * i + 4)};
        EXPECT_EQ(entries, RebuiltIndex(file));
    }
}

TEST(RecordingAppend, SettingsChangesArriveOnceWhileAppending) {
    const std::uint32_t start = 9 * 360000;
    const std::vector<SSettingsChange> changes = {{1000, start + 200, SettingsBlock(1)},
                                                  {4000, start + 800, SettingsBlock(2)},
                                                  {7000, start + 1400, SettingsBlock(3)}};
    const SRecording rec = MakeRecording({.seconds = 20, .settingsChanges = changes});
    SMemoryFiles files;
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
    ASSERT_TRUE(doc.AppendRealtimeData(rec.header.data(), std::uint32_t(rec.header.size())));
    std::mt19937 rng(3);
    // Pieces of at most 700 bytes split settings blocks across appends, so a change that a later
    // scan sees again must not be added a second time.
    AppendPieces(doc, rec.stream, 0, rec.stream.size(), rng, 700);  // each append scans from the last entry
    std::vector<std::uint32_t> times;
    for (const SSettingsAtTime& h : doc.GetSettingsHistory()) times.push_back(h.time);
    // The history begins with an entry at time 0, followed by one entry per change in time order.
    EXPECT_EQ(times, (std::vector<std::uint32_t>{0, start + 200, start + 800, start + 1400}));
    // start + 801 lies after the change at start + 800 and before the one at start + 1400, so the
    // settings in force are those of history entry 2.
    EXPECT_EQ(doc.GetSettingsAt(start + 801), doc.GetSettingsHistory()[2].settings);
}

TEST(RecordingAppend, ResendOfStoredDataAloneStoresNothing) {
    const SRecording rec = MakeRecording({.seconds = 20});
    const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
    // The file ends 13 bytes into the frame that follows ends[200].
    const std::size_t cut = ends[200] + 13;
    SMemoryFiles files;
    files.Put(Cat(rec.header, Slice(rec.stream, 0, cut)));
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    const std::uint32_t length = doc.GetFileLength();
    // This block runs from ends[100] to 7 bytes past ends[160], all of it inside what the file
    // already holds.
    const Bytes old = Slice(rec.stream, ends[100], ends[160] + 7);
    ASSERT_TRUE(doc.AppendRealtimeData(old.data(), std::uint32_t(old.size())));
    EXPECT_EQ(doc.GetFileLength(), length);
    EXPECT_TRUE(doc.IsResumeCheckPending());  // the next block is compared too
    // Starting at ends[150], this block overlaps the stored tail and carries on to the end of the
    // stream, which settles the pending check.
    const Bytes again = Slice(rec.stream, ends[150], rec.stream.size());
    ASSERT_TRUE(doc.AppendRealtimeData(again.data(), std::uint32_t(again.size())));
    EXPECT_FALSE(doc.IsResumeCheckPending());
    doc.Close();
    EXPECT_EQ(StreamOf(files.Get()), rec.stream);
}

TEST(RecordingAppend, HeaderBlocksOnceTheFileHasAHeader) {
    const SRecording rec = MakeRecording({.seconds = 10});
    SMemoryFiles files;
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
    const Bytes first = Cat(rec.header, Slice(rec.stream, 0, 2000));
    ASSERT_TRUE(doc.AppendRealtimeData(first.data(), std::uint32_t(first.size())));
    ASSERT_TRUE(doc.IsHeaderPresent());
    const std::uint32_t length = doc.GetFileLength();

    // A bare header block, and a header block behind a header part, are dropped.
    ASSERT_TRUE(doc.AppendRealtimeData(rec.header.data(), std::uint32_t(rec.header.size())));
    const Bytes twice = Cat(rec.header, rec.header);
    ASSERT_TRUE(doc.AppendRealtimeData(twice.data(), std::uint32_t(twice.size())));
    EXPECT_EQ(doc.GetFileLength(), length);
    // A header part in front of samples is cut off.
    const Bytes more = Cat(rec.header, Slice(rec.stream, 2000, 4000));
    // Only the 2000 sample bytes behind the header are stored.
    ASSERT_TRUE(doc.AppendRealtimeData(more.data(), std::uint32_t(more.size())));
    // A header part that does not parse refuses the block.
    Bytes broken = more;
    // Writing 0 at offset 12 makes the header part unreadable; the whole block is refused with its
    // samples, as the final check shows with the stream ending at byte 4000.
    PutLE32(broken, 12, 0);
    EXPECT_FALSE(doc.AppendRealtimeData(broken.data(), std::uint32_t(broken.size())));
    doc.Close();
    EXPECT_EQ(StreamOf(files.Get()), Slice(rec.stream, 0, 4000));
}

TEST(RecordingAppend, PlainSamplesIntoAnEmptyFileGetTheDefaultHeader) {
    const SRecording rec = MakeRecording({.seconds = 10, .defaultFormat = true, .withChunks = false});
    SMemoryFiles files;
    CXR2Doc doc(files.fs);
    // A file with settings changes was open before: nothing of it carries over.
    files.Put(MakeRecording({.seconds = 4, .settingsChanges = {{100, 9 * 360000 + 50, SettingsBlock(7)}}}).File(),
              "/data/before.ovxr2");
    ASSERT_TRUE(doc.OpenExisting("/data/before.ovxr2"));
    ASSERT_EQ(doc.GetSettingsHistory().size(), 2u);
    // Opening a second path on the same document must drop the earlier file's header and settings.
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));  // a missing file opens empty
    // 3000 bytes of plain samples into a file with no header make the document take the default
    // header, with 23 channels and a sample period of 2000.
    ASSERT_TRUE(doc.AppendRealtimeData(rec.stream.data(), 3000));
    EXPECT_TRUE(doc.IsHeaderPresent());
    EXPECT_EQ(doc.GetChannelCount(), 23);
    EXPECT_EQ(doc.GetHeaderCodec().SamplePeriod(), 2000);
    ASSERT_TRUE(doc.AppendRealtimeData(rec.stream.data() + 3000, std::uint32_t(rec.stream.size() - 3000)));
    doc.Close();
    const Bytes file = files.Get();
    const Bytes header = CKeyCodex::DefaultHeaderBlock();
    // The file starts with all of the default header block except its last 8 bytes.
    EXPECT_EQ(Slice(file, 0, header.size() - 8), Slice(header, 0, header.size() - 8));
    std::vector<std::uint32_t> tags;
    for (const SFileChunk& c : ParseFileLayout(file).chunks) tags.push_back(c.tag);
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{259, 257, 258}));
    EXPECT_EQ(StreamOf(file), rec.stream);
    // The chunk tagged 258 holds four zero bytes followed by the default settings, with nothing of
    // the earlier file's settings change.
    Bytes history(4, 0);
    history.insert(history.end(), CXR2Doc::DefaultSettings(), CXR2Doc::DefaultSettings() + kKeyboardSettingsSize);
    EXPECT_EQ(ChunkOf(file, 258), history);
}

TEST(RecordingAppend, RefusedBlocksStoreNothing) {
    const SRecording rec = MakeRecording({.seconds = 10});
    SMemoryFiles files;
    CXR2Doc doc(files.fs);
    EXPECT_FALSE(doc.AppendRealtimeData(rec.stream.data(), 100));  // nothing open

    // A header block that does not parse leaves the recording without header.
    ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
    Bytes broken = rec.header;
    // Writing 30 at offset 12 makes the header unparseable.
    PutLE32(broken, 12, 30);
    EXPECT_FALSE(doc.AppendRealtimeData(broken.data(), std::uint32_t(broken.size())));
    EXPECT_FALSE(doc.IsHeaderPresent());
    EXPECT_EQ(doc.GetFileLength(), 0u);
    doc.Close();

    // The first block after opening must hold a whole frame to be compared with the file.
    files.Put(rec.File());
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    const std::uint32_t length = doc.GetFileLength();
    // 20 bytes are less than a whole frame, so the block cannot be compared with the stored stream
    // and is refused.
    EXPECT_FALSE(doc.AppendRealtimeData(rec.stream.data(), 20));
    EXPECT_EQ(doc.GetFileLength(), length);
    EXPECT_TRUE(doc.IsResumeCheckPending());
}

// Cuts a file image into blocks at the given offsets.
std::vector<Bytes> CutAt(const Bytes& file, const std::vector<std::size_t>& cuts) {
    std::vector<Bytes> blocks;
    std::size_t from = 0;
    // Each cut ends one block and starts the next, so n ascending cuts give n + 1 blocks; cuts {1,
    // 10} of a 20-byte image give [0,1), [1,10) and [10,20).
    for (std::size_t cut : cuts) {
        blocks.push_back(Slice(file, from, cut));
        from = cut;
    }
    blocks.push_back(Slice(file, from, file.size()));
    return blocks;
}

TEST(RecordingAppend, HeaderCutAnywhereAndPiecesLikeItsStartLoseNothing) {
    const SRecording rec = MakeRecording({.seconds = 12});
    // h is the header length, so stream byte o sits at file offset h + o.
    const std::size_t h = rec.header.size();
    // A lone "O" among the samples looks like the first byte of the header magic.
    std::size_t o = 3000;
    while (rec.stream[o] != kStreamMagic[0]) ++o;
    const struct {
        const char* name;
        std::vector<std::size_t> cuts;
    } cases[] = {
        {"a lone O, then the rest of the header with samples", {1, h + 2000}},
        {"inside the magic, the channel table, a chunk and the terminator", {5, 40, 200, h - 3, h + 500}},
        {"the whole magic alone, then the header's end alone", {8, h}},
        {"a lone O among the samples", {h + o, h + o + 1, h + o + 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SMemoryFiles files;
        CXR2Doc doc(files.fs);
        ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
        for (const Bytes& block : CutAt(rec.File(), c.cuts)) {
            std::string why;
            EXPECT_TRUE(doc.AppendRealtimeData(block.data(), std::uint32_t(block.size()), &why)) << why;
        }
        doc.Close();
        const Bytes file = files.Get();
        // The header's fixed part and its 23-entry channel table must come through the cuts
        // unchanged.
        EXPECT_EQ(Slice(file, 0, kStreamHeaderSize + 4 * 23), Slice(rec.header, 0, kStreamHeaderSize + 4 * 23));
        EXPECT_EQ(ChunkOf(file, ChunkTag::calibration), ChunkOf(rec.File(), ChunkTag::calibration));
        EXPECT_EQ(StreamOf(file), rec.stream);
    }

    // Reopened, the writer sends its header again in two pieces with samples from a few
    // frames back; a lone "O" follows.
    const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
    SMemoryFiles files;
    // The stored file ends 1000 bytes before the lone O, so the resend covers both the overlap and
    // that byte.
    const std::size_t cut = o - 1000;
    files.Put(Cat(rec.header, Slice(rec.stream, 0, cut)));
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    const std::size_t from = *std::prev(std::upper_bound(ends.begin(), ends.end(), cut - 500));
    // The blocks are the first 30 header bytes alone, the rest of the header with samples from
    // that frame end up to the O, the O alone, and then the rest of the stream.
    for (const Bytes& block : {Slice(rec.header, 0, 30), Cat(Slice(rec.header, 30, h), Slice(rec.stream, from, o)),
                               Slice(rec.stream, o, o + 1), Slice(rec.stream, o + 1, rec.stream.size())}) {
        std::string why;
        EXPECT_TRUE(doc.AppendRealtimeData(block.data(), std::uint32_t(block.size()), &why)) << why;
    }
    doc.Close();
    EXPECT_EQ(StreamOf(files.Get()), rec.stream);
}

TEST(RecordingAppend, ARefusedHeaderBlockChangesNothing) {
    const SRecording rec = MakeRecording({.seconds = 10, .defaultFormat = true, .withChunks = false});
    // Index chunks, then one whose length runs far past any header: the block is refused, and
    // the default header that the samples then get must not take its chunks over.
    Bytes refused = BuildHeaderBlock(rec.format, std::vector<SChunk>{{259, {1, 0, 0, 0}}, {257, Bytes(16, 9)}});
    // The block's last 8 bytes are replaced by the 8-byte start of the chunk whose length runs
    // past any header.
    refused.resize(refused.size() - 8);
    refused.insert(refused.end(), {7, 0, 0, 0, 0, 0, 1, 0});
    // 300 filler bytes follow, so the refused block also carries data behind the bad chunk.
    refused.resize(refused.size() + 300, 0x55);

    SMemoryFiles files;
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
    std::string why;
    EXPECT_FALSE(doc.AppendRealtimeData(refused.data(), std::uint32_t(refused.size()), &why));
    EXPECT_NE(why.find("header"), std::string::npos) << why;
    EXPECT_EQ(doc.GetFileLength(), 0u);
    // Neither the refused block's chunks nor any of its bytes are kept or held for a later block.
    EXPECT_TRUE(doc.ChunksInFileOrder().empty());
    EXPECT_EQ(doc.GetHeldByteCount(), 0u);
    ASSERT_TRUE(doc.AppendRealtimeData(rec.stream.data(), std::uint32_t(rec.stream.size()), &why)) << why;
    doc.Close();

    const Bytes file = files.Get();
    const Bytes header = CKeyCodex::DefaultHeaderBlock();
    EXPECT_EQ(Slice(file, 0, header.size() - 8), Slice(header, 0, header.size() - 8));
    std::vector<std::uint32_t> tags;
    for (const SFileChunk& c : ParseFileLayout(file).chunks) tags.push_back(c.tag);
    // The chunk tags are those of the default layout, as for a file with no refused block before.
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{259, 257, 258}));
    EXPECT_EQ(StreamOf(file), rec.stream);
}

TEST(RecordingAppend, ANewRecordingReplacesAFileOnlyOnceABlockIsStored) {
    const SRecording old = MakeRecording({.seconds = 6, .seed = 4});
    const SRecording rec = MakeRecording({.seconds = 6, .seed = 5});
    SMemoryFiles files;
    files.Put(old.File());
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
    // Creating over an existing file starts an empty recording with no header, while the old file
    // still lies there.
    EXPECT_EQ(doc.GetFileLength(), 0u);
    EXPECT_FALSE(doc.IsHeaderPresent());
    Bytes broken = rec.header;
    PutLE32(broken, 8, 3);  // version 3
    EXPECT_FALSE(doc.AppendRealtimeData(broken.data(), std::uint32_t(broken.size())));
    const Bytes piece = Slice(rec.header, 0, 6);  // held back: nothing stored yet
    ASSERT_TRUE(doc.AppendRealtimeData(piece.data(), std::uint32_t(piece.size())));
    doc.Close();
    // Neither the refused block nor the held-back piece replaced the old file.
    EXPECT_EQ(files.Get(), old.File());

    ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
    const Bytes file = rec.File();
    // Once a block is stored, the new recording replaces the old file.
    ASSERT_TRUE(doc.AppendRealtimeData(file.data(), std::uint32_t(file.size())));
    doc.Close();
    EXPECT_EQ(StreamOf(files.Get()), rec.stream);
}

}  // namespace
}  // namespace XR2::test
