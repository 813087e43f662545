#include "xr2/detect/StrokeDetector.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace XR2 {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

constexpr int kRelearnRows = 8192;  // rows the up positions follow the slow averages
constexpr int kDriftLimit = 13;

// Two's-complement wrap into a 32-bit field.
std::int32_t Wrap32(i64 v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
// Shift, product and sum that wrap instead of overflowing (values from a file can be huge).
i64 Shl(i64 v, int s) { return static_cast<i64>(static_cast<u64>(v) << s); }
i64 MulW(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) * static_cast<u64>(b)); }
i64 AddW(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b)); }

// Truncating quotient; 32-bit division when both operands fit, as it is several times
// faster and these run for every key of every row.
i64 Quot(i64 a, i64 b) {
    if (a == std::int32_t(a) && b == std::int32_t(b) && b != -1) return std::int32_t(a) / std::int32_t(b);
    return a / b;
}

// Position of x between levels e0 and e1 in 64ths; 0 when the levels are too close to split.
i64 Sixty4ths(i64 x, i64 e0, i64 e1) {
    const i64 step = (e1 - e0) / 64;
    return step == 0 ? 0 : Quot(x - e0, step);
}

// The truncated quotient x / band. Where it is 0..16 for a positive band, it is found by a
// multiplication and corrected to the exact integer, as a division is slow.
i64 BinQuotient(i64 x, i64 band, double inverse) {
    if (!(band > 0 && x >= 0 && x < 17 * band)) return x / band;
    i64 q = static_cast<i64>(double(x) * inverse);
    while (q > 0 && q * band > x) --q;
    while ((q + 1) * band <= x) ++q;
    return q;
}

// Level bin of the quotient: -1 counted as 0 and 16 as 15; -1 outside -1..16.
int BinOfQuotient(i64 q) {
    if (q == -1) return 0;
    if (q == 16) return 15;
    return q >= 0 && q <= 15 ? int(q) : -1;
}

// What a key that is down adds to its depth sum in a row: its depth below the up position in
// 256ths of its range.
std::uint32_t DepthStep(int position, int up, int down) {
    const i64 depth = std::max(0, position - up);
    const i64 range = std::max(1, down - up);
    return static_cast<std::uint32_t>(Quot(depth * 256, range));
}

// A key frame's travel: 1000 at the up position, 2000 at the down position. A range of 0
// (possible with a negative minimum range) has no travel scale.
std::uint16_t Travel(i64 g, i64 up, i64 e, i64 minRange) {
    if (g + 200 > up && e > minRange && e > 0)
        return static_cast<std::uint16_t>(int(double(g - up) / double(e) * 1000.0 + 1000.0));
    return 1000;
}

// A key frame's speed: positions per row * 1024 / range.
double FrameSpeed(i64 v, i64 e, double perUnit) { return e > 0 ? double(v) * perUnit * 1024.0 / double(e) : 0.0; }

// Stroke bits of the lanes, 0 for key 23.
constexpr std::uint32_t kLaneBit[kDetectorKeys] = {
    0x80,     0x40,     0x20,     0x10,     0x8,      0x4,      0x2,      0x1,
    0x8000,   0x4000,   0x2000,   0x1000,   0x800,    0x400,    0x200,    0x100,
    0x800000, 0x400000, 0x200000, 0x100000, 0x80000,  0x40000,  0x20000,  0};

// Bit k of a lane mask, as a table: the vectoriser takes a load where a shift by k stops it.
constexpr std::uint32_t kLaneMask[kDetectorKeys] = {
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,  1u << 7,
    1u << 8,  1u << 9,  1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15,
    1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23};

// Flags whose steps only the 64-bit path takes.
constexpr std::uint32_t kFlagsOffLanes = kFlagJumpReset | kFlagPeakHold | kFlagEndPointSpeed | kFlagHalvesSpeed |
                                         kFlagInterpolatedPress | kFlagPositionOnly;
// Bound of the values the lane path keeps in 32 bits: sums and differences of two stay exact.
constexpr std::int32_t kLaneBound = 1 << 30;

}  // namespace

std::uint32_t DetectorKeyBit(int key) {
    if (key < 0 || key > 22) return 0;
    return 1u << (8 * (key / 8) + 7 - key % 8);
}

SKeyState CStrokeDetector::KeyState(int k) const {
    const SKeyLanes& L = m_keys;
    SKeyState ks{};
    for (int slot = 0; slot < 16; ++slot) ks.window[slot] = static_cast<std::uint16_t>(L.window[slot][k]);
    ks.windowPosition = L.windowPosition[k];
    ks.windowFill = L.windowFill[k];
    ks.windowSum = static_cast<std::uint16_t>(L.windowSum[k]);
    ks.average = L.average[k];
    ks.previousAverage = L.previousAverage[k];
    ks.position = L.position[k];
    ks.up = static_cast<std::uint16_t>(L.up[k]);
    ks.down = static_cast<std::uint16_t>(L.down[k]);
    ks.levelOffset = L.levelOffset[k];
    ks.speed = L.speed[k];
    ks.speedFixed = L.speedFixed[k];
    ks.isDown = L.isDown[k] != 0;
    ks.pressThreshold = L.pressThreshold[k];
    ks.heldPeak = static_cast<std::uint16_t>(L.heldPeak[k]);
    ks.peakHoldCount = static_cast<std::uint16_t>(L.peakHoldCount[k]);
    ks.depthSum = L.depthSum[k];
    ks.slowAverage = L.slowAverage[k];
    ks.levelEstimate = L.levelEstimate[k];
    return ks;
}

CStrokeDetector::CStrokeDetector()
    : m_settings(SKeyboardSettings::Default()), m_calibration{} {
    ResetKeys();
    std::memcpy(m_settingsBytes, SKeyboardSettings::DefaultBytes(), kKeyboardSettingsSize);
    m_windowLength = WindowLength();
}

