#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <tuple>
#include <vector>

#include "xr2/detect/StrokeDetector.h"

namespace XR2 {
namespace {

constexpr int kRest = 100;
constexpr std::uint32_t kFixed = 1u << 13;  // the default fixed-point unit
constexpr std::uint32_t kKey3 = 0x10;       // stroke bit of key 3 (P)
constexpr std::uint32_t kKey10 = 0x2000;    // stroke bit of key 10 (E)

// Rows of key positions c (= 4095 - sample), timed as a reader times them: 5 rows a cs.
class CTrace {
public:
    CTrace() { m_c.fill(kRest); }
    CTrace& Set(int key, int c) {
        m_c[key] = c;
        return *this;
    }
    CTrace& SetAll(int c) {
        for (int k = 0; k < 23; ++k) m_c[k] = c;
        return *this;
    }
    CTrace& Rows(int n) {
        for (int i = 0; i < n; ++i) {
            SSampleRow row{};
            for (int k = 0; k < kMaxRowChannels; ++k) row.samples[k] = static_cast<std::uint16_t>(4095 - m_c[k]);
            row.time = static_cast<std::uint32_t>(m_rows.size() / 5);
            m_rows.push_back(row);
        }
        return *this;
    }
    const std::vector<SSampleRow>& rows() const { return m_rows; }

private:
    std::array<int, kMaxRowChannels> m_c;
    std::vector<SSampleRow> m_rows;
};

// Key 3 rests, is pressed to 1100 at row 50 for 40 rows, and rests again.
std::vector<SSampleRow> CleanPress() { return CTrace().Rows(50).Set(3, 1100).Rows(40).Set(3, kRest).Rows(20).rows(); }

// Two levels (100 and 200) with the same up and down positions for every key.
SCalibrationTable FlatCalibration(std::uint32_t up, std::uint32_t down) {
    SCalibrationTable t{};
    t.count = 2;
    for (int j = 0; j < 2; ++j) {
        t.entries[j].level = (100 + 100 * j) * kFixed;
        for (SCalibrationKey& key : t.entries[j].keys) key = {up * kFixed, down * kFixed, 0};
    }
    return t;
}

std::array<std::uint8_t, kKeyboardSettingsSize> Bytes(const SKeyboardSettings& s) {
    std::array<std::uint8_t, kKeyboardSettingsSize> bytes{};
    s.ToBytes(bytes.data());
    return bytes;
}

SKeyboardSettings DefaultsWith(void (*change)(SKeyboardSettings&)) {
    SKeyboardSettings s = SKeyboardSettings::Default();
    change(s);
    return s;
}

// A settings history: `before` up to and including `changeTime`, `after` past it.
class CHistorySource : public IConstSource {
public:
    CHistorySource(const SKeyboardSettings& before, const SKeyboardSettings& after, std::uint32_t changeTime)
        : m_before(Bytes(before)), m_after(Bytes(after)), m_changeTime(changeTime) {}
    explicit CHistorySource(const SKeyboardSettings& always) : CHistorySource(always, always, kNoTime) {}
    const std::uint8_t* GetSettingsAt(std::uint32_t time) override {
        return time > m_changeTime ? m_after.data() : m_before.data();
    }

private:
    std::array<std::uint8_t, kKeyboardSettingsSize> m_before, m_after;
    std::uint32_t m_changeTime;
};

CStrokeDetector Calibrated(const SCalibrationTable& table = FlatCalibration(kRest, 1100)) {
    CStrokeDetector d;
    d.SetCalibration(table);
    return d;
}

void Process(CStrokeDetector& d, const std::vector<SSampleRow>& rows) {
    d.InputRows() = rows;
    ASSERT_TRUE(d.ProcessAll());
    ASSERT_EQ(d.KeyFrames().size(), rows.size());
}

int LastStored(const SKeyState& ks) { return ks.window[(ks.windowPosition + 15) % 16]; }

// --- A press worked out by hand with the default settings: up 100, down 1100, so the
// press position is 100 + (778 * 921) / 1024 = 799, the release position 470, and a key
// goes down while its average rises by at least 1 a row and up when it falls by 10. ---

TEST(StrokeDetector, CleanPressGivesOneStrokeAtTheExpectedRows) {
    CStrokeDetector d = Calibrated();
    Process(d, CleanPress());
    const auto& frames = d.KeyFrames();
    // Row 50 + j averages (2600 + 1000 j) / 16: 787 at row 60, 850 at row 61.
    EXPECT_EQ(frames[60].keys, 0u);
    EXPECT_EQ(frames[61].keys, kKey3);
    EXPECT_EQ(frames[89].keys, kKey3);
    // Row 90 falls by 63: released at once; the stroke ends on the fourth row up (93).
    EXPECT_EQ(frames[90].keys, 0u);
    EXPECT_EQ(d.Strokes(), (std::vector<SDetectedStroke>{{kKey3, 61, 32}}));
    EXPECT_FALSE(d.StrokeInProgress());

    EXPECT_EQ(frames[10].travel[3], 1000);
    EXPECT_EQ(frames[89].travel[3], 2000);
    EXPECT_DOUBLE_EQ(frames[50].speed[3], 62 * 1024 / 1000.0);  // 162 - 100 = 62 a row
    EXPECT_EQ(frames[61].time, 12u);

    // While down, each row adds (position - up) * 256 / range of the row before:
    // 850, 912, 975, 1037 and then 1100 give 192 + 207 + 224 + 239 + 5 * 256 by row 70.
    const auto rows = CleanPress();
    Process(d, std::vector<SSampleRow>(rows.begin(), rows.begin() + 71));
    EXPECT_EQ(d.KeyState(3).depthSum, 2142u);
}

TEST(StrokeDetector, SlowPressAndReleaseTurnAtThePressAndReleasePositions) {
    // Range 1024: press position 100 + (802 * 921) / 1024 = 821, release position 479, press
    // speed 8192 (fixed point), which a rise of 1 a row only equals: the ramp climbs by 2.
    // A window over a ramp of 2 a row averages 15 behind (or ahead of) its newest sample.
    CTrace trace;
    trace.Set(3, 701).Rows(20);
    for (int c = 703; c <= 1123; c += 2) trace.Set(3, c).Rows(1);
    trace.Rows(30);
    const int downFrom = 20 + (837 - 703) / 2;  // 837 - 15 = 822 is the first average above 821
    const int top = 20 + (1123 - 703) / 2 + 1 + 30;
    for (int c = 1121; c >= 401; c -= 2) trace.Set(3, c).Rows(1);
    const int upFrom = top + (1121 - 463) / 2;  // 463 + 15 = 478 is the first average below 479

    CStrokeDetector d = Calibrated(FlatCalibration(kRest, kRest + 1024));
    Process(d, trace.rows());
    const auto& frames = d.KeyFrames();
    EXPECT_EQ(frames[downFrom - 1].keys, 0u);
    EXPECT_EQ(frames[downFrom].keys, kKey3);
    EXPECT_EQ(frames[upFrom - 1].keys, kKey3);
    EXPECT_EQ(frames[upFrom].keys, 0u);

    // Rising by 1 a row only equals the press speed: never down.
    CTrace slow;
    slow.Set(3, 701).Rows(20);
    for (int c = 702; c <= 1123; ++c) slow.Set(3, c).Rows(1);
    Process(d, slow.Rows(20).rows());
    EXPECT_EQ(d.KeyState(3).position, 1123);
    for (const SKeyFrame& f : d.KeyFrames()) ASSERT_EQ(f.keys, 0u);
}

TEST(StrokeDetector, ReleaseRowsSettingSetsWhereAStrokeEnds) {
    // {release rows, stroke length}: the stroke ends on that many rows up after row 89;
    // a stored 0 (or less) ends it on the first row up.
    for (auto [releaseRows, length] : {std::pair{4, 32}, {10, 38}, {1, 29}, {0, 29}, {-5, 29}}) {
        SKeyboardSettings s = SKeyboardSettings::Default();
        s.releaseRows = releaseRows;
        CHistorySource source(s);
        CStrokeDetector d = Calibrated();
        d.SetSettingsSource(&source);
        Process(d, CleanPress());
        EXPECT_EQ(d.Strokes(), (std::vector<SDetectedStroke>{{kKey3, 61, length}})) << releaseRows;
    }
}

TEST(StrokeDetector, NoRowsMeansNoRun) {
    CStrokeDetector d;
    EXPECT_FALSE(d.ProcessAll());
    EXPECT_TRUE(d.KeyFrames().empty());
}

TEST(StrokeDetector, RunningAgainGivesTheSameResult) {
    for (bool calibrated : {false, true}) {
        CStrokeDetector d = calibrated ? Calibrated() : CStrokeDetector();
        Process(d, CTrace().Rows(100).Set(3, 1400).Rows(40).Set(3, kRest).Rows(20).rows());
        const auto strokes = d.Strokes();
        const auto frames = d.KeyFrames();
        ASSERT_EQ(strokes.size(), 1u);
        ASSERT_TRUE(d.ProcessAll());
        EXPECT_EQ(d.Strokes(), strokes);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(d.KeyFrames()[i].keys, frames[i].keys) << i;
            EXPECT_EQ(d.KeyFrames()[i].travel[3], frames[i].travel[3]) << i;
        }
    }
}

TEST(StrokeDetector, KeyWhoseRangeStaysBelowTheMinimumNeverGoesDown) {
    // {down position, pressed to, goes down}: e = max(down, position) - up must reach 300.
    for (auto [down, pressTo, goesDown] :
         {std::tuple{350, 390, false}, {350, 399, false}, {350, 400, true}, {1100, 1100, true}, {350, 4000, true}}) {
        CStrokeDetector d = Calibrated(FlatCalibration(kRest, down));
        // A sudden jump: the fastest rise the window can show.
        Process(d, CTrace().Rows(50).Set(3, pressTo).Rows(40).Set(3, kRest).Rows(20).rows());
        EXPECT_EQ(d.Strokes().size(), goesDown ? 1u : 0u) << down << " " << pressTo;
    }
}

TEST(StrokeDetector, TravelIsScaledBetweenUpAndDownOrOneThousand) {
    // Ranges of 1024 keep the floating-point travel exact.
    struct SCase {
        std::uint32_t up, down;
        int c;
        std::uint16_t travel;
    };
    for (const SCase& t : {SCase{500, 1524, 1012, 1500}, SCase{500, 1524, 301, 805},  // (-199 / 1024) * 1000
                           SCase{500, 1524, 300, 1000},                               // 200 below up
                           SCase{500, 1524, 2000, 2000},                              // past down: range grows
                           SCase{500, 800, 600, 1000},                                // range 300: not above minimum
                           SCase{500, 801, 600, 1332}}) {
        CStrokeDetector d = Calibrated(FlatCalibration(t.up, t.down));
        Process(d, CTrace().SetAll(500).Set(0, t.c).Rows(20).rows());
        EXPECT_EQ(d.KeyFrames().back().travel[0], t.travel) << t.up << " " << t.down << " " << t.c;
    }
}

TEST(StrokeDetector, KeyPressedAndReleasedInsideAStrokeStaysUnlessBarelyPressed) {
    // Key 3 holds; key 10 goes down for two rows barely above its up position: a low press
    // position (offset -1000) and a release position at up let it, and its depth sum stays 0.
    SKeyboardSettings base = SKeyboardSettings::Default();
    base.keys[10].pressOffset = -1000;
    base.releasePositionFactor = 0;
    const auto rows = CTrace().Rows(50).Set(3, 1100).Rows(20).Set(10, 120).Rows(2).Set(10, 0).Rows(40)
                          .Set(3, kRest).Rows(20).rows();
    for (bool dropShallow : {false, true}) {
        SKeyboardSettings s = base;
        if (dropShallow) s.flags |= kFlagDropShallow;
        CHistorySource source(s);
        CStrokeDetector d = Calibrated();
        d.SetSettingsSource(&source);
        Process(d, rows);
        bool key10WentDown = false;
        for (const SKeyFrame& f : d.KeyFrames()) key10WentDown |= (f.keys & kKey10) != 0;
        EXPECT_TRUE(key10WentDown);
        ASSERT_EQ(d.Strokes().size(), 1u);
        EXPECT_EQ(d.Strokes()[0].keys, dropShallow ? kKey3 : kKey3 | kKey10);
    }

    // A key pressed fully and released while another holds stays, with or without the flag.
    SKeyboardSettings s = SKeyboardSettings::Default();
    s.flags |= kFlagDropShallow;
    CHistorySource source(s);
    CStrokeDetector d = Calibrated();
    d.SetSettingsSource(&source);
    Process(d, CTrace().Rows(50).Set(3, 1100).Rows(20).Set(10, 1100).Rows(20).Set(10, kRest).Rows(30)
               .Set(3, kRest).Rows(20).rows());
    ASSERT_EQ(d.Strokes().size(), 1u);
    EXPECT_EQ(d.Strokes()[0].keys, kKey3 | kKey10);
}

TEST(StrokeDetector, SettingsChangeAppliesFromTheFirstRowAfterItsTimeInProcessAllOnly) {
    // Past 20 cs the minimum range is 5000, so no key has a travel scale any more.
    const SKeyboardSettings after = DefaultsWith([](SKeyboardSettings& s) { s.minimumRange = 5000; });
    CHistorySource source(SKeyboardSettings::Default(), after, 20);
    const auto rows = CTrace().Rows(20).Set(3, 1100).Rows(180).rows();
    ASSERT_EQ(rows[104].time, 20u);
    ASSERT_EQ(rows[105].time, 21u);

    CStrokeDetector all = Calibrated();
    all.SetSettingsSource(&source);
    Process(all, rows);
    EXPECT_EQ(all.KeyFrames()[104].travel[3], 2000);
    EXPECT_EQ(all.KeyFrames()[105].travel[3], 1000);
    EXPECT_EQ(all.CurrentSettings().minimumRange, 5000);

    CStrokeDetector stepwise = Calibrated();
    stepwise.SetSettingsSource(&source);
    stepwise.InputRows().assign(rows.begin(), rows.begin() + 50);
    ASSERT_TRUE(stepwise.ProcessAll());
    stepwise.InputRows().insert(stepwise.InputRows().end(), rows.begin() + 50, rows.end());
    stepwise.ProcessNew();
    ASSERT_EQ(stepwise.KeyFrames().size(), rows.size());
    EXPECT_EQ(stepwise.KeyFrames()[105].travel[3], 2000);
    EXPECT_EQ(stepwise.KeyFrames().back().travel[3], 2000);
    EXPECT_EQ(stepwise.CurrentSettings().minimumRange, 300);
}

TEST(StrokeDetector, WindowLengthOutsideOneToSixteenIsClamped) {
    auto framesWith = [](int windowLength) {
        SKeyboardSettings s = SKeyboardSettings::Default();
        s.windowLength = windowLength;
        CHistorySource source(s);
        CStrokeDetector d = Calibrated();
        d.SetSettingsSource(&source);
        d.InputRows() = CleanPress();
        EXPECT_TRUE(d.ProcessAll());
        std::vector<std::pair<std::uint32_t, int>> out;
        for (const SKeyFrame& f : d.KeyFrames()) out.emplace_back(f.keys, f.travel[3]);
        return out;
    };
    for (auto [stored, used] : {std::pair{0, 1}, {-3, 1}, {17, 16}, {40, 16}}) {
        EXPECT_EQ(framesWith(stored), framesWith(used)) << stored;
    }
    EXPECT_NE(framesWith(1), framesWith(16));
}

TEST(StrokeDetector, WindowLengthChangeRestartsTheAverage) {
    // A settings change of the window length mid-run must leave correct averages behind.
    for (auto [before, after] : {std::pair{16, 4}, {4, 16}, {16, 1}}) {
        const SKeyboardSettings a = DefaultsWith([](SKeyboardSettings&) {});
        SKeyboardSettings b = a;
        SKeyboardSettings first = a;
        first.windowLength = before;
        b.windowLength = after;
        CHistorySource source(first, b, 10);
        CStrokeDetector d = Calibrated();
        d.SetSettingsSource(&source);
        Process(d, CTrace().Set(3, 500).Rows(40).Set(3, 700).Rows(60 + after).rows());
        EXPECT_EQ(d.KeyState(3).average, 700) << before << " -> " << after;
        EXPECT_EQ(d.KeyState(3).windowFill, after);
    }
}

TEST(StrokeDetector, KeyCountLimitsTheKeysRead) {
    // Channels past the key count hold what the reader never wrote: here "fully down".
    CTrace trace;
    for (int k = 4; k < kMaxRowChannels; ++k) trace.Set(k, 4095);
    CStrokeDetector d = Calibrated();
    d.SetKeyCount(4);
    Process(d, trace.Rows(50).Set(1, 1100).Rows(40).Set(1, kRest).Rows(20).rows());
    ASSERT_EQ(d.Strokes().size(), 1u);
    EXPECT_EQ(d.Strokes()[0].keys, DetectorKeyBit(1));
    EXPECT_EQ(d.KeyFrames()[70].travel[5], 0);

    d.SetKeyCount(30);
    EXPECT_EQ(d.KeyCount(), 24);
    d.SetKeyCount(-1);
    EXPECT_EQ(d.KeyCount(), 0);
}

TEST(StrokeDetector, LoadCalibrationTakesOnlyAWholeBlock) {
    std::array<std::uint8_t, kCalibrationTableSize + 1> bytes{};
    FlatCalibration(kRest, 1100).ToBytes(bytes.data());
    const auto rows = CTrace().Rows(10).rows();

    CStrokeDetector d;
    EXPECT_FALSE(d.LoadCalibration(bytes.data(), kCalibrationTableSize - 1));
    Process(d, rows);
    EXPECT_EQ(d.Mode(), 0);
    EXPECT_FALSE(d.LoadCalibration(bytes.data(), kCalibrationTableSize + 1));
    EXPECT_FALSE(d.LoadCalibration(nullptr, kCalibrationTableSize));
    EXPECT_TRUE(d.LoadCalibration(bytes.data(), kCalibrationTableSize));
    Process(d, rows);
    EXPECT_EQ(d.Mode(), CStrokeDetector::kCalibratedMode);
    EXPECT_EQ(d.KeyState(0).down, 1100);
}

// --- Flags ---

CStrokeDetector WithSource(CHistorySource& source) {
    CStrokeDetector d = Calibrated();
    d.SetSettingsSource(&source);
    return d;
}

CHistorySource FlagSource(std::uint32_t flags) {
    SKeyboardSettings s = SKeyboardSettings::Default();
    s.flags = flags;
    return CHistorySource(s);
}

TEST(StrokeDetectorFlags, JumpResetRefillsTheWindowOnARiseOfMoreThanTen) {
    for (auto [flags, rise, average] :
         {std::tuple{kFlagJumpReset, 11, 111}, {kFlagJumpReset, 10, 100}, {kFlagJumpReset, 1000, 1100},
          {0u, 1000, 162}}) {
        CHistorySource source = FlagSource(flags);
        CStrokeDetector d = WithSource(source);
        Process(d, CTrace().Rows(20).Set(3, kRest + rise).Rows(1).rows());
        EXPECT_EQ(d.KeyState(3).average, average) << flags << " " << rise;
        if (average == kRest + rise) {
            EXPECT_EQ(d.KeyState(3).windowSum, 16 * average);
        }
    }
}

TEST(StrokeDetectorFlags, SpeedFromTheWindowsEndPoints) {
    // A step of 1000 into a full window: newest - oldest = 1000 over 16 / 2 rows.
    CHistorySource source = FlagSource(kFlagEndPointSpeed);
    CStrokeDetector d = WithSource(source);
    Process(d, CTrace().Rows(30).Set(3, 1100).Rows(1).rows());
    EXPECT_EQ(d.KeyState(3).speedFixed, (1000 << 13) / 8);
    EXPECT_EQ(d.KeyState(3).speed, 125);

    CHistorySource plain = FlagSource(0);
    CStrokeDetector p = WithSource(plain);
    Process(p, CTrace().Rows(30).Set(3, 1100).Rows(1).rows());
    EXPECT_EQ(p.KeyState(3).speed, 62);
}

TEST(StrokeDetectorFlags, SpeedFromTheWindowsInterleavedHalves) {
    // First row of the step: odd - even = 1000 -> target 1024000, halfway from 0.
    // Second row: both new samples cancel -> halfway back to 0.
    CHistorySource source = FlagSource(kFlagHalvesSpeed);
    CStrokeDetector d = WithSource(source);
    Process(d, CTrace().Rows(30).Set(3, 1100).Rows(1).rows());
    EXPECT_EQ(d.KeyState(3).speedFixed, 512000);
    EXPECT_EQ(d.KeyState(3).speed, 62);
    Process(d, CTrace().Rows(30).Set(3, 1100).Rows(2).rows());
    EXPECT_EQ(d.KeyState(3).speedFixed, 256000);
}

TEST(StrokeDetectorFlags, PeakHoldKeepsAShortPeakInTheWindow) {
    // A one-row spike is lost in a 16-row average unless its peak is held.
    for (auto [flags, strokes] : {std::pair{0u, 0u}, {kFlagPeakHold, 1u}}) {
        CHistorySource source = FlagSource(flags);
        CStrokeDetector d = WithSource(source);
        Process(d, CTrace().Rows(30).Set(3, 1100).Rows(1).Set(3, kRest).Rows(40).rows());
        EXPECT_EQ(d.Strokes().size(), strokes) << flags;
    }
    // After a fast ramp to 1100 and a drop to 100, the plain hold stores the peak, the
    // variant blends it back: (15 * 1100 + 100) / 16, then (14 * 1100 + 100) / 15.
    const auto ramp = [](int after) {
        CTrace t;
        t.Rows(20);
        for (int c : {300, 500, 700, 900, 1100}) t.Set(3, c).Rows(1);
        return t.Set(3, kRest).Rows(after).rows();
    };
    for (auto [flags, first, second] : {std::tuple{kFlagPeakHold, 1100, 1100},
                                        {kFlagPeakHold | kFlagPeakHoldVariant, 1037, 1033}}) {
        CHistorySource source = FlagSource(flags);
        CStrokeDetector d = WithSource(source);
        Process(d, ramp(1));
        EXPECT_EQ(LastStored(d.KeyState(3)), first) << flags;
        Process(d, ramp(2));
        EXPECT_EQ(LastStored(d.KeyState(3)), second) << flags;
    }
}

TEST(StrokeDetectorFlags, InterpolatedPressThresholdNeedsSixtyFourBitProducts) {
    // With key 0's defaults (-222, 921): f = -2273 + (((8192 - fraction) * 1143 * 1024) / 100 >> 13),
    // whose product passes 32 bits; threshold = up + (range * f) / 1024.
    CHistorySource source = FlagSource(kFlagInterpolatedPress);
    CStrokeDetector d = WithSource(source);
    Process(d, CTrace().Rows(2).rows());
    for (auto [level, threshold] : {std::pair{150u, 3595}, {100u, 9309}}) {
        d.ApplyCalibration(level);
        EXPECT_EQ(d.KeyState(0).pressThreshold, threshold) << level;
        EXPECT_EQ(d.KeyState(22).pressThreshold, threshold) << level;
    }
}

TEST(StrokeDetectorFlags, PositionOnlyReleasesBelowThePressPosition) {
    // Held at 1100, then sinking one unit a row to 600: between the release (470) and press
    // (799) positions and far too slow for the speed test.
    CTrace trace;
    trace.Rows(30).Set(3, 1100).Rows(40);
    for (int c = 1099; c >= 600; --c) trace.Set(3, c).Rows(1);
    trace.Rows(20);
    for (auto [flags, stillDown] : {std::pair{0u, true}, {kFlagPositionOnly, false}}) {
        CHistorySource source = FlagSource(flags);
        CStrokeDetector d = WithSource(source);
        Process(d, trace.rows());
        EXPECT_EQ(d.KeyFrames()[100].keys, kKey3) << flags;
        EXPECT_EQ(d.KeyFrames().back().keys, stillDown ? kKey3 : 0u) << flags;
    }
}

TEST(StrokeDetectorFlags, LevelOffsetsShiftTheKeysPosition) {
    // Offset byte 100 is clamped to 50: 50 * 1024 / 128 = 400 added to the position.
    for (auto [flags, offset, travel] : {std::tuple{kFlagLevelOffsets, 400, 1390}, {0u, 0, 1000}}) {
        SKeyboardSettings s = SKeyboardSettings::Default();
        s.flags = flags;
        s.levelOffset[3] = 100;
        CHistorySource source(s);
        CStrokeDetector d = Calibrated(FlatCalibration(kRest, kRest + 1024));
        d.SetSettingsSource(&source);
        Process(d, CTrace().Rows(20).rows());
        EXPECT_EQ(d.KeyState(3).levelOffset, offset) << flags;
        EXPECT_EQ(d.KeyFrames().back().travel[3], travel) << flags;
    }
}

TEST(StrokeDetectorFlags, UnlistedBitsHaveNoEffect) {
    auto run = [](std::uint32_t flags) {
        CHistorySource source = FlagSource(flags);
        CStrokeDetector d = WithSource(source);
        d.InputRows() = CleanPress();
        EXPECT_TRUE(d.ProcessAll());
        std::vector<std::tuple<std::uint32_t, int, double>> out;
        for (const SKeyFrame& f : d.KeyFrames()) out.emplace_back(f.keys, f.travel[3], f.speed[3]);
        return std::pair(out, d.Strokes());
    };
    EXPECT_EQ(run(0x10 | 0x400 | 0x8000 | 0x80000000u), run(0));
}

// --- Calibration ---

// Three levels (100, 200, 300); key 0 moves with the level: up 100/140/200, down 1100/1180/1300.
SCalibrationTable ThreeLevels() {
    SCalibrationTable t{};
    t.count = 3;
    const std::uint32_t ups[] = {100, 140, 200}, downs[] = {1100, 1180, 1300};
    for (int j = 0; j < 3; ++j) {
        t.entries[j].level = (100 + 100 * j) * kFixed;
        for (SCalibrationKey& key : t.entries[j].keys) key = {ups[j] * kFixed, downs[j] * kFixed, 0};
    }
    return t;
}

TEST(StrokeDetectorCalibration, ApplyCalibrationInterpolatesWithinTheBracket) {
    struct SCase {
        std::uint32_t level;
        int up, down;
        std::uint32_t position, currentLevel;
    };
    for (const SCase& t : {SCase{150, 120, 1140, 49, 150}, SCase{250, 170, 1240, 149, 250},
                           SCase{200, 140, 1180, 100, 200},  // on an entry: its own bracket
                           SCase{50, 100, 1100, 0, 100},     // below: clamped to the first entry
                           SCase{300, 140, 1180, 100, 300},  // top: 64/64 counts as 0 of the last bracket
                           SCase{900, 140, 1180, 100, 300}}) {
        CStrokeDetector d = Calibrated(ThreeLevels());
        d.ApplyCalibration(t.level);
        EXPECT_EQ(d.KeyState(0).up, t.up) << t.level;
        EXPECT_EQ(d.KeyState(0).down, t.down) << t.level;
        EXPECT_EQ(d.CalibrationPosition(), t.position) << t.level;
        EXPECT_EQ(d.CurrentLevel(), t.currentLevel) << t.level;
    }
}

TEST(StrokeDetectorCalibration, InvertedEntryFallsBackToTheUpperEntry) {
    SCalibrationTable t = FlatCalibration(kRest, 1100);
    t.entries[0].keys[1] = {500 * kFixed, 400 * kFixed, 0};
    t.entries[1].keys[1] = {600 * kFixed, 1600 * kFixed, 0};
    CStrokeDetector d = Calibrated(t);
    d.ApplyCalibration(100);
    EXPECT_EQ(d.KeyState(1).up, 600);
    EXPECT_EQ(d.KeyState(1).down, 1600);
    EXPECT_EQ(d.KeyState(0).up, kRest);
}

TEST(StrokeDetectorCalibration, FewerThanTwoEntriesLeaveThePositionsAlone) {
    SCalibrationTable t = FlatCalibration(kRest, 1100);
    t.count = 1;
    CStrokeDetector d = Calibrated(t);
    d.ApplyCalibration(150);
    EXPECT_EQ(d.KeyState(0).up, 0);
    EXPECT_EQ(d.KeyState(0).down, 0);
}

// Five levels 100..500 a hundred apart (bins 25 wide), each key's up at the level and down
// 1000 above it. A run starts at the middle level, 300.
SCalibrationTable FiveLevels() {
    SCalibrationTable t{};
    t.count = 5;
    for (int j = 0; j < 5; ++j) {
        const std::uint32_t level = 100 + 100 * j;
        t.entries[j].level = level * kFixed;
        for (SCalibrationKey& key : t.entries[j].keys) key = {level * kFixed, (level + 1000) * kFixed, 0};
    }
    return t;
}

TEST(StrokeDetectorCalibration, AutoLevelFollowsTheKeysAtRest) {
    // {groups of (keys, rest)} -> level and key 0's up position, which is interpolated in
    // 64ths of the bracket (415 gives 400 + 100 * 9 / 64).
    struct SCase {
        std::vector<std::pair<int, int>> groups;
        std::uint32_t level;
        int up;
    };
    const SCase cases[] = {
        {{{23, 400}}, 400, 400},                     // one peak of 23
        {{{14, 400}, {9, 200}}, 300, 300},           // 14 keys are too few
        {{{15, 400}, {8, 200}}, 400, 400},           // 15 are enough
        {{{8, 400}, {8, 430}, {7, 200}}, 415, 414},  // neighbouring bins tie: a double peak
        {{{8, 400}, {8, 480}, {7, 200}}, 300, 300},  // distant bins tie: no peak
        {{{23, 315}}, 300, 300},                     // within twice the tolerance: kept
        {{{23, 331}}, 331, 329},
        {{{23, 70}}, 100, 100},                      // bin -1 counts as 0; the level is clamped
        {{{23, 40}}, 300, 300},                      // bin -2 is dropped
        {{{23, 520}}, 500, 400},                     // bin 16 counts as 15; top of the table
        {{{23, 530}}, 300, 300},                     // bin 17 is dropped
    };
    for (const SCase& t : cases) {
        CTrace trace;
        int key = 0;
        for (auto [count, rest] : t.groups)
            for (int i = 0; i < count; ++i) trace.Set(key++, rest);
        CStrokeDetector d = Calibrated(FiveLevels());
        Process(d, trace.Rows(5).rows());
        EXPECT_EQ(d.CurrentLevel(), t.level) << t.groups[0].second << " " << t.groups.size();
        EXPECT_EQ(d.KeyState(0).up, t.up) << t.groups[0].second << " " << t.groups.size();
    }
}

// Keys that rest where no bin counts them, then move into the bin at either end of the
// table: the level follows them there as it does for keys that start there.
TEST(StrokeDetectorCalibration, AutoLevelFollowsKeysThatComeBackIntoTheBins) {
    struct SCase {
        int before, after;
        std::uint32_t level;
    };
    const SCase cases[] = {
        {530, 520, 500},  // from bin 17 (dropped) to bin 16 (counted as 15)
        {900, 505, 500},
        {40, 70, 100},    // from bin -2 (dropped) to bin -1 (counted as 0)
        {-400, 90, 100},
    };
    for (const SCase& t : cases) {
        CStrokeDetector d = Calibrated(FiveLevels());
        Process(d, CTrace().SetAll(t.before).Rows(100).SetAll(t.after).Rows(600).rows());
        EXPECT_EQ(d.CurrentLevel(), t.level) << t.before << " -> " << t.after;
    }
}

TEST(StrokeDetectorCalibration, LevelEstimateWrapsToThirtyTwoBits) {
    // The reference is shifted once more by the detector: 300 << 13 << 13 passes 32 bits.
    SCalibrationTable t = FlatCalibration(kRest, 1100);
    for (auto& entry : t.entries) for (auto& key : entry.keys) key.levelReference = 300 * kFixed;
    CStrokeDetector d = Calibrated(t);
    Process(d, CTrace().Rows(3).rows());
    // (2457600 << 13) + (100 << 13) = 20133478400, modulo 2^32 as a signed value.
    EXPECT_EQ(d.KeyState(0).levelEstimate, -1341358080);

    // Interpolated references: rest 150 is 32/64 of the way from level 100 to 200,
    // so the reference is 32 << 13; (262144 << 13) + (150 << 13) wraps to the negative side.
    for (auto& key : t.entries[1].keys) key.levelReference = 64 * kFixed;
    for (auto& key : t.entries[0].keys) key.levelReference = 0;
    CStrokeDetector e = Calibrated(t);
    Process(e, CTrace().SetAll(150).Rows(3).rows());
    EXPECT_EQ(e.KeyState(0).levelEstimate, -2146254848);
}

TEST(StrokeDetectorCalibration, DegenerateTablesAndWindowsDoNotDivideByZero) {
    SCalibrationTable one = FlatCalibration(kRest, 1100);
    one.count = 1;
    SCalibrationTable equal = FlatCalibration(kRest, 1100);
    equal.entries[1].level = equal.entries[0].level;
    SCalibrationTable close = FlatCalibration(kRest, 1100);
    close.entries[1].level = close.entries[0].level + 10;
    SCalibrationTable overfull = FlatCalibration(kRest, 1100);
    overfull.count = 1000;
    for (const SCalibrationTable& table : {one, equal, close, overfull}) {
        for (std::uint32_t flags : {0u, kFlagEndPointSpeed, kFlagHalvesSpeed, kFlagInterpolatedPress}) {
            SKeyboardSettings s = SKeyboardSettings::Default();
            s.flags = flags;
            s.windowLength = 1;
            CHistorySource source(s);
            CStrokeDetector d = Calibrated(table);
            d.SetSettingsSource(&source);
            Process(d, CleanPress());
            d.ApplyCalibration(150);
            if (flags == kFlagEndPointSpeed) {
                EXPECT_EQ(d.KeyState(3).speed, 0);  // the newest sample is the oldest
            }
        }
    }
    // Levels too close to split leave the lower entry's positions in force.
    CStrokeDetector d = Calibrated(close);
    d.ApplyCalibration(100);
    EXPECT_EQ(d.KeyState(0).up, kRest);
}

TEST(StrokeDetectorCalibration, ArbitraryBlocksAndSamplesAreHandled) {
    // Settings and calibration come from files: any bytes, with any samples, must run
    // (the sanitizer build checks for overflow and out-of-range access).
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::array<std::uint8_t, kKeyboardSettingsSize> settings{};
        std::array<std::uint8_t, kCalibrationTableSize> table{};
        for (auto& b : settings) b = std::uint8_t(rng());
        for (auto& b : table) b = std::uint8_t(rng());
        if (round % 2) {  // mostly sane values with a few wild ones
            SKeyboardSettings s = SKeyboardSettings::FromBytes(settings.data());
            s.shift = int(rng() % 40) - 4;
            s.windowLength = int(rng() % 20) - 2;
            s.releaseRows = int(rng() % 8) - 2;
            s.ToBytes(settings.data());
        }
        CHistorySource source(SKeyboardSettings::FromBytes(settings.data()));
        CStrokeDetector d;
        d.SetSettingsSource(&source);
        d.LoadCalibration(table.data(), table.size());
        std::vector<SSampleRow> rows(300);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (auto& sample : rows[i].samples) sample = std::uint16_t(rng());
            rows[i].time = std::uint32_t(i / 5);
        }
        d.InputRows().assign(rows.begin(), rows.begin() + 200);
        ASSERT_TRUE(d.ProcessAll());
        d.ApplyCalibration(rng());
        d.InputRows().insert(d.InputRows().end(), rows.begin() + 200, rows.end());
        d.ProcessNew();
        ASSERT_EQ(d.KeyFrames().size(), rows.size());
    }
}

