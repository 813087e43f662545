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

// The whole file on two threads gives what one run gives: the same strokes, in the same order,
// at the same times, and the same damage. The second half's run is taken over where both runs
// meet; where they cannot (one block, a stroke given up, damage before the middle) one run
// does it all.
TEST(StrokesFromSamples, TwoThreadsGiveWhatOneRunGives) {
    SKeyboardSettings blind = SKeyboardSettings::Default();
    blind.minimumRange = 5000;
    Bytes blindBytes(kKeyboardSettingsSize), usual(kKeyboardSettingsSize);
    blind.ToBytes(blindBytes.data());
    SKeyboardSettings::Default().ToBytes(usual.data());
    const std::uint32_t start = 9 * 360000;
    auto stuck = [](std::uint64_t row, std::uint16_t* values) {
        if (row >= 20 * 500 && row < 90 * 500) values[9] = 4000;
    };
    struct SCase {
        const char* name;
        SStreamOptions options;
        double damageAt;  // a damaged frame this far into the stream's frames; 0 for none
        bool joins;       // the second half's run is taken over
    } const cases[] = {
        {"calibrated", {.seconds = 60}, 0, true},
        {"no calibration", {.seconds = 60, .calibration = false, .leadIn = 18}, 0, false},
        {"no calibration, longer", {.seconds = 240, .calibration = false, .leadIn = 18}, 0, false},
        // The second half starts between the two changes and must follow both.
        {"settings change", {.seconds = 60, .settingsChanges = {{12500, start + 2500, blindBytes},
                                                                {20000, start + 4000, usual}}}, 0, true},
        {"change just after the middle", {.seconds = 60, .settingsChanges = {{16000, start + 3200, blindBytes}}}, 0, true},
        {"damaged tail", {.seconds = 60}, 0.8, true},
        {"damaged early", {.seconds = 60}, 0.2, true},
        {"no end frames", {.seconds = 30, .finish = false}, 0, true},
        {"key stuck for 70 s", {.wordsPerMinute = 120, .seconds = 120, .editRow = stuck}, 0, false},
        {"two blocks", {.seconds = 9, .leadIn = 1}, 0, true},
        {"one block", {.seconds = 4, .leadIn = 1}, 0, false},
        {"tiny", {.seconds = 1.5, .leadIn = 0.5, .tail = 0.5}, 0, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SStreamRecording rec = MakeStreamRecording(c.options);
        Bytes stream = rec.stream;
        if (c.damageAt > 0) {
            const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
            const Bytes bad = {0x80, 0, 0, 0, 0, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            std::copy(bad.begin(), bad.end(), stream.begin() + ends[std::size_t(double(ends.size()) * c.damageAt)]);
        }
        CStreamDoc d(Cat(rec.header, stream));
        Streamer::SProgress oneProgress, twoProgress;
        std::optional<std::uint32_t> oneDamage, twoDamage;
        const auto one = Streamer::ComputeStrokesFromSamples(d.Doc(), oneProgress, &oneDamage, 1);
        const auto two = Streamer::ComputeStrokesFromSamples(d.Doc(), twoProgress, &twoDamage, 2);
        ASSERT_TRUE(one && two);
        EXPECT_EQ(oneProgress.joinedAt.load(), kNoTime);
        EXPECT_EQ(twoProgress.joinedAt.load() != kNoTime, c.joins) << twoProgress.joinedAt.load();
        EXPECT_EQ(*two, *one) << SameStrokes(*two, *one);
        EXPECT_EQ(twoDamage, oneDamage);
        EXPECT_EQ(oneDamage.has_value(), c.damageAt > 0);
        EXPECT_EQ(twoProgress.permille.load(), 1000u);
        if (c.options.seconds >= 9) {
            EXPECT_GT(one->size(), 10u);
        }
    }
}

TEST(StrokesFromSamples, CancelledOnTwoThreadsGivesNothing) {
    const SStreamRecording rec = MakeStreamRecording({.seconds = 30});
    CStreamDoc d(rec.File());
    Streamer::SProgress progress;
    progress.cancel = true;
    EXPECT_FALSE(Streamer::ComputeStrokesFromSamples(d.Doc(), progress, nullptr, 2).has_value());
}

}  // namespace
}  // namespace XR2::test