void CStrokeDetector::SetKeyCount(int count) { m_keyCount = std::clamp(count, 0, kDetectorKeys); }

bool CStrokeDetector::LoadCalibration(const std::uint8_t* bytes, std::size_t size) {
    if (bytes == nullptr || size != kCalibrationTableSize) {
        m_calibration = SCalibrationTable{};
        return false;
    }
    m_calibration = SCalibrationTable::FromBytes(bytes);
    return true;
}

int CStrokeDetector::Shift() const { return std::clamp(m_settings.shift, 0, 31); }

// The window holds 16 slots; a stored length outside 1..16 is clamped to that range.
int CStrokeDetector::WindowLength() const { return std::clamp(m_settings.windowLength, 1, 16); }

void CStrokeDetector::AdoptSettings(const std::uint8_t* bytes) {
    std::memcpy(m_settingsBytes, bytes, kKeyboardSettingsSize);
    m_settings = SKeyboardSettings::FromBytes(bytes);
    // A window built for another length has the wrong samples in its sum: start it afresh.
    if (WindowLength() != m_windowLength) ResetWindows();
}

void CStrokeDetector::ResetKeys() { m_keys = SKeyLanes{}; }

void CStrokeDetector::ResetWindows() {
    m_windowLength = WindowLength();
    for (int k = 0; k < kDetectorKeys; ++k) {
        m_keys.windowPosition[k] = 0;
        m_keys.windowFill[k] = 0;
        m_keys.windowSum[k] = 0;
    }
}

void CStrokeDetector::ResetForBlock() {
    m_rows.clear();
    m_frames.clear();
    m_processed = 0;
    m_strokeKeys = 0;
    m_strokeFirst = 0;
    m_rowsUp = 0;
}

std::size_t CStrokeDetector::DiscardProcessed(std::size_t count) {
    std::size_t n = std::min({count, m_processed, m_keepFrames ? m_frames.size() : m_processed});
    if (StrokeInProgress()) n = std::min(n, static_cast<std::size_t>(std::max(0, m_strokeFirst)));
    if (n == 0) return 0;
    m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(n));
    if (m_keepFrames) m_frames.erase(m_frames.begin(), m_frames.begin() + static_cast<std::ptrdiff_t>(n));
    m_processed -= n;
    if (StrokeInProgress()) m_strokeFirst -= static_cast<std::int32_t>(n);
    for (SDetectedStroke& stroke : m_strokes) stroke.firstFrame -= static_cast<std::int32_t>(n);
    return n;
}

CStrokeDetector::SRunState CStrokeDetector::RunState() const {
    SRunState state{};
    std::memcpy(state.settings, m_settingsBytes, kKeyboardSettingsSize);
    state.windowLength = m_windowLength;
    state.strokeKeys = m_strokeKeys;
    state.strokeAge = StrokeInProgress() ? m_processed - std::size_t(std::max(0, m_strokeFirst)) : 0;
    state.keysDown = m_keysDown;
    state.rowsUp = m_rowsUp;
    state.mode = m_mode;
    state.drift = m_drift;
    state.relearn = m_relearn;
    state.level = m_level;
    state.calibrationPosition = m_calibrationPosition;
    state.levelFraction = m_levelFraction;
    state.keyCount = m_keyCount;
    for (int k = 0; k < kDetectorKeys; ++k) {
        state.keys[k] = KeyState(k);
        std::fill(state.keys[k].window + m_windowLength, std::end(state.keys[k].window), std::uint16_t(0));
    }
    return state;
}

bool CStrokeDetector::ProcessAll() {
    PrepareTable();
    m_frames.clear();
    if (m_keepFrames) m_frames.reserve(m_rows.size());
    m_strokes.clear();
    const std::uint32_t remembered = m_level;
    ResetKeys();
    m_windowLength = WindowLength();
    m_processed = 0;
    m_strokeFirst = 0;
    m_strokeKeys = 0;
    m_keysDown = 0;
    m_rowsUp = 0;
    m_drift = 0;
    m_relearn = 0;
    m_calibrationPosition = 0;
    m_levelFraction = 0;
    m_mode = m_calibration.count != 0 ? kCalibratedMode : 0;

    std::uint32_t level = remembered;
    const int n = m_calibration.EntryCount();
    if (level == 0 && n > 0) {
        const u64 sum = u64(m_calibration.entries[n - 1].level) + m_calibration.entries[0].level;
        level = static_cast<std::uint32_t>((sum / 2) >> Shift());
    }
    ApplyCalibration(level);

    if (m_rows.empty()) return false;
    const int s = Shift();
    for (int k = 0; k < m_keyCount; ++k)
        m_keys.slowAverage[k] = Wrap32(Shl(4095 - int(m_rows.front().samples[k]), s));

    if (m_keepFrames) StepRows<true>(0, true);
    else StepRows<false>(0, true);
    return true;
}

void CStrokeDetector::ProcessNew() {
    PrepareTable();
    if (m_keepFrames) StepRows<true>(m_processed, false);
    else StepRows<false>(m_processed, false);
}

void CStrokeDetector::ProcessNewFollowingSettings() {
    PrepareTable();
    if (m_keepFrames) StepRows<true>(m_processed, true);
    else StepRows<false>(m_processed, true);
}

// Takes the settings the source gives for a row's time when they differ from those in force;
// true when they did.
bool CStrokeDetector::FollowSettings(std::uint32_t time) {
    if (m_source == nullptr) return false;
    // The answer for a time does not change during a run.
    if (m_settingsTimeKnown && time == m_settingsTime) return false;
    m_settingsTimeKnown = true;
    m_settingsTime = time;
    const std::uint8_t* block = m_source->GetSettingsAt(time);
    if (block == nullptr || std::memcmp(block, m_settingsBytes, kKeyboardSettingsSize) == 0) return false;
    EndLanes();
    AdoptSettings(block);
    ApplyCalibration(m_level);
    return true;
}