// --- Without a calibration table ---

TEST(StrokeDetectorUncalibrated, UpPositionsAreLearnedFromTheKeysAtRest) {
    CStrokeDetector d;
    Process(d, CTrace().SetAll(150).Rows(50).rows());
    EXPECT_EQ(d.Mode(), 0);
    EXPECT_EQ(d.KeyState(0).up, 150);
    EXPECT_EQ(d.KeyState(22).up, 150);
    EXPECT_EQ(d.KeyState(0).down, 0);
    EXPECT_TRUE(d.Strokes().empty());

    // Once learning has ended (8192 rows), one key drifting alone keeps its up position,
    // while all keys drifting together are learned again.
    const auto settled = CTrace().SetAll(150).Rows(8300);
    CTrace alone = settled;
    Process(d, alone.Set(0, 175).Rows(300).rows());
    EXPECT_EQ(d.KeyState(0).up, 150);
    CTrace together = settled;
    Process(d, together.SetAll(175).Rows(300).rows());
    EXPECT_GE(d.KeyState(0).up, 170);
    EXPECT_GE(d.KeyState(22).up, 170);
    // Before learning ends, every key follows its own rest.
    Process(d, CTrace().SetAll(150).Rows(7900).Set(0, 175).Rows(200).rows());
    EXPECT_GE(d.KeyState(0).up, 170);
    EXPECT_EQ(d.KeyState(22).up, 150);
    EXPECT_TRUE(d.Strokes().empty());
}

