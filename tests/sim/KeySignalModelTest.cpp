#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/KeySignalModel.h"
#include "xr2/detect/StrokeDetector.h"

namespace sim {
namespace {

SynthOptions Options(double wpm, std::size_t words, std::uint64_t seed, bool calibration = true) {
    SynthOptions o;
    o.strokes = RandomWords(words, seed);
    o.wordsPerMinute = wpm;
    o.seed = seed;
    o.calibration = calibration;
    return o;
}

std::vector<SynthRow> AllRows(CKeySignalModel& model) {
    model.Rewind();
    std::vector<SynthRow> rows(model.RowCount());
    EXPECT_EQ(model.ReadRows(rows.data(), rows.size()), rows.size());
    return rows;
}

XR2::SSampleRow ToSampleRow(const SynthRow& in) {
    XR2::SSampleRow row{};
    for (int k = 0; k < kSynthKeys; ++k) row.samples[k] = static_cast<std::uint16_t>(4096 - in.values[k]);
    row.time = in.time;
    return row;
}

class CFixedSettings : public XR2::IConstSource {
public:
    explicit CFixedSettings(const std::array<std::uint8_t, XR2::kKeyboardSettingsSize>& bytes) : m_bytes(bytes) {}
    const std::uint8_t* GetSettingsAt(std::uint32_t) override { return m_bytes.data(); }

private:
    std::array<std::uint8_t, XR2::kKeyboardSettingsSize> m_bytes;
};

void SetUpDetector(XR2::CStrokeDetector& d, const CKeySignalModel& model, XR2::IConstSource& settings) {
    d.SetSettingsSource(&settings);
    d.SetKeyCount(kSynthKeys);
    if (model.HasCalibration()) {
        const auto table = model.CalibrationChunk();
        ASSERT_TRUE(d.LoadCalibration(table.data(), table.size()));
    }
}

// The keys outside a detected stroke whose travel reached 1300 during its activity: the keys
// a viewer shows as partial notes on the stroke's line.
std::uint32_t PartialKeys(const XR2::CStrokeDetector& d, const XR2::SDetectedStroke& s) {
    std::uint32_t keys = 0;
    for (int k = 0; k < kSynthKeys; ++k) {
        if (s.keys & XR2::DetectorKeyBit(k)) continue;
        for (std::int32_t i = s.firstFrame; i < s.firstFrame + s.length; ++i)
            if (d.KeyFrames()[std::size_t(i)].travel[k] >= 1300) keys |= XR2::DetectorKeyBit(k);
    }
    return keys;
}

// The strokes the detector finds in the whole recording, read in batches of 2000 rows with
// processed rows dropped between batches, as a whole-file computation does; with `partial`,
// the partial keys of each found stroke.
std::vector<SynthStroke> DetectAll(CKeySignalModel& model, std::vector<std::uint32_t>* partial = nullptr) {
    CFixedSettings settings(model.SettingsChunk());
    XR2::CStrokeDetector d;
    SetUpDetector(d, model, settings);
    std::vector<SynthStroke> found;
    std::vector<SynthRow> batch(2000);
    model.Rewind();
    for (bool first = true;; first = false) {
        const std::size_t n = model.ReadRows(batch.data(), batch.size());
        for (std::size_t i = 0; i < n; ++i) d.InputRows().push_back(ToSampleRow(batch[i]));
        if (first) EXPECT_TRUE(d.ProcessAll());
        else d.ProcessNew();
        for (const XR2::SDetectedStroke& s : d.Strokes()) {
            found.push_back({s.keys, d.KeyFrames()[s.firstFrame].time});
            if (partial) partial->push_back(PartialKeys(d, s));
        }
        d.Strokes().clear();
        d.DiscardProcessed(d.ProcessedCount());
        if (n < batch.size()) break;
    }
    return found;
}

// --- Vocabulary and options ---

TEST(SynthVocabulary, WordsAreDistinctStrokesOfTheTwentyThreeKeys) {
    const auto& words = CommonWordStrokes();
    std::uint32_t channelBits = 0;
    for (int k = 0; k < kSynthKeys; ++k) channelBits |= XR2::DetectorKeyBit(k);
    ASSERT_GE(words.size(), 50u);
    for (std::uint32_t w : words) {
        EXPECT_NE(w, 0u);
        EXPECT_EQ(w & ~channelBits, 0u);
    }
    EXPECT_EQ(std::set<std::uint32_t>(words.begin(), words.end()).size(), words.size());
    EXPECT_EQ(words[0], 0x00200000u);  // "the": -T
    EXPECT_EQ(words[2], 0x000000B0u);  // "and": SKP
    EXPECT_EQ(words[4], 0x00003001u);  // "a": AEU
    EXPECT_EQ(words[12], 0x00000450u); // "for": TP-R
}

TEST(SynthVocabulary, RandomWordsPreferFrequentWords) {
    const auto text = RandomWords(20000, 5);
    EXPECT_EQ(text, RandomWords(20000, 5));
    EXPECT_NE(text, RandomWords(20000, 6));
    std::map<std::uint32_t, int> counts;
    for (std::uint32_t w : text) ++counts[w];
    const auto& words = CommonWordStrokes();
    EXPECT_GT(counts[words[0]], 3 * counts[words.back()]);
    EXPECT_GE(counts.size(), words.size() - 5);
}

TEST(SynthOptions, BadOptionsAreRefused) {
    const auto refused = [](void (*change)(SynthOptions&)) {
        SynthOptions o = Options(180, 5, 1);
        change(o);
        EXPECT_THROW(CKeySignalModel{o}, std::invalid_argument);
    };
    refused([](SynthOptions& o) { o.strokes[2] = 0; });
    refused([](SynthOptions& o) { o.strokes[2] = 0x00010000; });  // key 23 has no channel
    refused([](SynthOptions& o) { o.strokes[2] = 0x80000001; });
    refused([](SynthOptions& o) { o.wordsPerMinute = 0; });
    refused([](SynthOptions& o) { o.wordsPerMinute = 401; });
    refused([](SynthOptions& o) { o.wordsPerMinute = std::numeric_limits<double>::quiet_NaN(); });
    refused([](SynthOptions& o) { o.startTime = kDayCs; });
    refused([](SynthOptions& o) { o.leadInSeconds = -1; });
    SynthOptions empty = Options(180, 0, 1);
    CKeySignalModel model(empty);
    EXPECT_TRUE(model.IntendedStrokes().empty());
    EXPECT_GT(model.RowCount(), 0u);
}

// --- Determinism and streaming ---

std::uint64_t Fingerprint(CKeySignalModel& model) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    for (const SynthStroke& s : model.IntendedStrokes()) {
        mix(s.keys);
        mix(s.time);
    }
    model.Rewind();
    std::vector<SynthRow> rows(4096);
    while (std::size_t n = model.ReadRows(rows.data(), rows.size())) {
        for (std::size_t i = 0; i < n; ++i) {
            mix(rows[i].time);
            for (std::uint16_t v : rows[i].values) mix(v);
        }
    }
    for (std::uint8_t b : model.CalibrationChunk()) mix(b);
    return h;
}

TEST(SynthModel, SameSeedGivesTheSameRecordingWhicheverWayItIsRead) {
    CKeySignalModel a(Options(200, 60, 11));
    CKeySignalModel b(Options(200, 60, 11));
    EXPECT_EQ(a.IntendedStrokes().size(), 60u);
    const auto whole = AllRows(a);
    EXPECT_EQ(a.ReadRows(nullptr, 0), 0u);
    std::vector<SynthRow> pieces;
    for (std::size_t chunk = 1; b.RowsRead() < b.RowCount(); chunk = chunk * 3 % 1000 + 1) {
        std::vector<SynthRow> part(chunk);
        part.resize(b.ReadRows(part.data(), part.size()));
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    ASSERT_EQ(pieces.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(pieces[i].time, whole[i].time) << i;
        ASSERT_TRUE(std::equal(std::begin(pieces[i].values), std::end(pieces[i].values), whole[i].values)) << i;
    }
    a.Rewind();
    EXPECT_EQ(Fingerprint(a), Fingerprint(b));
    CKeySignalModel other(Options(200, 60, 12));
    EXPECT_NE(Fingerprint(other), Fingerprint(b));
}

TEST(SynthModel, RecordingIsIdenticalOnEveryPlatform) {
    // Pinned output: a change here means recordings made elsewhere (or before) differ.
    // Update it only with a deliberate change of the model.
    CKeySignalModel model(Options(180, 40, 2024));
    EXPECT_EQ(Fingerprint(model), 0xd25d9d8a1b7d8f37u) << std::hex << Fingerprint(model);
}

TEST(SynthModel, RowsAreTimedFiveToACentisecondAcrossMidnight) {
    SynthOptions o = Options(180, 20, 3);
    o.startTime = kDayCs - 1000;  // 10 s before midnight
    o.leadInSeconds = 5;
    CKeySignalModel model(o);
    const auto rows = AllRows(model);
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].time, o.startTime + i / 5) << i;
    EXPECT_GT(rows.back().time, kDayCs);
    EXPECT_EQ(TimeOfDay(rows.back().time), rows.back().time - kDayCs);
    const auto& strokes = model.IntendedStrokes();
    ASSERT_EQ(strokes.size(), 20u);
    EXPECT_LT(strokes.front().time, kDayCs);
    EXPECT_GT(strokes.back().time, kDayCs);
    for (std::size_t i = 1; i < strokes.size(); ++i) EXPECT_GT(strokes[i].time, strokes[i - 1].time);
    // The first stroke starts after the lead-in; its time is when its first key is half way.
    EXPECT_GE(strokes.front().time, o.startTime + 500);
    EXPECT_LE(strokes.front().time, o.startTime + 505);
}

