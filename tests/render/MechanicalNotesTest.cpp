// The mechanical-notes presenter. A 30000-unit wide area with the time shown has 30 columns
// and cells h = 8 * 30000 / (5 * 30) = 1600 units high; key k's column spans
// 1000 * (6 + k) to 1000 * (7 + k). The built-in keyboard settings give the baseline 784.

#include "PresenterTestSupport.h"

#include <stdexcept>

namespace XR2::test {
namespace {

constexpr int kW = 30000;
constexpr int kH = 1600;
constexpr int kBase = 784;

// The recording surface's cap offset of a font of cell height H.
int Cap(int H)
{
    return 2 * (H * 4 / 5) - H;
}
// Cell height of note font F (1..31): 1000 F / 32 + 1000.
int NoteFontHeight(int F)
{
    return 1000 * F / 32 + 1000;
}

// Rows of a window: key k is down (bit and travel) in the rows listed for it.
std::vector<SKeyFrame> Rows(int count, const std::map<int, std::vector<int>>& downRows, int travel = 1900)
{
    std::vector<SKeyFrame> rows = RestRows(count, 500);
    for (const auto& [key, list] : downRows)
        for (int r : list) {
            rows[std::size_t(r)].keys |= Bit(key);
            rows[std::size_t(r)].travel[key] = std::uint16_t(travel);
        }
    return rows;
}

TEST(NoteFinding, PressesRisingInsideTheWindow)
{
    // Window rows 2..7 (N = 6).
    const SStrokeSpan span = Span(Bits({0, 1, 5}), 2, 8,
                                  Rows(10, {
                                               {0, {2, 3, 4}},          // down at the window's first row
                                               {1, {1, 2, 3, 4, 5, 6}}, // down before the window: no note
                                               {5, {3, 4, 7, 8}},       // pressed twice
                                               {7, {7}},                // pressed in the last row
                                           }));
    const SSpanNotes found = FindNotes(span, kBase);
    const std::vector<SNote> expected = {
        {0, 0, 3 * (1900 - kBase), 3, false},
        {5, 1, 2 * (1900 - kBase), 2, false},
        {5, 5, 1 * (1900 - kBase), 1, false},  // only rows inside the window count
        {7, 5, 1 * (1900 - kBase), 1, false},
        {7, 5, 1, 1, true},  // key 7 is not in the stroke and went deep: a partial note too
    };
    EXPECT_EQ(found.notes, expected);
    EXPECT_EQ(found.lastPress, 5);
    EXPECT_FLOAT_EQ(found.strongest, float(1900 - kBase));
}

TEST(NoteFinding, EveryKeyDownInRowZeroIsJustPressed)
{
    const SStrokeSpan span = Span(Bits({3, 4}), 0, 2, Rows(3, {{3, {0, 1}}, {4, {0}}}));
    const SSpanNotes found = FindNotes(span, kBase);
    ASSERT_EQ(found.notes.size(), 2u);
    EXPECT_EQ(found.notes[0].key, 3);
    EXPECT_EQ(found.notes[1].key, 4);
    EXPECT_EQ(found.lastPress, 0);
}

TEST(NoteFinding, PartialNotesFromTheThresholdAtTheFirstPeak)
{
    for (int peak : {1299, 1300}) {
        std::vector<SKeyFrame> rows = Rows(8, {{0, {2, 3}}});
        rows[3].travel[10] = std::uint16_t(peak);
        rows[5].travel[10] = std::uint16_t(peak);
        rows[6].travel[10] = std::uint16_t(peak + 5000);  // after the window
        rows[4].travel[0] = 1200;                         // a stroke key never gets one
        rows[4].travel[23] = 1400;                        // key 23 owns no bit: never in the stroke
        const SSpanNotes found = FindNotes(Span(Bit(0), 2, 6, rows), kBase);
        std::vector<SNote> expected = {{0, 0, 2 * (1900 - kBase), 2, false}};
        if (peak >= 1300)
            expected.push_back({10, 1, 1, 1, true});
        expected.push_back({23, 2, 1, 1, true});
        EXPECT_EQ(found.notes, expected) << peak;
    }
}

TEST(NoteFinding, WeightsStayInsideZeroToOne)
{
    const SNote strongest{0, 0, 3000, 3, false};
    const SNote half{1, 0, 500, 1, false};
    const SNote belowBaseline{2, 0, -3000, 1, false};
    const SNote partial{3, 0, 1, 1, true};
    struct SCase {
        SNote note;
        float A;
        float weight;
    } const cases[] = {
        {strongest, 1000.0f, 1.0f},
        {half, 1000.0f, 0.0625f},
        {belowBaseline, 1000.0f, 0.0f},  // (-3)^4 would be 81
        {half, 0.0f, 0.0f},              // no pressed note above the baseline
        {belowBaseline, -5.0f, 0.0f},
        {partial, 1000.0f, 1e-12f},
        {partial, 2.0f, 0.0625f},
        {partial, 0.5f, 0.0f},           // 1 / A = 2 would outweigh the stroke
        {partial, 0.0f, 0.0f},
    };
    for (const SCase& c : cases)
        EXPECT_FLOAT_EQ(NoteWeight(c.note, c.A), c.weight) << c.note.key << " A=" << c.A;
    EXPECT_EQ(NoteBaseline(SKeyboardSettings::Default()), 784);
}

class MechanicalNotes : public ::testing::Test {
protected:
    MechanicalNotes() { ViewSettings(m_notes); }

