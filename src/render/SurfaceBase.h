#pragma once
// State shared by every drawing surface: the mapping, colours, alignment and the font table.
// Implementations add the device: its capabilities, drawing and font metrics.

#include "render/DrawingSurface.h"

#include <map>

namespace XR2 {

class CSurfaceBase : public IDrawingSurface {
public:
    EMapMode SetMapMode(EMapMode mode) override;
    EMapMode GetMapMode() const override { return m_mapMode; }
    SPoint SetWindowOrg(int x, int y) override;
    SSize SetWindowExt(int cx, int cy) override;
    SPoint SetViewportOrg(int x, int y) override;
    SSize SetViewportExt(int cx, int cy) override;
    void SetLogicalMapping() override;
    SPoint LPtoDP(SPoint p) const override;
    SPoint DPtoLP(SPoint p) const override;
    SRect LPtoDP(const SRect& r) const override;
    SRect DPtoLP(const SRect& r) const override;

    COLORREF SetTextColor(COLORREF c) override;
    COLORREF GetTextColor() const override { return m_textColor; }
    COLORREF SetBkColor(COLORREF c) override;
    COLORREF GetBkColor() const override { return m_bkColor; }
    EBkMode SetBkMode(EBkMode mode) override;
    EBkMode GetBkMode() const override { return m_bkMode; }
    unsigned SetTextAlign(unsigned flags) override;
    unsigned GetTextAlign() const override { return m_textAlign; }

    FontId MakeFont(const SLogFont& lf) override;
    FontId SelectFontId(FontId id) override;
    FontId GetSelectedFont() const override { return m_selectedFont; }
    bool FreeFont(FontId id) override;

    bool HasFont(FontId id) const { return id == kStockFont || m_fonts.count(id) != 0; }
    // Fonts made and not yet freed (the stock font not counted).
    std::size_t LiveFontCount() const { return m_fonts.size(); }
    // The description of a font; the stock font's for unknown ids.
    const SLogFont& LogFontOf(FontId id) const;
    const SLogFont& SelectedLogFont() const { return LogFontOf(m_selectedFont); }

protected:
    CSurfaceBase();

    // Lengths between the two systems (no origins), rounded to the nearest unit.
    int DeviceLengthX(int logical) const;
    int DeviceLengthY(int logical) const;
    int LogicalLengthX(int device) const;
    int LogicalLengthY(int device) const;

    // Called after a font was freed, so that a device can drop what it made of it.
    virtual void OnFontFreed(FontId) {}

private:
    SSize EffectiveWindowExt() const;
    SSize EffectiveViewportExt() const;

    EMapMode m_mapMode = EMapMode::Text;
    SPoint m_windowOrg;
    SPoint m_viewportOrg;
    SSize m_windowExt{1, 1};
    SSize m_viewportExt{1, 1};

    COLORREF m_textColor = 0x000000;
    COLORREF m_bkColor = 0xFFFFFF;
    EBkMode m_bkMode = EBkMode::Opaque;
    unsigned m_textAlign = TextAlign::Left | TextAlign::Top;

    std::map<FontId, SLogFont> m_fonts;
    FontId m_nextFont = 1;
    FontId m_selectedFont = kStockFont;
};

// a * b / c rounded to the nearest integer, halves away from zero, saturated to the range of
// an int; 0 when c is 0.
int MulDivRound(int a, int b, int c);

}  // namespace XR2