// --- The signals ---

// What the rows show of each intended stroke: per key its rest (median of the lead-in) and,
// per stroke window, the rows where keys cross half their depth and how high others rise.
struct SStrokeView {
    std::vector<int> startRow;      // per stroke key: first row 5% of its range down
    std::vector<int> firstHalfRow;  // per stroke key: first upward crossing of half depth
    int maxCrossings = 0;           // most upward crossings of one stroke key
    double lowestPeak = 1e9;        // smallest peak travel / range of a stroke key
    double highestPeak = 0;
    int highestOther = 0;           // highest travel of a key outside the stroke
    std::vector<int> riseRows;      // per stroke key: rows from 10% to 90% of its peak
};

struct SSignalAnalysis {
    std::array<int, kSynthKeys> rest{};
    std::array<double, kSynthKeys> range{};
    std::vector<SStrokeView> strokes;
};

SSignalAnalysis Analyse(CKeySignalModel& model) {
    SSignalAnalysis a;
    const auto rows = AllRows(model);
    const std::uint32_t start = model.Options().startTime;
    const XR2::SCalibrationTable& table = model.Calibration();
    for (int k = 0; k < kSynthKeys; ++k) {
        std::vector<int> lead;
        for (std::size_t i = 0; i < 2000; ++i) lead.push_back(rows[i].values[k]);
        std::nth_element(lead.begin(), lead.begin() + 1000, lead.end());
        a.rest[k] = lead[1000];
        a.range[k] = double(table.entries[2].keys[k].down - table.entries[2].keys[k].up) / (1 << 13);
    }
    const auto& intended = model.IntendedStrokes();
    for (std::size_t n = 0; n < intended.size(); ++n) {
        const long from = long(intended[n].time - start) * 5 - 40;
        const long to = n + 1 < intended.size() ? long(intended[n + 1].time - start) * 5 - 40 : long(rows.size());
        SStrokeView view;
        for (int k = 0; k < kSynthKeys; ++k) {
            const bool inStroke = intended[n].keys & XR2::DetectorKeyBit(k);
            int peak = 0, crossings = 0, firstHalf = -1, started = -1;
            bool above = false;
            for (long i = from; i < to; ++i) {
                const int travel = rows[std::size_t(i)].values[k] - a.rest[k];
                peak = std::max(peak, travel);
                if (started < 0 && travel > 0.05 * a.range[k]) started = int(i);
                const bool nowAbove = travel > a.range[k] / 2;
                if (nowAbove && !above) {
                    ++crossings;
                    if (firstHalf < 0) firstHalf = int(i);
                }
                above = nowAbove;
            }
            if (!inStroke) {
                view.highestOther = std::max(view.highestOther, peak);
                continue;
            }
            view.firstHalfRow.push_back(firstHalf);
            view.startRow.push_back(started);
            view.maxCrossings = std::max(view.maxCrossings, crossings);
            view.lowestPeak = std::min(view.lowestPeak, peak / a.range[k]);
            view.highestPeak = std::max(view.highestPeak, peak / a.range[k]);
            long low = -1, high = -1;
            for (long i = from; i < to && high < 0; ++i) {
                const int travel = rows[std::size_t(i)].values[k] - a.rest[k];
                if (low < 0 && travel > 0.1 * peak) low = i;
                if (travel > 0.9 * peak) high = i;
            }
            view.riseRows.push_back(int(high - low));
        }
        a.strokes.push_back(view);
    }
    return a;
}