struct CStrokeDetector::SStepConstants {
    std::uint32_t flags;
    int s;          // Shift()
    int W;          // m_windowLength
    i64 half;       // half the window, at least 1
    bool levelled;  // the keys estimate the level from the calibration table
    double perUnit;  // 2^-s, exact
    i64 tolerance, minRange;
    i64 releasePositionFactor, pressSpeedFactor, releaseSpeedFactor;
    bool fixedSpeed;  // the speed comes from the window (end points or halves)
    bool lanes;       // the settings and mode allow the lane path
    // A key's thresholds depend on the row only through its up position and range, which
    // rarely change from a row to the next: each key keeps those it worked out last, in
    // lanes. They live as long as these constants, so a settings change starts them afresh.
    alignas(64) std::int32_t thresholdUp[kDetectorKeys];  // what they were worked out for
    alignas(64) std::int32_t thresholdRange[kDetectorKeys];  // (-1: nothing yet)
    alignas(64) std::int32_t press[kDetectorKeys];
    alignas(64) std::int32_t release[kDetectorKeys];
    alignas(64) std::int32_t pressSpeed[kDetectorKeys];
    alignas(64) std::int32_t releaseSpeed[kDetectorKeys];

    bool ThresholdsStale(int k, i64 up, i64 e) const { return thresholdUp[k] != up || thresholdRange[k] != e; }
    void WorkOutThresholds(int k, i64 up, i64 e, const SKeyPressSettings& kp) {
        thresholdUp[k] = std::int32_t(up);
        thresholdRange[k] = std::int32_t(e);
        press[k] = Wrap32(up + (i64(kp.pressOffset) + e) * kp.pressGain / 1024);
        release[k] = Wrap32(up + releasePositionFactor * e / 1024);
        pressSpeed[k] = Wrap32(Shl(pressSpeedFactor * e, s) / 1024);
        releaseSpeed[k] = Wrap32(Shl(releaseSpeedFactor * e, s) / 1024);
    }
};

CStrokeDetector::SStepConstants CStrokeDetector::StepConstants() const {
    SStepConstants c;
    c.flags = m_settings.flags;
    c.s = Shift();
    c.W = m_windowLength;
    c.half = std::max(1, c.W / 2);  // a window of one has no halves
    c.levelled = m_mode == kCalibratedMode && m_tableEntries >= 2;
    c.perUnit = 1.0 / double(u64(1) << c.s);
    c.tolerance = m_settings.tolerance;
    c.minRange = m_settings.minimumRange;
    c.releasePositionFactor = m_settings.releasePositionFactor;
    c.pressSpeedFactor = m_settings.pressSpeedFactor;
    c.releaseSpeedFactor = m_settings.releaseSpeedFactor;
    c.fixedSpeed = c.flags & (kFlagEndPointSpeed | kFlagHalvesSpeed);
    c.lanes = m_lanesAllowed && !(c.flags & kFlagsOffLanes) && c.W == 16 && c.s <= 14 && c.tolerance > -kLaneBound &&
              c.tolerance < kLaneBound && (m_mode == 0 || m_mode == kCalibratedMode) && m_keyCount > 0;
    std::fill(std::begin(c.thresholdUp), std::end(c.thresholdUp), -1);
    std::fill(std::begin(c.thresholdRange), std::end(c.thresholdRange), -1);
    return c;
}

void CStrokeDetector::PrepareTable() {
    ForgetSettingsTime();
    const int n = m_calibration.EntryCount();
    m_tableEntries = n;
    i64 runningMax = 0;
    for (int j = 0; j < n; ++j) {
        runningMax = std::max<i64>(runningMax, m_calibration.entries[j].level);
        m_levelMax[j] = runningMax;
    }
    for (int k = 0; k < kDetectorKeys; ++k) m_bracket[k] = -1;  // no bracket kept
    for (int j = 0; j < n; ++j) m_laneLevelMax[j] = std::int32_t(std::min<i64>(m_levelMax[j], kLaneBound));
    for (int k = 0; k < kDetectorKeys; ++k) {  // no bracket kept: every slow average leaves it
        m_laneSlowFrom[k] = 1;
        m_laneSlowTo[k] = 0;
    }
    m_binFirst = n > 0 ? i64(m_calibration.entries[0].level) : 0;
    m_binBand = n > 0 ? (i64(m_calibration.entries[n - 1].level) - m_binFirst) / 16 : 0;
    m_binInverse = m_binBand != 0 ? 1.0 / double(m_binBand) : 0.0;
    for (int k = 0; k < kDetectorKeys; ++k) {
        m_binFrom[k] = 0;
        m_binTo[k] = 0;
        m_binFrom32[k] = 0;
        m_binTo32[k] = 0;
        m_bin[k] = -1;
    }
    std::fill(std::begin(m_binCount), std::end(m_binCount), 0);
    m_binCountsChanged = true;
}

template <bool kFrames>
void CStrokeDetector::StepRows(std::size_t from, bool followSettings) {
    SStepConstants c = StepConstants();
    SKeyFrame unkept{};  // the frame of a row when frames are not kept
    for (std::size_t i = from; i < m_rows.size(); ++i) {
        const SSampleRow& row = m_rows[i];
        if (followSettings && FollowSettings(row.time)) c = StepConstants();  // ends a lane stretch
        // Until the windows are full (and after a settings change) the keys may not fit the
        // lanes yet: they are looked at again each row while the settings allow the lanes.
        if (!m_onLanes && c.lanes && LanesFit(c)) BeginLanes();
        SKeyFrame& frame = kFrames ? m_frames.emplace_back() : unkept;
        if (m_onLanes) {
            StepRowLanes<kFrames>(row, static_cast<std::int32_t>(i), frame, c);
            ++m_laneRows;
        } else StepRow<kFrames>(row, static_cast<std::int32_t>(i), frame, c);
    }
    EndLanes();
    m_processed = m_rows.size();
}