TEST(StrokeDetectorUncalibrated, PressAboveTheLearnedRestIsAStroke) {
    CStrokeDetector d;
    Process(d, CTrace().SetAll(150).Rows(9000).Set(3, 1500).Rows(40).Set(3, 150).Rows(20).rows());
    ASSERT_EQ(d.Strokes().size(), 1u);
    EXPECT_EQ(d.Strokes()[0].keys, kKey3);
    EXPECT_NEAR(d.Strokes()[0].firstFrame, 9000, 8);
}

// --- Incremental processing ---

std::vector<SSampleRow> ThreeStrokes() {
    return CTrace().Rows(50).Set(3, 1100).Rows(30).Set(10, 1100).Rows(20).Set(3, kRest).Rows(15)
        .Set(10, kRest).Rows(30).Set(0, 1300).Rows(35).Set(0, kRest).Rows(30).Set(10, 1000).Set(12, 1200)
        .Rows(40).Set(10, kRest).Set(12, kRest).Rows(30).rows();
}

using StrokeList = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int32_t>>;  // keys, time, length

void Collect(CStrokeDetector& d, StrokeList& out) {
    for (const SDetectedStroke& s : d.Strokes()) out.emplace_back(s.keys, d.KeyFrames()[s.firstFrame].time, s.length);
    d.Strokes().clear();
}

