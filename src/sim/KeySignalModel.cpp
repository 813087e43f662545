#include "sim/KeySignalModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "xr2/detect/StrokeDetector.h"

namespace sim {
namespace {

// --- Distributions over std::mt19937_64 that every platform computes alike. ---

double Uniform(std::mt19937_64& rng) { return double(rng() >> 11) * 0x1.0p-53; }
double Uniform(std::mt19937_64& rng, double low, double high) { return low + (high - low) * Uniform(rng); }
bool Chance(std::mt19937_64& rng, double p) { return Uniform(rng) < p; }

// Roughly normal (mean 0, deviation 1, bounded by +-3.5) from 64 random bits: the sum of
// their four 16-bit parts.
double NormalFromBits(std::uint64_t x) {
    const double sum = double((x & 0xFFFF) + (x >> 16 & 0xFFFF) + (x >> 32 & 0xFFFF) + (x >> 48) + 2);
    return (sum / 65536.0 - 2.0) * 1.7320508075688772;
}
double Normal(std::mt19937_64& rng) { return NormalFromBits(rng()); }

std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double SmoothStep(double x) { return x * x * (3.0 - 2.0 * x); }

// --- The physical model's constants (raw sensor units and rows). ---

// The level is the keys' common rest position; a key rests at level + its offset. Rest stays
// within the detector's tolerance (15) of where it was learned: the common level wanders by
// up to 10, a key on its own by 2 more, so an uncalibrated detector never relearns its rest
// positions mid-stroke.
constexpr double kMiddleLevel = 160;       // the middle of the levels a recording starts at
constexpr double kLevelWander = 10;        // the common rest level stays this close to its start
constexpr double kKeyWander = 2;           // a key's own rest drift
constexpr int kDriftSpan = 2500;           // rows between drift knots
constexpr double kRangeSlope = 1.0 / 1500; // relative growth of a key's range per level unit
constexpr int kCalibrationLevels = 5;
constexpr double kLowestCalibrationLevel = 40;  // keeps every up position above 0
constexpr double kCalibrationStep = 80;    // level units between calibration entries (bins of 20)
constexpr int kFixedShift = 13;            // fraction bits of the writer's fixed point

constexpr double kGapRows = 10;            // all keys at rest between two strokes
constexpr double kMinHoldRows = 16;        // every key of a chord is down together this long
constexpr double kMaxReleaseRows = 15;
constexpr double kReleaseSpreadRows = 6;

// Partial presses: now and then a neighbour key goes part way down during a stroke. The
// detector sees a key through its 16-row moving average: travel 1000 at the up position and
// 2000 at the down position, pressed only once the average passes the press position (with
// the default settings (range - 222) * 0.9 above up, 74-80% of a key's range), and a viewer
// marks a key outside the stroke whose travel reaches 1300 (30% of the range). The average of
// a partial press peaks at 40-62% of the range: far enough from both lines that a rest level
// the calibrated detector places up to about 36 off moves it by under 3% either way. Short
// presses go deeper (at most 105% of the range) for the same average: not long enough to count.
constexpr double kPartialChance = 0.05;    // of the strokes
constexpr double kPartialLow = 0.40;       // peak of the moving average, of the key's range
constexpr double kPartialHigh = 0.62;
constexpr double kPartialDeepest = 1.05;
constexpr int kWindowRows = 16;            // the detector's moving average (default settings)
// The peak may fall only where every chord key is surely down (the detector takes a key as
// pressed within about 8 rows after it reached its bottom) and before any goes back up.
constexpr double kPartialAfterBottom = 10;

// Physical neighbours of each key on the keyboard, for brushes.
const std::vector<int> kNeighbours[kSynthKeys] = {
    {1, 2},         {0, 2, 3},      {0, 1, 4},      {1, 4, 5},     {2, 3, 6},    {3, 6, 9},
    {4, 5, 9},      {8},            {7},            {5, 6, 12, 13}, {11},        {10},
    {9, 13, 14},    {9, 12, 15},    {12, 15, 16},   {13, 14, 17},  {14, 17, 18}, {15, 16, 19},
    {16, 19, 20},   {17, 18, 21},   {18, 21},       {19, 20},      {1, 3, 5}};

// The largest moving average the detector takes of a press of depth 1 that starts at row
// `from`, rises in `rise` rows, holds `hold` and falls in `fall` (the shape ReadRows gives the
// waypoints), and the row where it is first reached.
struct SWindowPeak {
    double value = 0;
    double row = 0;
};
SWindowPeak WindowPeak(double from, double rise, double hold, double fall) {
    const double top = from + rise, fallFrom = top + hold, end = fallFrom + fall;
    const auto shape = [&](double r) {
        if (r < from || r >= end) return 0.0;
        if (r < top) return SmoothStep((r - from) / rise);
        if (r < fallFrom) return 1.0;
        return 1.0 - SmoothStep((r - fallFrom) / fall);
    };
    SWindowPeak peak;
    double window[kWindowRows] = {};
    double sum = 0;
    const double first = std::ceil(from);
    for (int i = 0; first + i < end + kWindowRows; ++i) {
        const double value = shape(first + i);
        sum += value - window[i % kWindowRows];
        window[i % kWindowRows] = value;
        if (sum / kWindowRows > peak.value) peak = {sum / kWindowRows, first + i};
    }
    return peak;
}

// --- The vocabulary, written in steno notation with the default key order. ---

std::uint32_t ParseStroke(const char* text) {
    static const char kLetters[] = "STKPWHRAO*EUFRPBLGTSDZ";
    std::uint32_t bits = 0;
    int next = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '-') {
            next = 12;
            continue;
        }
        if (*p == '#') {
            bits |= XR2::DetectorKeyBit(22);
            continue;
        }
        int key = next;
        while (key < 22 && kLetters[key] != *p) ++key;
        if (key == 22) throw std::logic_error(std::string("bad built-in stroke ") + text);
        bits |= XR2::DetectorKeyBit(key);
        next = key + 1;
    }
    return bits;
}

