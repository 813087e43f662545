#pragma once
// Records of the time index and the settings history of a key-sample document, and the rule
// that puts times of one recording on one unwrapped scale across midnight.

#include "xr2/common/XR2Types.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace XR2 {

// One time index entry: a point where decoding can restart.
struct SIndexEntry {
    std::uint32_t offset;  // frame boundary, relative to the sample stream start
    std::uint32_t time;    // centiseconds, unwrapped: the time of the first row after it
    friend bool operator==(const SIndexEntry&, const SIndexEntry&) = default;
};
static_assert(sizeof(SIndexEntry) == 8);

// Keyboard settings in force from a time on.
struct SSettingsAtTime {
    std::uint32_t time;  // centiseconds, unwrapped
    std::uint8_t settings[kKeyboardSettingsSize];
};
static_assert(sizeof(SSettingsAtTime) == 336);

// The settings in force at a time: the last change of the history before it (entry 0 holds
// the settings at the start of the stream and is never the answer), else `current`.
template <typename History>
const std::uint8_t* SettingsInForce(const History& history, std::uint32_t time, const std::uint8_t* current) {
    for (std::size_t i = history.size(); i > 1; --i)
        if (history[i - 1].time < time) return history[i - 1].settings;
    return current;
}

// Chunk tags the document knows.
namespace ChunkTag {
constexpr std::uint32_t calibration = 1;
constexpr std::uint32_t keyboardSettings = 2;
constexpr std::uint32_t layout = 3;
constexpr std::uint32_t timeIndex = 257;
constexpr std::uint32_t settingsHistory = 258;
constexpr std::uint32_t indexMarker = 259;
constexpr std::uint32_t strokeTimes = 4096;
}  // namespace ChunkTag

constexpr std::uint32_t kHalfDay = kOneDay / 2;
constexpr std::uint32_t kIndexSpacing = 100;  // entries are at least one second apart

// Puts a time of day on the scale of `reference` (an unwrapped time of the same recording):
// whole days are added while the time lies more than half a day before the reference, so that
// the clock passing midnight keeps counting up, while a time a little before the reference
// (a clock that steps back) stays where it is. No value when the result does not fit 32 bits
// or would be the no-time value.
constexpr std::optional<std::uint32_t> UnwrapTime(std::uint64_t time, std::uint32_t reference) {
    if (time + kHalfDay < reference) {
        const std::uint64_t behind = reference - kHalfDay - time;
        time += (behind + kOneDay - 1) / kOneDay * kOneDay;
    }
    if (time >= kNoTime) return std::nullopt;
    return std::uint32_t(time);
}

}  // namespace XR2