TEST(StrokeDetectorIncremental, StrokeSplitAcrossRunsComesOutOnceWithItsTime) {
    const auto rows = ThreeStrokes();
    StrokeList whole;
    for (bool calibrated : {false, true}) {
        CStrokeDetector reference = calibrated ? Calibrated() : CStrokeDetector();
        Process(reference, rows);
        whole.clear();
        Collect(reference, whole);
        ASSERT_EQ(whole.size(), 3u);

        // Two ProcessNew calls after a first batch of 20 rows, split before, inside (at a
        // stroke's first row, mid-hold, during release) and after strokes.
        for (std::size_t split : {21, 40, 61, 62, 100, 124, 128, 190, 250, 270}) {
            CStrokeDetector d = calibrated ? Calibrated() : CStrokeDetector();
            StrokeList parts;
            d.InputRows().assign(rows.begin(), rows.begin() + 20);
            ASSERT_TRUE(d.ProcessAll());
            d.InputRows().insert(d.InputRows().end(), rows.begin() + 20, rows.begin() + std::ptrdiff_t(split));
            d.ProcessNew();
            Collect(d, parts);
            const bool inProgress = d.StrokeInProgress();
            const std::int32_t first = d.StrokeFirstFrame();
            const std::size_t dropped = d.DiscardProcessed(d.ProcessedCount());
            // The frames of a stroke in progress are kept, and its index follows them.
            if (inProgress) {
                EXPECT_EQ(dropped, std::size_t(first));
                EXPECT_EQ(d.StrokeFirstFrame(), 0);
            } else {
                EXPECT_EQ(dropped, split);
            }
            d.InputRows().insert(d.InputRows().end(), rows.begin() + std::ptrdiff_t(split), rows.end());
            d.ProcessNew();
            Collect(d, parts);
            EXPECT_EQ(parts, whole) << "split " << split << " calibrated " << calibrated;
        }
    }
}

