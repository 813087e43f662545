#pragma once
// Helpers of the fuzz targets: a check that stops the run, and fuzz bytes as wide text
// (either UTF-8 or byte by byte, Latin-1).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "steno/WideText.h"

inline void FuzzCheck(bool condition) {
    if (!condition) std::abort();
}

inline std::wstring FuzzWideText(const std::uint8_t* data, std::size_t size, bool utf8) {
    if (utf8) return XR2::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    return std::wstring(data, data + size);
}
