// The default renderer on the recording surface: a 30000-unit wide area with the time shown
// has 30 columns and cells h = 6 * 30000 / (5 * 30) = 1200 units high; key k's cell spans
// 1000 * (6 + k) to 1000 * (7 + k).

#include "PresenterTestSupport.h"

#include <stdexcept>

namespace XR2::test {
namespace {

constexpr int kW = 30000;
constexpr int kH = 1200;

class DefaultRender : public ::testing::Test {
protected:
    DefaultRender() { ViewSettings(m_render); }

    // Draws from span `start` of m_spans; returns the position the draw stopped at.
    Pos Draw(std::size_t start = 0, int bottom = 100000, double zoom = 1.0, int offset = 0, Pos first = {},
             Pos last = {})
    {
        Pos pos(m_spans, start);
        m_offset = offset;
        m_drawn = SRect{-1, -1, -1, -1};
        m_render.Draw(pos, Pos(m_spans, m_spans.size()), first, last, &m_offset, m_dc, SRect{0, 0, kW, bottom},
                      &m_drawn, zoom, [this](const SRect& r, const Pos& p) { m_hits.emplace_back(r, p); });
        m_dc.ExpectCleanAfterDraw();
        return pos;
    }
    // The times of the lines drawn, as time texts.
    std::vector<std::u16string> LineTimes() const
    {
        std::vector<std::u16string> out;
        for (const auto& [y, text] : m_dc.TimeTexts())
            out.push_back(text);
        return out;
    }
    // The first copy of key k's glyph on the line at y.
    SSurfaceCall KeyGlyph(int k, int y = 0) const
    {
        for (const SSurfaceCall& c : m_dc.Glyphs())
            if (c.point.x >= 1000 * (6 + k) && c.point.x < 1000 * (7 + k) && c.point.y >= y && c.point.y < y + kH)
                return c;
        ADD_FAILURE() << "no glyph for key " << k << " at " << y;
        return {};
    }

