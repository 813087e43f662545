/*
 * Holds the state every surface shares: map mode, window and viewport origins and extents, text
 * and background colours, background mode, text alignment, and a table of fonts keyed by id. Point
 * and length conversions read the current mode and extents on each call, so a change to the
 * mapping applies to the next conversion at once. The text mode counts as a one-to-one mapping,
 * whatever extents are stored. Font ids come from a counter starting at 1. The stock font and the
 * selected font can never be freed, and any unknown id reads as the stock font.
 */
#include "render/SurfaceBase.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <cstdlib>
#include <utility>

namespace XR2 {

namespace {

const SLogFont& StockLogFont()
{
    // Built once on first use and shared, so LogFontOf can return a reference to it for any
    // unknown id.
    static const SLogFont stock = [] {
        SLogFont lf;
        lf.weight = FontWeight::Normal;
        lf.outPrecision = 0;
        lf.quality = kDefaultQuality;
        lf.pitchAndFamily = kDefaultPitch;
        return lf;
    }();
    return stock;
}

}  // namespace

int MulDivRound(int a, int b, int c)
{
    // Returning 0 here keeps conversions from dividing by zero; the setters already refuse zero
    // extents.
    if (c == 0)
        return 0;
    const std::int64_t n = std::int64_t(a) * b;
    const std::int64_t d = std::abs(std::int64_t(c));
    // Rounds halves away from zero on the magnitudes, then restores the sign. For a=7, b=1, c=2:
    // q=(7+1)/2=4, so 3.5 gives 4; for a=-7 the result is -4.
    const std::int64_t q = (std::abs(n) + d / 2) / d;
    const std::int64_t r = (n < 0) != (c < 0) ? -q : q;
    return int(std::clamp<std::int64_t>(r, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::string TruncateFaceName(std::string_view face)
{
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < face.size() && chars < kMaxFaceChars) {
        // Skip the continuation bytes of this character.
        ++i;
        // Counts a character as its lead byte plus any following 10xxxxxx continuation bytes, so
        // the cut never splits a multi-byte UTF-8 character.
        while (i < face.size() && (std::uint8_t(face[i]) & 0xC0) == 0x80)
            ++i;
        ++chars;
    }
    return std::string(face.substr(0, i));
}

SLogFont MakeLogFont(int height, int weight, std::string_view face)
{
    SLogFont lf;
    lf.height = height;
    lf.weight = weight;
    lf.face = TruncateFaceName(face);
    return lf;
}

CSurfaceBase::CSurfaceBase() = default;

EMapMode CSurfaceBase::SetMapMode(EMapMode mode)
{
    return std::exchange(m_mapMode, mode);
}

SPoint CSurfaceBase::SetWindowOrg(int x, int y)
{
    return std::exchange(m_windowOrg, SPoint{x, y});
}

SSize CSurfaceBase::SetWindowExt(int cx, int cy)
{
    // A zero extent would make the mapping singular; a device context refuses it too.
    if (cx == 0 || cy == 0)
        return m_windowExt;
    return std::exchange(m_windowExt, SSize{cx, cy});
}

SPoint CSurfaceBase::SetViewportOrg(int x, int y)
{
    return std::exchange(m_viewportOrg, SPoint{x, y});
}

SSize CSurfaceBase::SetViewportExt(int cx, int cy)
{
    if (cx == 0 || cy == 0)
        return m_viewportExt;
    return std::exchange(m_viewportExt, SSize{cx, cy});
}

void CSurfaceBase::SetLogicalMapping()
{
    const SDeviceCaps caps = GetDeviceCaps();
    SetMapMode(EMapMode::Anisotropic);
    // The window extent is units per inch and the viewport extent is device pixels per inch, so
    // one logical unit is 1/kLogicalUnitsPerInch inch on either axis.
    SetWindowExt(kLogicalUnitsPerInch, kLogicalUnitsPerInch);
    SetViewportExt(caps.logPixelsX, caps.logPixelsY);
}

SSize CSurfaceBase::EffectiveWindowExt() const
{
    return m_mapMode == EMapMode::Text ? SSize{1, 1} : m_windowExt;
}

SSize CSurfaceBase::EffectiveViewportExt() const
{
    return m_mapMode == EMapMode::Text ? SSize{1, 1} : m_viewportExt;
}

SPoint CSurfaceBase::LPtoDP(SPoint p) const
{
    const SSize we = EffectiveWindowExt();
    const SSize ve = EffectiveViewportExt();
    // Subtracts the window origin, scales by viewport over window extent, then adds the viewport
    // origin. With window extent 1440, viewport extent 96 and zero origins, logical 720 gives
    // 720*96/1440 = 48.
    return {MulDivRound(p.x - m_windowOrg.x, ve.cx, we.cx) + m_viewportOrg.x,
            MulDivRound(p.y - m_windowOrg.y, ve.cy, we.cy) + m_viewportOrg.y};
}

SPoint CSurfaceBase::DPtoLP(SPoint p) const
{
    const SSize we = EffectiveWindowExt();
    const SSize ve = EffectiveViewportExt();
    return {MulDivRound(p.x - m_viewportOrg.x, we.cx, ve.cx) + m_windowOrg.x,
            MulDivRound(p.y - m_viewportOrg.y, we.cy, ve.cy) + m_windowOrg.y};
}

SRect CSurfaceBase::LPtoDP(const SRect& r) const
{
    const SPoint a = LPtoDP(SPoint{r.left, r.top});
    const SPoint b = LPtoDP(SPoint{r.right, r.bottom});
    return {a.x, a.y, b.x, b.y};
}

SRect CSurfaceBase::DPtoLP(const SRect& r) const
{
    const SPoint a = DPtoLP(SPoint{r.left, r.top});
    const SPoint b = DPtoLP(SPoint{r.right, r.bottom});
    return {a.x, a.y, b.x, b.y};
}

int CSurfaceBase::DeviceLengthX(int logical) const
{
    // Uses absolute extents and no origins, so a length keeps its sign even when an axis is
    // flipped.
    return MulDivRound(logical, std::abs(EffectiveViewportExt().cx), std::abs(EffectiveWindowExt().cx));
}

int CSurfaceBase::DeviceLengthY(int logical) const
{
    return MulDivRound(logical, std::abs(EffectiveViewportExt().cy), std::abs(EffectiveWindowExt().cy));
}

int CSurfaceBase::LogicalLengthX(int device) const
{
    return MulDivRound(device, std::abs(EffectiveWindowExt().cx), std::abs(EffectiveViewportExt().cx));
}

int CSurfaceBase::LogicalLengthY(int device) const
{
    return MulDivRound(device, std::abs(EffectiveWindowExt().cy), std::abs(EffectiveViewportExt().cy));
}

COLORREF CSurfaceBase::SetTextColor(COLORREF c)
{
    // Keeps only the low 24 bits, so a colour such as 0xFFFFFFFF is stored and returned as
    // 0xFFFFFF.
    return std::exchange(m_textColor, c & 0xFFFFFF);
}

COLORREF CSurfaceBase::SetBkColor(COLORREF c)
{
    return std::exchange(m_bkColor, c & 0xFFFFFF);
}

EBkMode CSurfaceBase::SetBkMode(EBkMode mode)
{
    return std::exchange(m_bkMode, mode);
}

unsigned CSurfaceBase::SetTextAlign(unsigned flags)
{
    return std::exchange(m_textAlign, flags & (TextAlign::HorizontalMask | TextAlign::VerticalMask));
}

FontId CSurfaceBase::MakeFont(const SLogFont& lf)
{
    const FontId id = m_nextFont++;
    SLogFont stored = lf;
    stored.face = TruncateFaceName(lf.face);
    m_fonts.emplace(id, std::move(stored));
    return id;
}

FontId CSurfaceBase::SelectFontId(FontId id)
{
    // An unknown id returns kStockFont and leaves the selection as it was.
    if (!HasFont(id))
        return kStockFont;
    return std::exchange(m_selectedFont, id);
}

bool CSurfaceBase::FreeFont(FontId id)
{
    // The selected font stays in the table until another font is selected.
    if (id == kStockFont || id == m_selectedFont)
        return false;
    if (m_fonts.erase(id) == 0)
        return false;
    // Called only after an entry was really erased, so a device drops its object exactly once.
    OnFontFreed(id);
    return true;
}

const SLogFont& CSurfaceBase::LogFontOf(FontId id) const
{
    const auto it = m_fonts.find(id);
    return it == m_fonts.end() ? StockLogFont() : it->second;
}

}  // namespace XR2
