#pragma once
// The stroke record, the key layout record and the bit each key owns in a stroke.

#include <cstdint>

#include "xr2/common/XR2Types.h"

namespace XR2 {

// One stroke with its time of day in centiseconds (kNoTime when it has none). This is also
// the on-disk record of the steno file (two little-endian u32).
struct SStenoTime {
    std::uint32_t stroke;
    std::uint32_t time;

    friend bool operator==(const SStenoTime&, const SStenoTime&) = default;
};
static_assert(sizeof(SStenoTime) == 8, "SStenoTime is an 8-byte record");

// Names of the keys, as stored in steno files and key-sample files. Every byte may be
// anything: the record comes from files and the writer.
struct SStenoLayout {
    char letters[32];      // entries 0 to 24 name keys 0 to 24, zero padded
    char numbers[32];      // what key j shows while the number bar is down
    std::uint8_t left;     // left-bank key count
    std::uint8_t middle;   // vowels and the asterisk
    std::uint8_t right;    // right-bank key count
    std::uint8_t reserved; // 0
};
static_assert(sizeof(SStenoLayout) == 68, "SStenoLayout is a 68-byte record");
static_assert(alignof(SStenoLayout) == 1, "SStenoLayout is read straight from file bytes");

constexpr int kStenoKeyCount = 25;  // keys 0 to 24
constexpr int kNumberBarKey = 22;   // the number bar, whatever the layout calls it

// Each byte of the little-endian stroke word holds eight keys, the first in its top bit.
constexpr std::uint32_t StenoKeyBit(int key) {
    return std::uint32_t{1} << (8 * (key / 8) + 7 - key % 8);
}

// Every bit that belongs to a key (bits 24 to 30 belong to none).
constexpr std::uint32_t kStenoKeyMask = 0x80FFFFFFu;

// The layout used where a file or the writer gives none.
const SStenoLayout& DefaultStenoLayout();

}  // namespace XR2