    Pos Draw(std::size_t start = 0, int bottom = 100000, Pos first = {}, Pos last = {},
             const SKeyboardSettings* settings = nullptr)
    {
        Pos pos(m_spans, start, settings);
        m_offset = 7;
        m_drawn = SRect{-1, -1, -1, -1};
        m_notes.Draw(pos, Pos(m_spans, m_spans.size()), first, last, &m_offset, m_dc, SRect{0, 0, kW, bottom},
                     &m_drawn, 0.125, [this](const SRect& r, const Pos& p) { m_hits.emplace_back(r, p); });
        m_dc.ExpectCleanAfterDraw();
        return pos;
    }
    // The first copy of key k's note glyph on the line starting at y.
    SSurfaceCall Note(int k, int lineTop = 0) const
    {
        for (const SSurfaceCall& c : m_dc.Glyphs())
            if (c.point.x >= 1000 * (6 + k) && c.point.x < 1000 * (7 + k) && c.point.y >= lineTop)
                return c;
        ADD_FAILURE() << "no note for key " << k;
        return {};
    }
    // Line fills: full-width fills, less the final clearing of the rest.
    std::vector<SSurfaceCall> LineFills() const
    {
        std::vector<SSurfaceCall> out;
        for (const SSurfaceCall& c : m_dc.CallsOf(ESurfaceCall::FillSolidRect))
            if (c.rect.left == 0 && c.rect.right == kW)
                out.push_back(c);
        if (!out.empty())
            out.pop_back();
        return out;
    }