// A writer stamps a stroke once it is complete: when the stamp's centisecond begins every key
// is back at rest, a key of the stroke was still down shortly before, and the next stroke has
// not begun.
TEST(SynthModel, AStrokeIsStampedOnceItsKeysAreBackAtRest) {
    for (double wpm : {120.0, 240.0}) {
        CKeySignalModel model(Options(wpm, 150, 31));
        const SSignalAnalysis a = Analyse(model);
        const auto rows = AllRows(model);
        const auto& strokes = model.IntendedStrokes();
        const std::uint32_t start = model.Options().startTime;
        auto travel = [&](long row, int k) { return rows[std::size_t(row)].values[k] - a.rest[k]; };
        for (std::size_t n = 0; n < strokes.size(); ++n) {
            const SynthStroke& s = strokes[n];
            ASSERT_GT(s.stamp, s.time) << n;
            const long stampRow = long(s.stamp - start) * 5;
            for (long r = stampRow; r < stampRow + 5; ++r) {
                for (int k = 0; k < kSynthKeys; ++k) ASSERT_LT(travel(r, k), 40) << wpm << " stroke " << n << " key " << k;
            }
            bool downBefore = false;
            for (long r = stampRow - 20; r < stampRow; ++r) {
                for (int k = 0; k < kSynthKeys; ++k)
                    downBefore |= (s.keys & XR2::DetectorKeyBit(k)) && travel(r, k) > a.range[k] / 2;
            }
            EXPECT_TRUE(downBefore) << wpm << " stroke " << n << " stamped long after its release";
            if (n + 1 < strokes.size()) {
                EXPECT_LT(s.stamp, strokes[n + 1].time) << n;
            }
        }
    }
}