TEST(StrokeDetectorIncremental, ProcessNewCarriesStateLikeOneRun) {
    const auto rows = ThreeStrokes();
    CStrokeDetector whole = Calibrated();
    Process(whole, rows);
    CStrokeDetector parts = Calibrated();
    parts.InputRows().assign(rows.begin(), rows.begin() + 70);
    ASSERT_TRUE(parts.ProcessAll());
    for (std::size_t at = 70; at < rows.size(); at += 33) {
        const std::size_t end = std::min(rows.size(), at + 33);
        parts.InputRows().insert(parts.InputRows().end(), rows.begin() + std::ptrdiff_t(at), rows.begin() + std::ptrdiff_t(end));
        parts.ProcessNew();
    }
    ASSERT_EQ(parts.KeyFrames().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(parts.KeyFrames()[i].keys, whole.KeyFrames()[i].keys) << i;
        EXPECT_EQ(parts.KeyFrames()[i].travel[10], whole.KeyFrames()[i].travel[10]) << i;
    }
    EXPECT_EQ(parts.Strokes(), whole.Strokes());
}

TEST(StrokeDetectorIncremental, ResetForBlockForgetsInputFramesAndStrokeInProgress) {
    CStrokeDetector d = Calibrated();
    Process(d, CTrace().Rows(50).Set(3, 1100).Rows(30).rows());
    ASSERT_TRUE(d.StrokeInProgress());
    d.ResetForBlock();
    EXPECT_FALSE(d.StrokeInProgress());
    EXPECT_TRUE(d.InputRows().empty());
    EXPECT_TRUE(d.KeyFrames().empty());
    EXPECT_EQ(d.ProcessedCount(), 0u);
    // A fresh block is processed from scratch.
    Process(d, CleanPress());
    EXPECT_EQ(d.Strokes(), (std::vector<SDetectedStroke>{{kKey3, 61, 32}}));
}