template <bool kFrames>
[[gnu::always_inline]] inline void CStrokeDetector::StepRow(const SSampleRow& row, std::int32_t index, SKeyFrame& frame,
                                                            SStepConstants& c) {
    std::uint32_t keysDown = 0;
    for (int k = 0; k < m_keyCount; ++k) {
        KeyStep(row, k, c);
        if (KeyDecision<kFrames>(k, frame, c)) keysDown |= DetectorKeyBit(k);
    }
    frame.time = row.time;
    RowStep(index, frame, keysDown, c);
}

void CStrokeDetector::ApplyCalibration(std::uint32_t level) {
    const int n = m_calibration.EntryCount();
    if (n < 2) return;
    const int s = Shift();
    const SCalibrationEntry* entries = m_calibration.entries;

    const std::uint32_t L = static_cast<std::uint32_t>(u64(level) << s);
    int i = n;
    for (int j = 0; j < n; ++j) {
        if (entries[j].level > L) {
            i = j;
            break;
        }
    }
    i = std::clamp(i - 1, 0, n - 2);
    const SCalibrationEntry& e0 = entries[i];
    const SCalibrationEntry& e1 = entries[i + 1];
    const std::uint32_t lc = L < e0.level ? e0.level : (L > e1.level ? e1.level : L);

    const i64 first = entries[0].level;
    const i64 last = entries[n - 1].level;
    m_levelFraction = Wrap32((i64(lc) - first) / std::max<i64>(1, (last - first) >> s));

    const std::uint32_t flags = m_settings.flags;
    i64 f = 0;
    if (flags & kFlagInterpolatedPress) {
        const i64 p0 = m_settings.keys[0].pressOffset;
        const i64 g0 = m_settings.keys[0].pressGain;
        f = p0 * 1024 / 100 + (MulW(MulW(Shl(1, s) - m_levelFraction, g0 - p0), 1024) / 100 >> s);
    }

    i64 h = Sixty4ths(lc, e0.level, e1.level);
    if (h < 0 || h > 63) h = 0;
    const auto h32 = static_cast<std::uint32_t>(h);

    for (int k = 0; k < kDetectorKeys; ++k) {
        const SCalibrationKey& k0 = e0.keys[k];
        const SCalibrationKey& k1 = e1.keys[k];
        // Unsigned 32-bit interpolation, as the writer computes it.
        const std::uint32_t up = k0.up + ((k1.up - k0.up) * h32) / 64;
        const std::uint32_t downSpan = k1.down > k0.down ? k1.down - k0.down : k0.down - k1.down;
        const std::uint32_t down = std::min(k0.down, k1.down) + (downSpan * h32) / 64;
        auto upS = static_cast<std::uint16_t>(up >> s);
        auto downS = static_cast<std::uint16_t>(down >> s);
        if (upS > downS) {
            upS = static_cast<std::uint16_t>(k1.up >> s);
            downS = static_cast<std::uint16_t>(k1.down >> s);
        }
        m_keys.up[k] = upS;
        m_keys.down[k] = downS;
        const int span = int(downS) - int(upS);
        m_keys.levelOffset[k] = (flags & kFlagLevelOffsets)
                                    ? std::clamp<int>(m_settings.levelOffset[k], -50, 50) * span / 128
                                    : 0;
        if (flags & kFlagInterpolatedPress) m_keys.pressThreshold[k] = Wrap32(upS + MulW(span, f) / 1024);
    }
    m_level = lc >> s;
    m_calibrationPosition = static_cast<std::uint32_t>(i * 100 + (h * 99) / 64);
}