TEST(SynthModel, SignalsShowRestChordsPressesBrushesAndRepeats) {
    CKeySignalModel model(Options(120, 400, 8));
    const SSignalAnalysis a = Analyse(model);
    const auto rows = AllRows(model);
    for (const SynthRow& row : rows) {
        for (std::uint16_t v : row.values) ASSERT_TRUE(v >= 1 && v <= 4095);
    }
    // Rest sits low enough for a detector that starts from up positions of 0.
    for (int k = 0; k < kSynthKeys; ++k) {
        EXPECT_GT(a.rest[k], 40) << k;
        EXPECT_LT(a.rest[k], 270) << k;
        for (std::size_t i = 0; i < 8000; ++i) ASSERT_LT(rows[i].values[k], 300) << k;
    }

    int spreadMax = 0, repeated = 0, brushed = 0, partial = 0, longRise = 0, shortRise = 0;
    double lowestPeak = 1e9, highestPeak = 0;
    for (const SStrokeView& s : a.strokes) {
        ASSERT_GE(*std::min_element(s.firstHalfRow.begin(), s.firstHalfRow.end()), 0)
            << "every stroke key goes half way down";
        // Chord keys start down within 40 ms (20 rows, and 3 more to show 5% of travel).
        const auto [first, last] = std::minmax_element(s.startRow.begin(), s.startRow.end());
        spreadMax = std::max(spreadMax, *last - *first);
        EXPECT_LE(*last - *first, 23);
        repeated += s.maxCrossings >= 2;
        EXPECT_LE(s.maxCrossings, 2);
        // Brushes of keys outside the stroke stay light; a partial press goes at least a
        // third of the way down and at most a little past the key's range.
        if (s.highestOther >= 250) {
            ++partial;
            EXPECT_GT(s.highestOther, 0.3 * 1300);
            EXPECT_LT(s.highestOther, 1.1 * 1.05 * 1900);
        }
        brushed += s.highestOther > 40 && s.highestOther < 250;
        lowestPeak = std::min(lowestPeak, s.lowestPeak);
        highestPeak = std::max(highestPeak, s.highestPeak);
        for (int rise : s.riseRows) {
            EXPECT_GE(rise, 2);
            EXPECT_LE(rise, 16);
            longRise += rise >= 10;
            shortRise += rise <= 5;
        }
    }
    const int strokes = int(a.strokes.size());
    EXPECT_GE(spreadMax, 12) << "chords are not all simultaneous";
    EXPECT_GE(repeated, strokes / 100) << "some strokes press a key twice";
    EXPECT_GE(brushed, strokes / 10) << "neighbours are brushed";
    EXPECT_GE(partial, strokes / 50) << "neighbours go part way down now and then";
    EXPECT_LE(partial, strokes / 12);
    EXPECT_GT(longRise, 0);
    EXPECT_GT(shortRise, 0);
    EXPECT_GT(lowestPeak, 0.85);
    EXPECT_LT(highestPeak, 1.2);
    EXPECT_GT(highestPeak - lowestPeak, 0.15) << "keys go down to different depths";
}

