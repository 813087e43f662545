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

// Level bin of x = estimate - first level: the truncated quotient x / band, with -1 counted
// as 0 and 16 as 15; -1 for quotients outside -1..16. For a positive band the quotient is
// found by a multiplication and corrected to the exact integer, as a division for every key
// of every row is slow.
i64 BinOf(i64 x, i64 band, double inverse) {
    i64 q;
    if (band > 0 && x >= 0 && x < 17 * band) {
        q = static_cast<i64>(double(x) * inverse);
        while (q > 0 && q * band > x) --q;
        while ((q + 1) * band <= x) ++q;
    } else {
        q = x / band;
    }
    if (q == -1) return 0;
    if (q == 16) return 15;
    return q >= 0 && q <= 15 ? q : -1;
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
    std::size_t n = std::min({count, m_processed, m_frames.size()});
    if (StrokeInProgress()) n = std::min(n, static_cast<std::size_t>(std::max(0, m_strokeFirst)));
    if (n == 0) return 0;
    m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(n));
    m_frames.erase(m_frames.begin(), m_frames.begin() + static_cast<std::ptrdiff_t>(n));
    m_processed -= n;
    if (StrokeInProgress()) m_strokeFirst -= static_cast<std::int32_t>(n);
    for (SDetectedStroke& stroke : m_strokes) stroke.firstFrame -= static_cast<std::int32_t>(n);
    return n;
}

bool CStrokeDetector::ProcessAll() {
    m_frames.clear();
    m_frames.reserve(m_rows.size());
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

    for (const SSampleRow& row : m_rows) {
        FollowSettings(row.time);
        StepRow(row);
    }
    m_processed = m_rows.size();
    return true;
}

void CStrokeDetector::ProcessNew() {
    for (std::size_t i = m_processed; i < m_rows.size(); ++i) StepRow(m_rows[i]);
    m_processed = m_rows.size();
}

void CStrokeDetector::ProcessNewFollowingSettings() {
    for (std::size_t i = m_processed; i < m_rows.size(); ++i) {
        FollowSettings(m_rows[i].time);
        StepRow(m_rows[i]);
    }
    m_processed = m_rows.size();
}

// Takes the settings the source gives for a row's time when they differ from those in force.
void CStrokeDetector::FollowSettings(std::uint32_t time) {
    if (m_source == nullptr) return;
    const std::uint8_t* block = m_source->GetSettingsAt(time);
    if (block != nullptr && std::memcmp(block, m_settingsBytes, kKeyboardSettingsSize) != 0) {
        AdoptSettings(block);
        ApplyCalibration(m_level);
    }
}

