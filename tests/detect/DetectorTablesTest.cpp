/*
 * Checks that the keyboard settings and calibration table structs match their fixed-size
 * little-endian byte blocks. The defaults are checked both as fields and as raw bytes. Each struct
 * is also filled from a sparse block with FromBytes and written back with ToBytes, and the result
 * must equal the input. A stored entry count larger than the table is read as the table's
 * capacity.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "xr2/detect/DetectorTables.h"

namespace XR2 {
namespace {

// Writes v least significant byte first, so 0xFFFFFF00 becomes 00 FF FF FF and reads back as the
// signed value -256.
void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

TEST(KeyboardSettings, DefaultBlockHoldsTheWritersDefaults) {
    const SKeyboardSettings& s = SKeyboardSettings::Default();
    EXPECT_EQ(s.keys[0].pressOffset, -222);
    EXPECT_EQ(s.keys[22].pressGain, 921);
    EXPECT_EQ(s.keys[23].pressOffset, 0);
    EXPECT_EQ(s.keys[23].pressGain, 0);
    EXPECT_EQ(s.releaseSpeedFactor, -10);
    EXPECT_EQ(s.pressSpeedFactor, 1);
    EXPECT_EQ(s.releasePositionFactor, 379);
    EXPECT_EQ(s.tolerance, 15);
    EXPECT_EQ(s.windowLength, 16);
    EXPECT_EQ(s.flags, 16u);
    EXPECT_EQ(s.minimumRange, 300);
    EXPECT_EQ(s.shift, 13);
    EXPECT_EQ(s.peakHoldRows, 16);
    EXPECT_EQ(s.releaseRows, 4);
    for (std::int8_t offset : s.levelOffset) EXPECT_EQ(offset, 0);

    const std::uint8_t* bytes = SKeyboardSettings::DefaultBytes();
    // Spot checks of the little-endian image: -222 at 0, 921 at 4, -10 at 248, 4 at 292.
    EXPECT_EQ(bytes[0], 0x22);
    // -222 is 0xFFFFFF22, so its low two bytes are 0x22 and 0xFF; 921 is 0x399, giving 0x99 then
    // 0x03.
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[4], 0x99);
    EXPECT_EQ(bytes[5], 0x03);
    EXPECT_EQ(bytes[248], 0xF6);
    EXPECT_EQ(bytes[292], 4);
    EXPECT_EQ(bytes[331], 0);
}

TEST(KeyboardSettings, FieldsSitAtTheirOffsets) {
    std::array<std::uint8_t, kKeyboardSettingsSize> bytes{};
    PutU32(&bytes[8 * 5], 0xFFFFFF00);  // key 5 press offset -256
    PutU32(&bytes[8 * 5 + 4], 700);
    PutU32(&bytes[252], 7);
    PutU32(&bytes[264], 9);
    PutU32(&bytes[268], 0x240);
    PutU32(&bytes[276], 11);
    // These two bytes are read as one 16-bit little-endian field, giving 0x1234.
    bytes[288] = 0x34;
    bytes[289] = 0x12;
    PutU32(&bytes[292], 6);
    bytes[296 + 7] = 0xFE;  // key 7 level offset -2
    bytes[296 + 23] = 50;

    const SKeyboardSettings s = SKeyboardSettings::FromBytes(bytes.data());
    EXPECT_EQ(s.keys[5].pressOffset, -256);
    EXPECT_EQ(s.keys[5].pressGain, 700);
    EXPECT_EQ(s.pressSpeedFactor, 7);
    EXPECT_EQ(s.windowLength, 9);
    EXPECT_EQ(s.flags, 0x240u);
    EXPECT_EQ(s.shift, 11);
    EXPECT_EQ(s.peakHoldRows, 0x1234);
    EXPECT_EQ(s.releaseRows, 6);
    EXPECT_EQ(s.levelOffset[7], -2);
    EXPECT_EQ(s.levelOffset[23], 50);

    // The whole block is compared, so every byte outside the fields set above must also come back
    // as zero.
    std::array<std::uint8_t, kKeyboardSettingsSize> back{};
    s.ToBytes(back.data());
    EXPECT_EQ(back, bytes);
}

TEST(CalibrationTable, FieldsSitAtTheirOffsets) {
    std::array<std::uint8_t, kCalibrationTableSize> bytes{};
    // An entry is 292 bytes: a 4-byte level, then 24 keys of 12 bytes each (up, down, level
    // reference), since 4 + 24 * 12 = 292.
    PutU32(&bytes[292 * 2], 0x11111);            // entry 2 level
    PutU32(&bytes[292 * 2 + 4 + 12 * 3], 500);   // entry 2, key 3 up
    PutU32(&bytes[292 * 2 + 8 + 12 * 3], 1500);  // entry 2, key 3 down
    PutU32(&bytes[292 * 15 + 12 + 12 * 23], 77); // entry 15, key 23 level reference
    // Sixteen entries of 292 bytes end at byte 4672, where the stored count sits.
    PutU32(&bytes[4672], 3);

    const SCalibrationTable t = SCalibrationTable::FromBytes(bytes.data());
    EXPECT_EQ(t.entries[2].level, 0x11111u);
    EXPECT_EQ(t.entries[2].keys[3].up, 500u);
    EXPECT_EQ(t.entries[2].keys[3].down, 1500u);
    EXPECT_EQ(t.entries[15].keys[23].levelReference, 77u);
    EXPECT_EQ(t.EntryCount(), 3);

    std::array<std::uint8_t, kCalibrationTableSize> back{};
    t.ToBytes(back.data());
    EXPECT_EQ(back, bytes);
}

TEST(CalibrationTable, StoredCountAboveCapacityReadsAsCapacity) {
    SCalibrationTable t{};
    // Any count above 16 is clamped, up to the largest 32-bit value.
    t.count = 200;
    EXPECT_EQ(t.EntryCount(), 16);
    t.count = 0xFFFFFFFF;
    EXPECT_EQ(t.EntryCount(), 16);
}

}  // namespace
}  // namespace XR2