// Inlined into StepRow's loop, so that a key's state stays in registers from its filters to
// its decision.
[[gnu::always_inline]] inline void CStrokeDetector::KeyStep(const SSampleRow& row, int key,
                                                            const SStepConstants& constants) {
    const std::uint32_t flags = constants.flags;
    const int s = constants.s;
    const int W = constants.W;
    SKeyLanes& L = m_keys;
    std::int32_t& average = L.average[key];
    std::int32_t& windowSum = L.windowSum[key];  // 16 bits
    std::int32_t& windowFill = L.windowFill[key];
    std::int32_t& windowPosition = L.windowPosition[key];
    std::int32_t& heldPeak = L.heldPeak[key];            // 16 bits
    std::int32_t& peakHoldCount = L.peakHoldCount[key];  // 16 bits
    std::int32_t& speedFixed = L.speedFixed[key];
    const int up = L.up[key];
    const int down = L.down[key];
    int c = 4095 - int(row.samples[key]);

    if (L.isDown[key]) L.depthSum[key] += DepthStep(L.position[key], up, down);

    if (flags & kFlagPeakHold) {
        const bool variant = flags & kFlagPeakHoldVariant;
        if (variant) {
            if (speedFixed > 0 && c > heldPeak && c > average) {
                heldPeak = static_cast<std::uint16_t>(c);
                peakHoldCount = m_settings.peakHoldRows;
            }
        } else if (c > heldPeak + 100 && c > average + 100 && c > down - (down - up) / 8) {
            heldPeak = static_cast<std::uint16_t>(c);
            peakHoldCount = 16;
        }
        // The hold lasts one row per count.
        if (peakHoldCount != 0) {
            if (heldPeak > c + 10) {
                const i64 count = peakHoldCount;
                c = variant ? int((count * heldPeak + c) / (count + 1)) : heldPeak;
            }
            peakHoldCount = static_cast<std::uint16_t>(peakHoldCount - 1);
            if (peakHoldCount == 0) heldPeak = 0;
        }
    }

    auto window = [&](int slot) -> std::int32_t& { return L.window[slot][key]; };
    if (windowFill == W)
        windowSum = static_cast<std::uint16_t>(windowSum - window(windowPosition));
    else
        ++windowFill;
    window(windowPosition) = static_cast<std::uint16_t>(c);
    windowSum = static_cast<std::uint16_t>(windowSum + static_cast<std::uint16_t>(c));
    windowPosition = windowPosition + 1 == W ? 0 : windowPosition + 1;
    L.previousAverage[key] = average;
    // A full window of the usual 16 slots divides by a shift.
    average = windowFill == 16 ? windowSum >> 4 : windowSum / windowFill;

    if ((flags & kFlagJumpReset) && c > average + 10) {
        for (int slot = 0; slot < W; ++slot) window(slot) = static_cast<std::uint16_t>(c);
        average = c;
        windowSum = static_cast<std::uint16_t>(W * c);
        windowFill = W;
    }

    const bool full = windowFill == W;
    const i64 half = constants.half;
    if ((flags & kFlagEndPointSpeed) && full) {
        const int newest = window((windowPosition + W - 1) % W);
        const int oldest = window(windowPosition);
        speedFixed = Wrap32(Shl(newest - oldest, s) / half);
        L.speed[key] = speedFixed >> s;
    } else if ((flags & kFlagHalvesSpeed) && full) {
        i64 sums[2] = {0, 0};
        int slot = windowPosition % W;  // (windowPosition + i) % W without a division per slot
        for (int i = 0; i < W; ++i) {
            sums[i & 1] += window(slot);
            slot = slot + 1 == W ? 0 : slot + 1;
        }
        const i64 target = Shl(sums[1] - sums[0], s) / half;
        speedFixed = Wrap32(speedFixed + (target - speedFixed) / 2);
        L.speed[key] = speedFixed >> s;
    } else {
        L.speed[key] = average - L.previousAverage[key];
        if (!(flags & (kFlagEndPointSpeed | kFlagHalvesSpeed))) speedFixed = Wrap32(Shl(L.speed[key], s));
    }

    L.position[key] = average;
    const i64 target = Wrap32(Shl(average, s));
    std::int32_t& slowAverage = L.slowAverage[key];
    slowAverage = Wrap32(slowAverage + (target - slowAverage) / 32);

    if (constants.levelled)
        L.levelEstimate[key] = Wrap32(AddW(Shl(LevelReference(key, slowAverage), s), slowAverage));
}

i64 CStrokeDetector::LevelReference(int key, i64 slow) {
    const int n = m_tableEntries;
    // The first entry whose level is above the slow average, or n.
    int i = std::clamp(m_bracket[key], 0, n);
    while (i < n && m_levelMax[i] <= slow) ++i;
    while (i > 0 && m_levelMax[i - 1] > slow) --i;
    SBracket& b = m_keyBracket[key];
    if (i != m_bracket[key]) {
        m_bracket[key] = i;
        const int e = std::clamp(i - 1, 0, n - 2);
        const SCalibrationEntry& e0 = m_calibration.entries[e];
        const SCalibrationEntry& e1 = m_calibration.entries[e + 1];
        b = {e0.level, e1.level, e0.keys[key].levelReference, e1.keys[key].levelReference};
    }
    // Equal references need no interpolation (and spare a division per key and row).
    if (b.reference1 == b.reference0) return i64(b.reference0);
    return MulW(Sixty4ths(slow, b.level0, b.level1), i64(b.reference1) - i64(b.reference0)) / 64 +
           i64(b.reference0);
}

// A key's travel, speed (when frames are kept) and decision in the row's frame; true when
// the key is down.
template <bool kFrames>
[[gnu::always_inline]] inline bool CStrokeDetector::KeyDecision(int k, SKeyFrame& frame, SStepConstants& c) {
    const std::uint32_t flags = c.flags;
    const int s = c.s;
    SKeyLanes& L = m_keys;
    const i64 up = L.up[k];
    const i64 position = L.position[k];
    if (m_mode == 0) {
        const i64 slow = L.slowAverage[k] >> s;
        if (slow > up + c.tolerance) ++m_drift;
        else if (slow < up - c.tolerance) --m_drift;
    }
    const i64 e = std::max<i64>(0, std::max<i64>(L.down[k], position) - up);
    const i64 g = position + L.levelOffset[k];

    if constexpr (kFrames) frame.travel[k] = Travel(g, up, e, c.minRange);

    if (c.ThresholdsStale(k, up, e)) c.WorkOutThresholds(k, up, e, m_settings.keys[k]);
    const i64 press = (flags & kFlagInterpolatedPress) ? i64(L.pressThreshold[k]) : i64(c.press[k]);
    const i64 release = c.release[k];
    const i64 pressSpeed = c.pressSpeed[k];
    const i64 releaseSpeed = c.releaseSpeed[k];
    const i64 v = c.fixedSpeed ? i64(L.speedFixed[k]) : i64(Wrap32(Shl(L.speed[k], s)));
    if constexpr (kFrames) frame.speed[k] = FrameSpeed(v, e, c.perUnit);

    bool down = L.isDown[k] != 0;
    if (e < c.minRange) {
        down = false;
    } else if (flags & kFlagPositionOnly) {
        down = g > press;
    } else {
        if (v > pressSpeed && g > press) down = true;
        if (v < releaseSpeed || g < release) down = false;
    }
    L.isDown[k] = down;
    return down;
}

