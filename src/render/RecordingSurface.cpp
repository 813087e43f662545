/*
 * Implements the recording surface. Each overridden call appends an SSurfaceCall through Record,
 * which stamps the mapping mode in effect. State setters then forward to CSurfaceBase, so later
 * queries and records see the new state. Font calls also check ids against the base's fonts and
 * collect faults. Text measuring uses the fixed model of MetricsOf, and drawing calls only record.
 * Tests read the list through Calls or CallsOf and empty it with ClearCalls.
 */
#include "render/RecordingSurface.h"

#include <algorithm>
#include <utility>

namespace XR2 {

SDeviceCaps CRecordingSurface::ScreenCaps(int widthPx, int heightPx, int dpi)
{
    // dpi on both axes, with the pixel size given twice: as the resolution and as the physical
    // page.
    return SDeviceCaps{dpi, dpi, widthPx, heightPx, widthPx, heightPx};
}

CRecordingSurface::CRecordingSurface(const SDeviceCaps& caps, bool printing) : m_caps(caps), m_printing(printing) {}

std::unique_ptr<IDrawingSurface> CRecordingSurface::CreateCompatibleSurface(int widthPx, int heightPx) const
{
    // Copies the caps with the new size, negatives made 0. The new surface never prints and keeps
    // its own empty call list, so drawing on it is not recorded here.
    SDeviceCaps caps = m_caps;
    caps.horzRes = caps.physicalWidth = std::max(widthPx, 0);
    caps.vertRes = caps.physicalHeight = std::max(heightPx, 0);
    return std::make_unique<CRecordingSurface>(caps, false);
}

SSurfaceCall& CRecordingSurface::Record(ESurfaceCall kind)
{
    // The reference is valid only until the next Record, since emplace_back may reallocate; each
    // caller fills it in before recording again.
    SSurfaceCall& call = m_calls.emplace_back();
    call.kind = kind;
    // The mode in effect before the call; SetMapMode overwrites it with the new one.
    call.mapMode = GetMapMode();
    return call;
}

EMapMode CRecordingSurface::SetMapMode(EMapMode mode)
{
    // Records first, then forwards, so the base's state and the previous mode it returns stay as
    // usual.
    Record(ESurfaceCall::SetMapMode).mapMode = mode;
    return CSurfaceBase::SetMapMode(mode);
}

SPoint CRecordingSurface::SetWindowOrg(int x, int y)
{
    Record(ESurfaceCall::SetWindowOrg).point = {x, y};
    return CSurfaceBase::SetWindowOrg(x, y);
}

SSize CRecordingSurface::SetWindowExt(int cx, int cy)
{
    Record(ESurfaceCall::SetWindowExt).point = {cx, cy};
    return CSurfaceBase::SetWindowExt(cx, cy);
}

SPoint CRecordingSurface::SetViewportOrg(int x, int y)
{
    Record(ESurfaceCall::SetViewportOrg).point = {x, y};
    return CSurfaceBase::SetViewportOrg(x, y);
}

SSize CRecordingSurface::SetViewportExt(int cx, int cy)
{
    Record(ESurfaceCall::SetViewportExt).point = {cx, cy};
    return CSurfaceBase::SetViewportExt(cx, cy);
}

COLORREF CRecordingSurface::SetTextColor(COLORREF c)
{
    Record(ESurfaceCall::SetTextColor).colour = c;
    return CSurfaceBase::SetTextColor(c);
}

COLORREF CRecordingSurface::SetBkColor(COLORREF c)
{
    Record(ESurfaceCall::SetBkColor).colour = c;
    return CSurfaceBase::SetBkColor(c);
}

EBkMode CRecordingSurface::SetBkMode(EBkMode mode)
{
    Record(ESurfaceCall::SetBkMode).bkMode = mode;
    return CSurfaceBase::SetBkMode(mode);
}

unsigned CRecordingSurface::SetTextAlign(unsigned flags)
{
    Record(ESurfaceCall::SetTextAlign).align = flags;
    return CSurfaceBase::SetTextAlign(flags);
}

void CRecordingSurface::SelectClipRect(const SRect* r)
{
    SSurfaceCall& call = Record(ESurfaceCall::SelectClipRect);
    // A null clip leaves rect default-constructed: the record of clipping being removed.
    if (r)
        call.rect = *r;
}

FontId CRecordingSurface::MakeFont(const SLogFont& lf)
{
    // The id exists only once the base has made the font, so it is recorded afterwards, with the
    // description the base keeps for it.
    const FontId id = CSurfaceBase::MakeFont(lf);
    SSurfaceCall& call = Record(ESurfaceCall::MakeFont);
    call.font = id;
    call.logFont = LogFontOf(id);
    return id;
}

FontId CRecordingSurface::SelectFontId(FontId id)
{
    Record(ESurfaceCall::SelectFont).font = id;
    // An unknown id is noted as a fault but still passed on.
    if (!HasFont(id))
        m_faults.push_back("selected unknown font " + std::to_string(id));
    return CSurfaceBase::SelectFontId(id);
}

bool CRecordingSurface::FreeFont(FontId id)
{
    Record(ESurfaceCall::FreeFont).font = id;
    // Checked before forwarding, against the fonts as the caller left them.
    if (id == kStockFont || id == GetSelectedFont())
        m_faults.push_back("freed the selected or stock font " + std::to_string(id));
    else if (!HasFont(id))
        m_faults.push_back("freed unknown font " + std::to_string(id));
    return CSurfaceBase::FreeFont(id);
}

STextMetrics CRecordingSurface::MetricsOf(const SLogFont& lf)
{
    // Height 0 gives em 16 and cell 20, so ascent 16, descent 4, leading 4 and width 9.
    int em = 16;
    int cell = 20;
    if (lf.height < 0) {
        em = -lf.height;
        // Height -20 gives em 20, cell 25, ascent 20, descent 5, leading 5 and width 12. Height 30
        // gives cell 30, em 24, ascent 24, descent 6, leading 6 and width 14.
        cell = em + em / 4;
    } else if (lf.height > 0) {
        cell = lf.height;
        em = cell * 4 / 5;
    }
    STextMetrics tm;
    tm.height = cell;
    tm.ascent = cell * 4 / 5;
    tm.descent = cell - tm.ascent;
    tm.internalLeading = cell - em;
    tm.aveCharWidth = tm.maxCharWidth = std::max(1, em * 3 / 5);
    // An unspecified weight reads as Normal.
    tm.weight = lf.weight == FontWeight::DontCare ? FontWeight::Normal : lf.weight;
    return tm;
}

STextMetrics CRecordingSurface::GetFontMetrics()
{
    SSurfaceCall& call = Record(ESurfaceCall::GetFontMetrics);
    call.font = GetSelectedFont();
    call.logFont = SelectedLogFont();
    return MetricsOf(call.logFont);
}

SSize CRecordingSurface::GetTextExtent(std::u16string_view text)
{
    Record(ESurfaceCall::GetTextExtent).text = text;
    const STextMetrics tm = MetricsOf(SelectedLogFont());
    // One width per UTF-16 unit: "12:34" at height -20 measures (60, 25).
    return {int(text.size()) * tm.aveCharWidth, tm.height};
}

void CRecordingSurface::FillSolidRect(const SRect& r, COLORREF c)
{
    SSurfaceCall& call = Record(ESurfaceCall::FillSolidRect);
    call.rect = r;
    // Only the low 24 bits are kept, so a value in the top byte does not change what tests
    // compare.
    call.colour = c & 0xFFFFFF;
}

void CRecordingSurface::DrawTextAt(int x, int y, std::u16string_view text)
{
    SSurfaceCall& call = Record(ESurfaceCall::DrawText);
    call.point = {x, y};
    call.text = text;
    // Every piece of text state is copied in, so each drawn text can be checked on its own.
    call.colour = GetTextColor();
    call.bkColour = GetBkColor();
    call.bkMode = GetBkMode();
    call.align = GetTextAlign();
    call.font = GetSelectedFont();
    call.logFont = SelectedLogFont();
}

void CRecordingSurface::BitBlt(int x, int y, int width, int height, IDrawingSurface& source, int xSrc, int ySrc)
{
    SSurfaceCall& call = Record(ESurfaceCall::BitBlt);
    call.rect = {x, y, x + width, y + height};
    call.point = {xSrc, ySrc};
    // No pixels move; only the source's address is kept.
    call.source = &source;
}

std::vector<SSurfaceCall> CRecordingSurface::CallsOf(ESurfaceCall kind) const
{
    std::vector<SSurfaceCall> out;
    // Copies, in the order the calls were made.
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(out),
                 [kind](const SSurfaceCall& c) { return c.kind == kind; });
    return out;
}

}  // namespace XR2