const char* const kWords[] = {
    "-T",      "-F",       "SKP",      "TO",      "AEU",     "TPH",     "S",       "U",
    "THA",     "T",        "E",        "WAS",     "TP-R",    "OPB",     "R",       "AZ",
    "W",       "HEUS",     "THE",      "EU",      "AT",      "-B",      "TH",      "SR",
    "TPR-PL",  "OR",       "WUPB",     "H",       "PWEU",    "WORD",    "PWUT",    "TPHOT",
    "WHA",     "AUL",      "WR",       "WE",      "WHEPB",   "KWROUR",  "K",       "SAEUD",
    "THR",     "AOUZ",     "APB",      "AOEFP",   "WHEU",    "SHE",     "TKO",     "HOU",
    "THAEUR",  "TP",       "HR",       "UP",      "OER",     "PWOUT",   "OUT",     "PHAEPB",
    "THEPB",   "THEPL",    "THEZ",     "SO",      "SOPL",    "HER",     "WO",      "PHAEUBG",
    "HRAOEUBG", "HEUPL",   "TPHAO",    "TAOEUPL", "HAS",     "HRAOBG",  "TWO",     "PHOR",
    "WREU",    "TKPWO",    "SAOE",     "TPHUPL",  "TPHO",    "WAEU",    "KO",      "PAOEPL",
    "PHEU",    "THAPB",    "TPEUFRT",  "PWAOEPB", "KAUL",    "WHO",     "EUTS",    "TPHOU",
    "TPAOEUPBD", "TKAEU",  "TKEUD",    "TKPW-T",  "KOPL",    "PHAED",   "PHAEU",   "PART",
};

}  // namespace

const std::vector<std::uint32_t>& CommonWordStrokes() {
    static const std::vector<std::uint32_t> strokes = [] {
        std::vector<std::uint32_t> out;
        for (const char* word : kWords) out.push_back(ParseStroke(word));
        return out;
    }();
    return strokes;
}

std::vector<std::uint32_t> RandomWords(std::size_t words, std::uint64_t seed) {
    const auto& vocabulary = CommonWordStrokes();
    // Frequency falls with rank, roughly as word frequencies do.
    std::vector<std::uint64_t> cumulative;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < vocabulary.size(); ++i) cumulative.push_back(total += 100000 / (i + 4));
    std::mt19937_64 rng(SplitMix(seed ^ 0x776F726473ull));
    std::vector<std::uint32_t> out;
    out.reserve(words);
    for (std::size_t i = 0; i < words; ++i) {
        const std::uint64_t r = rng() % total;
        out.push_back(vocabulary[std::upper_bound(cumulative.begin(), cumulative.end(), r) - cumulative.begin()]);
    }
    return out;
}