    TMechanicalNotes<Pos> m_notes;
    std::vector<SStrokeSpan> m_spans;
    CPresenterSurface m_dc;
    int m_offset = 0;
    SRect m_drawn;
    HitList m_hits;
};

TEST_F(MechanicalNotes, ThirtyTwoFontsFromTheCellHeight)
{
    m_spans.push_back(Span(Bit(0), 0, 1, Rows(1, {{0, {0}}})));
    Draw();
    const auto made = m_dc.CallsOf(ESurfaceCall::MakeFont);
    ASSERT_EQ(made.size(), 32u);
    EXPECT_EQ(made[0].logFont.height, 7 * kH / 32);
    EXPECT_EQ(made[0].logFont.weight, 100);
    for (int i : {1, 8, 31}) {
        EXPECT_EQ(made[std::size_t(i)].logFont.height, NoteFontHeight(i)) << i;
        EXPECT_EQ(made[std::size_t(i)].logFont.weight, 900 * (i + 1) / 32) << i;
    }
}

TEST_F(MechanicalNotes, NotesArePlacedByPressOrderAndSizedByDepth)
{
    // N = 10: key 0 deep at the first row, key 1 half as deep at the last row, key 2 never.
    std::vector<SKeyFrame> rows = Rows(10, {{0, {0, 1, 2}}, {1, {9}}});
    rows[9].travel[1] = std::uint16_t(kBase + (1900 - kBase) / 2);
    m_spans.push_back(Span(Bits({0, 1}), 0, 10, rows));
    Draw();

    const SSurfaceCall strong = Note(0);
    EXPECT_EQ(m_dc.FontIndex(strong.font), 31);
    EXPECT_EQ(strong.colour, 0x00FF00u);
    EXPECT_EQ(strong.point.y, Cap(NoteFontHeight(31)));  // at the top of the line
    EXPECT_EQ(strong.text, u"S");

    // Ratio 1/2 gives weight 1/16: font 1 + 30/16 = 2, colour at the 40% floor; lowered by
    // 9/10 of a cell.
    const SSurfaceCall weak = Note(1);
    EXPECT_EQ(m_dc.FontIndex(weak.font), 2);
    EXPECT_EQ(weak.colour, 0x006600u);
    EXPECT_EQ(weak.point.y, 9 * kH / 10 + Cap(NoteFontHeight(2)));
    EXPECT_EQ(weak.text, u"T");

    for (const SSurfaceCall& c : m_dc.Glyphs())
        EXPECT_FALSE(c.point.x >= 8000 && c.point.x < 9000) << "key 2 was never pressed";

    // With the number bar in the stroke, the same notes show the number row.
    m_dc.ClearCalls();
    m_notes.SetLayoutRecord(&DefaultStenoLayout());
    m_spans[0].keys |= Bit(22);
    Draw();
    EXPECT_EQ(Note(0).text, u"1");
    EXPECT_EQ(Note(1).text, u"2");
    // The line grows by M h / N below its first level: B = 1600 + 1440.
    EXPECT_EQ(m_drawn.bottom, kH + 9 * kH / 10 + kH / 24);
}

TEST_F(MechanicalNotes, AStrokeOnOneLevelTakesOneCellAndAStep)
{
    for (int s = 0; s < 3; ++s)
        m_spans.push_back(Span(Bits({0, 7}), 1, 4, Rows(5, {{0, {1, 2}}, {7, {1, 2, 3}}})));
    Draw();
    const int step = kH + kH / 24;
    const auto fills = LineFills();
    ASSERT_EQ(fills.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fills[std::size_t(i)].rect, (SRect{0, i * step - kH / 64, kW, i * step + kH + kH / 64 + 30})) << i;
    // Stripes alternate, the first line plain.
    EXPECT_EQ(fills[0].colour, 0x000000u);
    EXPECT_EQ(fills[1].colour, 0x303030u);
    EXPECT_EQ(fills[2].colour, 0x000000u);
    EXPECT_EQ(m_drawn.bottom, 3 * step);
    EXPECT_EQ(m_offset, 0);
    // Every line is clickable and names its span.
    ASSERT_EQ(m_hits.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_hits[i].first, fills[i].rect);
        EXPECT_EQ(m_hits[i].second.Index(), i);
    }
    // The time of the activity's first row, dimmed to 3/4, in font 8.
    const auto times = m_dc.TimeTexts();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[1], std::make_pair(step, TimeOf(501)));
    for (const SSurfaceCall& c : m_dc.CallsOf(ESurfaceCall::DrawText))
        if ((c.align & TextAlign::VerticalMask) == TextAlign::Top) {
            EXPECT_EQ(c.colour, 0x00BF00u);
            EXPECT_EQ(m_dc.FontIndex(c.font), 8);
        }
}

TEST_F(MechanicalNotes, SpansWithoutActivityGetNoLineAndKeepTheStripes)
{
    m_spans.push_back(Span(Bit(0), 0, 1, Rows(2, {{0, {0}}})));
    m_spans.push_back(Span(Bit(0), 1, 1, Rows(2, {{0, {1}}})));  // empty window
    m_spans.push_back(Span(Bit(0), 2, 1, Rows(3, {{0, {1}}})));  // inverted window
    m_spans.push_back(Span(Bit(0), 0, 1, Rows(2, {{0, {0}}})));
    Draw();
    const auto fills = LineFills();
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[1].colour, 0x303030u);
    ASSERT_EQ(m_hits.size(), 2u);
    EXPECT_EQ(m_hits[1].second.Index(), 3u);
}