    TDefaultXR2Render<Pos> m_render;
    std::vector<SStrokeSpan> m_spans;
    CPresenterSurface m_dc;
    int m_offset = 0;
    SRect m_drawn;
    HitList m_hits;
};

TEST_F(DefaultRender, FortyEightFontsFromTheCellHeight)
{
    m_spans.push_back(Span(0, 0, 0, RestRows(1, 0)));
    Draw();
    const auto made = m_dc.CallsOf(ESurfaceCall::MakeFont);
    ASSERT_EQ(made.size(), 48u);
    // m = 2h/8 = 300, s = 12h/8 - m = 1500: height 1500 i / 48 + 300, weight 900 (i + 1) / 48.
    for (int i : {0, 18, 23, 47}) {
        EXPECT_EQ(made[std::size_t(i)].logFont.height, 1500 * i / 48 + 300) << i;
        EXPECT_EQ(made[std::size_t(i)].logFont.weight, 900 * (i + 1) / 48) << i;
        EXPECT_EQ(made[std::size_t(i)].logFont.face, "Courier New");
        EXPECT_EQ(made[std::size_t(i)].logFont.quality, kAntialiasedQuality);
        EXPECT_EQ(made[std::size_t(i)].logFont.pitchAndFamily, kFamilyModern);
    }
    EXPECT_EQ(m_dc.CallsOf(ESurfaceCall::FreeFont).size(), 48u);
}

// Colour, font and baseline of a key by its travel, its detector state and the stroke.
TEST_F(DefaultRender, KeyCellsShowTravelStateAndStrokeOnDark)
{
    // One row that is the stroke row (activityEnd) of a stroke of key 6.
    const std::uint32_t down = Bits({1, 2, 5}) | StenoKeyBit(23);
    m_spans.push_back(Span(Bit(6), 0, 0,
                           {Frame(100, down, {{0, 1000}, {1, 1500}, {2, 2000}, {3, 2000}, {4, 900}, {5, 2500},
                                              {6, 1000}, {23, 2000}})}));
    Draw();
    struct SCase {
        int key;
        int font;
        COLORREF colour;
    } const cases[] = {
        {0, 0, 0x666666},   // at rest, up: white at 40%, the thinnest font
        {1, 23, 0x007F00},  // half way, down: green at half strength
        {2, 47, 0x00FF00},  // full travel, down
        {3, 47, 0xFFFFFF},  // full travel, up
        {4, 0, 0x666666},   // above rest counts as rest
        {5, 47, 0x00FF00},  // past the down position counts as full
        {6, 47, 0xFF0000},  // a stroke key on the stroke row: blue at full strength
        {23, 47, 0xFFFFFF}, // key 23 is never shown down
    };
    for (const SCase& c : cases) {
        const SSurfaceCall glyph = KeyGlyph(c.key);
        EXPECT_EQ(m_dc.FontIndex(glyph.font), c.font) << "key " << c.key;
        EXPECT_EQ(glyph.colour, c.colour) << "key " << c.key;
        // Baseline h/2 + cap/2 below the top; the recording surface's cap offset of a cell
        // height H is 2 * (4H/5) - H.
        const int H = glyph.logFont.height;
        EXPECT_EQ(glyph.point.y, kH / 2 + (2 * (H * 4 / 5) - H) / 2) << "key " << c.key;
    }
    EXPECT_EQ(KeyGlyph(0).text, u"S");
    EXPECT_EQ(KeyGlyph(23).text, u"!");
}

TEST_F(DefaultRender, NumberStrokesShowTheNumberRow)
{
    m_render.SetLayoutRecord(&DefaultStenoLayout());
    m_spans.push_back(Span(Bits({22, 0}), 0, 0, RestRows(1, 0)));
    m_spans.push_back(Span(Bit(0), 0, 0, RestRows(1, 1)));
    Draw();
    EXPECT_EQ(KeyGlyph(0).text, u"1");
    EXPECT_EQ(KeyGlyph(8).text, u"0");
    EXPECT_EQ(KeyGlyph(0, kH).text, u"S");
    EXPECT_EQ(KeyGlyph(23, kH).text, u"(");
}

TEST_F(DefaultRender, PaperShowsShadesOfTheForegroundOnly)
{
    PaperSettings(m_render);
    m_spans.push_back(Span(Bit(6), 0, 1,
                           {Frame(100, Bits({1, 2}), {{0, 1000}, {1, 1500}, {2, 2000}, {6, 1000}}),
                            Frame(101, Bits({1, 2}), {{0, 1000}, {1, 1500}, {2, 2000}, {6, 1000}})}));
    Draw();
    // Row 0 is active (grey band), row 1 is the stroke row.
    EXPECT_EQ(m_dc.FillsOf(0xE0E0E0).size(), 1u);
    EXPECT_TRUE(m_dc.FillsOf(0x303030).empty());
    for (int y : {0, kH}) {
        EXPECT_EQ(KeyGlyph(0, y).colour, 0x999999u);
        EXPECT_EQ(KeyGlyph(1, y).colour, 0x808080u);
        EXPECT_EQ(KeyGlyph(2, y).colour, 0x000000u);
        // No blue and no full strength for the stroke key: its travel decides.
        EXPECT_EQ(KeyGlyph(6, y).colour, 0x999999u);
        EXPECT_EQ(m_dc.FontIndex(KeyGlyph(6, y).font), 0);
    }
}

TEST_F(DefaultRender, ZoomGroupsRowsIntoLinesShowingTheLastRow)
{
    m_spans.push_back(Span(0, 0, 0, RestRows(40, 100)));
    struct SCase {
        double zoom;
        std::vector<int> rows;  // 1-based rows drawn as lines
    } const cases[] = {
        {1.0, {}},
        {0.125, {8, 16, 24, 32, 40}},
        {0.15625, {6, 12, 19, 25, 32, 38}},
    };
    for (const SCase& c : cases) {
        m_dc.ClearCalls();
        Draw(0, 100000, c.zoom);
        std::vector<std::u16string> expected;
        if (c.rows.empty())
            for (int r = 1; r <= 40; ++r)
                expected.push_back(TimeOf(std::uint32_t(99 + r)));
        for (int r : c.rows)
            expected.push_back(TimeOf(std::uint32_t(99 + r)));
        EXPECT_EQ(LineTimes(), expected) << "zoom " << c.zoom;
        EXPECT_EQ(m_drawn.bottom, int(expected.size()) * kH) << "zoom " << c.zoom;
    }
}

TEST_F(DefaultRender, AGroupCarriesActivityAndTheStrokeAcrossSpans)
{
    // Span 0: rows 0..2 active, row 3 completes the stroke of keys 0 and 9. Span 1: its
    // activity starts at row 4. At zoom 1/8 the only line is the 8th row, row 2 of span 1.
    std::vector<SKeyFrame> rows0 = RestRows(5, 200);
    for (SKeyFrame& f : rows0)
        f.travel[0] = 1900;
    m_spans.push_back(Span(Bits({0, 9}), 0, 3, rows0));
    m_spans.push_back(Span(Bit(3), 4, 5, RestRows(5, 300)));
    Draw(0, 100000, 0.125);
    EXPECT_EQ(LineTimes(), std::vector<std::u16string>{TimeOf(302)});
    // Drawn active although its own row is not, and the hit names the span being drawn.
    ASSERT_EQ(m_dc.FillsOf(0x303030).size(), 1u);
    ASSERT_EQ(m_hits.size(), 1u);
    EXPECT_EQ(m_hits[0].second.Index(), 1u);
    // The stroke's keys are blue, at full strength, with the values of the resting row.
    EXPECT_EQ(KeyGlyph(0).colour, 0xFF0000u);
    EXPECT_EQ(m_dc.FontIndex(KeyGlyph(0).font), 47);
    EXPECT_EQ(KeyGlyph(9).colour, 0xFF0000u);
    EXPECT_EQ(KeyGlyph(1).colour, 0x666666u);
}

TEST_F(DefaultRender, ActiveLinesAreBandedAndClickable)
{
    m_spans.push_back(Span(Bit(3), 1, 3, RestRows(4, 10)));
    m_spans.push_back(Span(Bit(4), 0, 1, RestRows(2, 20)));
    Draw();
    // Band rectangle: from y - h/64 to y + h + h/64 + two pixels (15 units each).
    auto band = [](int y) { return SRect{0, y - kH / 64, kW, y + kH + kH / 64 + 30}; };
    const auto fills = m_dc.FillsOf(0x303030);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0].rect, band(1 * kH));
    EXPECT_EQ(fills[1].rect, band(2 * kH));
    EXPECT_EQ(fills[2].rect, band(4 * kH));
    ASSERT_EQ(m_hits.size(), 3u);
    EXPECT_EQ(m_hits[0].first, band(1 * kH));
    EXPECT_EQ(m_hits[0].second.Index(), 0u);
    EXPECT_EQ(m_hits[1].second.Index(), 0u);
    EXPECT_EQ(m_hits[2].first, band(4 * kH));
    EXPECT_EQ(m_hits[2].second.Index(), 1u);
}

