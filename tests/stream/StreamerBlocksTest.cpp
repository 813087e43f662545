// The streamer's blocks: which strokes a block holds, the rows of its spans, the bounded
// cache, the blocks that appended data makes stale, and the worker thread.

#include "StreamTestSupport.h"

#include <map>

namespace XR2::test {
namespace {

// Each block's detector starts afresh one index entry before the block, while the whole file
// is one run: where the two runs' filters (the calibration level, or the rest positions learnt
// without calibration) have not met yet, a stroke's first key frame can be one centisecond
// apart. Keys and order must agree exactly.
constexpr std::uint32_t kBlockRunTolerance = 1;

TEST(StreamerBlocks, SpansAgreeWithTheWholeFileStrokes) {
    struct SCase {
        bool calibration;
        double leadIn;
        std::uint64_t seed;
    } const cases[] = {{true, 3, 5}, {true, 3, 6}, {false, 18, 5}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "calibration " << c.calibration << ", seed " << c.seed);
        const SStreamRecording rec =
            MakeStreamRecording({.seconds = 70, .seed = c.seed, .calibration = c.calibration, .leadIn = c.leadIn});
        CStreamDoc d(rec.File());
        Streamer& streamer = d.Stream();
        const std::uint32_t blockCount = streamer.GetBlockCount();
        ASSERT_GE(blockCount, 10u);

        // Strokes from the key frames before a block start to those after it are the ones the
        // block seams could lose or double.
        const std::vector<SStenoTime> whole = Streamer::ComputeStrokesFromSamples(d.Doc());
        std::vector<std::uint32_t> starts;
        for (std::uint32_t b = 1; b <= blockCount; ++b) starts.push_back(BlockStartTime(d.Doc(), b));
        const SOneRun one = OneDetectorRun(d.Doc());
        const std::vector<SSampleRow> rows = DocumentRows(d.Doc());
        std::size_t straddling = 0;
        for (const SDetectedStroke& s : one.detected) {
            const std::uint32_t first = rows[std::size_t(s.firstFrame)].time;
            const std::uint32_t last = rows[std::size_t(s.firstFrame + s.length)].time;
            straddling += std::size_t(std::any_of(starts.begin(), starts.end(),
                                                  [&](std::uint32_t t) { return first < t && t <= last; }));
        }
        ASSERT_GE(straddling, 2u);

        const Position last = streamer.end();
        for (Position p = streamer.begin(); p != last; ++p) {
            const SStrokeSpan& span = *p;
            // A span's stroke starts inside its block; its activity lies inside its rows.
            const std::uint32_t t = span.rows.at(std::size_t(span.activityStart)).time;
            EXPECT_GE(t, BlockStartTime(d.Doc(), p.Block()));
            if (p.Block() < blockCount) {
                EXPECT_LT(t, BlockStartTime(d.Doc(), p.Block() + 1));
            }
            EXPECT_LE(0, span.activityStart);
            EXPECT_LT(span.activityStart, span.activityEnd);
            EXPECT_LT(span.activityEnd, std::int32_t(span.rows.size()));
        }
        // Once its neighbours are computed, a block's rows follow on from the block before,
        // none twice.
        std::vector<SStrokeSpan> spans;
        for (Position p = streamer.begin(); p != last; ++p) {
            if (!spans.empty()) {
                EXPECT_LE(spans.back().rows.back().time, p->rows.front().time);
                if (p.Element() == 0) {
                    EXPECT_LT(spans.back().rows.back().time, p->rows.front().time);
                }
            }
            spans.push_back(*p);
        }
        EXPECT_TRUE(SameStrokes(StrokesOf(spans), whole, kBlockRunTolerance));
    }
}

TEST(StreamerBlocks, FewerThanFiveIndexEntriesMakeOneBlockOverEverything) {
    const SStreamRecording rec = MakeStreamRecording({.seconds = 4.4, .leadIn = 1, .tail = 0.5});
    CStreamDoc d(rec.File());
    {
        auto lock = d.Doc().Lock();
        ASSERT_LT(d.Doc().GetIndex().size(), 5u);
    }
    EXPECT_EQ(d.Stream().GetBlockCount(), 0u);
    const std::vector<SStrokeSpan> spans = AllSpans(d.Stream());
    ASSERT_GE(spans.size(), 8u);
    // Block 0 is read from the first row: one run, as the whole file is.
    EXPECT_TRUE(SameStrokes(StrokesOf(spans), Streamer::ComputeStrokesFromSamples(d.Doc())));
    EXPECT_EQ(spans.front().rows.front().time, rec.startTime);
}

// Moving the writing by whole centiseconds against the index until a stroke's first key
// frame falls on a block start: that stroke is the first span of that block.
TEST(StreamerBlocks, StrokeStartingAtABlockStartBelongsToThatBlock) {
    for (int shift = 0; shift < 60; ++shift) {
        const SStreamRecording rec = MakeStreamRecording({.seconds = 25, .leadIn = 3 + 0.01 * shift});
        CStreamDoc d(rec.File());
        Streamer& streamer = d.Stream();
        const Position last = streamer.end();
        for (Position p = streamer.begin(); p != last; ++p) {
            const std::uint32_t t = p->rows[std::size_t(p->activityStart)].time;
            for (std::uint32_t b = 1; b <= streamer.GetBlockCount(); ++b) {
                if (t != BlockStartTime(d.Doc(), b)) continue;
                SCOPED_TRACE(testing::Message() << "shift " << shift << ", block " << b);
                EXPECT_EQ(p.Block(), b);
                EXPECT_EQ(p.Element(), 0);
                // It is there once: the block before ends with the stroke before it.
                const Position before = std::prev(p);
                EXPECT_EQ(before.Block(), b - 1);
                EXPECT_LT(before->rows[std::size_t(before->activityStart)].time, t);
                EXPECT_LT(before->rows.back().time, t);
                return;
            }
        }
    }
    FAIL() << "no shift put a stroke on a block start";
}

// One key held for 2.5 s from a stroke shortly before the end of block 2: the block reads on
// past its read limit (one index entry after it) until the stroke is complete.
TEST(StreamerBlocks, StrokeOpenAtTheReadLimitIsCompleted) {
    const SStreamOptions base{.seconds = 30};
    const SStreamRecording plain = MakeStreamRecording(base);
    std::vector<SIndexEntry> index;
    {
        CStreamDoc d(plain.File());
        auto lock = d.Doc().Lock();
        index = d.Doc().GetIndex();
    }
    ASSERT_GE(index.size(), 20u);
    const std::uint32_t blockEnd = index[15].time, readLimit = index[16].time;
    const auto held = std::find_if(plain.intended.begin(), plain.intended.end(),
                                   [&](const sim::SynthStroke& s) { return s.time + 60 > blockEnd; });
    ASSERT_NE(held, plain.intended.end());
    ASSERT_LT(held->time + 5, blockEnd);
    int key = 0;
    while (!(held->keys & DetectorKeyBit(key))) ++key;
    const std::uint64_t from = (held->time + 3 - plain.startTime) * 5, to = from + 1250;

    SStreamOptions options = base;
    options.editRow = [&](std::uint64_t row, std::uint16_t* values) {
        if (row >= from && row < to) values[key] = 3900;
    };
    const SStreamRecording rec = MakeStreamRecording(options);
    CStreamDoc d(rec.File());
    const std::vector<SStrokeSpan> spans = AllSpans(d.Stream());
    EXPECT_TRUE(SameStrokes(StrokesOf(spans), Streamer::ComputeStrokesFromSamples(d.Doc()), kBlockRunTolerance));
    const auto longest = std::max_element(spans.begin(), spans.end(), [](const SStrokeSpan& a, const SStrokeSpan& b) {
        return a.activityEnd - a.activityStart < b.activityEnd - b.activityStart;
    });
    ASSERT_NE(longest, spans.end());
    const std::uint32_t start = longest->rows[std::size_t(longest->activityStart)].time;
    EXPECT_LT(start, blockEnd);
    EXPECT_GT(longest->rows[std::size_t(longest->activityEnd)].time, readLimit + 50);
    EXPECT_TRUE(longest->keys & DetectorKeyBit(key));
}

// About seven minutes at 240 words a minute: more than 60 blocks with strokes in every one.
const SStreamRecording& LongRecording() {
    static const SStreamRecording rec = MakeStreamRecording({.seconds = 400, .leadIn = 0.5, .tail = 0.3});
    return rec;
}

TEST(StreamerCache, SixtyBlocksViewedInTurnKeepAtMostFiftyAlive) {
    CStreamDoc d(LongRecording().File());
    Streamer& streamer = d.Stream();
    const std::uint32_t last = streamer.GetBlockCount();
    ASSERT_GE(last, 60u);
    ASSERT_GT(streamer.GetBlock(last).spanCount, 0u);
    ASSERT_GT(streamer.GetBlock(0).spanCount, 0u);
    for (std::uint32_t b = 1; b < last; ++b) {
        ASSERT_GT(streamer.GetBlock(b).spanCount, 0u) << b;
        EXPECT_LE(streamer.LiveBlocks(), Streamer::kMaxLiveBlocks) << "after block " << b;
    }
    EXPECT_EQ(streamer.LiveBlocks(), Streamer::kMaxLiveBlocks);
    // The first and the last block stay; the farthest from the last viewed went first.
    EXPECT_EQ(streamer.BlockState(0), Streamer::EBlockState::spans);
    EXPECT_EQ(streamer.BlockState(last), Streamer::EBlockState::spans);
    EXPECT_EQ(streamer.BlockState(1), Streamer::EBlockState::evicted);
    EXPECT_EQ(streamer.BlockState(last - 1), Streamer::EBlockState::spans);

    // Evicted blocks come back as they were: the walk that computes them again gives what a
    // fresh streamer gives, and stays bounded.
    const std::vector<SStrokeSpan> walked = AllSpans(streamer);
    EXPECT_LE(streamer.LiveBlocks(), Streamer::kMaxLiveBlocks);
    CStreamDoc fresh(LongRecording().File());
    AllSpans(fresh.Stream());  // the first walk trims each block once the next one is known
    EXPECT_TRUE(SameSpans(walked, AllSpans(fresh.Stream())));
}

// Positions hold their blocks: after the cache let 55 of them go, they are still alive and
// readable, and computing a block (which cannot bring the count under 50) still works.
TEST(StreamerCache, PositionsKeepTheirBlocksBeyondTheBound) {
    CStreamDoc d(LongRecording().File());
    Streamer& streamer = d.Stream();
    std::vector<Position> held;
    std::vector<std::uint32_t> keys;
    for (Position p = streamer.begin(); held.size() < 55; ++p) {
        ASSERT_NE(p, streamer.end());
        if (!held.empty() && held.back().Block() == p.Block()) continue;
        keys.push_back(p->keys);
        held.push_back(p);
    }
    streamer.OnDocumentReloaded();  // the cache lets every block go
    EXPECT_EQ(streamer.LiveBlocks(), 55);
    const std::uint32_t fresh = held.back().Block() + 3;
    const Streamer::SBlockEntry entry = streamer.GetBlock(fresh);
    ASSERT_TRUE(entry.holder);
    EXPECT_EQ(streamer.LiveBlocks(), 56);
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i]->keys, keys[i]) << i;
    held.clear();
    EXPECT_EQ(streamer.LiveBlocks(), 1);
}