// --- Whole runs against golden values ---

// Golden values of the detector's output for this fixture: a hash of every field of every key
// frame and of every stroke, per configuration. Any change to what a row computes, in any
// flag path, moves them.
std::uint64_t HashRun(const CStrokeDetector& d, std::uint64_t h) {
    auto mix = [&h](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const std::uint8_t*>(p)[i]) * 0x100000001b3ull;
    };
    for (const SKeyFrame& f : d.KeyFrames()) {
        mix(&f.keys, sizeof f.keys);
        mix(&f.time, sizeof f.time);
        mix(&f.calibrationPosition, sizeof f.calibrationPosition);
        mix(f.travel, sizeof f.travel);
        mix(f.speed, sizeof f.speed);
    }
    for (const SDetectedStroke& s : d.Strokes()) mix(&s, sizeof s);
    return h;
}

// Keys resting near a level that drifts from 180 to 330 and back, with noise, presses of
// several depths and speeds, and a few rows of extreme samples.
std::vector<SSampleRow> DriftingPresses() {
    std::minstd_rand rng(11);
    std::vector<SSampleRow> rows(6000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int level = 180 + int(i < 3000 ? i : 6000 - i) / 20;
        for (int k = 0; k < kMaxRowChannels; ++k) {
            const int phase = int(i + 37 * std::size_t(k)) % 400;
            int c = level + k % 3 + int(rng() % 7) - 3;
            if (phase < 60 && (k + int(i / 400)) % 3 == 0) c += (k % 4 + 1) * 260 * std::min(phase, 60 - phase) / 15;
            if (i % 997 == 5) c = (k % 2) * 4095;
            rows[i].samples[k] = static_cast<std::uint16_t>(4095 - std::clamp(c, 0, 4095));
        }
        rows[i].time = static_cast<std::uint32_t>(i / 5);
    }
    return rows;
}