CKeySignalModel::CKeySignalModel(SynthOptions options) : m_options(std::move(options)) {
    std::uint32_t channelBits = 0;
    for (int k = 0; k < kSynthKeys; ++k) channelBits |= XR2::DetectorKeyBit(k);
    for (std::uint32_t stroke : m_options.strokes) {
        if (stroke == 0 || (stroke & ~channelBits) != 0)
            throw std::invalid_argument("a stroke has no keys or a key without a channel");
    }
    if (!(m_options.wordsPerMinute > 0 && m_options.wordsPerMinute <= 400))
        throw std::invalid_argument("words per minute must be above 0 and at most 400");
    if (m_options.startTime >= kDayCs) throw std::invalid_argument("start time must be below one day");
    if (!(m_options.leadInSeconds >= 0 && m_options.tailSeconds >= 0))
        throw std::invalid_argument("lead-in and tail must not be negative");

    std::mt19937_64 rng(SplitMix(m_options.seed));
    m_noiseSeed = SplitMix(m_options.seed ^ 0x6E6F697365ull);
    Plan(rng);
    BuildCalibration();
    Rewind();
}

double CKeySignalModel::RangeAt(const SKeyModel& key, double level) const {
    return key.range * (1.0 + (level - kMiddleLevel) * kRangeSlope);
}

double CKeySignalModel::LevelAt(double row) const {
    const double span = row / kDriftSpan;
    const auto i = std::min(static_cast<std::size_t>(span), m_level.size() - 2);
    const double f = std::min(span - double(i), 1.0);
    return m_level[i] + (m_level[i + 1] - m_level[i]) * f;
}

