#pragma once
// The writer's keyboard settings and calibration blocks, as fixed-layout records.
// Both arrive as little-endian bytes (file chunks, writer replies); FromBytes/ToBytes
// convert field by field so the records never depend on the host's byte order.

#include <cstddef>
#include <cstdint>

#include "xr2/common/XR2Types.h"

namespace XR2 {

constexpr int kDetectorKeys = 24;         // keys a settings or calibration block describes
constexpr int kCalibrationEntries = 16;   // entries a calibration block can hold

// Variant bits of SKeyboardSettings::flags that the detector interprets; others are ignored.
constexpr std::uint32_t kFlagJumpReset = 0x1;          // a sudden rise refills the moving average
constexpr std::uint32_t kFlagPeakHold = 0x2;           // hold the peak of a fast press for some rows
constexpr std::uint32_t kFlagEndPointSpeed = 0x4;      // speed from the window's newest and oldest samples
constexpr std::uint32_t kFlagDropShallow = 0x8;        // barely pressed keys leave the stroke
constexpr std::uint32_t kFlagHalvesSpeed = 0x20;       // speed from the window's two interleaved halves
constexpr std::uint32_t kFlagInterpolatedPress = 0x40; // press threshold interpolated over the level range
constexpr std::uint32_t kFlagPeakHoldVariant = 0x80;   // peak hold that blends back (with kFlagPeakHold)
constexpr std::uint32_t kFlagPositionOnly = 0x100;     // down is decided by position alone
constexpr std::uint32_t kFlagLevelOffsets = 0x200;     // per-key position offsets

struct SKeyPressSettings {
    std::int32_t pressOffset;  // added to the key's range before the gain
    std::int32_t pressGain;    // /1024
};

// The 332-byte keyboard settings block.
struct SKeyboardSettings {
    SKeyPressSettings keys[kDetectorKeys];  // 0
    std::int32_t reserved192[14];           // 192
    std::int32_t releaseSpeedFactor;        // 248, /1024
    std::int32_t pressSpeedFactor;          // 252, /1024
    std::int32_t releasePositionFactor;     // 256, /1024
    std::int32_t tolerance;                 // 260
    std::int32_t windowLength;              // 264, 1 to 16
    std::uint32_t flags;                    // 268, kFlag... bits
    std::int32_t minimumRange;              // 272
    std::int32_t shift;                     // 276, fixed-point fraction bits
    std::int32_t reserved280[2];            // 280
    std::uint16_t peakHoldRows;             // 288
    std::uint16_t reserved290;              // 290
    std::int32_t releaseRows;               // 292
    std::int8_t levelOffset[kDetectorKeys]; // 296
    std::uint8_t reserved320[12];           // 320

    // bytes must hold kKeyboardSettingsSize bytes.
    static SKeyboardSettings FromBytes(const std::uint8_t* bytes);
    void ToBytes(std::uint8_t* out) const;
    // The built-in block used where a recording carries none.
    static const SKeyboardSettings& Default();
    static const std::uint8_t* DefaultBytes();
};
static_assert(sizeof(SKeyboardSettings) == kKeyboardSettingsSize);
static_assert(offsetof(SKeyboardSettings, releaseSpeedFactor) == 248);
static_assert(offsetof(SKeyboardSettings, flags) == 268);
static_assert(offsetof(SKeyboardSettings, peakHoldRows) == 288);
static_assert(offsetof(SKeyboardSettings, releaseRows) == 292);
static_assert(offsetof(SKeyboardSettings, levelOffset) == 296);

struct SCalibrationKey {
    std::uint32_t up;              // fixed point
    std::uint32_t down;            // fixed point
    std::uint32_t levelReference;  // added (shifted) to a key's slow average to estimate the level
};

struct SCalibrationEntry {
    std::uint32_t level;  // fixed point; entries are in increasing level order
    SCalibrationKey keys[kDetectorKeys];
};

// The 4676-byte calibration block (chunk 1 of a key-sample file).
struct SCalibrationTable {
    SCalibrationEntry entries[kCalibrationEntries];
    std::uint32_t count;

    // Entries in use; a stored count above the capacity is read as the capacity.
    int EntryCount() const { return count > kCalibrationEntries ? kCalibrationEntries : int(count); }
    static SCalibrationTable FromBytes(const std::uint8_t* bytes);  // kCalibrationTableSize bytes
    void ToBytes(std::uint8_t* out) const;
};
static_assert(sizeof(SCalibrationEntry) == 292);
static_assert(sizeof(SCalibrationTable) == kCalibrationTableSize);
static_assert(offsetof(SCalibrationTable, count) == 4672);

}  // namespace XR2
