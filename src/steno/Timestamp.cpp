#include "steno/Timestamp.h"

#include <algorithm>
#include <cstdio>

#include "xr2/common/XR2Types.h"

namespace XR2 {

std::wstring FormatTimestamp(std::uint32_t time) {
    unsigned hours = 0, minutes = 0, seconds = 0, hundredths = 0;
    if (time != kNoTime) {
        hours = (time / 360000u) % 60u;
        minutes = (time / 6000u) % 60u;
        seconds = (time / 100u) % 60u;
        hundredths = time % 100u;
    }
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"%02u:%02u:%02u.%02u", hours, minutes, seconds, hundredths);
    return buffer;
}

bool ParseTimestamp(std::wstring_view text, std::uint32_t& time, std::wstring& error) {
    if (text.empty()) {
        error = L"Nothing was entered.";
        return false;
    }
    constexpr int kMaxFields = 5;
    constexpr std::uint64_t kMaxField = 0xFFFFFFFFu;
    const std::wstring tooLarge = L"The time entered is too large.";

    std::uint64_t fields[kMaxFields] = {};
    int count = 0;
    int fraction = -1;  // index of the field after the first "."
    std::uint64_t value = 0;
    bool overflow = false;
    // Every character, then the end of the text, which closes the last field.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const wchar_t c = i < text.size() ? text[i] : L'\0';
        if (i < text.size() && c >= L'0' && c <= L'9') {
            value = value * 10 + static_cast<std::uint64_t>(c - L'0');
            if (value > kMaxField) {
                overflow = true;
                value = kMaxField + 1;  // keeps the next multiply far from 64-bit overflow
            }
            continue;
        }
        // A "-" is neither a separator nor a sign: "13-14" or "-5" is no time anyone means.
        if (i < text.size() && c == L'-') {
            error = L"The character \"-\" is not allowed in a time.";
            return false;
        }
        if (count == kMaxFields) {
            error = L"Too many values were entered.";
            return false;
        }
        fields[count++] = value;
        if (i < text.size() && c == L'.' && fraction < 0) fraction = count;
        value = 0;
    }
    if (overflow) {
        error = tooLarge;
        return false;
    }

    const int f = fraction < 0 ? count : fraction;
    int j = std::min(count - 1, f);
    std::uint64_t total = 0;
    if (j == f) {
        total += std::min<std::uint64_t>(fields[j], 99);
        --j;
    }
    static constexpr std::uint64_t kUnits[] = {100, 6000, 360000, 8640000};  // s, min, h, days
    const int firstUnit = (count == 2 && fraction < 0) ? 1 : 0;  // two plain fields: hours:minutes
    for (int unit = firstUnit; j >= 0 && unit < 4; --j, ++unit) total += fields[j] * kUnits[unit];

    // The largest u32 is the no-time value, so it cannot be a time either.
    if (total >= kNoTime) {
        error = tooLarge;
        return false;
    }
    time = static_cast<std::uint32_t>(total);
    return true;
}

}  // namespace XR2
