// Positions in the streamer's sequence of spans: order, distance, clamped moves, the two
// errors, finding by time and by stroke, and the presenters drawing through them.

#include "StreamTestSupport.h"

#include <random>
#include <tuple>
#include <stdexcept>

#include "render/PresenterHelpers.h"
#include "render/RecordingSurface.h"
#include "render/SpanVectorPosition.h"
#include "xr2/stream/Presenters.h"

namespace XR2::test {
namespace {

// A minute at 240 words a minute with 20 s of rest in the middle (blocks without spans).
const SStreamRecording& Minute() {
    static const SStreamRecording rec = MakeStreamRecording({.seconds = 60, .seed = 9, .editRow =
        [](std::uint64_t row, std::uint16_t* values) {
            // Rest from 25 s to 45 s: every key at its value of the first row.
            static std::uint16_t rest[sim::kSynthKeys];
            if (row == 0) std::copy(values, values + sim::kSynthKeys, rest);
            if (row >= 25 * 500 && row < 45 * 500) std::copy(rest, rest + sim::kSynthKeys, values);
        }});
    return rec;
}

TEST(StreamerPositions, OrderDistanceAndMovesFollowTheSpans) {
    CStreamDoc d(Minute().File());
    Streamer& streamer = d.Stream();
    const std::vector<SStrokeSpan> spans = AllSpans(streamer);
    const auto n = std::ptrdiff_t(spans.size());
    ASSERT_GE(n, 100);
    std::size_t emptyBlocks = 0;
    for (std::uint32_t b = 0; b <= streamer.GetBlockCount(); ++b)
        emptyBlocks += streamer.GetBlock(b).spanCount == 0 ? 1 : 0;
    ASSERT_GE(emptyBlocks, 3u);

    const Position begin = streamer.begin(), end = streamer.end();
    EXPECT_EQ(end - begin, n);
    EXPECT_EQ(begin - end, -n);
    std::mt19937 rng(4);
    for (int i = 0; i < 200; ++i) {
        const std::ptrdiff_t a = std::uniform_int_distribution<std::ptrdiff_t>(0, n - 1)(rng);
        const std::ptrdiff_t b = std::uniform_int_distribution<std::ptrdiff_t>(0, n - 1)(rng);
        const Position pa = begin + a, pb = end - (n - b);
        EXPECT_EQ(pa->keys, spans[std::size_t(a)].keys);
        EXPECT_EQ(pb->rows.front().time, spans[std::size_t(b)].rows.front().time);
        EXPECT_EQ(pa - pb, a - b);
        EXPECT_EQ(pa < pb, a < b);
        EXPECT_EQ(pa == pb, a == b);
        EXPECT_TRUE(pa < end && pa <= end && !(end < pa));
        Position stepped = pb;
        stepped += a - b;
        EXPECT_EQ(stepped, pa);
    }

    // Moves stop at both ends: past the last span is the end, before the first is the first.
    const struct {
        std::ptrdiff_t from;  // index, n for the end
        std::ptrdiff_t by;
        std::ptrdiff_t to;
    } moves[] = {{0, n, n}, {0, n + 7, n}, {n - 1, 1, n}, {n, 3, n}, {n, -1, n - 1}, {n, -n, 0},
                 {n, -n - 9, 0}, {2, -5, 0}, {0, -1, 0}, {5, -5, 0}};
    for (const auto& m : moves) {
        const Position from = m.from == n ? end : begin + m.from;
        EXPECT_EQ(from + m.by, m.to == n ? end : begin + m.to) << m.from << " by " << m.by;
        EXPECT_EQ(end - (from + m.by), n - m.to) << m.from << " by " << m.by;
    }
    Position p = end;
    EXPECT_EQ((--p)->keys, spans.back().keys);
    EXPECT_EQ(++p, end);
    EXPECT_EQ(++p, end);
    p = begin;
    EXPECT_EQ(--p, begin);

    // A position without streamer is at the end and selects nothing.
    const Position none;
    EXPECT_FALSE(none.HasStreamer());
    EXPECT_TRUE(none == end);
    EXPECT_TRUE(begin < none);
    EXPECT_EQ(none.CurrentSettings().minimumRange, SKeyboardSettings::Default().minimumRange);
}

TEST(StreamerPositions, DereferencingTheEndAndALostBlockRaiseDistinctErrors) {
    CStreamDoc d(Minute().File());
    Streamer& streamer = d.Stream();
    for (const Position& p : {streamer.end(), Position()}) {
        try {
            (void)*p;
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Tried to dereference the end.");
        }
    }

    // A position moved into a late block (not read yet), then the document is opened on a
    // file that ends long before that block: the block cannot be computed.
    const Position late = streamer.end() - 1;
    const std::uint32_t lateKeys = late->keys;
    Position moved = streamer.begin();
    moved += late - moved;
    ASSERT_EQ(moved, late);
    const SStreamRecording shorter = MakeStreamRecording({.seconds = 8, .seed = 9});
    d.Doc().Close();
    d.Files().Put(shorter.File());
    ASSERT_TRUE(d.Doc().OpenExisting(SMemoryFiles::kPath));
    try {
        (void)*moved;
        ADD_FAILURE() << "no error";
    } catch (int error) {
        EXPECT_EQ(error, Streamer::kBlockUnavailable);
    }
    // A position that read its span keeps it.
    EXPECT_EQ(late->keys, lateKeys);

    CStreamDoc other(Minute().File());
    EXPECT_THROW((void)(other.Stream().end() - streamer.begin()), std::invalid_argument);
}

// FindTime and FindStroke against a plain search of all spans, at every few centiseconds from
// before the first stroke to after the last, around blocks with and without spans.
TEST(StreamerPositions, FindingMatchesAPlainSearchOfAllSpans) {
    CStreamDoc d(Minute().File());
    Streamer& streamer = d.Stream();
    const std::vector<SStrokeSpan> spans = AllSpans(streamer);
    const Position begin = streamer.begin(), end = streamer.end();
    auto at = [&](std::size_t i) { return i == spans.size() ? end : begin + std::ptrdiff_t(i); };
    auto activity = [](const SStrokeSpan& s) { return s.rows[std::size_t(s.activityStart)].time; };
    const std::uint32_t firstTime = activity(spans.front());
    const std::uint32_t lastTime = spans.back().rows[std::size_t(spans.back().activityEnd)].time;
    // The first span whose stroke starts at or after t (strictly after with `strict`).
    auto firstFrom = [&](std::uint32_t t, bool strict) {
        std::size_t i = 0;
        while (i < spans.size() && (strict ? activity(spans[i]) <= t : activity(spans[i]) < t)) ++i;
        return i;
    };
    for (std::uint32_t t = firstTime - 40; t <= lastTime + 40; t += 3) {
        SCOPED_TRACE(testing::Message() << "t " << t);
        std::size_t expected;
        if (lastTime < t - 2) expected = spans.size();
        else if (t + 2 < firstTime) expected = 0;
        else expected = firstFrom(t, true);
        EXPECT_EQ(streamer.FindTime(t), at(expected));

        // Keys no span has: the first span at or after t.
        if (t + 2 >= firstTime && lastTime >= t - 2) {
            EXPECT_EQ(streamer.FindStroke(t, 0), at(firstFrom(t, false)));
        }
    }
    EXPECT_EQ(streamer.FindTime(0), begin);
    EXPECT_EQ(streamer.FindTime(kNoTime), end);

    // Every stroke is found by its own time and keys, also when a span starts earlier in the
    // same centisecond; a span a centisecond later with the keys asked for is taken.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::uint32_t t = activity(spans[i]);
        const Position found = streamer.FindStroke(t, spans[i].keys);
        ASSERT_NE(found, end) << i;
        EXPECT_EQ(found->keys, spans[i].keys) << i;
        EXPECT_EQ(activity(*found), t) << i;
        if (i + 1 < spans.size() && activity(spans[i + 1]) <= t + 1 && spans[i + 1].keys != spans[i].keys) {
            EXPECT_EQ(streamer.FindStroke(t, spans[i + 1].keys), at(i + 1));
        }
    }
    // Keys of a span far later: the span first taken.
    const std::uint32_t t = activity(spans[10]);
    EXPECT_EQ(streamer.FindStroke(t, spans[40].keys == spans[10].keys ? 0 : spans[40].keys), at(firstFrom(t, false)));
}

// A steno file's time finds the span in progress then, or the last one completed: whether
// the stroke was stamped at its first key frame or once its keys were up again, before the
// next stroke started.
TEST(StreamerPositions, AStrokeTimeFindsTheLastSpanStartedByThen) {
    CStreamDoc d(Minute().File());
    Streamer& streamer = d.Stream();
    const std::vector<SStrokeSpan> spans = AllSpans(streamer);
    ASSERT_GT(spans.size(), 20u);
    const Position begin = streamer.begin(), end = streamer.end();
    auto activity = [](const SStrokeSpan& s) { return s.rows[std::size_t(s.activityStart)].time; };
    const std::uint32_t recordingEnd = spans.back().rows.back().time;
    for (std::uint32_t t = activity(spans.front()) - 40; t <= recordingEnd + 40; t += 3) {
        std::size_t started = 0;
        while (started < spans.size() && activity(spans[started]) <= t) ++started;
        Position expected = started == 0 ? begin : begin + std::ptrdiff_t(started - 1);
        if (t > recordingEnd) expected = end;
        EXPECT_EQ(streamer.FindStamped(t), expected) << "t " << t;
    }
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
        const Position own = begin + std::ptrdiff_t(i);
        EXPECT_EQ(streamer.FindStamped(activity(spans[i])), own) << i;
        EXPECT_EQ(streamer.FindStamped(spans[i].rows.at(std::size_t(spans[i].activityEnd)).time), own) << i;
        EXPECT_EQ(streamer.FindStamped(activity(spans[i + 1]) - 1), own) << i;
    }
    EXPECT_EQ(streamer.FindStamped(0), begin);
    EXPECT_EQ(streamer.FindStamped(kNoTime), end);
}

