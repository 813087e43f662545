// Span counts made on worker threads: each block's count is what computing the block gives,
// counts taken into the streamer leave every span as computing would have made it, counts of
// a document that changed meanwhile are refused, and the estimates the sample view shows
// until every block is counted.

#include "StreamTestSupport.h"

#include "xr2/stream/SpanCounter.h"

#include <condition_variable>
#include <mutex>

namespace XR2::test {
namespace {

using SBlockCount = Streamer::SBlockCount;

// Collects what a counter delivers from its threads.
struct SCollected {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<SBlockCount> counts;
    std::size_t batches = 0;

    CSpanCounter::Deliver Sink() {
        return [this](std::vector<SBlockCount> batch) {
            std::lock_guard lock(mutex);
            counts.insert(counts.end(), batch.begin(), batch.end());
            ++batches;
            done.notify_all();
        };
    }
    // Every one of n blocks, in block order.
    std::vector<SBlockCount> Wait(std::size_t n) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return counts.size() >= n; }));
        std::vector<SBlockCount> sorted = counts;
        std::sort(sorted.begin(), sorted.end(), [](const SBlockCount& a, const SBlockCount& b) { return a.block < b.block; });
        return sorted;
    }
};

std::vector<std::uint32_t> AllBlocks(Streamer& streamer) {
    std::vector<std::uint32_t> blocks(streamer.GetBlockCount() + 1);
    for (std::uint32_t b = 0; b < blocks.size(); ++b) blocks[b] = b;
    return blocks;
}

// Two minutes with a settings change in the middle (a counter asks a copy of the settings
// history), and a recording without calibration that ends in 20 s of rest (blocks without
// spans).
struct SCounted {
    SStreamRecording rec;
    bool restAtTheEnd;
};
std::vector<SCounted> Recordings() {
    SKeyboardSettings changed = SKeyboardSettings::Default();
    changed.minimumRange = 600;  // shallow presses are no longer strokes
    Bytes bytes(kKeyboardSettingsSize);
    changed.ToBytes(bytes.data());
    return {{MakeStreamRecording({.seconds = 120, .seed = 41, .settingsChanges = {{30000, 9 * 360000 + 6000, bytes}}}), false},
            {MakeStreamRecording({.seconds = 90, .seed = 42, .calibration = false, .leadIn = 15, .tail = 20}), true}};
}

TEST(SpanCounter, EachBlockCountsWhatComputingItGives) {
    for (const auto& [rec, restAtTheEnd] : Recordings()) {
        CStreamDoc counted(rec.File());
        const std::vector<std::uint32_t> blocks = AllBlocks(counted.Stream());
        ASSERT_GE(blocks.size(), 15u);
        SCollected got;
        CSpanCounter counter(counted.Doc(), blocks, 2, got.Sink());
        const std::vector<SBlockCount> counts = got.Wait(blocks.size());
        ASSERT_EQ(counts.size(), blocks.size()) << "each block once";
        EXPECT_GE(got.batches, blocks.size() / CSpanCounter::kChunkBlocks);

        CStreamDoc computed(rec.File());
        std::size_t withoutSpans = 0;
        for (const SBlockCount& c : counts) {
            const Streamer::SBlockEntry entry = computed.Stream().GetBlock(c.block);
            EXPECT_EQ(c.spans, entry.spanCount) << "block " << c.block;
            EXPECT_EQ(c.firstRowTime, entry.spanCount > 0 ? entry.firstRowTime : kNoTime) << "block " << c.block;
            withoutSpans += c.spans == 0;
        }
        EXPECT_GE(withoutSpans, restAtTheEnd ? 3u : 0u);
        EXPECT_GT(counts.size() - withoutSpans, 10u);
    }
}

// Counts taken in, then every span read: the same spans, rows and all, as a streamer that
// computed every block itself. One block is computed before the counts come in, so that the
// count of the next block must take its shared rows from it as computing that block would.
TEST(SpanCounter, TakenCountsLeaveEverySpanAsComputingMakesIt) {
    for (const auto& [rec, restAtTheEnd] : Recordings()) {
        CStreamDoc reference(rec.File());
        const std::vector<SStrokeSpan> want = AllSpans(reference.Stream());
        const std::ptrdiff_t total = reference.Stream().end() - reference.Stream().begin();

        CStreamDoc d(rec.File());
        Streamer& streamer = d.Stream();
        const std::uint64_t epoch = streamer.CountEpoch();
        const std::vector<std::uint32_t> blocks = AllBlocks(streamer);
        std::uint32_t early = 3;
        while (reference.Stream().GetBlock(early).spanCount == 0 || reference.Stream().GetBlock(early + 1).spanCount == 0)
            ++early;
        const Position held = streamer.FirstSpanOfBlock(early);  // block `early` computed
        ASSERT_EQ(held.Block(), early);
        SCollected got;
        {
            CSpanCounter counter(d.Doc(), blocks, 2, got.Sink());
            ASSERT_TRUE(streamer.TakeCounts(epoch, got.Wait(blocks.size())));
        }
        EXPECT_TRUE(streamer.AllBlocksCounted());
        EXPECT_TRUE(streamer.UncountedBlocks().empty());
        EXPECT_EQ(streamer.BlockState(early + 1), Streamer::EBlockState::evicted) << "counted, not computed";
        EXPECT_EQ(streamer.end() - streamer.begin(), total);
        EXPECT_EQ(streamer.EstimatedSpansBefore(streamer.end()), total);
        EXPECT_TRUE(SameSpans(AllSpans(streamer), want));
        EXPECT_TRUE(held.HasStreamer());
    }
}