// Five levels 150..350 whose up, down and reference positions differ by key and level, so
// that the level follows the keys' drift through every bracket.
SCalibrationTable SlopedLevels() {
    SCalibrationTable t{};
    t.count = 5;
    for (int j = 0; j < 5; ++j) {
        const std::uint32_t level = 150 + 50 * std::uint32_t(j);
        t.entries[j].level = level * kFixed;
        for (int k = 0; k < kDetectorKeys; ++k) {
            const std::uint32_t up = level + std::uint32_t(k % 3) - 5;
            t.entries[j].keys[k] = {up * kFixed, (up + 900 + 10 * std::uint32_t(j)) * kFixed,
                                    std::uint32_t(-(5 * j + k % 3))};  // shifted by the detector
        }
    }
    return t;
}

TEST(StrokeDetectorGolden, EveryFlagPathGivesItsKnownFrames) {
    struct SCase {
        std::uint32_t flags;
        int windowLength, shift, keyCount;
        bool calibrated;
        std::uint32_t changedFlags;  // settings from time 500 on (with window length 5)
        std::uint64_t whole, pieces;  // golden hashes of the two runs
    };
    const SCase cases[] = {
        {0x10, 16, 13, 23, true, 0x10,
         0x193e7e57bbca79b4, 0xcb6d8858e8e91355},
        {0x10, 16, 13, 23, false, 0x10,
         0xc3112f20fbd2880d, 0xe3d7a81290090d4a},
        {kFlagJumpReset | kFlagPeakHold | kFlagDropShallow, 16, 13, 24, true, 0x10,
         0xd056ce6b4fbbf3ab, 0xd4e84ec9a682d4e1},
        {kFlagPeakHold | kFlagPeakHoldVariant | kFlagHalvesSpeed, 9, 13, 23, true, 0x10,
         0xf8d1438fe3f98aa2, 0x97eee8e8d924a8b5},
        {kFlagEndPointSpeed | kFlagInterpolatedPress | kFlagLevelOffsets, 7, 13, 23, true, 0x10,
         0xfcf754e5b1530f22, 0x91cedf4f65be2c5e},
        {kFlagPositionOnly | kFlagLevelOffsets, 16, 12, 20, true, 0x10,
         0x515a95bee3332d42, 0xa3f90751622ea855},
        {kFlagHalvesSpeed, 16, 13, 23, true, kFlagEndPointSpeed | kFlagJumpReset,
         0x7b40850db66bc295, 0xa7cde6e6875bf37d},
        {kFlagInterpolatedPress | kFlagDropShallow, 4, 13, 23, false, kFlagHalvesSpeed,
         0x964c46e0d4239c9f, 0x524222156863f023},
    };
    const std::vector<SSampleRow> rows = DriftingPresses();
    for (const SCase& t : cases) {
        SKeyboardSettings before = SKeyboardSettings::Default();
        before.flags = t.flags;
        before.windowLength = t.windowLength;
        before.shift = t.shift;
        for (int k = 0; k < kDetectorKeys; ++k) before.levelOffset[k] = std::int8_t(k * 4 - 46);
        SKeyboardSettings after = before;
        after.flags = t.changedFlags;
        after.windowLength = 5;
        CHistorySource source(before, after, 500);
        // One run over every row, and the same rows fed in pieces that follow the settings;
        // each also without key frames, which must find the same strokes at the same times.
        std::uint64_t hashes[2];
        for (int pieces = 0; pieces < 2; ++pieces) {
            std::vector<std::array<std::int64_t, 3>> found[2];  // keys, time, length
            for (const bool kept : {true, false}) {
                CStrokeDetector d;
                if (t.calibrated) d.SetCalibration(SlopedLevels());
                d.SetSettingsSource(&source);
                d.SetKeyCount(t.keyCount);
                d.SetKeyFramesKept(kept);
                std::uint64_t h = 0xcbf29ce484222325ull;
                const auto collect = [&] {
                    if (kept) h = HashRun(d, h);
                    EXPECT_EQ(d.KeyFrames().size(), kept ? d.ProcessedCount() : 0u);
                    for (const SDetectedStroke& s : d.Strokes())
                        found[kept].push_back({s.keys, d.FrameTime(std::size_t(s.firstFrame)), s.length});
                };
                if (pieces == 0) {
                    d.InputRows() = rows;
                    ASSERT_TRUE(d.ProcessAll());
                    collect();
                } else {
                    for (std::size_t at = 0; at < rows.size(); at += 700) {
                        d.InputRows().insert(d.InputRows().end(), rows.begin() + std::ptrdiff_t(at),
                                             rows.begin() + std::ptrdiff_t(std::min(at + 700, rows.size())));
                        if (at == 0) d.ProcessAll();
                        else d.ProcessNewFollowingSettings();
                        collect();
                        d.Strokes().clear();
                        d.DiscardProcessed(d.ProcessedCount());
                    }
                }
                if (kept) hashes[pieces] = h;
            }
            EXPECT_FALSE(found[true].empty());
            EXPECT_EQ(found[false], found[true]) << "flags " << t.flags << (pieces ? " in pieces" : "");
        }
        EXPECT_EQ(hashes[0], t.whole) << "flags " << t.flags;
        EXPECT_EQ(hashes[1], t.pieces) << "flags " << t.flags;
    }
}