// --- The lane path ---
//
// It takes the steps of KeyStep and KeyDecision for the settings without the flags of
// kFlagsOffLanes, a window of 16 and a shift of at most 14, once every key's window is full
// and at the same slot. Then every value fits 32 bits with room to spare: averages are below
// 2^16, so fixed-point positions are below 2^30, and a slow average that starts within
// (-2^30, 2^30) stays within it, being a running mean of such positions. Sums and differences
// of two such values, which the 64-bit steps wrap to 32 bits, are then exact in 32 bits, and
// the loops below over all the lanes give the same values. Lanes past the key count are
// worked on too (a loop of constant length is one the compiler turns into vector steps) but
// take no part in the row, and get back what they held when the stretch ends.

bool CStrokeDetector::LanesFit(const SStepConstants& c) const {
    if (!c.lanes) return false;
    const SKeyLanes& L = m_keys;
    for (int k = 0; k < m_keyCount; ++k) {
        if (L.windowFill[k] != 16 || L.windowPosition[k] != L.windowPosition[0]) return false;
        if (L.slowAverage[k] <= -kLaneBound || L.slowAverage[k] >= kLaneBound) return false;
    }
    return true;
}

void CStrokeDetector::BeginLanes() {
    const SKeyLanes& L = m_keys;
    m_onLanes = true;
    m_laneSlot = L.windowPosition[0];
    for (int k = 0; k < kDetectorKeys; ++k) m_laneActive[k] = k < m_keyCount ? -1 : 0;
    m_lanesDown = 0;
    for (int k = 0; k < m_keyCount; ++k)
        if (L.isDown[k]) m_lanesDown |= 1u << k;
    for (int k = m_keyCount; k < kDetectorKeys; ++k) {
        SLoopFields& f = m_restLanes[k];
        for (int slot = 0; slot < 16; ++slot) f.window[slot] = L.window[slot][k];
        f.windowPosition = L.windowPosition[k];
        f.windowFill = L.windowFill[k];
        f.windowSum = L.windowSum[k];
        f.average = L.average[k];
        f.previousAverage = L.previousAverage[k];
        f.position = L.position[k];
        f.speed = L.speed[k];
        f.speedFixed = L.speedFixed[k];
        f.isDown = L.isDown[k];
        f.slowAverage = L.slowAverage[k];
        f.levelEstimate = L.levelEstimate[k];
    }
}

void CStrokeDetector::EndLanes() {
    if (!m_onLanes) return;
    m_onLanes = false;
    SKeyLanes& L = m_keys;
    for (int k = 0; k < m_keyCount; ++k) L.windowPosition[k] = m_laneSlot;
    for (int k = m_keyCount; k < kDetectorKeys; ++k) {
        const SLoopFields& f = m_restLanes[k];
        for (int slot = 0; slot < 16; ++slot) L.window[slot][k] = f.window[slot];
        L.windowPosition[k] = f.windowPosition;
        L.windowFill[k] = f.windowFill;
        L.windowSum[k] = f.windowSum;
        L.average[k] = f.average;
        L.previousAverage[k] = f.previousAverage;
        L.position[k] = f.position;
        L.speed[k] = f.speed;
        L.speedFixed[k] = f.speedFixed;
        L.isDown[k] = f.isDown;
        L.slowAverage[k] = f.slowAverage;
        L.levelEstimate[k] = f.levelEstimate;
    }
}

