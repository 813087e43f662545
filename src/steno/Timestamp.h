#pragma once
// Text form of a time of day in centiseconds, both directions.

#include <cstdint>
#include <string>
#include <string_view>

namespace XR2 {

// "HH:MM:SS.CC"; hours are taken modulo 60 so that times past midnight of one recording
// show as 24, 25, ...; the no-time value shows as "00:00:00.00".
std::wstring FormatTimestamp(std::uint32_t time);

// Reads a time typed by the user ("13:14:15.75", "13:14:15", "13:14", "13", ".75", with up
// to a day field in front). On failure returns false with a message and leaves time as it
// was. Text that cannot be a time (a "-", a value too large for a time) is refused.
bool ParseTimestamp(std::wstring_view text, std::uint32_t& time, std::wstring& error);

}  // namespace XR2
