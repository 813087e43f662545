#include "render/DefaultXR2Render.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "render/PresenterHelpers.h"

namespace XR2 {

namespace {

constexpr int kDefaultFonts = 48;
constexpr int kTimeFont = 18;
// Rows are aggregated into lines in steps of 1/8192 of a row.
constexpr long long kZoomUnits = 8192;
constexpr COLORREF kStrokeKeyColour = 0xFF0000;  // blue
constexpr COLORREF kKeyDownColour = 0x00FF00;    // green
constexpr COLORREF kKeyUpColour = 0xFFFFFF;
constexpr COLORREF kActivePaper = 0xE0E0E0;
constexpr COLORREF kActiveDark = 0x303030;

// Font 0 is thin and small, font 47 heavy and about one and a half cells tall.
std::vector<SLogFont> DefaultFonts(int h, const std::string& face)
{
    const int m = (2 * h) / 8;
    return ScaledFonts(kDefaultFonts, m, (12 * h) / 8 - m, face);
}

// Rows per line in 1/8192 steps; at least one step, so that a vanishing zoom cannot divide
// by zero, and at most one row per line.
long long ZoomSteps(double zoom)
{
    const double z = std::isnan(zoom) ? 1.0 : std::clamp(zoom, 0.0, 1.0);
    return std::max(1LL, static_cast<long long>(z * double(kZoomUnits)));
}

// What a group of rows shows: set by any row of the group, drawn on its last row.
struct SGroupFlags {
    bool active = false;
    bool strokeHere = false;
    std::uint32_t strokeKeys = 0;
    bool inSelection = false;
};

}  // namespace

void DrawDefaultXR2Page(const SPresenterSettings& settings, ISpanWalk& walk, int* rowOffset, IDrawingSurface& dc,
                        const SRect& area, SRect* drawn, double zoom)
{
    int localOffset = 0;
    if (!rowOffset)
        rowOffset = &localOffset;
    dc.SetBkMode(EBkMode::Transparent);
    const SKeyLabels labels = MakeKeyLabels(settings.layout);

    const int W = area.right - area.left;
    const int tc = settings.timeColumns;
    const int c = settings.showTime ? tc + 25 : kPresenterKeys;
    // Without the time column the keys start at the left edge, so all 24 stay inside.
    const int keyOffset = settings.showTime ? tc + 1 : 0;
    const int h = (6 * W) / (5 * c);
    const COLORREF bg = settings.background;
    const bool paper = bg == kPaperBackground;

    CFontSet fonts(dc, DefaultFonts(h, settings.fontFace));
    if (h < 2) {
        dc.FillSolidRect(area, bg);
        return;
    }
    fonts.SelectFirstRemembering();
    fonts.MeasureCapOffsets();
    dc.FillSolidRect(area, bg);
    const SPoint p = PixelSize(dc);
    if (walk.AtEnd())
        return;

    const long long g = ZoomSteps(zoom);
    long long rowsCounted = 0;
    long long linesDrawn = 0;
    long long threshold = kZoomUnits / g;
    int y = area.top;
    int o = *rowOffset;
    SGroupFlags group;
    bool pageFull = false;

    while (!pageFull && y + h < area.bottom && walk.BeforeEnd()) {
        const SStrokeSpan& span = walk.Span();
        const int r = int(span.rows.size());
        if (r == 0) {
            // Nothing to draw and nothing a pending offset could skip: go on with the next
            // span from its first row.
            o = 0;
            *rowOffset = 0;
            walk.Advance();
            continue;
        }
        while (o > r)
            o -= r;
        int j = std::max(o, 0);
        o = std::min(o, 0);
        const char16_t* keyLabels = labels.Row(IsNumberStroke(labels, span.keys));
        *rowOffset = j;

        for (; j < r; ++j, ++*rowOffset) {
            if (y + h >= area.bottom) {
                pageFull = true;
                break;
            }
            if (j >= span.activityStart && j < span.activityEnd) {
                group.active = true;
                if (walk.InSelection())
                    group.inSelection = true;
            }
            if (j == span.activityEnd) {
                group.strokeHere = true;
                group.strokeKeys = span.keys;
            }
            if (++rowsCounted < threshold)
                continue;

            const SKeyFrame& row = span.rows[std::size_t(j)];
            const SRect line{area.left, y - h / 64, area.right, y + h + h / 64 + 2 * p.y};
            if (group.active) {
                dc.FillSolidRect(line, paper ? kActivePaper : kActiveDark);
                if (walk.HasHitCallback())
                    walk.Hit(line);
            }
            if (settings.showTime) {
                fonts.Select(kTimeFont);
                const std::u16string text = TimeText(row.time);
                const int n = int(text.size());
                if (group.inSelection) {
                    const SRect band{line.left, line.top, area.left + MulDivTrunc(W, tc * (n + 1), n * c), line.bottom};
                    dc.FillSolidRect(band, settings.selectedBackground);
                    dc.SetTextColor(Shade(settings.selectedForeground, settings.selectedBackground, 0.75f));
                } else {
                    dc.SetTextColor(Shade(settings.foreground, bg, 0.75f));
                }
                DrawTimeText(dc, text, area.left, W, tc, c, y);
            }
            for (int k = 0; k < kPresenterKeys; ++k) {
                const std::uint32_t bit = PresenterKeyBit(k);
                float f = std::clamp((float(row.travel[k]) - 1000.0f) / 1000.0f, 0.0f, 1.0f);
                COLORREF base = settings.foreground;
                if (!paper) {
                    if (group.strokeHere && (group.strokeKeys & bit) != 0) {
                        base = kStrokeKeyColour;
                        f = 1.0f;
                    } else {
                        base = (row.keys & bit) != 0 ? kKeyDownColour : kKeyUpColour;
                    }
                }
                const float e = 0.5f + 2.0f * (f - 0.5f) * std::fabs(f - 0.5f);
                dc.SetTextColor(Shade(base, bg, std::max(0.4f, e)));
                const SRect cell{area.left + MulDivTrunc(W, keyOffset + k, c), y,
                                 area.left + MulDivTrunc(W, keyOffset + k + 1, c), y + h};
                const int cap = fonts.Select(int(e * 47.0f));
                GlowText(dc, cell, keyLabels[k], e, h / 2 + cap / 2, p);
            }
            ++linesDrawn;
            threshold = (linesDrawn + 1) * kZoomUnits / g;
            group = SGroupFlags{};
            y += h;
        }
        if (pageFull)
            break;
        // Every row of the span was passed: the next span starts at its first row.
        walk.Advance();
        *rowOffset = 0;
    }

    if (drawn)
        *drawn = SRect{area.left, area.top, area.right, y};
    dc.FillSolidRect(SRect{area.left, y, area.right, area.bottom}, bg);
}

}  // namespace XR2
