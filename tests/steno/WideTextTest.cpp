#include <gtest/gtest.h>

#include <string>

#include "steno/WideText.h"

namespace XR2 {
namespace {

TEST(WideText, RoundTripsEveryPlane) {
    const std::wstring wide = L"/SAT \u00e9\u20ac\U0001F600";
    const std::string utf8 = WideToUtf8(wide);
    EXPECT_EQ(utf8, "/SAT \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToWide(utf8), wide);
}

TEST(WideText, MalformedUtf8BecomesReplacementCharacters) {
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"a\x80" "b", L"a\uFFFDb"},            // stray continuation byte
        {"\xC0\xAF", L"\uFFFD\uFFFD"},         // overlong lead bytes are never valid
        {"\xE0\x80\xAF", L"\uFFFD"},           // overlong three-byte form
        {"\xED\xA0\x80", L"\uFFFD"},           // an encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD"},       // past U+10FFFF
        {"\xE2\x82", L"\uFFFD"},               // cut off at the end
        {"\xE2\x82" "A", L"\uFFFDA"},          // cut off before an ASCII byte, which survives
        {std::string("\0A", 2), std::wstring(L"\0A", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
}

}  // namespace
}  // namespace XR2
