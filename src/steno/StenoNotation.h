#pragma once
// Text form of strokes in both directions, for one key layout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "steno/StenoTypes.h"

namespace XR2 {

class CStenoNotation {
public:
    // The layout is not owned and must outlive the converter; null means the default layout.
    explicit CStenoNotation(const SStenoLayout* layout = nullptr);

    // Reads one stroke starting at text[cursor]. The end of the text is the terminator. On
    // success the cursor is left on the "/" or the character that ended the stroke.
    bool ParseStroke(std::wstring_view text, std::size_t& cursor, std::uint32_t& stroke,
                     std::wstring& error) const;

    // Reads a whole sequence; every stroke gets time kNoTime. The interpreted flag is
    // cleared and never set.
    bool ParseSteno(std::wstring_view text, std::vector<SStenoTime>& strokes,
                    std::wstring& error, bool& interpreted) const;

    std::wstring StrokeText(std::uint32_t stroke) const;
    void StenoText(const std::vector<SStenoTime>& strokes, std::wstring& text) const;

    const SStenoLayout& Layout() const { return *m_layout; }

private:
    const SStenoLayout* m_layout;
};

// A layout byte as a character. Bytes are read as Latin-1, so a byte above 0x7F is a
// character of its own and never a negative code.
inline wchar_t LayoutChar(char byte) { return static_cast<wchar_t>(static_cast<unsigned char>(byte)); }

// A key name as it is shown or printed. A layout record is outside input: a control
// character in it (a newline, an escape byte, C1 controls) would end a line of output or
// reach the terminal, so it shows as '?'. 0 stays 0: the key has no name.
inline wchar_t KeyNameChar(char byte) {
    const wchar_t c = LayoutChar(byte);
    if (c == 0) return 0;
    return c < 0x20 || (c >= 0x7F && c < 0xA0) ? L'?' : c;
}

}  // namespace XR2