TEST(StreamerPositions, EmptyDocumentHasOnlyTheEnd) {
    CXR2Doc doc(SystemFileSystem(), &MakeStreamer);
    Streamer& streamer = *doc.GetStreamer();
    EXPECT_FALSE(streamer.ComputeBlock(0));
    EXPECT_EQ(streamer.begin(), streamer.end());
    EXPECT_EQ(streamer.end() - streamer.begin(), 0);
    EXPECT_EQ(streamer.FindTime(100), streamer.end());
    EXPECT_EQ(streamer.FindStroke(100, 0), streamer.end());
    EXPECT_EQ(streamer.FindStamped(100), streamer.end());
    EXPECT_EQ(streamer.end() - 1, streamer.end());
    EXPECT_EQ(streamer.GetBlockCount(), 0u);
    EXPECT_EQ(streamer.BlockState(0), Streamer::EBlockState::pending);
}

// The presenters of the sample view draw the streamer's spans exactly as they draw the same
// spans from a vector, and leave the position on the same span.
TEST(StreamerPositions, PresentersDrawThroughStreamerPositions) {
    CStreamDoc d(Minute().File());
    Streamer& streamer = d.Stream();
    const std::vector<SStrokeSpan> spans = AllSpans(streamer);
    CMechanicalNotes notes;
    CDefaultXR2Render rows;
    TMechanicalNotes<CSpanVectorPosition> vectorNotes;
    TDefaultXR2Render<CSpanVectorPosition> vectorRows;
    const SRect area{0, 0, 1280 * 15, 900 * 15};
    struct SCase {
        ISamplesPresenter* presenter;
        TSamplesPresenter<CSpanVectorPosition>* reference;
        double zoom;
    } const cases[] = {{&notes, &vectorNotes, 1.0}, {&rows, &vectorRows, 0.125}};
    auto calls = [](const CRecordingSurface& dc) {
        std::vector<std::tuple<int, int, int, int, int, std::u16string, COLORREF>> out;
        for (const SSurfaceCall& c : dc.Calls())
            out.emplace_back(int(c.kind), c.rect.left, c.rect.top, c.point.x, c.point.y, c.text, c.colour);
        return out;
    };
    for (const SCase& c : cases) {
        c.presenter->SetShowTime(true);
        c.reference->SetShowTime(true);
        CRecordingSurface viaStreamer(CRecordingSurface::ScreenCaps(1280, 900)), viaVector(CRecordingSurface::ScreenCaps(1280, 900));
        viaStreamer.SetLogicalMapping();
        viaVector.SetLogicalMapping();
        Position pos = streamer.begin() + 30;
        int offset = 0;
        int hits = 0;
        c.presenter->Draw(pos, streamer.end(), streamer.begin() + 31, streamer.begin() + 33, &offset, viaStreamer, area,
                          nullptr, c.zoom, [&](const SRect&, const Position& hit) { hits += hit.HasStreamer(); });
        CSpanVectorPosition vpos(spans, 30);
        int vOffset = 0;
        c.reference->Draw(vpos, CSpanVectorPosition(spans, spans.size()), CSpanVectorPosition(spans, 31),
                          CSpanVectorPosition(spans, 33), &vOffset, viaVector, area, nullptr, c.zoom,
                          [](const SRect&, const CSpanVectorPosition&) {});
        EXPECT_GT(hits, 0);
        EXPECT_EQ(pos - streamer.begin(), std::ptrdiff_t(vpos.Index()));
        EXPECT_EQ(offset, vOffset);
        EXPECT_GT(viaStreamer.Calls().size(), 100u);
        EXPECT_TRUE(calls(viaStreamer) == calls(viaVector));
    }
}

}  // namespace
}  // namespace XR2::test