// A recording in progress: blocks are viewed, then data arrives. The worker drops the last
// block with spans (and any block after it without) and the block before it; the others stay
// as they were. A walk then gives the strokes of all the data.
TEST(StreamerCache, AppendedDataDropsTheLastBlockAndTheOneBefore) {
    struct SCase {
        const char* name;
        double tail;    // rest at the end of the writing
        double cutAt;   // part of the stream stored before the append
        bool lastHasSpans;
    } const cases[] = {{"cut while writing", 1, 0.6, true}, {"cut in the rest after it", 25, 0.9, false}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SStreamRecording rec = MakeStreamRecording({.seconds = 90, .tail = c.tail, .finish = false});
        const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
        const std::size_t cut = *std::lower_bound(ends.begin(), ends.end(), std::uint32_t(rec.stream.size() * c.cutAt));

        SMemoryFiles files;
        CXR2Doc doc(files.fs, &MakeStreamer);
        ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
        const Bytes first = Cat(rec.header, Slice(rec.stream, 0, cut));
        ASSERT_TRUE(doc.AppendRealtimeData(first.data(), std::uint32_t(first.size())));
        Streamer& streamer = *doc.GetStreamer();
        ASSERT_TRUE(streamer.WaitUntilIdle(std::chrono::seconds(10)));
        AllSpans(streamer);
        const std::uint32_t count = streamer.GetBlockCount();
        ASSERT_GE(count, 8u);
        ASSERT_EQ(streamer.BlockState(count) == Streamer::EBlockState::spans, c.lastHasSpans);
        std::uint32_t lastWithSpans = count;
        while (streamer.BlockState(lastWithSpans) != Streamer::EBlockState::spans) --lastWithSpans;
        std::map<std::uint32_t, const Streamer::SBlockHolder*> before;
        for (std::uint32_t b = 0; b <= count; ++b) before[b] = streamer.GetBlock(b).holder.get();

        const Bytes rest = Slice(rec.stream, cut, rec.stream.size());
        ASSERT_TRUE(doc.AppendRealtimeData(rest.data(), std::uint32_t(rest.size())));
        ASSERT_TRUE(streamer.WaitUntilIdle(std::chrono::seconds(10)));
        for (std::uint32_t b = 0; b <= count; ++b) {
            if (b + 1 >= lastWithSpans) {
                EXPECT_EQ(streamer.BlockState(b), Streamer::EBlockState::missing) << b;
            } else {
                EXPECT_NE(streamer.BlockState(b), Streamer::EBlockState::missing) << b;
                if (before[b] != nullptr) {
                    EXPECT_EQ(streamer.GetBlock(b).holder.get(), before[b]) << b;
                }
            }
        }
        EXPECT_GT(streamer.GetBlockCount(), count);
        EXPECT_TRUE(SameStrokes(StrokesOf(AllSpans(streamer)), Streamer::ComputeStrokesFromSamples(doc),
                                kBlockRunTolerance));
        doc.Close();
    }
}