TEST(SynthModel, GapsVaryAroundTheMeanOfTheSpeed) {
    for (double wpm : {120.0, 240.0}) {
        CKeySignalModel model(Options(wpm, 600, 4));
        const auto& s = model.IntendedStrokes();
        std::vector<double> gaps;
        for (std::size_t i = 1; i < s.size(); ++i) gaps.push_back(double(s[i].time - s[i - 1].time));
        double mean = 0;
        for (double g : gaps) mean += g;
        mean /= double(gaps.size());
        EXPECT_NEAR(mean, 6000 / wpm, 0.04 * 6000 / wpm) << wpm;
        EXPECT_LT(*std::min_element(gaps.begin(), gaps.end()), 0.85 * mean) << wpm;
        EXPECT_GT(*std::max_element(gaps.begin(), gaps.end()), 1.5 * mean) << wpm;
    }
}

TEST(SynthModel, CalibrationAndSettingsMatchTheSignals) {
    CKeySignalModel model(Options(180, 10, 6));
    const auto settings = model.SettingsChunk();
    EXPECT_TRUE(std::equal(settings.begin(), settings.end(), XR2::SKeyboardSettings::DefaultBytes()));
    const auto chunk = model.CalibrationChunk();
    const auto table = XR2::SCalibrationTable::FromBytes(chunk.data());
    ASSERT_EQ(table.EntryCount(), 5);
    for (int j = 1; j < 5; ++j) {
        EXPECT_GT(table.entries[j].level, table.entries[j - 1].level);
        for (int k = 0; k < kSynthKeys; ++k) {
            EXPECT_GE(table.entries[j].keys[k].up, table.entries[j - 1].keys[k].up);
            EXPECT_GE(table.entries[j].keys[k].down, table.entries[j - 1].keys[k].down);
        }
    }
    // A calibrated detector at rest settles on up positions at the keys' rest, give or take
    // the level change it ignores (twice its tolerance of 15) and the keys' own drift.
    const SSignalAnalysis a = Analyse(model);
    const auto rows = AllRows(model);
    CFixedSettings source(settings);
    XR2::CStrokeDetector d;
    SetUpDetector(d, model, source);
    for (std::size_t i = 0; i < 3000; ++i) d.InputRows().push_back(ToSampleRow(rows[i]));
    ASSERT_TRUE(d.ProcessAll());
    for (int k = 0; k < kSynthKeys; ++k) {
        EXPECT_NEAR(d.KeyState(k).up + 1, a.rest[k], 30 + 6) << k;  // positions are value - 1
        EXPECT_NEAR(d.KeyState(k).down - d.KeyState(k).up, a.range[k], 0.05 * a.range[k]) << k;
    }

    SynthOptions off = model.Options();
    off.calibration = false;
    CKeySignalModel without(off);
    EXPECT_FALSE(without.HasCalibration());
    EXPECT_EQ(without.IntendedStrokes().size(), model.IntendedStrokes().size());
}

