// Whole pages of detected strokes from a synthetic recording: what both presenters draw
// stays inside the page's columns, uses only the fonts of the draw, and covers the page.

#include "PresenterTestSupport.h"

#include "render/SynthSpans.h"

namespace XR2::test {
namespace {

// Builds one synthetic recording of 40 random strokes and shares it between two tests. The first
// checks that the detected stroke spans are well formed. The second draws a page from span 5 with
// each of two presenters onto a recording surface. It then checks the surface's state after the
// draw, how many fonts were made, the font and column of every glyph, and how far down the page
// the drawing reached.
const SSynthSpans& Recording()
{
    // The lambda runs only on the first call, so both tests read the same spans and the synthesis
    // happens once per process.
    static const SSynthSpans spans = [] {
        sim::SynthOptions options;
        options.strokes = sim::RandomWords(40, 3);
        options.seed = 3;
        options.leadInSeconds = 17;
        return SynthStrokeSpans(options);
    }();
    return spans;
}

TEST(RealisticPage, DetectedSpansLookLikeTheStreamersSpans)
{
    const SSynthSpans& rec = Recording();
    // Up to 5 of the 40 strokes may go undetected.
    ASSERT_GE(rec.spans.size(), 35u) << "the detector should find most of the 40 strokes";
    for (std::size_t i = 0; i < rec.spans.size(); ++i) {
        const SStrokeSpan& s = rec.spans[i];
        EXPECT_NE(s.keys, 0u);
        EXPECT_LT(s.activityStart, s.activityEnd);
        // The activity range is half open: start < end <= row count, so an end equal to the row
        // count is allowed.
        EXPECT_LE(s.activityEnd, std::int32_t(s.rows.size()));
        // The first span is exempt, so only it may begin its activity after row 0.
        if (i > 0) {
            EXPECT_EQ(s.activityStart, 0) << "later spans start at their stroke";
        }
    }
}

TEST(RealisticPage, BothPresentersFillAPageWithinTheArea)
{
    const SSynthSpans& rec = Recording();
    const std::vector<SStrokeSpan>& spans = rec.spans;
    TDefaultXR2Render<Pos> rows;
    TMechanicalNotes<Pos> notes;
    ViewSettings(rows);
    ViewSettings(notes);
    // Each case pairs a presenter with a zoom and the number of fonts one draw must make. The row
    // presenter expects 48 fonts at both 1/8 and 1/64, so its font count does not vary with zoom.
    struct SCase {
        TSamplesPresenter<Pos>* presenter;
        double zoom;
        std::size_t fonts;
    } const cases[] = {{&rows, 0.125, 48}, {&rows, 1.0 / 64, 48}, {&notes, 1.0, 32}};
    // The sample view's back buffer of 1280 x 900 pixels at 96 dpi, in logical units.
    const SRect area{0, 0, 1280 * 15, 900 * 15};
    for (const SCase& c : cases) {
        CPresenterSurface dc;
        // Drawing starts at span 5 with the recording's settings; Draw updates pos and offset,
        // which the checks below read.
        Pos pos(spans, 5, &rec.settings);
        int offset = 0;
        SRect drawn{};
        int hits = 0;
        c.presenter->Draw(pos, Pos(spans, spans.size()), Pos(spans, 6), Pos(spans, 7), &offset, dc, area, &drawn,
                          c.zoom, [&](const SRect& r, const Pos&) {
                              ++hits;
                              EXPECT_EQ(r.left, area.left);
                              EXPECT_EQ(r.right, area.right);
                          });
        dc.ExpectCleanAfterDraw();
        EXPECT_EQ(dc.CallsOf(ESurfaceCall::MakeFont).size(), c.fonts);
        EXPECT_TRUE(pos.Index() > 5u || offset > 0) << "the page moved on";
        EXPECT_GT(hits, 0);
        // With an area height of 13500, the drawing must reach below 13500 - 3375 = 10125.
        EXPECT_GT(drawn.bottom, area.bottom - area.Height() / 4) << "the page is mostly filled";
        const auto glyphs = dc.Glyphs();
        ASSERT_GT(glyphs.size(), 50u);
        for (const SSurfaceCall& g : glyphs) {
            // FontIndex is negative for a font not made during this draw.
            ASSERT_GE(dc.FontIndex(g.font), 0) << "drawn with a font of the draw";
            EXPECT_GE(g.point.x, area.left);
            EXPECT_LT(g.point.x, area.right);
        }
    }
}

}  // namespace
}  // namespace XR2::test
