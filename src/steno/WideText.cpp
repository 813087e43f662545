/*
 * Converts between UTF-8 and wide strings by hand. Each sequence is decoded into a code point and
 * re-encoded for the width of wchar_t, with U+FFFD standing in for anything malformed.
 */
#include "steno/WideText.h"

#include <cstdint>

namespace XR2 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendWide(std::wstring& out, char32_t c) {
    // With a 16-bit wchar_t, a code point past U+FFFF becomes a surrogate pair: U+1F600 minus
    // 0x10000 is 0xF600, which gives 0xD83D and then 0xDE00.
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(c);
}

void AppendUtf8(std::string& out, char32_t c) {
    // Values past U+10FFFF and lone surrogates become U+FFFD; for example, U+00E9 encodes as 0xC3
    // 0xA9.
    if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    // Each input byte yields at most one wide unit, except a four-byte sequence, which yields two,
    // so the input length is an upper bound.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        char32_t least = 0;  // smallest value this length may carry (refuses overlong forms)
        // Stray continuation bytes, 0xC0 and 0xC1 (which can only start overlong forms) and 0xF5
        // and up are each replaced one byte at a time.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, c = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, c = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, c = lead & 0x07, least = 0x10000;
        } else {
            AppendWide(out, kReplacement);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= static_cast<std::size_t>(extra) && i + k < text.size(); ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) break;
            c = (c << 6) | (b & 0x3F);
        }
        // Only the bytes taken are skipped, so a byte that broke the sequence is read again on its
        // own: 0xE2 0x82 0x41 gives U+FFFD and then "A". The bytes 0xE0 0x80 0x80 decode to 0,
        // which is below least, and give a single U+FFFD.
        if (k != static_cast<std::size_t>(extra) + 1 || c < least || c > 0x10FFFF || IsSurrogate(c)) {
            AppendWide(out, kReplacement);
            i += k;  // skip the lead and the continuation bytes it took
            continue;
        }
        AppendWide(out, c);
        i += k;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            // A high surrogate joins a following low one (0xD83D 0xDE00 gives U+1F600). An
            // unpaired one passes through, and AppendUtf8 writes U+FFFD for it.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const char32_t low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace XR2
