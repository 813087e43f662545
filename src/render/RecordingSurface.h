#pragma once
// A drawing surface that draws nothing and keeps every call with its arguments and the
// state it ran under, for tests of views, presenters and printing. Its fonts have
// deterministic metrics, in logical units, from the font's height alone:
//   em height E = -height for a negative height; cell height H = height for a positive one;
//   with height 0, E = 16. For a negative height H = E + E / 4; for a positive one
//   E = H * 4 / 5. ascent = H * 4 / 5, descent = H - ascent, internal leading = H - E,
//   external leading 0, every character E * 3 / 5 wide (at least 1), so the extent of a
//   text is (characters x that width, H). The stock font has height 0 and weight 400.

#include "render/SurfaceBase.h"

#include <string>
#include <vector>

namespace XR2 {

enum class ESurfaceCall {
    SetMapMode,
    SetWindowOrg,
    SetWindowExt,
    SetViewportOrg,
    SetViewportExt,
    SetTextColor,
    SetBkColor,
    SetBkMode,
    SetTextAlign,
    SelectClipRect,
    MakeFont,
    SelectFont,
    FreeFont,
    GetFontMetrics,
    GetTextExtent,
    FillSolidRect,
    DrawText,
    BitBlt,
};

struct SSurfaceCall {
    ESurfaceCall kind;
    // FillSolidRect: the rectangle; BitBlt: the destination (x, y, x + width, y + height);
    // SelectClipRect: the clip (empty when clipping was removed).
    SRect rect;
    // DrawText: the position; BitBlt: the source origin; mapping calls: the new value.
    SPoint point;
    std::u16string text;  // DrawText, GetTextExtent
    // FillSolidRect: the fill; DrawText: the text colour in effect; SetTextColor and
    // SetBkColor: the new colour.
    COLORREF colour = 0;
    COLORREF bkColour = 0;              // DrawText: the background colour in effect
    EBkMode bkMode = EBkMode::Opaque;   // DrawText: in effect; SetBkMode: the new mode
    unsigned align = 0;                 // DrawText: in effect; SetTextAlign: the new flags
    EMapMode mapMode = EMapMode::Text;  // DrawText, FillSolidRect: in effect; SetMapMode: new
    FontId font = kStockFont;           // DrawText, GetFontMetrics: selected; font calls: the id
    SLogFont logFont;                   // DrawText, GetFontMetrics: selected; MakeFont: the new one
    const IDrawingSurface* source = nullptr;  // BitBlt
};

class CRecordingSurface : public CSurfaceBase {
public:
    static SDeviceCaps ScreenCaps(int widthPx, int heightPx, int dpi = 96);

    explicit CRecordingSurface(const SDeviceCaps& caps = ScreenCaps(800, 600), bool printing = false);

    SDeviceCaps GetDeviceCaps() const override { return m_caps; }
    bool IsPrinting() const override { return m_printing; }
    std::unique_ptr<IDrawingSurface> CreateCompatibleSurface(int widthPx, int heightPx) const override;

    EMapMode SetMapMode(EMapMode mode) override;
    SPoint SetWindowOrg(int x, int y) override;
    SSize SetWindowExt(int cx, int cy) override;
    SPoint SetViewportOrg(int x, int y) override;
    SSize SetViewportExt(int cx, int cy) override;
    COLORREF SetTextColor(COLORREF c) override;
    COLORREF SetBkColor(COLORREF c) override;
    EBkMode SetBkMode(EBkMode mode) override;
    unsigned SetTextAlign(unsigned flags) override;
    void SelectClipRect(const SRect* r) override;

    FontId MakeFont(const SLogFont& lf) override;
    FontId SelectFontId(FontId id) override;
    bool FreeFont(FontId id) override;
    STextMetrics GetFontMetrics() override;
    SSize GetTextExtent(std::u16string_view text) override;

    void FillSolidRect(const SRect& r, COLORREF c) override;
    void DrawTextAt(int x, int y, std::u16string_view text) override;
    void BitBlt(int x, int y, int width, int height, IDrawingSurface& source, int xSrc, int ySrc) override;
    using IDrawingSurface::DrawTextAt;

    // The model's metrics of any font description.
    static STextMetrics MetricsOf(const SLogFont& lf);

    const std::vector<SSurfaceCall>& Calls() const { return m_calls; }
    std::vector<SSurfaceCall> CallsOf(ESurfaceCall kind) const;
    void ClearCalls() { m_calls.clear(); }
    // Misuse seen so far: unknown fonts selected; the selected, stock or unknown fonts freed.
    const std::vector<std::string>& Faults() const { return m_faults; }

private:
    SSurfaceCall& Record(ESurfaceCall kind);

    SDeviceCaps m_caps;
    bool m_printing;
    std::vector<SSurfaceCall> m_calls;
    std::vector<std::string> m_faults;
};

}  // namespace XR2