TEST_F(DefaultRender, SelectedSpansGetAWhiteTimeBand)
{
    m_spans.push_back(Span(Bit(3), 0, 1, RestRows(2, 10)));
    m_spans.push_back(Span(Bit(4), 0, 1, RestRows(2, 20)));
    const Pos first(m_spans, 1);
    Draw(0, 100000, 1.0, 0, first, first);
    // Only the active row of the selected span: the band covers the time and the empty column.
    const auto bands = m_dc.FillsOf(0xFFFFFF);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].rect, (SRect{0, 2 * kH - kH / 64, 30000 * 5 * 12 / (11 * 30), 3 * kH + kH / 64 + 30}));
    const auto times = m_dc.CallsOf(ESurfaceCall::DrawText);
    for (const SSurfaceCall& c : times) {
        if ((c.align & TextAlign::VerticalMask) != TextAlign::Top)
            continue;
        EXPECT_EQ(c.colour, c.point.y == 2 * kH ? 0x404040u : 0x00BF00u) << c.point.y;
        EXPECT_EQ(m_dc.FontIndex(c.font), 18);
    }
}

TEST_F(DefaultRender, RowOffsetSkipsRowsOfTheFirstSpan)
{
    m_spans.push_back(Span(0, 0, 0, RestRows(5, 10)));
    m_spans.push_back(Span(0, 0, 0, RestRows(2, 20)));
    struct SCase {
        int offset;
        std::uint32_t firstTime;
    } const cases[] = {
        {3, 13},
        {12, 12},  // larger than the span: reduced by its row count until it fits
        {5, 20},   // the whole span skipped
        {-4, 10},
    };
    for (const SCase& c : cases) {
        m_dc.ClearCalls();
        Draw(0, 100000, 1.0, c.offset);
        ASSERT_FALSE(LineTimes().empty());
        EXPECT_EQ(LineTimes().front(), TimeOf(c.firstTime)) << c.offset;
    }
}

