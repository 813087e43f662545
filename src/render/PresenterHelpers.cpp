/*
 * Turns a key layout into labels, weighs colours toward a background, makes letters glow by
 * redrawing them along half a circle, lays out the time one character per cell, and manages the
 * fonts of one draw. CFontSet owns the fonts it makes. SelectFirstRemembering and
 * MeasureCapOffsets must run before Select returns real cap offsets. Its destructor puts back the
 * earlier font before it frees its own.
 */
#include "render/PresenterHelpers.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "steno/StenoNotation.h"
#include "steno/Timestamp.h"

namespace XR2 {

namespace {

constexpr char kBuiltInLabels[kPresenterKeys + 1] = "STKPWHRAO*EUFRPBLGTSDZ#!";

// pi as the glow's circle uses it
constexpr double kGlowPi = 3.14159;

}  // namespace

SKeyLabels MakeKeyLabels(const SStenoLayout* layout)
{
    // Value-initialised, so without a record the labels past the first kPresenterKeys stay 0.
    SKeyLabels labels{};
    labels.numberBar = kNumberBarKey;
    if (!layout) {
        for (int i = 0; i < kPresenterKeys; ++i)
            labels.letters[i] = labels.numbers[i] = char16_t(kBuiltInLabels[i]);
        return labels;
    }
    // Each "#" overwrites numberBar, so the last one wins; with none it keeps kNumberBarKey.
    for (int i = 0; i < kLabelCount; ++i) {
        labels.letters[i] = char16_t(KeyNameChar(layout->letters[i]));
        labels.numbers[i] = char16_t(KeyNameChar(layout->numbers[i]));
        if (labels.letters[i] == u'#')
            labels.numberBar = i;
    }
    return labels;
}

bool IsNumberStroke(const SKeyLabels& labels, std::uint32_t keys)
{
    return (keys & PresenterKeyBit(labels.numberBar)) != 0;
}

COLORREF Shade(COLORREF colour, COLORREF background, float weight)
{
    // Only exactly 0xFFFFFF counts as paper; any other background shades toward black.
    const bool paper = background == kPaperBackground;
    auto channel = [&](int x) {
        // On paper, x = 0 at weight 0.5 gives 255 - int(127.5) = 128. On a dark background, x =
        // 200 at weight 0.5 gives 100. The results stay in 0..255 for any weight.
        const int v = paper ? 255 - std::min(255, int(float(255 - x) * weight)) : std::min(255, int(float(x) * weight));
        return std::uint8_t(std::clamp(v, 0, 255));
    };
    return MakeRgb(channel(RedOf(colour)), channel(GreenOf(colour)), channel(BlueOf(colour)));
}

SPoint PixelSize(const IDrawingSurface& dc)
{
    // A length, not a point: the origins of the mapping do not count.
    const SPoint a = dc.DPtoLP(SPoint{0, 0});
    // A one-pixel step on each axis; with 1/1440-inch units at 96 dpi both sides come out as 15.
    const SPoint b = dc.DPtoLP(SPoint{1, 1});
    // At resolutions above 2880 dpi a pixel rounds to 0 units; the glow divides by it.
    return {std::max(1, std::abs(b.x - a.x)), std::max(1, std::abs(b.y - a.y))};
}

void GlowText(IDrawingSurface& dc, const SRect& cell, char16_t ch, float weight, int baselineOffset, SPoint pixel)
{
    // r is 2.5% of the cell height. n is about 0.7 × weight copies per pixel of the circle's
    // circumference: a cell 400 high at weight 1 with a 1-unit pixel gives r = 10 and n =
    // int(43.98) = 43.
    double r = (cell.bottom - cell.top) * 0.025;
    int n = int(double(weight) * 0.7 * 2 * r * kGlowPi / pixel.x);
    // With at most one copy, the letter is drawn once at its own place, with no offset.
    if (n <= 1) {
        n = 1;
        r = 0;
    }
    dc.SetTextAlign(TextAlign::Baseline | TextAlign::Center);
    for (int i = 0; i < n; ++i) {
        // theta runs over [0, pi), so dy is never negative and every copy sits on the same half of
        // the circle.
        const double theta = i * kGlowPi / n;
        const int dx = int(r * std::cos(theta));
        const int dy = int(r * std::sin(theta));
        // The cell's horizontal centre moved by dx.
        dc.DrawTextAt((cell.left + dx + cell.right + dx) / 2, cell.top + dy + baselineOffset, ch);
    }
}

int CapOffset(IDrawingSurface& dc)
{
    const STextMetrics tm = dc.GetFontMetrics();
    // The distance from the baseline up to the top of the em: the ascent without its internal
    // leading.
    return tm.ascent - tm.internalLeading;
}

std::u16string TimeText(std::uint32_t time)
{
    const std::wstring wide = FormatTimestamp(time);
    // Each wchar_t becomes one char16_t unit.
    return std::u16string(wide.begin(), wide.end());  // digits, ':' and '.'
}

void DrawTimeText(IDrawingSurface& dc, std::u16string_view text, int left, int width, int columns, int cells, int top)
{
    const long long n = static_cast<long long>(text.size());
    // An empty text draws nothing; this also keeps total from being 0.
    if (n == 0)
        return;
    const long long total = n * cells;
    dc.SetTextAlign(TextAlign::Center | TextAlign::Top);
    // A character wider than its cell, centred in it, reaches past the cell's edges: the first
    // one past the left edge of the area, where it would be cut off. The cells then move right
    // just far enough for it to start two pixels inside the edge (clear of a focus frame).
    const int firstCentre = (left + left + MulDivTrunc(width, columns, total)) / 2;
    const int margin = 2 * PixelSize(dc).x;
    // For 11 characters in cells 100 wide with a 1-unit pixel, firstCentre is left + 50. A first
    // character 120 wide gives overhang 2 - (50 - 60) = 12, so every cell moves 12 right. One 80
    // wide gives -8, so nothing moves.
    const int overhang = left + margin - (firstCentre - dc.GetTextExtent(text.substr(0, 1)).cx / 2);
    const int shift = std::max(0, overhang);
    for (long long i = 0; i < n; ++i) {
        // Edges are truncated the same way for i and i + 1, so neighbouring cells share an edge.
        const int l = left + MulDivTrunc(width, columns * i, total);
        const int r = left + MulDivTrunc(width, columns * (i + 1), total);
        dc.DrawTextAt((l + r) / 2 + shift, top, text[std::size_t(i)]);
    }
}

std::vector<SLogFont> ScaledFonts(int count, int base, int extra, const std::string& face)
{
    std::vector<SLogFont> fonts;
    fonts.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        fonts.push_back(MakeLogFont((extra * i) / count + base, (900 * (i + 1)) / count, face));
    return fonts;
}

CFontSet::CFontSet(IDrawingSurface& dc, const std::vector<SLogFont>& fonts) : m_dc(dc)
{
    m_ids.reserve(fonts.size());
    for (const SLogFont& lf : fonts)
        m_ids.push_back(dc.MakeFont(lf));
    // Cap offsets read 0 until MeasureCapOffsets has run.
    m_caps.assign(m_ids.size(), 0);
}

CFontSet::~CFontSet()
{
    // The earlier font goes back first, so that, once remembered, none of this set's fonts is
    // selected while it is freed.
    if (m_hasRemembered)
        m_dc.SelectFontId(m_remembered);
    for (FontId id : m_ids)
        m_dc.FreeFont(id);
}

int CFontSet::Clamp(int i) const
{
    return std::clamp(i, 0, int(m_ids.size()) - 1);
}

void CFontSet::SelectFirstRemembering()
{
    // Needs at least one font, since front() is used.
    m_remembered = m_dc.SelectFontId(m_ids.front());
    m_hasRemembered = true;
    m_selected = 0;
}

void CFontSet::MeasureCapOffsets()
{
    // Leaves the last font selected, with m_selected pointing at it.
    for (int i = 0; i < Count(); ++i) {
        Select(i);
        m_caps[std::size_t(i)] = CapOffset(m_dc);
    }
}

int CFontSet::Select(int i)
{
    i = Clamp(i);
    // m_selected starts at -1, so the first Select always reaches the surface; later calls skip
    // re-selecting the current font.
    if (i != m_selected) {
        m_dc.SelectFontId(m_ids[std::size_t(i)]);
        m_selected = i;
    }
    return m_caps[std::size_t(i)];
}

}  // namespace XR2
