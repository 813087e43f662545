/*
 * Converts between stroke bit words and their typed text, using one layout's letter and number
 * rows. ParseSteno skips spaces and a stroke's leading slash and calls ParseStroke for each
 * stroke. A character that cannot follow the keys already read ends that stroke and starts the
 * next one. StrokeText writes each stroke as "/" plus its key names, so StenoText's output parses
 * back.
 */
#include "steno/StenoNotation.h"

namespace XR2 {

namespace {

// Only ASCII a to z are folded to upper case; every other character is compared with the layout
// names as typed.
wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

std::wstring BadCharacter(wchar_t c) {
    std::wstring text = L"Character \"";
    text += c;
    text += L"\" is either invalid or in a bad location";
    return text;
}

// A key whose name is the zero byte has no name: it can be neither typed nor shown.
bool KeyNamed(char byte, wchar_t c) { return byte != 0 && LayoutChar(byte) == c; }

}  // namespace

CStenoNotation::CStenoNotation(const SStenoLayout* layout)
    : m_layout(layout ? layout : &DefaultStenoLayout()) {}

bool CStenoNotation::ParseStroke(std::wstring_view text, std::size_t& cursor,
                                 std::uint32_t& stroke, std::wstring& error) const {
    // Bank counts are bytes from outside; the hyphen point may lie past the last key, in
    // which case nothing can follow a hyphen.
    const int hyphenPoint = int{m_layout->left} + int{m_layout->middle};
    stroke = 0;
    // Keys must come in layout order, because each search starts just after the last key matched:
    // in the default layout "SS" gives the left S (key 0) and then the right S (key 19).
    int next = 0;  // the next key that may be matched
    bool numberMode = false;
    int keys = 0;
    int read = 0;
    wchar_t lastRead = 0;
    bool misfit = false;

    while (cursor < text.size()) {
        const wchar_t typed = text[cursor];
        if (typed == L'/') break;
        ++cursor;
        ++read;
        lastRead = typed;
        const wchar_t c = AsciiUpper(typed);
        if (c == L'#') {
            if (!numberMode) {
                stroke |= StenoKeyBit(kNumberBarKey);
                ++keys;
                numberMode = true;
            }
            continue;
        }
        if (c == L' ') continue;
        if (c == L'-') {
            next = hyphenPoint;
            continue;
        }
        const bool numberModeBefore = numberMode;
        int match = -1;
        for (int p = next; p < kStenoKeyCount; ++p) {
            // At each position the letter row is tried before the number row, so a name both rows
            // share (K at key 2 in the default layout) matches without the number bar. Once number
            // mode is on, only the number row counts.
            if (!numberModeBefore && KeyNamed(m_layout->letters[p], c)) {
                match = p;
                break;
            }
            if (KeyNamed(m_layout->numbers[p], c)) {
                match = p;
                if (!numberModeBefore) {
                    stroke |= StenoKeyBit(kNumberBarKey);
                    ++keys;
                    numberMode = true;
                }
                break;
            }
        }
        // The cursor steps back onto the character that did not fit. If keys were already read,
        // the stroke still succeeds and ParseSteno starts the next stroke on that character, so
        // "SSS" reads as "SS" and then "S".
        if (match < 0) {
            --cursor;
            misfit = true;
            break;
        }
        stroke |= StenoKeyBit(match);
        ++keys;
        next = match + 1;
    }

    // A stroke of only spaces and hyphens, e.g. "/-/", fails and names its last character; a
    // stroke with nothing in it, as in "//", fails as empty.
    if (keys > 0) return true;
    if (misfit) {
        error = BadCharacter(text[cursor]);
    } else if (read > 0) {
        error = BadCharacter(lastRead);
    } else {
        error = L"Cannot interpret empty string";
    }
    return false;
}

bool CStenoNotation::ParseSteno(std::wstring_view text, std::vector<SStenoTime>& strokes,
                                std::wstring& error, bool& interpreted) const {
    interpreted = false;
    strokes.clear();
    std::size_t s = 0;
    while (s < text.size()) {
        if (text[s] == L' ') {
            ++s;
            continue;
        }
        std::size_t cursor = text[s] == L'/' ? s + 1 : s;
        std::uint32_t stroke = 0;
        std::wstring strokeError;
        if (!ParseStroke(text, cursor, stroke, strokeError)) {
            error = L"Unable to understand \"";
            error.append(text.substr(s));
            error += L"\": ";
            error += strokeError;
            return false;
        }
        strokes.push_back(SStenoTime{stroke, kNoTime});
        s = cursor;
    }
    return true;
}

std::wstring CStenoNotation::StrokeText(std::uint32_t stroke) const {
    const int left = m_layout->left;
    const int middleEnd = left + int{m_layout->middle};
    const bool number = (stroke & StenoKeyBit(kNumberBarKey)) != 0;
    std::wstring text = L"/";
    if (number) text += L'#';
    bool middleSeen = false;
    for (int j = 0; j < kStenoKeyCount; ++j) {
        if (j == kNumberBarKey || (stroke & StenoKeyBit(j)) == 0) continue;
        // A hyphen is written only before the first right-bank key, and only when no middle-bank
        // key came before it: keys 1 and 18 of the default layout give "/T-T", and adding key 7
        // gives "/TAT".
        if (j >= left && j < middleEnd) {
            middleSeen = true;
        } else if (j >= middleEnd && !middleSeen) {
            text += L'-';
            middleSeen = true;
        }
        const char name = number ? m_layout->numbers[j] : m_layout->letters[j];
        if (name != 0) text += KeyNameChar(name);
    }
    return text;
}

void CStenoNotation::StenoText(const std::vector<SStenoTime>& strokes, std::wstring& text) const {
    text.clear();
    for (const SStenoTime& s : strokes) text += StrokeText(s.stroke);
}

}  // namespace XR2