void CKeySignalModel::Plan(std::mt19937_64& rng) {
    for (SKeyModel& key : m_keys) {
        key.offset = double(static_cast<int>(rng() % 71) - 35);  // whole units: the level reference is whole
        key.range = Uniform(rng, 1300, 1900);
        key.noise = Uniform(rng, 2.0, 4.5);
        key.curve.assign(1, SWaypoint{-1.0, 0.0});
    }

    // Rough length, for the drift knots; strokes may run a little longer when they overrun.
    const double baseRows = 60.0 * kRowsPerSecond / m_options.wordsPerMinute;
    const double leadRows = m_options.leadInSeconds * kRowsPerSecond;
    const double tailRows = m_options.tailSeconds * kRowsPerSecond;

    // Word intervals: a spread around the mean with occasional pauses, scaled to the mean.
    const std::size_t count = m_options.strokes.size();
    std::vector<double> factors(count);
    std::vector<bool> paused(count);
    double sum = 0;
    for (std::size_t n = 0; n < count; ++n) {
        paused[n] = Chance(rng, 0.04);
        factors[n] = paused[n] ? Uniform(rng, 1.6, 3.0) : Uniform(rng, 0.75, 1.25);
        sum += factors[n];
    }
    const double scale = count ? double(count) / sum : 1.0;

    // The common rest level wanders slowly; the keys' own drift is smaller.
    const double start = Uniform(rng, kMiddleLevel - 40, kMiddleLevel + 40);
    std::mt19937_64 driftRng(SplitMix(m_options.seed ^ 0x6472696674ull));
    const std::size_t knots =
        static_cast<std::size_t>((leadRows + tailRows + 3.5 * baseRows * double(count) + 1000) / kDriftSpan) + 2;
    m_level.assign(1, start);
    while (m_level.size() < knots) {
        const double last = m_level.back();
        const double next = last + 1.2 * Normal(driftRng) - 0.005 * (last - start);
        m_level.push_back(std::clamp(next, start - kLevelWander, start + kLevelWander));
    }
    for (SKeyModel& key : m_keys) {
        key.drift.assign(1, 0.0);
        while (key.drift.size() < knots)
            key.drift.push_back(std::clamp(0.9 * key.drift.back() + 0.5 * Normal(driftRng), -kKeyWander, kKeyWander));
    }

    m_intended.clear();
    m_intended.reserve(count);
    double t = leadRows;
    double end = t;
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint32_t bits = m_options.strokes[n];
        const double interval = baseRows * factors[n] * scale;
        std::vector<int> keys;
        for (int k = 0; k < kSynthKeys; ++k)
            if (bits & XR2::DetectorKeyBit(k)) keys.push_back(k);

        // Chord: the keys go down one after the other, each at its own pace and depth.
        const double spreadMax = Uniform(rng) * std::min(20.0, 0.12 * interval);
        const double pressMax = std::min(20.0, 0.16 * interval);
        const std::size_t leader = static_cast<std::size_t>(rng() % keys.size());
        struct SPress {
            double onset, bottom, depth, release, end;
        };
        std::vector<SPress> presses(keys.size());
        double allBottom = 0;
        double firstHalf = 1e300;
        const double level = LevelAt(t);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SPress& p = presses[i];
            p.onset = i == leader ? t : t + Uniform(rng, 0, spreadMax);
            const double pressRows = Uniform(rng, 7.5, std::max(7.5, pressMax));
            p.bottom = p.onset + pressRows;
            p.depth = RangeAt(m_keys[keys[i]], level) * Uniform(rng, 0.92, 1.12);
            allBottom = std::max(allBottom, p.bottom);
            firstHalf = std::min(firstHalf, p.onset + pressRows / 2);
        }

        // Hold: all keys down together, longer at slow speeds and now and then long.
        const double holdMax = t + interval - kGapRows - allBottom - kReleaseSpreadRows - kMaxReleaseRows;
        double hold = holdMax * (paused[n] && Chance(rng, 0.5) ? 0.85 : Uniform(rng, 0.2, 0.6));
        hold = std::max(hold, kMinHoldRows);

        // A key pressed twice inside the stroke while the others hold.
        int twice = -1;
        const double dipRows = Uniform(rng, 5, 9), pauseRows = Uniform(rng, 0, 3), repressRows = Uniform(rng, 7, 12);
        const double dipNeed = 10 + dipRows + pauseRows + repressRows + 8;
        if (keys.size() >= 2 && Chance(rng, 0.06) && holdMax >= dipNeed) {
            twice = static_cast<int>(rng() % keys.size());
            hold = std::max(hold, dipNeed);
        }

        double strokeEnd = t;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SPress& p = presses[i];
            p.release = allBottom + hold + Uniform(rng, 0, kReleaseSpreadRows);
            p.end = p.release + Uniform(rng, 6, kMaxReleaseRows);
            strokeEnd = std::max(strokeEnd, p.end);
            auto& curve = m_keys[keys[i]].curve;
            // Finger pressure changes a little while the key is held.
            const double held = p.depth * Uniform(rng, 0.97, 1.03);
            curve.push_back({p.onset, 0.0});
            curve.push_back({p.bottom, p.depth});
            if (int(i) == twice) {
                const double dip = allBottom + 10;
                const double again = p.depth * Uniform(rng, 0.95, 1.05);
                curve.push_back({dip, p.depth});
                curve.push_back({dip + dipRows, p.depth * Uniform(rng, 0.0, 0.35)});
                curve.push_back({dip + dipRows + pauseRows, curve.back().value});
                curve.push_back({dip + dipRows + pauseRows + repressRows, again});
            }
            curve.push_back({p.release, held});
            curve.push_back({p.end, 0.0});
        }

        // Now and then a neighbour key that is not part of the stroke goes part way down
        // (see kPartialChance), else often a light brush. Both choose the neighbour alike.
        const bool partial = Chance(rng, kPartialChance);
        if (partial) {
            const std::size_t i = static_cast<std::size_t>(rng() % keys.size());
            const auto& around = kNeighbours[keys[i]];
            const int neighbour = around[rng() % around.size()];
            const double upRows = Uniform(rng, 4, 10), downRows = Uniform(rng, 5, 12);
            // Held long enough that the average reaches the band without the key going past its
            // bottom: the press's area (rise and fall counting half) is at least 10 rows.
            const double heldRows = Uniform(rng, std::max(0.0, 10 - (upRows + downRows) / 2), 24);
            const double target = Uniform(rng, kPartialLow, kPartialHigh);
            const double where = Uniform(rng);
            // Place the average's peak among the rows where the chord is surely down, the
            // press inside the stroke (its key has no other waypoints there).
            const double duration = upRows + heldRows + downRows;
            const double offset = WindowPeak(0, upRows, heldRows, downRows).row;
            const double earliest = std::max(t, allBottom + kPartialAfterBottom - offset);
            const double latest = std::min(allBottom + hold - 2 - offset, strokeEnd - duration);
            // Without a calibration table the detector's range of a key is its own excursion,
            // so any key 300 above its rest is pressed: there is no part way down to show, and
            // such recordings keep the neighbour at rest.
            if (m_options.calibration && !(bits & XR2::DetectorKeyBit(neighbour)) && earliest <= latest) {
                const double from = earliest + (latest - earliest) * where;
                const double depth = std::min(kPartialDeepest, target / WindowPeak(from, upRows, heldRows, downRows).value) *
                                     RangeAt(m_keys[neighbour], LevelAt(from));
                auto& curve = m_keys[neighbour].curve;
                curve.push_back({from, 0.0});
                curve.push_back({from + upRows, depth});
                curve.push_back({from + upRows + heldRows, depth});
                curve.push_back({from + duration, 0.0});
            }
        }
        // A light brush of a neighbour key that is not part of the stroke.
        if (!partial && Chance(rng, 0.35)) {
            const std::size_t i = static_cast<std::size_t>(rng() % keys.size());
            const auto& around = kNeighbours[keys[i]];
            const int neighbour = around[rng() % around.size()];
            const double up = Uniform(rng, 6, 15), down = Uniform(rng, 6, 15);
            const double amplitude = Uniform(rng, 40, 180);
            const double from = Uniform(rng, presses[i].onset, std::max(presses[i].onset, presses[i].release - up));
            if (!(bits & XR2::DetectorKeyBit(neighbour)) && from + up + down <= strokeEnd) {
                auto& curve = m_keys[neighbour].curve;
                curve.push_back({from, 0.0});
                curve.push_back({from + up, amplitude});
                curve.push_back({from + up + down, 0.0});
            }
        }

        const auto halfRow = static_cast<std::uint64_t>(firstHalf) + 1;
        // Stamped at the first centisecond that begins with every key back at rest.
        const auto restRow = static_cast<std::uint64_t>(strokeEnd) + 1;
        m_intended.push_back({bits, static_cast<std::uint32_t>(m_options.startTime + halfRow / 5),
                              static_cast<std::uint32_t>(m_options.startTime + (restRow + 4) / 5)});
        t = std::max(t + interval, strokeEnd + kGapRows);
        end = strokeEnd;
    }
    m_rowCount = static_cast<std::uint64_t>(end + tailRows) + 1;
    // Strokes that overran can need knots past the rough estimate.
    while (m_level.size() < m_rowCount / kDriftSpan + 2) m_level.push_back(m_level.back());
    for (SKeyModel& key : m_keys) {
        while (key.drift.size() < m_level.size()) key.drift.push_back(key.drift.back());
        std::stable_sort(key.curve.begin(), key.curve.end(),
                         [](const SWaypoint& a, const SWaypoint& b) { return a.row < b.row; });
    }
}