TEST_F(MechanicalNotes, PartialNotesAreFaintWithABar)
{
    // Stroke key 0 at the first row; key 10 peaks at the window's last row (N = 10), which
    // would put its glyph below the line: it sits on the line's bottom instead.
    std::vector<SKeyFrame> rows = Rows(10, {{0, {0, 1}}});
    rows[9].travel[10] = 1500;
    m_spans.push_back(Span(Bit(0), 0, 10, rows));
    for (bool paper : {false, true}) {
        m_dc.ClearCalls();
        if (paper)
            PaperSettings(m_notes);
        Draw();
        const SSurfaceCall faint = Note(10);
        const COLORREF colour = paper ? 0x999999 : 0x006666;  // foreground or yellow, at 40%
        EXPECT_EQ(faint.colour, colour);
        EXPECT_EQ(m_dc.FontIndex(faint.font), 1);
        const int cap = Cap(NoteFontHeight(1));
        EXPECT_EQ(faint.point.y, kH) << "baseline on the line's bottom B = h";
        // The bar: between 4/18 and 13/18 of the way from a tenth of the cell to the baseline,
        // over the middle 4/10 of the column.
        const int top = kH - cap;
        const SRect q{16000 + 300, top + kH / 10, 17000 - 300, kH};
        const int qh = q.bottom - q.top;
        const auto bars = m_dc.FillsOf(colour);
        ASSERT_EQ(bars.size(), 1u) << paper;
        EXPECT_EQ(bars[0].rect, (SRect{q.left, q.top + 4 * qh / 18, q.right, q.top + 4 * qh / 18 + 9 * qh / 18}));
    }
}

TEST_F(MechanicalNotes, SelectionNeedsPositionsOfASequence)
{
    m_spans.push_back(Span(Bit(0), 0, 1, Rows(2, {{0, {0}}})));
    m_spans.push_back(Span(Bit(0), 0, 1, Rows(2, {{0, {0}}})));
    const Pos second(m_spans, 1);
    Draw(0, 100000, second, second);
    // The selected line is inverted: black notes on white (its stripe on white is light grey).
    EXPECT_EQ(Note(0).colour, 0x00FF00u);
    EXPECT_EQ(Note(0, kH).colour, 0x000000u);
    EXPECT_EQ(LineFills()[1].colour, 0xE0E0E0u);

    // The print job's positions select nothing.
    m_dc.ClearCalls();
    Draw(0, 100000, Pos(), Pos());
    EXPECT_EQ(Note(0, kH).colour, 0x00FF00u);
    EXPECT_EQ(LineFills()[1].colour, 0x303030u);
}

TEST_F(MechanicalNotes, LinesStartOnlyWithRoomForOneAndAHalfCells)
{
    // A line starts while y + 3h/2 < bottom; a tall line that starts is drawn whole.
    m_spans.push_back(Span(Bit(0), 0, 1, Rows(1, {{0, {0}}})));
    m_spans.push_back(Span(Bits({0, 1}), 0, 4, Rows(4, {{0, {0}}, {1, {3}}})));  // M = 3, N = 4
    m_spans.push_back(Span(Bit(0), 0, 1, Rows(1, {{0, {0}}})));
    const int step = kH + kH / 24;
    const int bottom = step + 3 * kH / 2 + 1;
    const Pos stop = Draw(0, bottom);
    EXPECT_EQ(stop.Index(), 2u);
    const int tallBottom = step + kH + 3 * kH / 4;
    EXPECT_EQ(m_drawn.bottom, tallBottom + kH / 24);
    EXPECT_GT(m_drawn.bottom, bottom) << "the tall line runs past the area";
    // Nothing is cleared below a line that runs past the bottom.
    const auto fills = m_dc.CallsOf(ESurfaceCall::FillSolidRect);
    EXPECT_TRUE(fills.back().rect.IsEmpty());
}

TEST_F(MechanicalNotes, TheBaselineComesFromThePositionsSettings)
{
    // Keys 0 and 1 held at 1884 and 1834: over the built-in baseline 784 their depths are
    // 1100 and 1050 (weight 0.83, font 25); over a baseline of 1833 they are 51 and 1.
    std::vector<SKeyFrame> rows = Rows(2, {{0, {0, 1}}, {1, {0, 1}}});
    for (SKeyFrame& f : rows) {
        f.travel[0] = 1884;
        f.travel[1] = 1834;
    }
    m_spans.push_back(Span(Bits({0, 1}), 0, 2, rows));
    Draw();
    EXPECT_EQ(m_dc.FontIndex(Note(1).font), 25);

    SKeyboardSettings high = SKeyboardSettings::Default();
    high.keys[0].pressOffset = 854;  // 1000 + 854000 / 1024 = 1833
    ASSERT_EQ(NoteBaseline(high), 1833);
    m_dc.ClearCalls();
    Draw(0, 100000, {}, {}, &high);
    EXPECT_EQ(m_dc.FontIndex(Note(0).font), 31);
    EXPECT_EQ(m_dc.FontIndex(Note(1).font), 1);
}

