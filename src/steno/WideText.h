#pragma once
// UTF-8 <-> wide text without any dependence on the C locale.

#include <string>
#include <string_view>

namespace XR2 {

// Malformed UTF-8 (bad lead or continuation bytes, overlong forms, surrogates, values past
// U+10FFFF) becomes U+FFFD, one per bad byte sequence.
std::wstring Utf8ToWide(std::string_view text);

// Unpaired surrogates (16-bit wchar_t) and values that are not characters become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

}  // namespace XR2
