#pragma once
// Drawing helpers shared by the two sample presenters: key labels and bits, shading, the
// glowing key letters, font sets and the time column.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/DrawingSurface.h"
#include "steno/StenoTypes.h"

namespace XR2 {

// The background that means paper: shading toward white, no key-state colours. Any other
// background is dark.
constexpr COLORREF kPaperBackground = 0xFFFFFF;

// Key columns a presenter draws, and labels a layout record names.
constexpr int kPresenterKeys = 24;
constexpr int kLabelCount = 32;

// The labels of the keys: the letter row, the number row (what keys show while the number
// bar is down) and the key that is the number bar.
struct SKeyLabels {
    char16_t letters[kLabelCount];
    char16_t numbers[kLabelCount];
    int numberBar;

    const char16_t* Row(bool number) const { return number ? numbers : letters; }
};

// From a layout record (bytes read as Latin-1): the number bar is the last key whose letter
// is "#", key 22 when no letter is. Without a record: the built-in labels, number bar 22.
SKeyLabels MakeKeyLabels(const SStenoLayout* layout);

// The stroke bit of key 0..22; keys 23 and above own none here (0) and never count as down.
constexpr std::uint32_t PresenterKeyBit(int key)
{
    return key >= 0 && key < 23 ? StenoKeyBit(key) : 0;
}

// True when the stroke bits hold the number bar's bit: its keys are drawn with the number
// labels.
bool IsNumberStroke(const SKeyLabels& labels, std::uint32_t keys);

// Weighs a colour toward the background: on paper (background 0xFFFFFF) weight 0 gives
// white and 1 the colour; on any other background weight 0 gives black and 1 the colour.
COLORREF Shade(COLORREF colour, COLORREF background, float weight);

// Logical width and height of one device pixel (at least 1 each).
SPoint PixelSize(const IDrawingSurface& dc);

// Draws one character several times on the lower half of a small circle around its place,
// so heavier weights look brighter and bolder: the cell's horizontal centre, baseline at
// cell.top + baselineOffset. The current font and text colour are used.
void GlowText(IDrawingSurface& dc, const SRect& cell, char16_t ch, float weight, int baselineOffset, SPoint pixel);

// Cap offset of the selected font: ascent minus internal leading.
int CapOffset(IDrawingSurface& dc);

// The time of day as the presenters show it ("HH:MM:SS.CC").
std::u16string TimeText(std::uint32_t time);

// Draws a time text one character per cell, centred, tops at `top`. Character i of the n
// characters spans left + width * columns * i / (n * cells) to the next such edge: the text
// fills `columns` of the `cells` columns that share `width`. When the first character is wider
// than its cell, every cell moves right so that it starts two pixels right of `left` instead
// of being cut off.
void DrawTimeText(IDrawingSurface& dc, std::u16string_view text, int left, int width, int columns, int cells, int top);

// a * b / c truncated toward zero, in 64 bits (0 when c is 0).
constexpr int MulDivTrunc(long long a, long long b, long long c)
{
    return c == 0 ? 0 : int(a * b / c);
}

// `count` fonts of the face growing from small and thin to large and heavy: font i has the
// cell height extra * i / count + base and the weight 900 * (i + 1) / count.
std::vector<SLogFont> ScaledFonts(int count, int base, int extra, const std::string& face);

// The fonts of one draw. Made in the constructor; the destructor restores the font that
// was selected before Remember() and frees every font, also when drawing throws.
class CFontSet {
public:
    CFontSet(IDrawingSurface& dc, const std::vector<SLogFont>& fonts);
    ~CFontSet();
    CFontSet(const CFontSet&) = delete;
    CFontSet& operator=(const CFontSet&) = delete;

    // Selects font 0 and remembers the font it replaced.
    void SelectFirstRemembering();
    // Measures the cap offset of every font (selecting each in turn).
    void MeasureCapOffsets();
    // Selects font i (clamped to the set) and returns its cap offset.
    int Select(int i);
    int Count() const { return int(m_ids.size()); }
    int CapOffsetOf(int i) const { return m_caps[Clamp(i)]; }

private:
    int Clamp(int i) const;

    IDrawingSurface& m_dc;
    std::vector<FontId> m_ids;
    std::vector<int> m_caps;
    FontId m_remembered = kStockFont;
    bool m_hasRemembered = false;
    int m_selected = -1;
};

}  // namespace XR2