TEST_F(MechanicalNotes, NoStrokeDepthKeepsNotesSmallAndInsideTheFonts)
{
    // Pressed keys that stay above the baseline, and a partial note with no pressed note.
    SKeyboardSettings high = SKeyboardSettings::Default();
    high.keys[0].pressOffset = 2048;  // baseline 3000
    m_spans.push_back(Span(Bits({0, 1}), 0, 2, Rows(2, {{0, {0, 1}}, {1, {1}}})));
    std::vector<SKeyFrame> lone = RestRows(3, 0);
    lone[1].travel[4] = 1800;
    m_spans.push_back(Span(Bit(0), 0, 3, lone));
    Draw(0, 100000, {}, {}, &high);
    const auto glyphs = m_dc.Glyphs();
    ASSERT_EQ(glyphs.size(), 3u) << "one copy each: weight 0";
    for (const SSurfaceCall& c : glyphs)
        EXPECT_EQ(m_dc.FontIndex(c.font), 1);
    EXPECT_EQ(Note(0).colour, 0x006600u);
    EXPECT_EQ(Note(4, kH).colour, 0x006666u);
}

TEST_F(MechanicalNotes, NarrowAreasAndShowTimeOff)
{
    m_spans.push_back(Span(Bit(0), 0, 1, Rows(1, {{0, {0}}})));
    Pos pos(m_spans, 0);
    SRect drawn{-1, -1, -1, -1};
    int offset = 3;
    m_notes.Draw(pos, Pos(m_spans, 1), Pos(), Pos(), &offset, m_dc, SRect{0, 0, 36, 900}, &drawn, 1.0, {});
    m_dc.ExpectCleanAfterDraw();
    EXPECT_EQ(pos.Index(), 0u);
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(drawn, (SRect{-1, -1, -1, -1}));
    ASSERT_EQ(m_dc.CallsOf(ESurfaceCall::FillSolidRect).size(), 1u);

    // Without the time, 24 columns from the left edge: key 0 in 0..1250.
    m_dc.ClearCalls();
    m_notes.SetShowTime(false);
    Draw();
    EXPECT_TRUE(m_dc.TimeTexts().empty());
    ASSERT_FALSE(m_dc.Glyphs().empty());
    EXPECT_LT(m_dc.Glyphs()[0].point.x, 1250);
}

TEST_F(MechanicalNotes, InterfaceSlots)
{
    m_spans.push_back(Span(0, 0, 0, RestRows(7, 0)));
    TSamplesPresenter<Pos>& presenter = m_notes;
    EXPECT_FALSE(presenter.ScrollsByRows());
    EXPECT_EQ(presenter.RowCount(Pos(m_spans, 0)), 1);
}

// A position whose span cannot be read: the error leaves the surface in order.
class CFailingPosition : public Pos {
public:
    using Pos::Pos;
    const SStrokeSpan& operator*() const
    {
        if (Index() == 1)
            throw std::runtime_error("block unavailable");
        return Pos::operator*();
    }
    CFailingPosition& operator++()
    {
        Pos::operator++();
        return *this;
    }
};

TEST(PresenterErrors, APositionErrorLeavesFontsFreedAndTheOldFontSelected)
{
    std::vector<SStrokeSpan> spans = {Span(Bit(0), 0, 1, Rows(1, {{0, {0}}})),
                                      Span(Bit(0), 0, 1, Rows(1, {{0, {0}}}))};
    TDefaultXR2Render<CFailingPosition> rows;
    TMechanicalNotes<CFailingPosition> notes;
    for (TSamplesPresenter<CFailingPosition>* presenter :
         std::vector<TSamplesPresenter<CFailingPosition>*>{&rows, &notes}) {
        ViewSettings(*presenter);
        CPresenterSurface dc;
        CFailingPosition pos(spans, 0);
        int offset = 0;
        SRect drawn;
        EXPECT_THROW(presenter->Draw(pos, CFailingPosition(spans, 2), {}, {}, &offset, dc, SRect{0, 0, kW, 100000},
                                     &drawn, 1.0, {}),
                     std::runtime_error);
        dc.ExpectCleanAfterDraw();
    }
}

}  // namespace
}  // namespace XR2::test
