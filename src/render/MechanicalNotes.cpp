/*
 * Draws the mechanical-notes view, in which each stroke span with a non-empty activity window
 * becomes one line, and each key press in that window shows as its key letter. A letter sits lower
 * on the line the later its press came, and is larger and stronger the deeper the key went.
 * FindNotes turns a span's rows into notes, measuring depth against the travel from NoteBaseline.
 * NoteWeight scales each note by the span's strongest note to give a value from 0 to 1 that picks
 * the font and the shade. DrawMechanicalNotesPage walks whole spans, one line per span, so it
 * always hands back a row offset of 0.
 */
#include "render/MechanicalNotes.h"

#include <algorithm>
#include <string>

#include "render/PresenterHelpers.h"

namespace XR2 {

namespace {

constexpr int kNoteFonts = 32;
constexpr int kTimeFont = 8;
constexpr COLORREF kPartialDark = 0x00FFFF;  // yellow
constexpr COLORREF kStripePaper = 0xE0E0E0;
constexpr COLORREF kStripeDark = 0x303030;

// Fonts 1..31 grow from about 5/8 to 5/4 of a cell for the notes; font 0 is small and thin.
std::vector<SLogFont> NoteFonts(int h, const std::string& face)
{
    const int m = (5 * h) / 8;
    std::vector<SLogFont> fonts = ScaledFonts(kNoteFonts, m, (10 * h) / 8 - m, face);
    fonts[0] = MakeLogFont((7 * h) / 32, FontWeight::Thin, face);
    return fonts;
}

// Each channel times 0.75, truncated.
COLORREF Dimmed(COLORREF c)
{
    auto ch = [](std::uint8_t x) { return std::uint8_t(std::min(255, int(float(x) * 0.75f))); };
    return MakeRgb(ch(RedOf(c)), ch(GreenOf(c)), ch(BlueOf(c)));
}

}  // namespace

int NoteBaseline(const SKeyboardSettings& settings)
{
    // Integer scaling of the first key's press offset, e.g. an offset of 512 gives 1000 + 500 =
    // 1500.
    return 1000 + (settings.keys[0].pressOffset * 1000) / 1024;
}

SSpanNotes FindNotes(const SStrokeSpan& span, int baseline)
{
    SSpanNotes out;
    const int rowCount = int(span.rows.size());
    const int start = std::clamp(span.activityStart, 0, rowCount);
    const int end = std::clamp(span.activityEnd, 0, rowCount);

    // Pressed notes: a key's bit rising inside the window; it is held while the bit stays.
    for (int j = start; j < end; ++j) {
        const std::uint32_t now = span.rows[std::size_t(j)].keys;
        // The row before the window still counts, so a key already down when the window opens
        // makes no note.
        const std::uint32_t before = j == 0 ? 0 : span.rows[std::size_t(j - 1)].keys;
        for (int k = 0; k < kPresenterKeys; ++k) {
            const std::uint32_t bit = PresenterKeyBit(k);
            if ((now & bit) == 0 || (before & bit) != 0)
                continue;
            // The offset counts from the unclamped activityStart, which is the origin the drawing
            // code divides by N.
            SNote note{k, j - span.activityStart, 0, 0, false};
            for (int i = j; i < end && (span.rows[std::size_t(i)].keys & bit) != 0; ++i) {
                ++note.rowCount;
                // Depth is summed over every row the bit stays set, cut at the window's end; the
                // mean depth sets strongest.
                note.depthSum += int(span.rows[std::size_t(i)].travel[k]) - baseline;
            }
            out.lastPress = std::max(out.lastPress, note.offset);
            out.strongest = std::max(out.strongest, float(note.depthSum) / float(note.rowCount));
            out.notes.push_back(note);
        }
    }
    // Partial notes: keys outside the stroke that went deep; placed at their first peak.
    for (int k = 0; k < kPresenterKeys; ++k) {
        if ((span.keys & PresenterKeyBit(k)) != 0)
            continue;
        // rowCount and depthSum of 1 give a partial note a mean depth of 1, so its weight is
        // 1/strongest to the fourth power.
        SNote note{k, 0, 1, 1, true};
        int peak = -1;
        for (int i = start; i < end; ++i) {
            const int travel = span.rows[std::size_t(i)].travel[k];
            // The strict comparison keeps the first row of an equal peak.
            if (travel > peak) {
                peak = travel;
                note.offset = i - span.activityStart;
            }
        }
        if (peak >= kPartialNoteTravel)
            out.notes.push_back(note);
    }
    return out;
}

float NoteWeight(const SNote& note, float strongest)
{
    if (!(strongest > 0.0f))
        return 0.0f;
    const float ratio = (float(note.depthSum) / float(note.rowCount)) / strongest;
    if (!(ratio > 0.0f) || ratio > 1.0f)
        return 0.0f;  // at or below the baseline, or a partial note over a stroke weaker than it
    // Weight rises steeply, e.g. a mean depth half the strongest gives 0.5^4 = 0.0625.
    return ratio * ratio * ratio * ratio;
}

void DrawMechanicalNotesPage(const SPresenterSettings& settings, ISpanWalk& walk, int* rowOffset,
                             IDrawingSurface& dc, const SRect& area, SRect* drawn)
{
    dc.SetBkMode(EBkMode::Transparent);
    dc.SetTextAlign(TextAlign::Center);
    const SKeyLabels labels = MakeKeyLabels(settings.layout);

    const int W = area.right - area.left;
    const int tc = settings.timeColumns;
    const int c = settings.showTime ? tc + 25 : kPresenterKeys;
    // For example, W = 1000 without time (c = 24) gives h = 8000 / 120 = 66 and a step of 99.
    const int h = (8 * W) / (5 * c);
    CFontSet fonts(dc, NoteFonts(h, settings.fontFace));
    if (h < 2) {
        dc.FillSolidRect(area, settings.background);
        return;
    }
    fonts.SelectFirstRemembering();
    fonts.MeasureCapOffsets();
    const SPoint p = PixelSize(dc);

    const int keyOffset = settings.showTime ? tc + 1 : 0;
    const int step = (3 * h) / 2;
    int y = area.top;
    bool stripe = false;

    // A line is begun only when at least one and a half cells remain below y.
    while (y + step < area.bottom && !walk.AtEnd()) {
        const SStrokeSpan& span = walk.Span();
        const int rowCount = int(span.rows.size());
        // A window outside the span's rows is cut to them; an empty window gets no line.
        const int start = std::clamp(span.activityStart, 0, rowCount);
        const int end = std::clamp(span.activityEnd, 0, rowCount);
        if (end <= start) {
            walk.Advance();
            continue;
        }
        // Positive here, because the clamped window is non-empty only when activityEnd exceeds
        // activityStart.
        const int N = span.activityEnd - span.activityStart;
        const char16_t* keyLabels = labels.Row(IsNumberStroke(labels, span.keys));
        const SSpanNotes found = FindNotes(span, NoteBaseline(walk.CurrentSettings()));

        COLORREF f = settings.foreground;
        COLORREF g = settings.background;
        if (walk.SelectionHasStreamer() && walk.InSelection()) {
            f = settings.selectedForeground;
            g = settings.selectedBackground;
        }
        const bool paper = g == kPaperBackground;
        // The line deepens by the latest press's share of the window, e.g. h = 66, N = 10 and
        // lastPress 5 give B = y + 66 + 33.
        const int B = y + h + MulDivTrunc(found.lastPress, h, N);
        const SRect line{area.left, y - h / 64, area.right, B + h / 64 + 2 * p.y};
        // Stripes alternate from span to span, and the unstriped lines take the span's own
        // background, which is the selection's when it applies.
        dc.FillSolidRect(line, stripe ? (paper ? kStripePaper : kStripeDark) : g);
        stripe = !stripe;
        if (walk.HasHitCallback())
            walk.Hit(line);

        if (settings.showTime) {
            dc.SetTextAlign(TextAlign::Center);
            fonts.Select(kTimeFont);
            dc.SetTextColor(Dimmed(f));
            // The time is that of the first row inside the clipped window.
            DrawTimeText(dc, TimeText(span.rows[std::size_t(start)].time), area.left, W, tc, c, y);
        }

        for (const SNote& note : found.notes) {
            const int v = MulDivTrunc(note.offset, h, N);
            const float w = NoteWeight(note, found.strongest);
            COLORREF base = f;
            float colourWeight = std::max(0.4f, w);
            if (note.partial) {
                colourWeight = 0.4f;
                if (!paper)
                    base = kPartialDark;
            }
            const COLORREF colour = Shade(base, g, colourWeight);
            dc.SetTextColor(colour);
            // A weight from 0 to 1 picks fonts 1 to 31, the growing note fonts.
            const int F = 1 + int(30.0f * w);
            const int cap = fonts.Select(F);
            SRect cell{area.left + MulDivTrunc(W, keyOffset + note.key, c), y + v,
                       area.left + MulDivTrunc(W, keyOffset + note.key + 1, c), y + v + h};
            // Shifts the cell up so that its cap line lands on B and no letter reaches below the
            // line's bottom.
            if (cell.top + cap > B) {
                const int dy = B - cap - cell.top;
                cell.top += dy;
                cell.bottom += dy;
            }
            GlowText(dc, cell, keyLabels[note.key], w, cap, p);
            if (note.partial) {
                const int y0 = cell.top + cap;
                const int cw = cell.right - cell.left;
                // Spans the middle 40% of the cell's width, from a tenth down its height to the
                // cap line.
                const SRect q{cell.left + 3 * cw / 10, cell.top + (cell.bottom - cell.top) / 10, cell.right - 3 * cw / 10,
                              y0};
                const int qh = q.bottom - q.top;
                const int barTop = q.top + 4 * qh / 18;
                // The bar covers 4/18 to 13/18 of that height, marking the letter as a partial
                // note.
                dc.FillSolidRect(SRect{q.left, barTop, q.right, barTop + 9 * qh / 18}, colour);
            }
        }
        y = B + h / 24;
        walk.Advance();
    }

    // Lines map to whole spans here, so the offset is always reset.
    if (rowOffset)
        *rowOffset = 0;
    if (drawn)
        *drawn = SRect{area.left, area.top, area.right, y};
    dc.FillSolidRect(SRect{area.left, y, area.right, area.bottom}, settings.background);
}

}  // namespace XR2