template <bool kFrames>
void CStrokeDetector::StepRowLanes(const SSampleRow& row, std::int32_t index, SKeyFrame& frame, SStepConstants& c) {
    SKeyLanes& L = m_keys;
    const int s = c.s;

    // Keys down since the last row add their depth (KeyStep).
    for (std::uint32_t lanes = m_lanesDown; lanes != 0; lanes &= lanes - 1) {
        const int k = __builtin_ctz(lanes);
        L.depthSum[k] += DepthStep(L.position[k], L.up[k], L.down[k]);
    }

    // The window of 16, its average and speed, the slow average and the level estimate in
    // the key's bracket (KeyStep); the key's range and position with its offset, and whether
    // its thresholds are still those of its up position and range (KeyDecision).
    std::int32_t sample[kDetectorKeys];
    for (int k = 0; k < kDetectorKeys; ++k) sample[k] = (4095 - std::int32_t(row.samples[k])) & 0xFFFF;
    const int slot = m_laneSlot;
    std::int32_t range[kDetectorKeys], g[kDetectorKeys];
    std::uint32_t leftBracket = 0, interpolated = 0, stale = 0;
    const std::int32_t estimated = c.levelled ? -1 : 0;  // the estimates are kept as they are otherwise
    for (int k = 0; k < kDetectorKeys; ++k) {
        const std::int32_t sum = (L.windowSum[k] - L.window[slot][k] + sample[k]) & 0xFFFF;
        L.window[slot][k] = sample[k];
        L.windowSum[k] = sum;
        const std::int32_t average = sum >> 4;
        const std::int32_t speed = average - L.average[k];
        L.previousAverage[k] = L.average[k];
        L.average[k] = average;
        L.position[k] = average;
        L.speed[k] = speed;
        L.speedFixed[k] = std::int32_t(std::uint32_t(speed) << s);
        const std::int32_t before = L.slowAverage[k];
        const std::int32_t slow = before + (std::int32_t(std::uint32_t(average) << s) - before) / 32;
        L.slowAverage[k] = slow;
        const std::int32_t estimate = std::int32_t((std::uint32_t(m_laneReference[k]) << s) + std::uint32_t(slow));
        L.levelEstimate[k] = (estimate & estimated) | (L.levelEstimate[k] & ~estimated);
        const std::int32_t left = (slow < m_laneSlowFrom[k]) | (slow >= m_laneSlowTo[k]);
        leftBracket |= kLaneMask[k] & std::uint32_t(-left);
        interpolated |= kLaneMask[k] & std::uint32_t(m_laneInterpolated[k]);
        range[k] = std::max(0, std::max(L.down[k], average) - L.up[k]);
        g[k] = average + L.levelOffset[k];
        const std::int32_t changed = (c.thresholdUp[k] != L.up[k]) | (c.thresholdRange[k] != range[k]);
        stale |= kLaneMask[k] & std::uint32_t(-(changed & m_laneActive[k]));
    }
    m_laneSlot = m_laneSlot + 1 == 16 ? 0 : m_laneSlot + 1;
    if (c.levelled) {
        const std::uint32_t activeLanes = (1u << m_keyCount) - 1;
        if (leftBracket & activeLanes) {
            NewBracketLanes(leftBracket & activeLanes);
            interpolated = 0;
            for (int k = 0; k < kDetectorKeys; ++k) interpolated |= kLaneMask[k] & std::uint32_t(m_laneInterpolated[k]);
        }
        for (interpolated &= activeLanes; interpolated != 0; interpolated &= interpolated - 1) {
            const int k = __builtin_ctz(interpolated);
            L.levelEstimate[k] = Wrap32(AddW(Shl(LevelReference(k, L.slowAverage[k]), s), L.slowAverage[k]));
        }
    }

    // Rest positions above or below the up positions (KeyDecision, uncalibrated).
    const std::int32_t* active = m_laneActive;
    if (m_mode == 0) {
        const std::int32_t tolerance = std::int32_t(c.tolerance);
        std::int32_t drift = 0;
        for (int k = 0; k < kDetectorKeys; ++k) {
            const std::int32_t slow = L.slowAverage[k] >> s;
            const std::int32_t step = (slow > L.up[k] + tolerance) - (slow < L.up[k] - tolerance);
            drift += step & active[k];
        }
        m_drift = Wrap32(i64(m_drift) + drift);
    }

    // Thresholds for a new up position or range (KeyDecision).
    for (; stale != 0; stale &= stale - 1) {
        const int k = __builtin_ctz(stale);
        c.WorkOutThresholds(k, L.up[k], range[k], m_settings.keys[k]);
    }

    // The decision: down once fast and deep enough, up once slow or shallow enough, never
    // with a range below the minimum (KeyDecision).
    const std::int32_t minRange = std::int32_t(c.minRange);
    std::uint32_t keysDown = 0, lanesDown = 0;
    for (int k = 0; k < kDetectorKeys; ++k) {
        const std::int32_t v = L.speedFixed[k];
        const std::int32_t press = (v > c.pressSpeed[k]) & (g[k] > c.press[k]);
        const std::int32_t release = (v < c.releaseSpeed[k]) | (g[k] < c.release[k]);
        const std::int32_t down = (L.isDown[k] | press) & (release ^ 1) & (range[k] >= minRange);
        L.isDown[k] = down;
        keysDown |= kLaneBit[k] & std::uint32_t(-(down & active[k]));
        lanesDown |= kLaneMask[k] & std::uint32_t(-(down & active[k]));
    }
    m_lanesDown = lanesDown;

    if constexpr (kFrames) {
        for (int k = 0; k < m_keyCount; ++k) {
            frame.travel[k] = Travel(g[k], L.up[k], range[k], c.minRange);
            frame.speed[k] = FrameSpeed(L.speedFixed[k], range[k], c.perUnit);
        }
    }
    frame.time = row.time;
    RowStep(index, frame, keysDown, c);
}

// A key's bracket in the lane path is the number of running maxima at or below its slow
// average, as in LevelReference; its estimate there is the lower entry's reference where both
// entries agree.
void CStrokeDetector::NewBracketLanes(std::uint32_t lanes) {
    SKeyLanes& L = m_keys;
    const int s = Shift();
    const int n = m_tableEntries;
    for (; lanes != 0; lanes &= lanes - 1) {
        const int k = __builtin_ctz(lanes);
        const std::int32_t slow = L.slowAverage[k];
        int i = 0;
        while (i < n && m_laneLevelMax[i] <= slow) ++i;
        m_laneSlowFrom[k] = i > 0 ? m_laneLevelMax[i - 1] : std::numeric_limits<std::int32_t>::min();
        m_laneSlowTo[k] = i < n ? m_laneLevelMax[i] : kLaneBound;
        const int e = std::clamp(i - 1, 0, n - 2);
        const std::uint32_t reference = m_calibration.entries[e].keys[k].levelReference;
        m_laneReference[k] = std::int32_t(reference);
        m_laneInterpolated[k] = reference != m_calibration.entries[e + 1].keys[k].levelReference ? -1 : 0;
        L.levelEstimate[k] = std::int32_t((reference << s) + std::uint32_t(slow));
    }
}

