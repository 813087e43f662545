#include "xr2/detect/StrokeDetector.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

std::uint32_t DetectorKeyBit(int key) {
    if (key < 0 || key > 22) return 0;
    return 1u << (8 * (key / 8) + 7 - key % 8);
}

CStrokeDetector::CStrokeDetector()
    : m_settings(SKeyboardSettings::Default()), m_calibration{}, m_keys{} {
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

void CStrokeDetector::ResetWindows() {
    m_windowLength = WindowLength();
    for (SKeyState& ks : m_keys) {
        ks.windowPosition = 0;
        ks.windowFill = 0;
        ks.windowSum = 0;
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
        state.keys[k] = m_keys[k];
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
    for (SKeyState& ks : m_keys) ks = SKeyState{};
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
        m_keys[k].slowAverage = Wrap32(Shl(4095 - int(m_rows.front().samples[k]), s));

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
    // A key's thresholds depend on the row only through its up position and range, which
    // rarely change from a row to the next: each key keeps those it worked out last. They
    // live as long as these constants, so a settings change starts them afresh.
    struct SThresholds {
        i64 up = -1, e = -1;  // what they were worked out for (-1: nothing yet)
        i64 press, release, pressSpeed, releaseSpeed;
    };
    mutable SThresholds thresholds[kDetectorKeys];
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
    m_binFirst = n > 0 ? i64(m_calibration.entries[0].level) : 0;
    m_binBand = n > 0 ? (i64(m_calibration.entries[n - 1].level) - m_binFirst) / 16 : 0;
    m_binInverse = m_binBand != 0 ? 1.0 / double(m_binBand) : 0.0;
    for (int k = 0; k < kDetectorKeys; ++k) {
        m_binFrom[k] = 0;
        m_binTo[k] = 0;
        m_bin[k] = -1;
    }
    std::fill(std::begin(m_binCount), std::end(m_binCount), 0);
    m_binCountsChanged = true;
}

template <bool kFrames>
void CStrokeDetector::StepRows(std::size_t from, bool followSettings) {
    SStepConstants c = StepConstants();
    SKeyFrame unkept;  // the frame of a row when frames are not kept
    for (std::size_t i = from; i < m_rows.size(); ++i) {
        const SSampleRow& row = m_rows[i];
        if (followSettings && FollowSettings(row.time)) c = StepConstants();
        if constexpr (kFrames) StepRow<true>(row, static_cast<std::int32_t>(i), m_frames.emplace_back(), c);
        else StepRow<false>(row, static_cast<std::int32_t>(i), unkept, c);
    }
    m_processed = m_rows.size();
}

template <bool kFrames>
[[gnu::always_inline]] inline void CStrokeDetector::StepRow(const SSampleRow& row, std::int32_t index, SKeyFrame& frame,
                                                            const SStepConstants& c) {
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
        SKeyState& ks = m_keys[k];
        ks.up = upS;
        ks.down = downS;
        const int span = int(downS) - int(upS);
        ks.levelOffset = (flags & kFlagLevelOffsets)
                             ? std::clamp<int>(m_settings.levelOffset[k], -50, 50) * span / 128
                             : 0;
        if (flags & kFlagInterpolatedPress) ks.pressThreshold = Wrap32(upS + MulW(span, f) / 1024);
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
    SKeyState& ks = m_keys[key];
    int c = 4095 - int(row.samples[key]);

    if (ks.isDown) {
        const i64 depth = std::max(0, ks.position - int(ks.up));
        const i64 range = std::max(1, int(ks.down) - int(ks.up));
        ks.depthSum += static_cast<std::uint32_t>(Quot(depth * 256, range));
    }

    if (flags & kFlagPeakHold) {
        const bool variant = flags & kFlagPeakHoldVariant;
        if (variant) {
            if (ks.speedFixed > 0 && c > ks.heldPeak && c > ks.average) {
                ks.heldPeak = static_cast<std::uint16_t>(c);
                ks.peakHoldCount = m_settings.peakHoldRows;
            }
        } else if (c > ks.heldPeak + 100 && c > ks.average + 100 &&
                   c > int(ks.down) - (int(ks.down) - int(ks.up)) / 8) {
            ks.heldPeak = static_cast<std::uint16_t>(c);
            ks.peakHoldCount = 16;
        }
        // The hold lasts one row per count.
        if (ks.peakHoldCount != 0) {
            if (ks.heldPeak > c + 10) {
                const i64 count = ks.peakHoldCount;
                c = variant ? int((count * ks.heldPeak + c) / (count + 1)) : int(ks.heldPeak);
            }
            if (--ks.peakHoldCount == 0) ks.heldPeak = 0;
        }
    }

    if (ks.windowFill == W)
        ks.windowSum = static_cast<std::uint16_t>(ks.windowSum - ks.window[ks.windowPosition]);
    else
        ++ks.windowFill;
    ks.window[ks.windowPosition] = static_cast<std::uint16_t>(c);
    ks.windowSum = static_cast<std::uint16_t>(ks.windowSum + static_cast<std::uint16_t>(c));
    ks.windowPosition = ks.windowPosition + 1 == W ? 0 : ks.windowPosition + 1;
    ks.previousAverage = ks.average;
    // A full window of the usual 16 slots divides by a shift.
    ks.average = ks.windowFill == 16 ? ks.windowSum >> 4 : ks.windowSum / ks.windowFill;

    if ((flags & kFlagJumpReset) && c > ks.average + 10) {
        std::fill(ks.window, ks.window + W, static_cast<std::uint16_t>(c));
        ks.average = c;
        ks.windowSum = static_cast<std::uint16_t>(W * c);
        ks.windowFill = W;
    }

    const bool full = ks.windowFill == W;
    const i64 half = constants.half;
    if ((flags & kFlagEndPointSpeed) && full) {
        const int newest = ks.window[(ks.windowPosition + W - 1) % W];
        const int oldest = ks.window[ks.windowPosition];
        ks.speedFixed = Wrap32(Shl(newest - oldest, s) / half);
        ks.speed = ks.speedFixed >> s;
    } else if ((flags & kFlagHalvesSpeed) && full) {
        i64 sums[2] = {0, 0};
        int slot = ks.windowPosition % W;  // (windowPosition + i) % W without a division per slot
        for (int i = 0; i < W; ++i) {
            sums[i & 1] += ks.window[slot];
            slot = slot + 1 == W ? 0 : slot + 1;
        }
        const i64 target = Shl(sums[1] - sums[0], s) / half;
        ks.speedFixed = Wrap32(ks.speedFixed + (target - ks.speedFixed) / 2);
        ks.speed = ks.speedFixed >> s;
    } else {
        ks.speed = ks.average - ks.previousAverage;
        if (!(flags & (kFlagEndPointSpeed | kFlagHalvesSpeed))) ks.speedFixed = Wrap32(Shl(ks.speed, s));
    }

    ks.position = ks.average;
    const i64 target = Wrap32(Shl(ks.average, s));
    ks.slowAverage = Wrap32(ks.slowAverage + (target - ks.slowAverage) / 32);

    if (constants.levelled) {
        const int n = m_tableEntries;
        // The first entry whose level is above the slow average, or n.
        const i64 slow = ks.slowAverage;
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
        const i64 reference =
            b.reference1 == b.reference0
                ? i64(b.reference0)
                : MulW(Sixty4ths(slow, b.level0, b.level1), i64(b.reference1) - i64(b.reference0)) / 64 +
                      i64(b.reference0);
        ks.levelEstimate = Wrap32(AddW(Shl(reference, s), ks.slowAverage));
    }
}

// A key's travel, speed (when frames are kept) and decision in the row's frame; true when
// the key is down.
template <bool kFrames>
[[gnu::always_inline]] inline bool CStrokeDetector::KeyDecision(int k, SKeyFrame& frame,
                                                                const SStepConstants& c) {
    const SKeyboardSettings& st = m_settings;
    const std::uint32_t flags = c.flags;
    const int s = c.s;
    SKeyState& ks = m_keys[k];
    const i64 up = ks.up;
    if (m_mode == 0) {
        const i64 slow = ks.slowAverage >> s;
        if (slow > up + c.tolerance) ++m_drift;
        else if (slow < up - c.tolerance) --m_drift;
    }
    const i64 e = std::max<i64>(0, std::max<i64>(ks.down, ks.position) - up);
    const i64 g = i64(ks.position) + ks.levelOffset;

    if constexpr (kFrames) {
        // A range of 0 (possible with a negative minimum range) has no travel scale.
        if (g + 200 > up && e > c.minRange && e > 0)
            frame.travel[k] = static_cast<std::uint16_t>(int(double(g - up) / double(e) * 1000.0 + 1000.0));
        else
            frame.travel[k] = 1000;
    }

    SStepConstants::SThresholds& t = c.thresholds[k];
    if (t.up != up || t.e != e) {
        const SKeyPressSettings& kp = st.keys[k];
        t.up = up;
        t.e = e;
        t.press = Wrap32(up + (i64(kp.pressOffset) + e) * kp.pressGain / 1024);
        t.release = Wrap32(up + c.releasePositionFactor * e / 1024);
        t.pressSpeed = Wrap32(Shl(c.pressSpeedFactor * e, s) / 1024);
        t.releaseSpeed = Wrap32(Shl(c.releaseSpeedFactor * e, s) / 1024);
    }
    const i64 press = (flags & kFlagInterpolatedPress) ? i64(ks.pressThreshold) : t.press;
    const i64 release = t.release;
    const i64 pressSpeed = t.pressSpeed;
    const i64 releaseSpeed = t.releaseSpeed;
    const i64 v = c.fixedSpeed ? i64(ks.speedFixed) : i64(Wrap32(Shl(ks.speed, s)));
    if constexpr (kFrames) frame.speed[k] = e > 0 ? double(v) * c.perUnit * 1024.0 / double(e) : 0.0;

    bool down = ks.isDown;
    if (e < c.minRange) {
        down = false;
    } else if (flags & kFlagPositionOnly) {
        down = g > press;
    } else {
        if (v > pressSpeed && g > press) down = true;
        if (v < releaseSpeed || g < release) down = false;
    }
    ks.isDown = down;
    return down;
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
                m_keys[k].up = static_cast<std::uint16_t>(m_keys[k].slowAverage >> s);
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
                if ((flags & kFlagDropShallow) && m_keys[k].depthSum <= 15) m_strokeKeys &= ~DetectorKeyBit(k);
                m_keys[k].depthSum = 0;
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
    if (m_binBand > 0 && x >= 0 && x < 17 * m_binBand) {  // every x of [q * band, (q + 1) * band)
        m_binFrom[key] = m_binFirst + q * m_binBand;
        m_binTo[key] = m_binFrom[key] + m_binBand;
    } else {
        // No range is kept for an estimate outside the bins: the next one is binned afresh,
        // so that a key's bin never depends on where its estimate has been before.
        m_binFrom[key] = 0;
        m_binTo[key] = 0;
    }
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
    // Keys at rest stay in their bin from row to row, so the counts rarely change.
    for (int k = 0; k < m_keyCount; ++k) {
        const i64 estimate = m_keys[k].levelEstimate;
        if (!(estimate >= m_binFrom[k] && estimate < m_binTo[k])) LevelBin(k, estimate);
    }
    if (m_binCountsChanged) FindLevelPeak();
    if (m_peakKeys == 0) return;
    i64 sum = 0;
    for (int k = 0; k < m_keyCount; ++k)
        if (m_bin[k] >= m_peakFirst && m_bin[k] <= m_peakLast) sum += m_keys[k].levelEstimate;
    const i64 level = (sum / m_peakKeys) >> Shift();
    const i64 difference = level - i64(m_level);
    if (difference > 2 * i64(m_settings.tolerance) || difference < -2 * i64(m_settings.tolerance))
        ApplyCalibration(static_cast<std::uint32_t>(level));
}

}  // namespace XR2
