// Steno notation over any text and any key layout.
// Byte 0: bit 0 = a 68-byte layout follows, bit 1 = the text is UTF-8. Then the text.

#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "steno/StenoNotation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    ++data, --size;
    XR2::SStenoLayout layout = XR2::DefaultStenoLayout();
    const bool ownLayout = (mode & 1) && size >= sizeof layout;
    if (ownLayout) {
        std::memcpy(&layout, data, sizeof layout);
        data += sizeof layout, size -= sizeof layout;
    }
    const std::wstring text = FuzzWideText(data, size, (mode & 2) != 0);
    FuzzCheck(XR2::Utf8ToWide(XR2::WideToUtf8(text)).size() <= 4 * text.size() + 1);

    const XR2::CStenoNotation notation(&layout);
    std::vector<XR2::SStenoTime> strokes;
    std::wstring error;
    bool interpreted = true;
    const bool ok = notation.ParseSteno(text, strokes, error, interpreted);
    FuzzCheck(!interpreted);
    if (!ok) {
        FuzzCheck(error.rfind(L"Unable to understand \"", 0) == 0);
        return 0;
    }
    for (const XR2::SStenoTime& s : strokes) {
        FuzzCheck(s.stroke != 0 && (s.stroke & ~XR2::kStenoKeyMask) == 0 && s.time == XR2::kNoTime);
        const std::wstring one = notation.StrokeText(s.stroke);
        FuzzCheck(one.size() <= 27 && one[0] == L'/');
    }
    // With the default layout the text of what was read reads back to the same strokes.
    if (!ownLayout) {
        std::wstring again;
        notation.StenoText(strokes, again);
        std::vector<XR2::SStenoTime> reread;
        FuzzCheck(notation.ParseSteno(again, reread, error, interpreted));
        FuzzCheck(reread == strokes);
    }
    return 0;
}