void CStrokeDetector::StepRow(const SSampleRow& row) {
    for (int k = 0; k < m_keyCount; ++k) KeyStep(row, k);
    m_frames.push_back(SKeyFrame{});
    RowStep(row, m_frames.back());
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

void CStrokeDetector::KeyStep(const SSampleRow& row, int key) {
    SKeyState& ks = m_keys[key];
    const std::uint32_t flags = m_settings.flags;
    const int s = Shift();
    const int W = m_windowLength;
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
    const i64 half = std::max(1, W / 2);  // a window of one has no halves
    if ((flags & kFlagEndPointSpeed) && full) {
        const int newest = ks.window[(ks.windowPosition + W - 1) % W];
        const int oldest = ks.window[ks.windowPosition];
        ks.speedFixed = Wrap32(Shl(newest - oldest, s) / half);
        ks.speed = ks.speedFixed >> s;
    } else if ((flags & kFlagHalvesSpeed) && full) {
        i64 sums[2] = {0, 0};
        for (int i = 0; i < W; ++i) sums[i & 1] += ks.window[(ks.windowPosition + i) % W];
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

    const int n = m_calibration.EntryCount();
    if (m_mode == kCalibratedMode && n >= 2) {
        const SCalibrationEntry* entries = m_calibration.entries;
        int i = n;
        for (int j = 0; j < n; ++j) {
            if (i64(entries[j].level) > ks.slowAverage) {
                i = j;
                break;
            }
        }
        i = std::clamp(i - 1, 0, n - 2);
        const SCalibrationEntry& e0 = entries[i];
        const SCalibrationEntry& e1 = entries[i + 1];
        const i64 r0 = e0.keys[key].levelReference;
        const i64 r1 = e1.keys[key].levelReference;
        // Equal references need no interpolation (and spare a division per key and row).
        const i64 reference = r1 == r0 ? r0 : MulW(Sixty4ths(ks.slowAverage, e0.level, e1.level), r1 - r0) / 64 + r0;
        ks.levelEstimate = Wrap32(AddW(Shl(reference, s), ks.slowAverage));
    }
}

void CStrokeDetector::RowStep(const SSampleRow& row, SKeyFrame& frame) {
    const SKeyboardSettings& st = m_settings;
    const std::uint32_t flags = st.flags;
    const int s = Shift();
    const double perUnit = 1.0 / double(u64(1) << s);  // exact: a power of two
    const i64 tolerance = st.tolerance;
    const i64 minRange = st.minimumRange;
    std::uint32_t keysDown = 0;

    for (int k = 0; k < m_keyCount; ++k) {
        SKeyState& ks = m_keys[k];
        const i64 up = ks.up;
        if (m_mode == 0) {
            const i64 slow = ks.slowAverage >> s;
            if (slow > up + tolerance) ++m_drift;
            else if (slow < up - tolerance) --m_drift;
        }
        const i64 e = std::max<i64>(0, std::max<i64>(ks.down, ks.position) - up);
        const i64 g = i64(ks.position) + ks.levelOffset;

        // A range of 0 (possible with a negative minimum range) has no travel scale.
        if (g + 200 > up && e > minRange && e > 0)
            frame.travel[k] = static_cast<std::uint16_t>(int(double(g - up) / double(e) * 1000.0 + 1000.0));
        else
            frame.travel[k] = 1000;

        const SKeyPressSettings& kp = st.keys[k];
        const i64 press = (flags & kFlagInterpolatedPress)
                              ? i64(ks.pressThreshold)
                              : Wrap32(up + (i64(kp.pressOffset) + e) * kp.pressGain / 1024);
        const i64 release = Wrap32(up + i64(st.releasePositionFactor) * e / 1024);
        const i64 pressSpeed = Wrap32(Shl(i64(st.pressSpeedFactor) * e, s) / 1024);
        const i64 releaseSpeed = Wrap32(Shl(i64(st.releaseSpeedFactor) * e, s) / 1024);
        const i64 v = (flags & (kFlagEndPointSpeed | kFlagHalvesSpeed)) ? i64(ks.speedFixed)
                                                                         : i64(Wrap32(Shl(ks.speed, s)));
        frame.speed[k] = e > 0 ? double(v) * perUnit * 1024.0 / double(e) : 0.0;

        bool down = ks.isDown;
        if (e < minRange) {
            down = false;
        } else if (flags & kFlagPositionOnly) {
            down = g > press;
        } else {
            if (v > pressSpeed && g > press) down = true;
            if (v < releaseSpeed || g < release) down = false;
        }
        ks.isDown = down;
        if (down) keysDown |= DetectorKeyBit(k);
    }

    frame.time = row.time;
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

    const auto index = static_cast<std::int32_t>(m_frames.size() - 1);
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

void CStrokeDetector::AutoLevel() {
    const int n = m_calibration.EntryCount();
    if (n < 1) return;
    const i64 first = m_calibration.entries[0].level;
    const i64 band = (i64(m_calibration.entries[n - 1].level) - first) / 16;
    if (band == 0) return;  // a single entry or equal levels give no bins

    int counts[16] = {};
    i64 sums[16] = {};
    const double inverse = 1.0 / double(band);
    for (int k = 0; k < m_keyCount; ++k) {
        const i64 estimate = m_keys[k].levelEstimate;
        const i64 bin = BinOf(estimate - first, band, inverse);
        if (bin < 0) continue;
        ++counts[bin];
        sums[bin] += estimate;
    }

    const int best = *std::max_element(counts, counts + 16);
    if (best == 0) return;
    int peak = -1;
    int ties = 0;
    for (int b = 0; b < 16; ++b) {
        if (counts[b] != best) continue;
        if (peak < 0) peak = b;
        ++ties;
    }
    const bool doublePeak = ties == 2 && peak + 1 < 16 && counts[peak + 1] == best;
    if (ties > 1 && !doublePeak) return;
    const int keys = doublePeak ? 2 * best : best;
    if (keys < 15) return;
    const i64 sum = doublePeak ? sums[peak] + sums[peak + 1] : sums[peak];
    const i64 level = (sum / keys) >> Shift();
    const i64 difference = level - i64(m_level);
    if (difference > 2 * i64(m_settings.tolerance) || difference < -2 * i64(m_settings.tolerance))
        ApplyCalibration(static_cast<std::uint32_t>(level));
}

}  // namespace XR2
