// The strokes of a whole file: one detector run fed in batches, which must give what a single
// run over every row gives, across batch boundaries and settings changes.

#include "StreamTestSupport.h"

#include <bit>

namespace XR2::test {
namespace {

TEST(StrokesFromSamples, EqualOneRunOverEveryRowAcrossBatchBoundaries) {
    struct SCase {
        bool calibration;
        double leadIn;  // without calibration the detector learns the rest positions first
    } const cases[] = {{true, 3}, {false, 18}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "calibration " << c.calibration);
        const SStreamRecording rec = MakeStreamRecording({.seconds = 60, .calibration = c.calibration, .leadIn = c.leadIn});
        CStreamDoc d(rec.File());
        const SOneRun one = OneDetectorRun(d.Doc());
        // Strokes open when a batch of rows ends are what the batches could get wrong.
        const auto batch = std::int32_t(Streamer::kBatchRows);
        const std::size_t straddling = std::size_t(std::count_if(one.detected.begin(), one.detected.end(),
            [&](const SDetectedStroke& s) { return s.firstFrame / batch != (s.firstFrame + s.length) / batch; }));
        ASSERT_GE(straddling, 2u);

        const std::vector<SStenoTime> strokes = Streamer::ComputeStrokesFromSamples(d.Doc());
        EXPECT_TRUE(SameStrokes(strokes, one.strokes));
        const sim::SStrokeMatch m = sim::MatchStrokes(rec.intended, AsSynth(strokes));
        EXPECT_GE(m.Recovered(), 0.99);
        EXPECT_LE(m.Extra(), 0.01);
    }
}

// Keyboard settings changed while writing: past the first change no key has a range large
// enough to go down, past the second the writer's settings are back. The whole file follows
// both, as the blocks of the sample view do.
TEST(StrokesFromSamples, FollowSettingsChangesLikeTheSampleView) {
    SKeyboardSettings blind = SKeyboardSettings::Default();
    blind.minimumRange = 5000;
    Bytes blindBytes(kKeyboardSettingsSize), usual(kKeyboardSettingsSize);
    blind.ToBytes(blindBytes.data());
    SKeyboardSettings::Default().ToBytes(usual.data());
    const std::uint32_t start = 9 * 360000;
    const std::uint32_t blindFrom = start + 2500, blindTo = start + 4000;  // 25 s and 40 s in
    const SStreamRecording rec = MakeStreamRecording(
        {.seconds = 60,
         .settingsChanges = {{12500, blindFrom, blindBytes}, {20000, blindTo, usual}}});
    CStreamDoc d(rec.File());
    ASSERT_EQ(d.Doc().GetSettingsHistory().size(), 3u);

    const std::vector<SStenoTime> strokes = Streamer::ComputeStrokesFromSamples(d.Doc());
    EXPECT_TRUE(SameStrokes(strokes, OneDetectorRun(d.Doc()).strokes));
    std::size_t before = 0, during = 0, after = 0;
    for (const SStenoTime& s : strokes) {
        if (s.time <= blindFrom) ++before;
        else if (s.time <= blindTo) ++during;
        else ++after;
    }
    EXPECT_GT(before, 50u);
    EXPECT_EQ(during, 0u);
    EXPECT_GT(after, 50u);
    // The sample view finds the same.
    EXPECT_TRUE(SameStrokes(StrokesOf(AllSpans(d.Stream())), strokes, 1));
}

// A key stuck down for 70 s would keep one stroke open (and every row of it in memory) until
// it comes up: after a minute that stroke is given up, and the strokes around the stuck time
// are found.
TEST(StrokesFromSamples, StrokeOpenForOverAMinuteIsGivenUp) {
    constexpr int kStuckKey = 9;
    constexpr std::uint64_t kFrom = 20 * 500, kTo = 90 * 500;
    const SStreamRecording rec = MakeStreamRecording({.wordsPerMinute = 120, .seconds = 120, .editRow =
        [](std::uint64_t row, std::uint16_t* values) {
            if (row >= kFrom && row < kTo) values[kStuckKey] = 4000;
        }});
    const std::uint32_t stuckFrom = rec.startTime + kFrom / 5, stuckTo = rec.startTime + kTo / 5;
    auto outside = [&](std::uint32_t t) { return t + 50 < stuckFrom || t > stuckTo + 50; };
    auto around = [&](const std::vector<sim::SynthStroke>& strokes) {
        std::vector<sim::SynthStroke> out;
        for (const sim::SynthStroke& s : strokes)
            if (outside(s.time)) out.push_back(s);
        return out;
    };
    ASSERT_GT(around(rec.intended).size(), 80u);
    CStreamDoc d(rec.File());

    const std::vector<SStenoTime> strokes = Streamer::ComputeStrokesFromSamples(d.Doc());
    const sim::SStrokeMatch whole = sim::MatchStrokes(around(rec.intended), around(AsSynth(strokes)));
    EXPECT_GE(whole.Recovered(), 0.99);
    EXPECT_LE(whole.Extra(), 0.01);
    // The stroke that began with the stuck key swallowed every key of its minute; it is not
    // told, and nothing else is in that minute.
    EXPECT_EQ(std::count_if(strokes.begin(), strokes.end(),
                            [&](const SStenoTime& s) { return s.time >= stuckFrom && s.time < stuckFrom + 6000; }),
              0);

    // No stroke gathers the keys of several intended ones.
    int mostKeys = 0;
    for (const sim::SynthStroke& s : rec.intended) mostKeys = std::max(mostKeys, std::popcount(s.keys));
    for (const SStenoTime& s : strokes) EXPECT_LE(std::popcount(s.stroke), mostKeys) << s.time;

    // The sample view gives it up as well.
    const std::vector<SStenoTime> spans = StrokesOf(AllSpans(d.Stream()));
    for (const SStenoTime& s : spans) EXPECT_LE(std::popcount(s.stroke), mostKeys) << s.time;
    const sim::SStrokeMatch view = sim::MatchStrokes(around(rec.intended), around(AsSynth(spans)));
    EXPECT_GE(view.Recovered(), 0.99);
    EXPECT_LE(view.Extra(), 0.01);
}

TEST(StrokesFromSamples, NothingWithoutSamples) {
    CXR2Doc closed;
    EXPECT_TRUE(Streamer::ComputeStrokesFromSamples(closed).empty());

    // A header without rows.
    const SStreamRecording rec = MakeStreamRecording({.seconds = 10});
    CStreamDoc d(rec.header);
    EXPECT_TRUE(Streamer::ComputeStrokesFromSamples(d.Doc()).empty());
    EXPECT_TRUE(d.Stream().begin() == d.Stream().end());
}

}  // namespace
}  // namespace XR2::test