TEST_F(DefaultRender, AnEmptySpanWithAPendingOffsetIsPassedOver)
{
    m_spans.push_back(Span(0, 0, 0, {}));
    m_spans.push_back(Span(0, 0, 0, RestRows(3, 30)));
    const Pos stop = Draw(0, 100000, 1.0, 2);
    EXPECT_EQ(LineTimes(), (std::vector<std::u16string>{TimeOf(30), TimeOf(31), TimeOf(32)}));
    EXPECT_TRUE(stop.AtEnd());
}

TEST_F(DefaultRender, PagesContinueWhereTheLastOneStopped)
{
    // Five lines fit (a line starts while y + h < 7000); spans of 10 rows make the second
    // page end exactly at a span's end.
    for (std::uint32_t s = 0; s < 3; ++s)
        m_spans.push_back(Span(0, 0, 0, RestRows(10, 100 * s)));
    std::vector<std::u16string> seen;
    Pos pos(m_spans, 0);
    int offset = 0;
    for (int page = 0; page < 10 && !pos.AtEnd(); ++page) {
        m_dc.ClearCalls();
        m_drawn = {};
        m_render.Draw(pos, Pos(m_spans, 3), Pos(), Pos(), &offset, m_dc, SRect{0, 0, kW, 7000}, &m_drawn, 1.0, {});
        m_dc.ExpectCleanAfterDraw();
        EXPECT_EQ(m_drawn.bottom, 5 * kH);
        for (const auto& t : LineTimes())
            seen.push_back(t);
    }
    std::vector<std::u16string> all;
    for (std::uint32_t s = 0; s < 3; ++s)
        for (std::uint32_t r = 0; r < 10; ++r)
            all.push_back(TimeOf(100 * s + r));
    EXPECT_EQ(seen, all);
}

TEST_F(DefaultRender, ThePageStopsInsideASpanAndKeepsItsPlace)
{
    m_spans.push_back(Span(0, 0, 0, RestRows(10, 0)));
    const Pos stop = Draw(0, 3 * kH + 1);  // three lines: y + h < bottom
    EXPECT_EQ(LineTimes().size(), 3u);
    EXPECT_EQ(stop.Index(), 0u);
    EXPECT_EQ(m_offset, 3);
    EXPECT_EQ(m_drawn, (SRect{0, 0, kW, 3 * kH}));
    // The rest of the area is cleared.
    const auto fills = m_dc.CallsOf(ESurfaceCall::FillSolidRect);
    EXPECT_EQ(fills.back().rect, (SRect{0, 3 * kH, kW, 3 * kH + 1}));
    EXPECT_EQ(fills.back().colour, 0u);
}