TEST(SpanCounter, CountsOfADocumentThatChangedAreRefused) {
    const SStreamRecording a = MakeStreamRecording({.seconds = 60, .seed = 43});
    const SStreamRecording b = MakeStreamRecording({.seconds = 40, .seed = 44});
    CStreamDoc d(a.File());
    Streamer& streamer = d.Stream();
    const std::vector<std::uint32_t> blocks = AllBlocks(streamer);
    SCollected got;
    std::vector<SBlockCount> counts;
    {
        CSpanCounter counter(d.Doc(), blocks, 2, got.Sink());
        counts = got.Wait(blocks.size());
    }
    struct SChange {
        const char* name;
        std::function<void()> make;
    } const changes[] = {
        {"appended data", [&] { streamer.OnDataAppended(); }},
        {"another file", [&] {
             d.Files().Put(b.File(), "/data/b.ovxr2");
             ASSERT_TRUE(d.Doc().OpenExisting("/data/b.ovxr2"));
         }},
    };
    for (const SChange& change : changes) {
        SCOPED_TRACE(change.name);
        const std::uint64_t epoch = streamer.CountEpoch();
        change.make();
        EXPECT_FALSE(streamer.TakeCounts(epoch, counts));
        EXPECT_EQ(streamer.UncountedBlocks(), AllBlocks(streamer)) << "nothing taken";
    }
}

// Until every block is counted, positions are placed by counted blocks as they are and the
// others at the mean of the counts taken in last; a block computed here for a page does not
// move the estimate. Nothing is computed for it but the block a position lands on.
TEST(SpanCounter, EstimatesCountWhatIsKnownAndTheMeanForTheRest) {
    const SStreamRecording rec = MakeStreamRecording({.seconds = 120, .seed = 45, .leadIn = 1});
    CStreamDoc d(rec.File());
    Streamer& streamer = d.Stream();
    const std::uint32_t blockCount = streamer.GetBlockCount();
    ASSERT_GE(blockCount, 20u);
    // Blocks 2, 3, 4 counted elsewhere (7, 0 and 5 spans: a mean of 4), block 10 computed here.
    ASSERT_TRUE(streamer.TakeCounts(streamer.CountEpoch(), {{2, 7, 100}, {3, 0, kNoTime}, {4, 5, 200}}));
    const std::uint32_t at10 = streamer.GetBlock(10).spanCount;
    ASSERT_GT(at10, 1u);
    const std::int64_t blocks = blockCount + 1;
    EXPECT_EQ(streamer.EstimatedSpansBefore(streamer.end()), 12 + at10 + 4 * (blocks - 4));
    Position p = streamer.FirstSpanOfBlock(10);
    ASSERT_EQ(p.Block(), 10u);
    p += 1;
    EXPECT_EQ(streamer.EstimatedSpansBefore(p), 12 + 4 * 7 + 1);
    EXPECT_EQ(streamer.UncountedBlocks().size(), std::size_t(blocks - 4)) << "nothing computed";

    // Back from an estimated index to a position: the block it lands on, as far into it as it
    // reaches; and there and back again.
    const Position q = streamer.EstimatedPosition(12 + 4 * 7 + 1);
    EXPECT_EQ(q.Block(), 10u);
    EXPECT_EQ(q.Element(), 1);
    EXPECT_EQ(streamer.UncountedBlocks().size(), std::size_t(blocks - 4)) << "nothing computed";
    for (const std::uint32_t block : {18u, 15u}) {  // a later block first: computing it moves nothing before it
        const std::int64_t n = 12 + at10 + 4 * (block - 4) + 2;
        const Position at = streamer.EstimatedPosition(n);
        EXPECT_EQ(at.Block(), block);
        EXPECT_EQ(at.Element(), 2);
        EXPECT_EQ(streamer.EstimatedSpansBefore(at), n);
    }
    EXPECT_TRUE(streamer.EstimatedPosition(-5) == streamer.begin());
    EXPECT_TRUE(streamer.EstimatedPosition(1 << 30) == streamer.end() - 1);
}

// A counter stopped early, or over a document closed under it, ends without delivering more.
TEST(SpanCounter, StopsWhenCancelledOrTheDocumentCloses) {
    const SStreamRecording rec = MakeStreamRecording({.seconds = 120, .seed = 46});
    for (const bool close : {false, true}) {
        CStreamDoc d(rec.File());
        const std::vector<std::uint32_t> blocks = AllBlocks(d.Stream());
        SCollected got;
        std::size_t delivered = 0;
        {
            CSpanCounter counter(d.Doc(), blocks, 2, got.Sink());
            if (close) d.Doc().Close();
            else counter.Cancel();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!counter.Finished() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(counter.Finished());
            std::lock_guard lock(got.mutex);
            delivered = got.counts.size();
        }
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.counts.size(), delivered) << "nothing after the end";
        if (!close) {
            EXPECT_LT(delivered, blocks.size());
        }
    }
}

}  // namespace
}  // namespace XR2::test