// --- What the detector makes of them ---

TEST(SynthMatch, MatchesEqualKeysWithinTheToleranceOnce) {
    // Stamps: 0x10 at 100 before its detected start (103), 0x20 at 215 before the next detected
    // stroke (311), 0x40 at 311 on the next one's start (400 would be too).
    const std::vector<SynthStroke> intended = {{0x10, 100, 100}, {0x10, 105, 120}, {0x20, 200, 215}, {0x40, 300, 400}};
    const std::vector<SynthStroke> detected = {{0x10, 103}, {0x20, 210}, {0x40, 311}, {0x80, 400}};
    const SStrokeMatch m = MatchStrokes(intended, detected);
    EXPECT_EQ(m.matched, 2u);  // 0x10 once, 0x20 at 10; 0x40 at 11 is too late
    EXPECT_EQ(m.worstTimeError, 10u);
    EXPECT_EQ(m.inStep, 1u) << "0x20 only: 0x10's stamp comes before the stroke was found";
    EXPECT_DOUBLE_EQ(m.Recovered(), 0.5);
    EXPECT_DOUBLE_EQ(m.Extra(), 0.5);
    const SStrokeMatch wider = MatchStrokes(intended, detected, 11);
    EXPECT_EQ(wider.matched, 3u);
    EXPECT_EQ(wider.inStep, 1u) << "0x40's stamp is the next stroke's start";
}

// The detector's view of each speed, with and without calibration, over several seeds:
// >= 99% of the intended strokes with equal keys within 10 cs, <= 1% extra.
TEST(SynthQuality, DetectorRecoversTheIntendedStrokes) {
    std::string table = "wpm  calibration  seed  intended  recovered  extra  worst-cs\n";
    for (double wpm : {120.0, 180.0, 240.0}) {
        for (bool calibration : {true, false}) {
            for (std::uint64_t seed : {1, 2, 3}) {
                // Four minutes of writing each.
                CKeySignalModel model(Options(wpm, std::size_t(4 * wpm), seed, calibration));
                const SStrokeMatch m = MatchStrokes(model.IntendedStrokes(), DetectAll(model));
                char line[128];
                std::snprintf(line, sizeof line, "%3.0f  %-11s  %4llu  %8zu  %8.2f%%  %4.2f%%  %8u\n", wpm,
                              calibration ? "on" : "off", static_cast<unsigned long long>(seed), m.intended,
                              100 * m.Recovered(), 100 * m.Extra(), m.worstTimeError);
                table += line;
                EXPECT_GE(m.Recovered(), 0.99) << line;
                EXPECT_LE(m.Extra(), 0.01) << line;
                // Each stroke's stamp pairs it with the stroke found in the samples.
                EXPECT_EQ(m.inStep, m.matched) << line;
            }
        }
    }
    std::printf("%s", table.c_str());
}