TEST(StreamerLife, OpeningAnotherFileStartsAfresh) {
    const SStreamRecording a = MakeStreamRecording({.seconds = 30, .seed = 21});
    const SStreamRecording b = MakeStreamRecording({.seconds = 20, .seed = 22});
    CStreamDoc d(a.File());
    const std::vector<SStrokeSpan> spansOfA = AllSpans(d.Stream());
    ASSERT_GT(spansOfA.size(), 50u);
    d.Files().Put(b.File(), "/data/b.ovxr2");
    d.Doc().Close();
    ASSERT_TRUE(d.Doc().OpenExisting("/data/b.ovxr2"));
    const std::vector<SStrokeSpan> spansOfB = AllSpans(d.Stream());
    EXPECT_TRUE(SameStrokes(StrokesOf(spansOfB), Streamer::ComputeStrokesFromSamples(d.Doc()), kBlockRunTolerance));
    d.Doc().Close();
    EXPECT_TRUE(d.Stream().begin() == d.Stream().end());
}

// The document destroys its streamer while the worker still has appends to handle, and while
// it handles them: the worker ends and nothing is left behind.
TEST(StreamerLife, ShutsDownWithWorkPending) {
    const SStreamRecording rec = MakeStreamRecording({.seconds = 20});
    for (int round = 0; round < 20; ++round) {
        CStreamDoc d(rec.File());
        Streamer& streamer = d.Stream();
        AllSpans(streamer);
        const std::uint32_t last = streamer.GetBlockCount();
        ASSERT_EQ(streamer.BlockState(last), Streamer::EBlockState::spans);
        for (int i = 0; i < 50 + round; ++i) streamer.OnDataAppended();
        if (round % 4 == 0) {
            // Handled, the signals drop the last block and the one before.
            ASSERT_TRUE(streamer.WaitUntilIdle(std::chrono::seconds(10)));
            EXPECT_EQ(streamer.BlockState(last), Streamer::EBlockState::missing);
            EXPECT_EQ(streamer.BlockState(last - 1), Streamer::EBlockState::missing);
            EXPECT_EQ(streamer.BlockState(last - 2), Streamer::EBlockState::spans);
        }
    }
}

}  // namespace
}  // namespace XR2::test
