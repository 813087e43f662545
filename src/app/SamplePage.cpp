#include "app/SamplePage.h"

#include "render/PresenterHelpers.h"

#include <algorithm>

namespace XR2 {

namespace {

// The note is 1/24 of the page's width, between 10 and 24 points.
constexpr int kNoteMinHeight = 200;
constexpr int kNoteMaxHeight = 480;

void DrawNoStrokesNote(IDrawingSurface& dc, const SRect& area, const std::string& face)
{
    const int em = std::clamp(area.Width() / 24, kNoteMinHeight, kNoteMaxHeight);
    const CScopedFont font(dc, MakeLogFont(-em, FontWeight::Normal, face));
    const FontId previous = dc.SelectFontId(font.Id());
    dc.SetBkMode(EBkMode::Transparent);
    const unsigned previousAlign = dc.SetTextAlign(TextAlign::Center | TextAlign::Baseline);
    dc.SetTextColor(Shade(kSampleForeground, kSampleBackground, 0.75f));
    // The capitals' middle on the page's middle.
    dc.DrawTextAt((area.left + area.right) / 2, (area.top + area.bottom) / 2 + CapOffset(dc) / 2, kNoStrokesNote);
    dc.SetTextAlign(previousAlign);
    dc.SelectFontId(previous);
}

}  // namespace

void ApplySampleViewSettings(ISamplesPresenter& presenter, const std::string& face, const SStenoLayout* layout)
{
    presenter.SetColours(kSampleForeground, kSampleBackground, kSampleSelectedForeground, kSampleSelectedBackground);
    presenter.SetFontFace(face);
    presenter.SetShowTime(true);
    presenter.SetLayoutRecord(layout);
}

SSamplePageResult DrawSamplePage(IDrawingSurface& dc, int widthPx, int heightPx, const SSamplePage& page)
{
    SSamplePageResult result;
    dc.SetLogicalMapping();
    result.area = dc.DPtoLP(SRect{0, 0, widthPx, heightPx});
    if (!page.streamer || !page.presenter) {
        dc.FillSolidRect(result.area, kSampleBackground);
        return result;
    }
    const SSamplePage::Position end = page.streamer->end();
    result.bottom = page.top;
    int rowOffset = page.rowOffset;  // the presenter's progress is not the view's offset
    page.presenter->Draw(result.bottom, end, page.first, page.last, &rowOffset, dc, result.area, &result.drawn,
                         page.zoom, page.hit);
    // Only an empty sequence leaves the page's top at the end (a scroll always steps back
    // onto the last span), so begin() is asked only then.
    if (page.top == end && page.streamer->begin() == end) {
        result.noStrokes = true;
        DrawNoStrokesNote(dc, result.area, page.face);
    }
    return result;
}

}  // namespace XR2