void CKeySignalModel::BuildCalibration() {
    // One entry per level. The level is the common rest level; a key's up and down positions
    // sit at its own offset from it, and its level reference takes that offset back out so
    // that every key at rest estimates the same level. The detector shifts the reference
    // once more, so it is stored unshifted.
    XR2::SCalibrationTable& table = m_calibration;
    table = XR2::SCalibrationTable{};
    const double lowest = kLowestCalibrationLevel;
    auto fixed = [](double v) { return static_cast<std::uint32_t>(v * (1 << kFixedShift)); };
    for (int j = 0; j < kCalibrationLevels; ++j) {
        const double level = lowest + kCalibrationStep * j;
        XR2::SCalibrationEntry& entry = table.entries[j];
        entry.level = fixed(level);
        for (int k = 0; k < kSynthKeys; ++k) {
            const SKeyModel& key = m_keys[k];
            const double up = level + key.offset;
            entry.keys[k].up = fixed(up);
            entry.keys[k].down = fixed(up + RangeAt(key, level));
            entry.keys[k].levelReference = static_cast<std::uint32_t>(static_cast<std::int32_t>(-key.offset));
        }
    }
    table.count = kCalibrationLevels;
}

std::array<std::uint8_t, XR2::kCalibrationTableSize> CKeySignalModel::CalibrationChunk() const {
    std::array<std::uint8_t, XR2::kCalibrationTableSize> bytes{};
    m_calibration.ToBytes(bytes.data());
    return bytes;
}