void CStrokeDetector::RowStep(std::int32_t index, SKeyFrame& frame, std::uint32_t keysDown, const SStepConstants& c) {
    const SKeyboardSettings& st = m_settings;
    const std::uint32_t flags = c.flags;
    const int s = c.s;

    frame.calibrationPosition = m_calibrationPosition;
    frame.keys = keysDown;
    m_keysDown = keysDown;

    if (m_mode == 0) {
        m_drift /= 2;
        if (m_drift > kDriftLimit || m_drift < -kDriftLimit) m_relearn = kRelearnRows;
        else if (m_relearn != 0) --m_relearn;
        if (m_relearn != 0) {
            for (int k = 0; k < m_keyCount; ++k)
                m_keys.up[k] = static_cast<std::uint16_t>(m_keys.slowAverage[k] >> s);
        }
    } else if (m_mode == kCalibratedMode) {
        AutoLevel();
    }

    if (keysDown != 0) {
        if (m_strokeKeys == 0) m_strokeFirst = index;
        m_strokeKeys |= keysDown;
        m_rowsUp = 0;
    } else if (m_strokeKeys != 0) {
        // ">=" so that a stored release count of 0 or less still ends strokes.
        if (++m_rowsUp >= st.releaseRows) {
            for (int k = 0; k < kDetectorKeys; ++k) {
                if ((flags & kFlagDropShallow) && m_keys.depthSum[k] <= 15) m_strokeKeys &= ~DetectorKeyBit(k);
                m_keys.depthSum[k] = 0;
            }
            if (m_strokeKeys != 0) m_strokes.push_back({m_strokeKeys, m_strokeFirst, index - m_strokeFirst});
            m_strokeKeys = 0;
            m_strokeFirst = 0;
            m_rowsUp = 0;
        }
    }
}

int CStrokeDetector::LevelBin(int key, i64 estimate) {
    const i64 x = estimate - m_binFirst;
    const i64 q = BinQuotient(x, m_binBand, m_binInverse);
    const int bin = BinOfQuotient(q);
    // The estimates that share the bin, kept as a range: for a positive band, each quotient's
    // [q * band, (q + 1) * band) where the quotient is 0..16, and outside them the estimates
    // that go in bin 0 (-2 * band < x < 0, a quotient of -1 or 0) or in none. Nothing is kept
    // for another band.
    const i64 band = m_binBand, first = m_binFirst;
    i64& from = m_binFrom[key];
    i64& to = m_binTo[key];
    if (band > 0 && x >= 0 && x < 17 * band) {
        from = first + q * band;
        to = from + band;
    } else if (band > 0 && x >= 17 * band) {
        from = first + 17 * band;
        to = std::numeric_limits<i64>::max();
    } else if (band > 0 && x > -2 * band) {
        from = first - 2 * band + 1;
        to = first;
    } else if (band > 0) {
        from = std::numeric_limits<i64>::min();
        to = first - 2 * band + 1;
    } else {
        from = to = 0;
    }
    // Each bound in 32 bits, so that a 32-bit estimate in [from32, to32) is in the range.
    constexpr i64 kMin32 = std::numeric_limits<std::int32_t>::min(), kMax32 = std::numeric_limits<std::int32_t>::max();
    m_binFrom32[key] = std::int32_t(std::clamp(m_binFrom[key], kMin32, kMax32));
    m_binTo32[key] = std::int32_t(std::clamp(m_binTo[key], kMin32, kMax32));
    if (bin != m_bin[key]) {
        if (m_bin[key] >= 0) --m_binCount[m_bin[key]];
        if (bin >= 0) ++m_binCount[bin];
        m_bin[key] = bin;
        m_binCountsChanged = true;
    }
    return bin;
}

void CStrokeDetector::FindLevelPeak() {
    m_binCountsChanged = false;
    m_peakKeys = 0;
    const int best = *std::max_element(m_binCount, m_binCount + 16);
    if (best == 0) return;
    int peak = -1;
    int ties = 0;
    for (int b = 0; b < 16; ++b) {
        if (m_binCount[b] != best) continue;
        if (peak < 0) peak = b;
        ++ties;
    }
    const bool doublePeak = ties == 2 && peak + 1 < 16 && m_binCount[peak + 1] == best;
    if (ties > 1 && !doublePeak) return;
    const int keys = doublePeak ? 2 * best : best;
    if (keys < 15) return;
    m_peakFirst = peak;
    m_peakLast = doublePeak ? peak + 1 : peak;
    m_peakKeys = keys;
}

void CStrokeDetector::AutoLevel() {
    // No entry, a single one or equal levels give no bins.
    if (m_binBand == 0) return;
    const SKeyLanes& L = m_keys;
    std::int32_t active[kDetectorKeys];
    for (int k = 0; k < kDetectorKeys; ++k) active[k] = k < m_keyCount ? -1 : 0;
    // Keys at rest stay in their bin from row to row, so the counts rarely change.
    std::uint32_t moved = 0;
    for (int k = 0; k < kDetectorKeys; ++k) {
        const std::int32_t estimate = L.levelEstimate[k];
        const std::int32_t out = (estimate < m_binFrom32[k]) | (estimate >= m_binTo32[k]);
        moved |= kLaneMask[k] & std::uint32_t(-(out & active[k]));
    }
    for (; moved != 0; moved &= moved - 1) {
        const int k = __builtin_ctz(moved);
        if (!(L.levelEstimate[k] >= m_binFrom[k] && L.levelEstimate[k] < m_binTo[k])) LevelBin(k, L.levelEstimate[k]);
    }
    if (m_binCountsChanged) FindLevelPeak();
    if (m_peakKeys == 0) return;
    // The estimates of the keys in the peak, summed as their signed upper and unsigned lower
    // halves, which no sum of 24 keys overflows.
    std::int32_t upper = 0, lower = 0;
    for (int k = 0; k < kDetectorKeys; ++k) {
        const std::int32_t inPeak = -((m_bin[k] >= m_peakFirst) & (m_bin[k] <= m_peakLast)) & active[k];
        upper += (L.levelEstimate[k] >> 16) & inPeak;
        lower += (L.levelEstimate[k] & 0xFFFF) & inPeak;
    }
    const i64 sum = i64(upper) * 65536 + lower;
    const i64 level = (sum / m_peakKeys) >> Shift();
    const i64 difference = level - i64(m_level);
    if (difference > 2 * i64(m_settings.tolerance) || difference < -2 * i64(m_settings.tolerance))
        ApplyCalibration(static_cast<std::uint32_t>(level));
}

}  // namespace XR2