TEST_F(DefaultRender, WithoutTheTimeAllKeysStayInsideTheArea)
{
    m_render.SetShowTime(false);
    m_spans.push_back(Span(0, 0, 0, RestRows(1, 0)));
    Draw();
    EXPECT_TRUE(m_dc.TimeTexts().empty());
    // 24 columns of 1250 units, cells 6 * 30000 / 120 = 1500 high.
    std::vector<int> keysSeen;
    for (const SSurfaceCall& c : m_dc.Glyphs()) {
        EXPECT_GE(c.point.x, 0);
        EXPECT_LT(c.point.x, kW);
        const int key = c.point.x / 1250;
        if (keysSeen.empty() || keysSeen.back() != key)
            keysSeen.push_back(key);
    }
    ASSERT_EQ(keysSeen.size(), 24u);
    EXPECT_EQ(keysSeen.front(), 0);
    EXPECT_EQ(keysSeen.back(), 23);
    EXPECT_EQ(m_drawn.bottom, 1500);
}

TEST_F(DefaultRender, NothingToLayOutLeavesPositionAndDrawnAlone)
{
    m_spans.push_back(Span(0, 0, 0, RestRows(3, 0)));
    // Too narrow for cells of 2 units: only the background.
    Pos pos(m_spans, 0);
    SRect drawn{-1, -1, -1, -1};
    int offset = 1;
    m_render.Draw(pos, Pos(m_spans, 1), Pos(), Pos(), &offset, m_dc, SRect{0, 0, 49, 500}, &drawn, 1.0, {});
    m_dc.ExpectCleanAfterDraw();
    EXPECT_EQ(pos.Index(), 0u);
    EXPECT_EQ(offset, 1);
    EXPECT_EQ(drawn, (SRect{-1, -1, -1, -1}));
    const auto fills = m_dc.CallsOf(ESurfaceCall::FillSolidRect);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].rect, (SRect{0, 0, 49, 500}));
    EXPECT_TRUE(m_dc.CallsOf(ESurfaceCall::DrawText).empty());

    // Starting at the end: the area is cleared and nothing else happens.
    m_dc.ClearCalls();
    Pos end(m_spans, 1);
    m_render.Draw(end, Pos(m_spans, 1), Pos(), Pos(), &offset, m_dc, SRect{0, 0, kW, 500}, &drawn, 1.0, {});
    m_dc.ExpectCleanAfterDraw();
    EXPECT_EQ(drawn, (SRect{-1, -1, -1, -1}));
    EXPECT_TRUE(m_dc.CallsOf(ESurfaceCall::DrawText).empty());
}

TEST_F(DefaultRender, InterfaceSlots)
{
    m_spans.push_back(Span(0, 0, 0, RestRows(7, 0)));
    TSamplesPresenter<Pos>& presenter = m_render;
    EXPECT_TRUE(presenter.ScrollsByRows());
    EXPECT_EQ(presenter.RowCount(Pos(m_spans, 0)), 7);
    TDefaultXR2Render<Pos> fresh;
    const SPresenterSettings& s = fresh.Settings();
    EXPECT_EQ(s.fontFace, "Courier New");
    EXPECT_FALSE(s.showTime);
    EXPECT_EQ(s.timeColumns, 5);
    EXPECT_EQ(s.foreground, 0u);
    EXPECT_EQ(s.background, 0xFFFFFFFFu);
    EXPECT_EQ(s.layout, nullptr);
    fresh.SetFontFace("DejaVu Sans Mono");
    fresh.SetLayoutRecord(&DefaultStenoLayout());
    EXPECT_EQ(fresh.Settings().fontFace, "DejaVu Sans Mono");
    EXPECT_EQ(fresh.Settings().layout, &DefaultStenoLayout());
}

}  // namespace
}  // namespace XR2::test