// --- The lane path against the key-by-key steps ---

// Settings that change at given times (each entry from its time on).
class CTimelineSource : public IConstSource {
public:
    void Add(std::uint32_t from, const SKeyboardSettings& s) { m_entries.push_back({from, Bytes(s)}); }
    const std::uint8_t* GetSettingsAt(std::uint32_t time) override {
        const std::uint8_t* found = m_entries.front().second.data();
        for (const auto& [from, bytes] : m_entries)
            if (time >= from) found = bytes.data();
        return found;
    }

private:
    std::vector<std::pair<std::uint32_t, std::array<std::uint8_t, kKeyboardSettingsSize>>> m_entries;
};

// The drifting presses with stretches of arbitrary 16-bit samples (beyond the 12 bits of a
// writer, so that sums wrap), and a key held down for long.
std::vector<SSampleRow> DriftingPressesWithNoise() {
    std::vector<SSampleRow> rows = DriftingPresses();
    std::minstd_rand rng(5);
    for (std::size_t i = 2200; i < 2260; ++i)
        for (std::uint16_t& sample : rows[i].samples) sample = static_cast<std::uint16_t>(rng());
    for (std::size_t i = 4000; i < 4600; ++i) rows[i].samples[7] = 4095 - 1500;
    return rows;
}

TEST(StrokeDetectorLanes, FramesStrokesAndStateAreThoseOfTheKeyByKeySteps) {
    struct SCase {
        const char* name;
        std::uint32_t flags;
        int shift, keyCount, laterKeyCount;
        int table;  // 0: none, 1: sloped levels (interpolated references), 2: flat
        std::uint32_t laterFlags;  // from time 300 to 700, then the first flags again
        std::size_t laneRows;      // at least so many rows on the lanes (0: none)
    };
    const SCase cases[] = {
        {"calibrated", 0x10, 13, 23, 23, 1, 0x10, 5900},
        {"flat table, offsets, shallow keys dropped", kFlagLevelOffsets | kFlagDropShallow, 13, 23, 23, 2, 0x10, 5900},
        {"uncalibrated", 0x10, 13, 23, 23, 0, 0x10, 5900},
        {"every key, shift 14", 0, 14, 24, 24, 1, 0x10, 5900},
        // The added keys' windows are at another slot: the rows after them take the steps.
        {"keys added between runs", 0x10, 13, 20, 23, 1, 0x10, 1450},
        {"one key", 0x10, 13, 1, 1, 2, 0x10, 5900},
        {"off the lanes and back", 0x10, 13, 23, 23, 1, kFlagJumpReset | kFlagPeakHold, 3900},
        {"shift 15 stays off the lanes", 0x10, 15, 23, 23, 1, 0x10, 0},
    };
    const std::vector<SSampleRow> rows = DriftingPressesWithNoise();
    for (const SCase& t : cases) {
        SKeyboardSettings first = SKeyboardSettings::Default();
        first.flags = t.flags;
        first.shift = t.shift;
        for (int k = 0; k < kDetectorKeys; ++k) first.levelOffset[k] = std::int8_t(k * 4 - 46);
        SKeyboardSettings later = first;
        later.flags = t.laterFlags;
        CTimelineSource source;
        source.Add(0, first);
        source.Add(300, later);
        source.Add(700, first);

        CStrokeDetector lanes, steps;
        for (CStrokeDetector* d : {&lanes, &steps}) {
            if (t.table == 1) d->SetCalibration(SlopedLevels());
            if (t.table == 2) d->SetCalibration(FlatCalibration(180, 1100));
            d->SetSettingsSource(&source);
            d->SetKeyCount(t.keyCount);
        }
        steps.SetLanesAllowed(false);
        for (std::size_t at = 0; at < rows.size(); at += 500) {
            SCOPED_TRACE(testing::Message() << t.name << ", rows from " << at);
            std::uint64_t hashes[2];
            for (CStrokeDetector* d : {&lanes, &steps}) {
                if (at == 1500) d->SetKeyCount(t.laterKeyCount);
                d->InputRows().insert(d->InputRows().end(), rows.begin() + std::ptrdiff_t(at),
                                      rows.begin() + std::ptrdiff_t(std::min(at + 500, rows.size())));
                if (at == 0) d->ProcessAll();
                else d->ProcessNewFollowingSettings();
                hashes[d == &steps] = HashRun(*d, 0xcbf29ce484222325ull);
            }
            EXPECT_EQ(hashes[0], hashes[1]);
            EXPECT_EQ(lanes.Strokes(), steps.Strokes());
            ASSERT_TRUE(lanes.RunState() == steps.RunState());
            for (CStrokeDetector* d : {&lanes, &steps}) {
                d->Strokes().clear();
                d->DiscardProcessed(d->ProcessedCount());
            }
        }
        EXPECT_EQ(steps.LaneRows(), 0u);
        EXPECT_GE(lanes.LaneRows(), t.laneRows) << t.name;
        if (t.laneRows == 0) {
            EXPECT_EQ(lanes.LaneRows(), 0u) << t.name;
        }
    }
}

}  // namespace
}  // namespace XR2