std::array<std::uint8_t, XR2::kKeyboardSettingsSize> CKeySignalModel::SettingsChunk() const {
    std::array<std::uint8_t, XR2::kKeyboardSettingsSize> bytes{};
    XR2::SKeyboardSettings::Default().ToBytes(bytes.data());
    return bytes;
}

void CKeySignalModel::Rewind() {
    m_nextRow = 0;
    for (SKeyModel& key : m_keys) key.cursor = 0;
}

std::size_t CKeySignalModel::ReadRows(SynthRow* rows, std::size_t capacity) {
    std::size_t n = 0;
    for (; n < capacity && m_nextRow < m_rowCount; ++n, ++m_nextRow) {
        SynthRow& out = rows[n];
        const double r = double(m_nextRow);
        out.time = static_cast<std::uint32_t>(m_options.startTime + m_nextRow / 5);
        const double level = LevelAt(r);
        const double span = r / kDriftSpan;
        const auto knot = static_cast<std::size_t>(span);
        const double f = span - double(knot);
        for (int k = 0; k < kSynthKeys; ++k) {
            SKeyModel& key = m_keys[k];
            const auto& curve = key.curve;
            while (key.cursor + 1 < curve.size() && curve[key.cursor + 1].row <= r) ++key.cursor;
            double travel = curve[key.cursor].value;
            if (key.cursor + 1 < curve.size()) {
                const SWaypoint& a = curve[key.cursor];
                const SWaypoint& b = curve[key.cursor + 1];
                travel = a.value + (b.value - a.value) * SmoothStep((r - a.row) / (b.row - a.row));
            }
            const double drift = key.drift[knot] + (key.drift[knot + 1] - key.drift[knot]) * f;
            // Sensor noise is a function of (row, key), so any row can be made on its own.
            const double noise = NormalFromBits(SplitMix(m_noiseSeed + m_nextRow * kSynthKeys + std::uint64_t(k)));
            // Positions are value - 1 (a reader's 4096 - value, read back as 4095 - sample).
            const double value = 1 + level + key.offset + drift + travel + key.noise * noise;
            out.values[k] = static_cast<std::uint16_t>(std::clamp(value + 0.5, 1.0, 4095.0));
        }
    }
    return n;
}

SStrokeMatch MatchStrokes(const std::vector<SynthStroke>& intended, const std::vector<SynthStroke>& detected,
                          std::uint32_t tolerance) {
    SStrokeMatch result;
    result.intended = intended.size();
    result.detected = detected.size();
    std::vector<bool> used(detected.size());
    std::size_t low = 0;
    for (const SynthStroke& want : intended) {
        while (low < detected.size() && std::uint64_t(detected[low].time) + tolerance < want.time) ++low;
        std::size_t best = detected.size();
        std::uint32_t bestError = 0;
        for (std::size_t j = low; j < detected.size() && detected[j].time <= std::uint64_t(want.time) + tolerance; ++j) {
            if (used[j] || detected[j].keys != want.keys) continue;
            const std::uint32_t error = detected[j].time > want.time ? detected[j].time - want.time : want.time - detected[j].time;
            if (best == detected.size() || error < bestError) {
                best = j;
                bestError = error;
            }
        }
        if (best == detected.size()) continue;
        used[best] = true;
        ++result.matched;
        result.worstTimeError = std::max(result.worstTimeError, bestError);
        const bool last = best + 1 == detected.size();
        if (want.stamp >= detected[best].time && (last || want.stamp < detected[best + 1].time)) ++result.inStep;
    }
    return result;
}

}  // namespace sim