// Now and then a neighbour key goes part way down: far enough for a partial note (travel of
// 1300 or more outside the stroke's keys during its activity), never far or long enough for
// the detector to take it into the stroke. Without a calibration table there are none.
TEST(SynthQuality, PartialPressesShowButAreNeverCounted) {
    const struct {
        double wpm;
        std::uint64_t seed;
    } cases[] = {{120, 21}, {180, 22}, {240, 23}, {240, 24}};
    for (const auto& c : cases) {
        for (bool calibration : {true, false}) {
            // Three minutes of writing each.
            CKeySignalModel model(Options(c.wpm, std::size_t(3 * c.wpm), c.seed, calibration));
            const auto& intended = model.IntendedStrokes();
            std::vector<std::uint32_t> partial;
            const auto found = DetectAll(model, &partial);
            const std::string what = std::to_string(int(c.wpm)) + " wpm, seed " + std::to_string(c.seed) +
                                     (calibration ? ", calibrated" : ", uncalibrated");
            ASSERT_EQ(found.size(), intended.size()) << what;
            for (std::size_t i = 0; i < found.size(); ++i) ASSERT_EQ(found[i].keys, intended[i].keys) << what << ", stroke " << i;
            EXPECT_EQ(MatchStrokes(intended, found).matched, intended.size()) << what;
            const auto shown = std::count_if(partial.begin(), partial.end(), [](std::uint32_t keys) { return keys != 0; });
            if (calibration) {
                EXPECT_GE(shown, std::ptrdiff_t(intended.size() / 50)) << what;
                EXPECT_LE(shown, std::ptrdiff_t(intended.size() / 12)) << what;
            } else {
                EXPECT_EQ(shown, 0) << what;
            }
        }
    }
}

TEST(SynthQuality, DetectionStartedMidRecordingFindsTheStrokes) {
    // Views detect a few seconds at a time, starting one second early to settle the filters.
    for (bool calibration : {true, false}) {
        CKeySignalModel model(Options(240, 400, 9, calibration));
        const auto rows = AllRows(model);
        CFixedSettings settings(model.SettingsChunk());
        std::vector<SynthStroke> found, wanted;
        std::size_t extra = 0;
        for (std::size_t begin = 25 * 500; begin + 3000 < rows.size(); begin += 7 * 500) {
            XR2::CStrokeDetector d;
            SetUpDetector(d, model, settings);
            for (std::size_t i = begin - 500; i < begin + 3000; ++i) d.InputRows().push_back(ToSampleRow(rows[i]));
            ASSERT_TRUE(d.ProcessAll());
            const std::uint32_t from = rows[begin].time, to = rows[begin + 2500].time;
            std::vector<SynthStroke> inWindow;
            for (const XR2::SDetectedStroke& s : d.Strokes()) {
                const std::uint32_t t = d.KeyFrames()[s.firstFrame].time;
                if (t >= from && t < to) inWindow.push_back({s.keys, t});
            }
            // Strokes at the window's edges may fall either side: extras are strokes that
            // match nothing intended at all.
            const SStrokeMatch any = MatchStrokes(model.IntendedStrokes(), inWindow);
            extra += any.detected - any.matched;
            found.insert(found.end(), inWindow.begin(), inWindow.end());
            for (const SynthStroke& s : model.IntendedStrokes())
                if (s.time >= from + 10 && s.time + 10 < to) wanted.push_back(s);
        }
        const SStrokeMatch m = MatchStrokes(wanted, found);
        EXPECT_GE(m.Recovered(), 0.99) << calibration;
        EXPECT_LE(double(extra), 0.01 * double(wanted.size())) << calibration;
    }
}

}  // namespace
}  // namespace sim
