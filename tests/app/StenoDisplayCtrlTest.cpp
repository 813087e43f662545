// The steno view: what it draws (on a recording surface), its page and scroll bar, keys,
// mouse, and keeping in step with its partner in both directions.

#include "app/StenoDisplayCtrl.h"
#include "app/FocusFrame.h"
#include "app/VantorDlg.h"
#include "render/RecordingSurface.h"
#include "steno/StenoNotation.h"
#include "steno/Timestamp.h"
#include "xr2/files/StenoFile.h"
#include "QtTestSupport.h"
#include "StenoWords.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>

using namespace XR2;
using XR2::testing_app::FillWithWords;

namespace {

// Sizes are in pixels; the view draws in logical units, fifteen to a pixel, so the page is 6000 by
// 4500 units when no scroll bar takes part of it.
constexpr int kWidth = 400;   // pixels at 96 dpi: 15 logical units each
constexpr int kHeight = 300;
constexpr int kUnits = 15;
// Each line has 37 columns: the eleven characters of the time (0 to 10), one empty column (11),
// then one column for each of the 25 keys (12 to 36).
constexpr int kColumns = 37;

// The arguments of one Sync call. The defaulted equality lets whole vectors of calls be compared
// with EXPECT_EQ.
struct SSyncCall {
    std::uint32_t firstTime, lastTime, firstKeys;
    friend bool operator==(const SSyncCall&, const SSyncCall&) = default;
};
// gtest prints a failing SSyncCall with this, the keys in hex so that single key bits can be read.
[[maybe_unused]] void PrintTo(const SSyncCall& c, std::ostream* os)
{
    *os << "Sync(" << c.firstTime << ", " << c.lastTime << ", 0x" << std::hex << c.firstKeys << std::dec << ")";
}

// Takes the partner's place and records every Sync in order, so a test can check how many calls
// were sent, with what arguments, and that scrolling or following the partner sends none.
class CFakePartner : public ISync {
public:
    std::vector<SSyncCall> calls;
    void Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys) override
    {
        calls.push_back({firstTime, lastTime, firstKeys});
    }
};

// Parses steno notation with the given layout (the notation's own default when null). A parse
// failure fails the test with the error text, which is narrowed to char one character at a time,
// but the strokes are still returned.
std::vector<SStenoTime> Parse(const wchar_t* steno, const SStenoLayout* layout = nullptr)
{
    std::vector<SStenoTime> strokes;
    std::wstring error;
    bool interpreted = false;
    EXPECT_TRUE(CStenoNotation(layout).ParseSteno(steno, strokes, error, interpreted)) << std::string(error.begin(), error.end());
    return strokes;
}

// One line of the page as text: the character drawn in each of the 37 columns.
struct SDrawnLine {
    // Starts as 37 spaces, so columns where nothing was drawn compare as blanks against the
    // expected strings.
    std::string cells = std::string(kColumns, ' ');
    // Only the colour of the last character drawn in a column is kept.
    std::map<int, COLORREF> colours;  // by column
};

// Each test gets a shown view of 400 by 300 pixels whose partner is the fake, plus a file of 300
// words. The view owns both surfaces: classDc is the window's, and Page() is the back buffer's.
class StenoView : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto dc = std::make_unique<CRecordingSurface>(CRecordingSurface::ScreenCaps(kWidth, kHeight));
        // The raw pointer is taken before the surface is moved into the view. It shows what
        // reaches the window itself (the copies from the back buffer, or a black fill when
        // detached).
        classDc = dc.get();
        view = std::make_unique<CStenoDisplayCtrl>(std::move(dc), nullptr);
        view->resize(kWidth, kHeight);
        view->SetPartner(&partner);
        view->show();
        // Waiting for exposure lets the paints that later steps trigger happen at once.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        FillWithWords(words, 300);
    }

    // The style's scroll bar width in pixels. The expected font width is the page width minus
    // this, in logical units.
    int BarExtent() const { return view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view->ScrollBar()); }
    // The static_cast holds only while the view's back buffer draws on a CRecordingSurface, as the
    // surface handed in at SetUp does. It is read afresh each time, because a resize replaces the
    // back buffer.
    CRecordingSurface& Page() const { return static_cast<CRecordingSurface&>(view->OffScreen()->Dc()); }
    // The page's width in logical units: the client area, left of a showing bar.
    int PageWidth() const { return view->ClientRect().width() * kUnits; }
    // Column k spans w*k/37 to w*(k+1)/37 with integer division, and its centre is the mean of the
    // two. With w = 6000: column 0 gives (0 + 162) / 2 = 81, and column 1 gives (162 + 324) / 2 =
    // 243.
    int ColumnCentre(int k) const
    {
        const int w = PageWidth();
        return (w * k / kColumns + w * (k + 1) / kColumns) / 2;
    }

    // Attaches, and starts the recordings afresh.
    void Show(const CStenoFile& file)
    {
        // Records are cleared after the attach, so its own paint and any partner calls are not
        // counted by what follows.
        view->Attach(&file);
        ClearRecords();
    }
    void ClearRecords()
    {
        Page().ClearCalls();
        classDc->ClearCalls();
        partner.calls.clear();
    }

    // The lines drawn on the back buffer since the records were cleared (the last paint's).
    std::vector<SDrawnLine> DrawnLines() const
    {
        // Places each DrawText on the back buffer by its y divided by the line height and by the
        // column whose centre equals its x. Every call must draw one character at the top of a
        // line.
        std::vector<SDrawnLine> lines;
        const int lh = view->LineHeight();
        for (const SSurfaceCall& call : Page().CallsOf(ESurfaceCall::DrawText)) {
            EXPECT_EQ(call.point.y % lh, 0) << "text starts at the top of a line";
            EXPECT_EQ(call.text.size(), 1u) << "one character at a time";
            const std::size_t line = std::size_t(call.point.y / lh);
            // Stays -1 when x is no column's centre. That is reported, and the character is
            // skipped.
            int column = -1;
            for (int k = 0; k < kColumns; ++k)
                if (ColumnCentre(k) == call.point.x)
                    column = k;
            EXPECT_GE(column, 0) << "x " << call.point.x << " is the centre of no column";
            if (column < 0 || call.text.empty())
                continue;
            // The vector only grows to the last line that had text, so its size is the number of
            // lines drawn when every line has some text, as the time always gives.
            if (lines.size() <= line)
                lines.resize(line + 1);
            // The character goes through QChar and Latin-1, so the one-byte letters of an unusual
            // layout land in cells as the single bytes the tests compare with.
            const QString ch = QString(QChar(call.text[0]));
            lines[line].cells.replace(std::size_t(column), 1, ch.toLatin1().toStdString());
            lines[line].colours[column] = call.colour;
        }
        return lines;
    }

    // The Sync the view should send for a selection from stroke lo to stroke hi: the first and
    // last times and the first stroke's keys. lo and hi must lie within the file.
    SSyncCall SyncOf(const CStenoFile& file, int lo, int hi) const
    {
        const auto& r = file.Records();
        return {r[std::size_t(lo)].time, r[std::size_t(hi)].time, r[std::size_t(lo)].stroke};
    }

    // Sends a key press; returns whether the view took it.
    bool Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Only the press is sent. isAccepted reports whether the view took the key or left it for
        // the window.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(view.get(), &press);
        return press.isAccepted();
    }
    void Mouse(QEvent::Type type, int line, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The middle of the line, in pixels.
        const QPointF at(100, (line * view->LineHeight() + view->LineHeight() / 2) / double(kUnits));
        QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, modifiers);
        QCoreApplication::sendEvent(view.get(), &event);
    }
    // The press carries the left button among the held buttons and the release carries none, as Qt
    // reports a real click.
    void Click(int line, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        Mouse(QEvent::MouseButtonPress, line, Qt::LeftButton, Qt::LeftButton, modifiers);
        Mouse(QEvent::MouseButtonRelease, line, Qt::LeftButton, Qt::NoButton, modifiers);
    }
    // delta is the vertical angle delta, 120 to a notch; with no pixel delta, the view can go only
    // by the angle. Each wheel must be accepted.
    void Wheel(int delta)
    {
        const QPointF at(50, 50);
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &event);
        EXPECT_TRUE(event.isAccepted());
    }

    // The view keeps pointers to the attached file and to the partner.
    CStenoFile words;  // 300 strokes of common words, times ascending
    CFakePartner partner;
    CRecordingSurface* classDc = nullptr;  // owned by the view
    // Declared last, so it is destroyed first, while the file and the partner it points to still
    // exist.
    std::unique_ptr<CStenoDisplayCtrl> view;
};

}  // namespace

TEST_F(StenoView, DrawsTimesAndKeysInTheirColumnsWithTheSelectedLineInverted)
{
    CStenoFile file;
    file.SetLayout(DefaultStenoLayout());
    // Four strokes, one for each line of the expected page below.
    std::vector<SStenoTime> strokes = Parse(L"/SAT/#12/-T/STKPWHRAO*EUFRPBLGTSDZ(!");
    // Times are in hundredths of a second from midnight: 13*3600 + 14*60 + 15.75 = 47655.75 s,
    // that is 4765575, which is drawn as 13:14:15.75.
    strokes[0].time = 4765575;
    strokes[1].time = 4765600;
    // A stroke without a time is drawn as zeros.
    strokes[2].time = kNoTime;
    strokes[3].time = 4765700;
    // Key 24 is the last column of the page.
    strokes[3].stroke |= StenoKeyBit(24);
    file.Records() = strokes;

    view->Attach(&file);
    ClearRecords();
    // Being the only paint since the records were cleared, it is all that DrawnLines and the fills
    // below see.
    view->GoToStroke(1);  // selects line 1 and repaints at once

    // The font: bold, from the width that the bar leaves, in 37 columns.
    const int fontWidth = PageWidth() - BarExtent() * kUnits;
    // The em height is 1.6 column widths, negative as a character height. A font width of 5700
    // units would give -(91200) / 370 = -246.
    EXPECT_EQ(view->FontHeight(), -(16 * fontWidth) / (10 * kColumns));
    const SLogFont& font = Page().LogFontOf(Page().CallsOf(ESurfaceCall::DrawText).at(0).font);
    EXPECT_EQ(font.height, view->FontHeight());
    EXPECT_EQ(font.weight, 700);
    EXPECT_EQ(font.face, "Courier New");
    EXPECT_EQ(font.outPrecision, kOutTtPrecis);
    EXPECT_EQ(font.quality, kAntialiasedQuality);
    EXPECT_EQ(font.pitchAndFamily, kFamilyModern);
    EXPECT_EQ(view->LineHeight(), -view->FontHeight());
    // Integer division: a partial line left at the bottom is not counted. With a line height of
    // 246, 4500 / 246 = 18 lines.
    EXPECT_EQ(view->LinesPerPage(), kHeight * kUnits / view->LineHeight());

    const std::vector<SDrawnLine> lines = DrawnLines();
    ASSERT_EQ(lines.size(), 4u);
    //                       time        empty S T K P W H R A O * E U F R P B L G T S D Z # ( !
    EXPECT_EQ(lines[0].cells, "13:14:15.75 S      A          T      ");
    EXPECT_EQ(lines[1].cells, "13:14:16.00 12                    #  ") << "the number bar shows the number row";
    EXPECT_EQ(lines[2].cells, "00:00:00.00                   T      ") << "no time shows as zeros";
    EXPECT_EQ(lines[3].cells, "13:14:17.00 STKPWHRAO*EUFRPBLGTSDZ (!");

    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Columns 0 to 10 (the time) are green; key columns are black, bright green on the
        // selected line.
        const COLORREF keyColour = i == 1 ? 0x00FF00 : 0x000000;
        for (const auto& [column, colour] : lines[i].colours)
            EXPECT_EQ(colour, column < 11 ? COLORREF(0x208020) : keyColour) << "line " << i << " column " << column;
    }
    // Each character is centred on its column's x and aligned at the line's top. The transparent
    // background lets the grey or black fill show through.
    for (const SSurfaceCall& call : Page().CallsOf(ESurfaceCall::DrawText)) {
        EXPECT_EQ(call.align, TextAlign::Center | TextAlign::Top);
        EXPECT_EQ(call.bkMode, EBkMode::Transparent);
        EXPECT_EQ(call.mapMode, EMapMode::Anisotropic);
    }

    // The page is grey; the selected line black across the page, under its text.
    const int lh = view->LineHeight();
    const SRect client{0, 0, PageWidth(), kHeight * kUnits};
    const auto fills = Page().CallsOf(ESurfaceCall::FillSolidRect);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].rect, client);
    EXPECT_EQ(fills[0].colour, 0xE0E0E0u);
    EXPECT_EQ(fills[1].rect, (SRect{0, lh, client.right, 2 * lh}));
    EXPECT_EQ(fills[1].colour, 0x000000u);
    EXPECT_TRUE(Page().Faults().empty());
    // The font selected before the paint must be selected again once the paint is done.
    EXPECT_EQ(Page().GetSelectedFont(), kStockFont) << "the font is given back after the paint";

    // The whole page reaches the window in one copy.
    const auto copies = classDc->CallsOf(ESurfaceCall::BitBlt);
    // The window gets one BitBlt of the whole client area from the back buffer, and no text is
    // drawn on it directly.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].rect, client);
    EXPECT_EQ(copies[0].point, (SPoint{0, 0}));
    EXPECT_EQ(copies[0].source, &Page());
    EXPECT_TRUE(classDc->CallsOf(ESurfaceCall::DrawText).empty());
}

TEST_F(StenoView, ThePageFollowsItsCentreWithinTheFile)
{
    Show(words);
    const int n = words.Count();
    const int pageLines = view->LinesPerPage();
    ASSERT_GT(pageLines, 5);
    ASSERT_LT(pageLines + 5, n);

    // Each case gives the centre expected and the first visible stroke: centre - pageLines/2, kept
    // within 0 to n - pageLines. With pageLines 18: centre 150 gives 141, and centre 40 gives 31.
    const struct {
        const char* what;
        std::function<void()> act;
        int centre;
        int first;
    } cases[] = {
        {"scrolled to the middle", [&] { view->ScrollBy(150); }, 150, 150 - pageLines / 2},
        {"scrolled past the end", [&] { view->ScrollBy(1000); }, n, n - pageLines},
        {"scrolled past the start", [&] { view->ScrollBy(-1000); }, 0, 0},
        {"the last stroke shown", [&] { view->ShowLastStroke(); }, n - 1, n - pageLines},
        {"gone to a stroke", [&] { view->GoToStroke(40); }, 40, 40 - pageLines / 2},
        {"attached again: back to the top", [&] { view->Attach(&words); }, 0, 0},
    };
    // The cases run on one view in order, and ScrollBy is relative: +150 from the top, then +1000
    // stops at n (one past the last stroke), then -1000 stops at 0.
    for (const auto& c : cases) {
        ClearRecords();
        c.act();
        EXPECT_EQ(view->CentreIndex(), c.centre) << c.what;
        EXPECT_EQ(view->FirstVisibleIndex(), c.first) << c.what;
        EXPECT_EQ(view->VisibleStrokes().size(), std::size_t(pageLines)) << c.what;
        // The first line drawn is the first visible stroke.
        const std::vector<SDrawnLine> lines = DrawnLines();
        ASSERT_EQ(lines.size(), std::size_t(pageLines)) << c.what;
        // The first line drawn is checked by its eleven time characters, formatted as the view
        // formats them.
        const std::wstring time = FormatTimestamp(words.Records()[std::size_t(c.first)].time);
        EXPECT_EQ(lines[0].cells.substr(0, 11), std::string(time.begin(), time.end())) << c.what;
        // The bar's position is the centre, as far as the thumb can go.
        const SScrollInfo bar = view->ScrollBar().Info();
        // The thumb's position is the centre, but no more than n - pageLines + 1, the furthest a
        // thumb with that page reaches on a range of 0 to n. For n = 300 and 18 lines that is 283,
        // so a centre of 300 shows as 283.
        EXPECT_EQ(bar, (SScrollInfo{0, n, pageLines, std::min(c.centre, n - pageLines + 1)})) << c.what;
    }
}

TEST_F(StenoView, AFileShorterThanThePageShowsEverythingAndItsBarDoesNothing)
{
    CStenoFile few;
    FillWithWords(few, 8);
    Show(few);
    // This leaves the centre at 8 (n, one past the last stroke). ScrollBy(0) then repaints without
    // moving, for a clean record.
    view->ScrollBy(8);
    ClearRecords();
    view->ScrollBy(0);
    EXPECT_EQ(view->FirstVisibleIndex(), 0);
    EXPECT_EQ(DrawnLines().size(), 8u);
    // The bar's page shrinks to n - 5, so it stays shown but ignores what is done to it.
    EXPECT_EQ(view->ScrollBar().Info().page, 3);
    EXPECT_TRUE(view->ScrollBar().IsShowing());
    // The bar's own actions do not move the centre: it stays at 8, and the thumb is put back to
    // the position the view reports.
    view->ScrollBar().triggerAction(QAbstractSlider::SliderToMinimum);
    view->ScrollBar().triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(view->CentreIndex(), 8);
    EXPECT_EQ(view->ScrollBar().value(), view->ScrollBar().Info().pos) << "the thumb went back";
    // The wheel and the keys still move the page.
    Wheel(120);
    EXPECT_EQ(view->CentreIndex(), 0);
    Key(Qt::Key_End);
    EXPECT_EQ(view->CentreIndex(), 7);
}

TEST_F(StenoView, TheScrollBarMovesTheCentre)
{
    Show(words);
    const int pageLines = view->LinesPerPage();
    const int n = words.Count();
    CScrollBarCtrl& bar = view->ScrollBar();
    view->ScrollBy(100);

    const struct {
        QAbstractSlider::SliderAction action;
        int centre;
    } cases[] = {
        {QAbstractSlider::SliderSingleStepAdd, 101},
        {QAbstractSlider::SliderSingleStepSub, 100},
        {QAbstractSlider::SliderPageStepAdd, 100 + pageLines - 2},
        {QAbstractSlider::SliderPageStepSub, 100},
        {QAbstractSlider::SliderToMaximum, n},
        {QAbstractSlider::SliderToMinimum, 0},
    };
    for (const auto& c : cases) {
        bar.triggerAction(c.action);
        EXPECT_EQ(view->CentreIndex(), c.centre) << "action " << c.action;
        // After every action, the bar shows the position the view reports, not wherever the slider
        // was taken.
        EXPECT_EQ(bar.value(), bar.Info().pos);
    }

    // Dragging the thumb to p centres the page on p + L / 2, and the thumb follows the centre.
    bar.setSliderDown(true);
    bar.setSliderPosition(120);
    EXPECT_EQ(view->CentreIndex(), 120 + pageLines / 2);
    EXPECT_EQ(bar.Info().pos, 120 + pageLines / 2);
    EXPECT_EQ(bar.value(), 120 + pageLines / 2);
    // Neither the actions nor the drag sent a Sync.
    bar.setSliderDown(false);
    EXPECT_TRUE(partner.calls.empty()) << "scrolling leaves the selection alone";
}

TEST_F(StenoView, TheWheelMovesTwelveLinesANotch)
{
    Show(words);
    view->ScrollBy(100);
    // The delta is divided by ten and its sign turned over: -120 moves 12 lines down (100 to 112),
    // and 240 moves 24 lines up (112 to 88).
    Wheel(-120);
    EXPECT_EQ(view->CentreIndex(), 112);
    Wheel(240);
    EXPECT_EQ(view->CentreIndex(), 88);
    Wheel(-15);  // a fine wheel: 15 / 10 rounds toward zero
    EXPECT_EQ(view->CentreIndex(), 89);
}

TEST_F(StenoView, KeysMoveTheCurrentStrokeAndShiftExtendsTheSelection)
{
    Show(words);
    const int pageLines = view->LinesPerPage();
    const int n = words.Count();
    // Page keys move by the bar's page step, two lines fewer than a page.
    const int step = pageLines - 2;
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int from;
        int current;
        int anchor;
    } cases[] = {
        {Qt::Key_Down, Qt::NoModifier, 100, 101, 101},
        {Qt::Key_Right, Qt::NoModifier, 100, 101, 101},
        {Qt::Key_Up, Qt::NoModifier, 100, 99, 99},
        {Qt::Key_Left, Qt::NoModifier, 100, 99, 99},
        {Qt::Key_Down, Qt::ShiftModifier, 100, 101, 100},
        {Qt::Key_Up, Qt::ShiftModifier, 100, 99, 100},
        {Qt::Key_PageDown, Qt::NoModifier, 100, 100 + step, 100 + step},
        {Qt::Key_Space, Qt::NoModifier, 100, 100 + step, 100 + step},
        {Qt::Key_PageUp, Qt::ShiftModifier, 100, 100 - step, 100},
        {Qt::Key_Home, Qt::NoModifier, 100, 0, 0},
        {Qt::Key_End, Qt::ShiftModifier, 100, n - 1, 100},
        {Qt::Key_Up, Qt::NoModifier, 0, 0, 0},
        {Qt::Key_PageUp, Qt::NoModifier, 3, 0, 0},
        {Qt::Key_Down, Qt::ShiftModifier, n - 1, n - 1, n - 1},
        {Qt::Key_PageDown, Qt::NoModifier, n - 4, n - 1, n - 1},
    };
    for (const auto& c : cases) {
        // GoToStroke also syncs, so the partner's calls are cleared after it. ScrollBy(-1000)
        // moves the page away, so the centre check shows that the key brought the page back to the
        // current stroke.
        view->GoToStroke(c.from);
        view->ScrollBy(-1000);
        partner.calls.clear();
        EXPECT_TRUE(Key(c.key, c.modifiers)) << "key " << c.key;
        EXPECT_EQ(view->CurrentIndex(), c.current) << "key " << c.key << " from " << c.from;
        EXPECT_EQ(view->AnchorIndex(), c.anchor) << "key " << c.key << " from " << c.from;
        EXPECT_EQ(view->CentreIndex(), c.current) << "the page follows the current stroke";
        const int lo = std::min(c.current, c.anchor);
        const int hi = std::max(c.current, c.anchor);
        // Each key sends exactly one Sync, with the selection's ends in ascending order whatever
        // way the selection runs.
        EXPECT_EQ(partner.calls, std::vector<SSyncCall>{SyncOf(words, lo, hi)}) << "key " << c.key;
    }
}

TEST_F(StenoView, AnyOtherKeyBringsTheCurrentStrokeBackAndTellsThePartner)
{
    Show(words);
    view->GoToStroke(60);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    // Moves the page off the current stroke. Each unhandled key must bring it back to 61.
    view->ScrollBy(100);
    partner.calls.clear();
    for (int key : {int(Qt::Key_Shift), int(Qt::Key_A)}) {
        view->ScrollBy(50);
        // Keys the view does not handle are not accepted, but each one still recentres on the
        // current stroke and sends the current selection again: two keys, two identical calls.
        EXPECT_FALSE(Key(key, Qt::ShiftModifier)) << "the key goes on to the window";
        EXPECT_EQ(view->CentreIndex(), 61);
        EXPECT_EQ(view->AnchorIndex(), 60);
        EXPECT_EQ(view->CurrentIndex(), 61);
    }
    EXPECT_EQ(partner.calls, (std::vector<SSyncCall>{SyncOf(words, 60, 61), SyncOf(words, 60, 61)}));
}

TEST_F(StenoView, ClicksSelectAndThePartnerHearsOnRelease)
{
    Show(words);
    view->ScrollBy(150);
    const int first = view->FirstVisibleIndex();
    ASSERT_GT(first, 0);

    ClearRecords();
    // A press selects at once and repaints with the clicked line black, but it neither scrolls nor
    // syncs.
    Mouse(QEvent::MouseButtonPress, 3, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view->AnchorIndex(), first + 3);
    EXPECT_EQ(view->CurrentIndex(), first + 3);
    EXPECT_EQ(view->CentreIndex(), 150) << "a click does not move the page";
    EXPECT_TRUE(partner.calls.empty()) << "nothing is sent while the button is down";
    const auto fills = Page().CallsOf(ESurfaceCall::FillSolidRect);
    ASSERT_EQ(fills.size(), 2u) << "repainted with one line selected";
    // The second fill is the selected line, three line heights down.
    EXPECT_EQ(fills[1].rect.top, 3 * view->LineHeight());
    Mouse(QEvent::MouseButtonRelease, 3, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(partner.calls, std::vector<SSyncCall>{SyncOf(words, first + 3, first + 3)});

    // Shift extends from the anchor, upwards too.
    partner.calls.clear();
    Mouse(QEvent::MouseButtonPress, 1, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(view->AnchorIndex(), first + 3);
    EXPECT_EQ(view->CurrentIndex(), first + 1);
    EXPECT_TRUE(partner.calls.empty());
    Mouse(QEvent::MouseButtonRelease, 1, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(partner.calls, std::vector<SSyncCall>{SyncOf(words, first + 1, first + 3)});

    // Dragging moves the current stroke and tells the partner at every line.
    partner.calls.clear();
    Mouse(QEvent::MouseButtonPress, 2, Qt::LeftButton, Qt::LeftButton);
    // While the left button is held, each move to another line sends a Sync at once, from the
    // anchor set by the press.
    Mouse(QEvent::MouseMove, 5, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view->AnchorIndex(), first + 2);
    EXPECT_EQ(view->CurrentIndex(), first + 5);
    EXPECT_EQ(partner.calls, std::vector<SSyncCall>{SyncOf(words, first + 2, first + 5)});
    Mouse(QEvent::MouseMove, 7, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->CurrentIndex(), first + 5) << "a move without the button selects nothing";
    Mouse(QEvent::MouseButtonRelease, 5, Qt::LeftButton, Qt::NoButton);
    // The release sends one more, for two in all: one from the drag and one on release.
    EXPECT_EQ(partner.calls.size(), 2u);
}

TEST_F(StenoView, AClickBelowTheLastStrokeSelectsNothingButTakesTheFocus)
{
    CStenoFile few;
    FillWithWords(few, 4);
    // The view must be in an active window before it can take the focus.
    ASSERT_TRUE(ShowActive(*view));
    Show(few);
    view->GoToStroke(1);
    view->clearFocus();
    partner.calls.clear();
    Mouse(QEvent::MouseButtonPress, 6, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(view->hasFocus());
    EXPECT_EQ(view->CurrentIndex(), 1);
    EXPECT_EQ(view->AnchorIndex(), 1);
}

TEST_F(StenoView, ThePartnersSelectionIsFollowedWithoutCallingBack)
{
    Show(words);
    const auto& r = words.Records();
    const struct {
        const char* what;
        std::uint32_t firstTime, lastTime;
        int anchor, current;
    } cases[] = {
        {"exact times", r[40].time, r[45].time, 40, 45},
        {"times between strokes take the next", r[40].time + 1, r[45].time - 1, 41, 45},
        {"before the first stroke", 0, r[2].time, 0, 2},
        {"after the last stroke selects stroke 0", r[250].time, r[299].time + 100, 250, 0},
        {"reversed", r[80].time, r[70].time, 80, 70},
    };
    for (const auto& c : cases) {
        view->ScrollBy(-1000);
        view->Sync(c.firstTime, c.lastTime, 0x1234);
        EXPECT_EQ(view->AnchorIndex(), c.anchor) << c.what;
        EXPECT_EQ(view->CurrentIndex(), c.current) << c.what;
        // The page and the thumb centre on the current stroke, though ScrollBy(-1000) moved them
        // away.
        EXPECT_EQ(view->CentreIndex(), c.current) << c.what;
        EXPECT_EQ(view->ScrollBar().Info().pos, c.current) << c.what;
    }
    EXPECT_TRUE(partner.calls.empty());
}

TEST_F(StenoView, GoToStrokeSelectsClampedAndShowLastStrokeKeepsTheSelection)
{
    Show(words);
    const int n = words.Count();
    // Requests are clamped to 0 to n - 1: -3 gives 0, and n + 10 gives n - 1. Each selects one
    // stroke and sends one Sync.
    for (const auto& [asked, index] : std::vector<std::pair<int, int>>{{7, 7}, {-3, 0}, {n + 10, n - 1}}) {
        partner.calls.clear();
        view->GoToStroke(asked);
        EXPECT_EQ(view->CurrentIndex(), index);
        EXPECT_EQ(view->AnchorIndex(), index);
        EXPECT_EQ(view->CentreIndex(), index);
        EXPECT_EQ(partner.calls, std::vector<SSyncCall>{SyncOf(words, index, index)});
    }
    view->GoToStroke(10);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    partner.calls.clear();
    // It only scrolls, so that the last stroke is the page's bottom line; the two-stroke selection
    // stays, and nothing is sent.
    view->ShowLastStroke();
    EXPECT_EQ(view->CentreIndex(), n - 1);
    EXPECT_EQ(view->FirstVisibleIndex(), n - view->LinesPerPage());
    EXPECT_EQ(view->AnchorIndex(), 10);
    EXPECT_EQ(view->CurrentIndex(), 11);
    EXPECT_TRUE(partner.calls.empty());

    // A stroke appended (as a live recording does) is shown by the next ShowLastStroke.
    words.Records().push_back({StenoKeyBit(0), words.Records().back().time + 30});
    ClearRecords();
    view->ShowLastStroke();
    EXPECT_EQ(view->CentreIndex(), n);
    // From column 12 on, only key 0 is lit.
    EXPECT_EQ(DrawnLines().back().cells.substr(12), "S                        ");
}

TEST_F(StenoView, AnEmptyFileShowsAnEmptyGreyPageAndTellsNothing)
{
    CStenoFile empty;
    empty.SetLayout(DefaultStenoLayout());
    Show(empty);
    // In an empty file, every index reads as 0.
    view->GoToStroke(5);
    EXPECT_EQ(view->CurrentIndex(), 0);
    EXPECT_EQ(view->AnchorIndex(), 0);
    EXPECT_FALSE(view->ScrollBar().IsShowing()) << "nothing to scroll";
    // With no bar, the client area is the whole 400 pixels, which the grey fill below covers.
    EXPECT_EQ(view->ClientRect().width(), kWidth) << "the page takes the bar's place";
    for (int key : {int(Qt::Key_Down), int(Qt::Key_End), int(Qt::Key_PageUp)})
        Key(key);
    Click(0);
    Wheel(-120);
    EXPECT_EQ(view->CurrentIndex(), 0);
    EXPECT_EQ(view->CentreIndex(), 0);
    EXPECT_TRUE(partner.calls.empty());

    ClearRecords();
    view->ScrollBy(0);
    EXPECT_TRUE(view->VisibleStrokes().empty());
    EXPECT_TRUE(Page().CallsOf(ESurfaceCall::DrawText).empty());
    const auto fills = Page().CallsOf(ESurfaceCall::FillSolidRect);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].colour, 0xE0E0E0u);
    // The grey covers the full width, kWidth * kUnits, because no bar takes part of it.
    EXPECT_EQ(fills[0].rect, (SRect{0, 0, kWidth * kUnits, kHeight * kUnits}));
}

TEST_F(StenoView, DetachedItIsBlackAndIgnoresKeysAndTheMouse)
{
    ASSERT_TRUE(ShowActive(*view));
    classDc->ClearCalls();
    view->repaint();
    // Detached, the view fills the window's surface black directly; the back buffer draws no text.
    auto blacks = classDc->CallsOf(ESurfaceCall::FillSolidRect);
    ASSERT_EQ(blacks.size(), 1u);
    EXPECT_EQ(blacks[0].colour, 0u);
    EXPECT_TRUE(Page().CallsOf(ESurfaceCall::DrawText).empty());
    // Keys go unaccepted, and the click sends no Sync.
    EXPECT_FALSE(Key(Qt::Key_Down));
    view->clearFocus();
    Click(0);
    EXPECT_TRUE(view->hasFocus()) << "a click still takes the focus";
    EXPECT_TRUE(partner.calls.empty());

    // Attaching and detaching again: black once more.
    view->Attach(&words);
    EXPECT_GT(view->LinesPerPage(), 0);
    view->Attach(nullptr);
    classDc->ClearCalls();
    view->repaint();
    // After Attach(nullptr), the black fill is all: the back buffer is not copied to the window.
    blacks = classDc->CallsOf(ESurfaceCall::FillSolidRect);
    ASSERT_EQ(blacks.size(), 1u);
    EXPECT_EQ(blacks[0].colour, 0u);
    EXPECT_TRUE(classDc->CallsOf(ESurfaceCall::BitBlt).empty());
    // Detached, GoToStroke changes nothing and sends nothing.
    view->GoToStroke(30);
    EXPECT_EQ(view->CurrentIndex(), 0);
    EXPECT_TRUE(partner.calls.empty());
}

TEST_F(StenoView, AnUnusualLayoutNamesTheKeysAndPlacesTheNumberBar)
{
    // Lower-case letters, a Latin-1 letter, an unnamed key, and "#" at key 1 instead of 22.
    SStenoLayout layout = DefaultStenoLayout();
    // Eight characters replace the letters of keys 0 to 7. The '#' at key 1 makes that key the
    // number bar, and the '\0' at key 3 leaves that key unnamed.
    std::copy_n("s#\xE9\0whra", 8, layout.letters);
    std::copy_n("9!\xB2\0WHRA", 8, layout.numbers);
    // Renaming key 22 leaves key 1 as the only '#'.
    layout.letters[22] = 'N';
    CStenoFile file;
    file.SetLayout(layout);
    // The first stroke has no number bar and shows its letters; the second holds key 1 and shows
    // the number row.
    file.Records() = {
        {StenoKeyBit(0) | StenoKeyBit(2) | StenoKeyBit(3) | StenoKeyBit(22), 100},
        {StenoKeyBit(0) | StenoKeyBit(1) | StenoKeyBit(2) | StenoKeyBit(3), 200},
    };
    Show(file);
    view->ScrollBy(0);
    EXPECT_EQ(view->NumberBarIndex(), 1);
    const std::vector<SDrawnLine> lines = DrawnLines();
    ASSERT_EQ(lines.size(), 2u);
    const auto keys = [](std::map<int, char> named) {
        std::string cells(25, ' ');
        for (const auto& [key, ch] : named)
            cells[std::size_t(key)] = ch;
        return cells;
    };
    EXPECT_EQ(lines[0].cells.substr(12), keys({{0, 's'}, {2, '\xE9'}, {22, 'N'}})) << "key 22 is a plain key here";
    EXPECT_EQ(lines[1].cells.substr(12), keys({{0, '9'}, {1, '!'}, {2, '\xB2'}})) << "key 1 is the number bar";
    // Eleven time characters on each of the two lines, plus three named keys per stroke. Key 3,
    // lit in both strokes, draws nothing.
    EXPECT_EQ(Page().CallsOf(ESurfaceCall::DrawText).size(), 2 * 11 + 3u + 3u) << "the unnamed key draws nothing";

    // A layout that names no number bar: every stroke shows its letters.
    CStenoDisplayCtrl fresh(std::make_unique<CRecordingSurface>(), nullptr);
    fresh.resize(kWidth, kHeight);
    layout.letters[1] = 't';
    CStenoFile plain;
    plain.SetLayout(layout);
    fresh.Attach(&plain);
    // With key 1 renamed, no key is lettered '#', and the index reads 0.
    EXPECT_EQ(fresh.NumberBarIndex(), 0);
}

TEST_F(StenoView, IndicesLeftPastTheEndOfAShorterFileAreReadWithinIt)
{
    Show(words);
    view->GoToStroke(250);
    CStenoFile few;
    FillWithWords(few, 10, 5000000);
    Show(few);
    // The old indices (250) are kept though the new file has ten strokes.
    EXPECT_EQ(view->CurrentIndex(), 250) << "attaching keeps the selection's ends";
    Click(2, Qt::ShiftModifier);
    EXPECT_EQ(view->CurrentIndex(), 2);
    EXPECT_EQ(view->AnchorIndex(), 250);
    // The anchor left at 250 is read as the last stroke, 9, so the Sync covers 2 to 9.
    EXPECT_EQ(partner.calls, std::vector<SSyncCall>{SyncOf(few, 2, 9)});
}

TEST_F(StenoView, TheFontFollowsTheFaceAndTheWidth)
{
    Page().ClearCalls();
    view->SetFontFace(QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(view->FontFace(), QStringLiteral("DejaVu Sans Mono"));
    // The face is stored without a file, and no font is made until there is one to draw.
    EXPECT_TRUE(Page().CallsOf(ESurfaceCall::MakeFont).empty()) << "without a file the face is only kept";

    Show(words);
    view->SetFontFace(QString(40, QLatin1Char('F')));
    auto made = Page().CallsOf(ESurfaceCall::MakeFont);
    ASSERT_EQ(made.size(), 1u);
    // A 40-character face is cut to 31 characters, both in the font made and in the font the text
    // is drawn with.
    EXPECT_EQ(made[0].logFont.face, std::string(31, 'F'));
    EXPECT_EQ(Page().LogFontOf(Page().CallsOf(ESurfaceCall::DrawText).at(0).font).face, std::string(31, 'F'));
    // Changing the face frees the old font, so only the new one is live.
    EXPECT_EQ(Page().LiveFontCount(), 1u) << "the previous font was freed";
    EXPECT_TRUE(Page().Faults().empty());

    // A resize makes a new back buffer and a font for the new width.
    const COffScreenDC* before = view->OffScreen();
    view->resize(2 * kWidth, kHeight);
    // A new back buffer: Page() now reads the new surface, whose last MakeFont must use the face
    // kept across the resize.
    EXPECT_NE(view->OffScreen(), before);
    const int fontWidth = PageWidth() - BarExtent() * kUnits;
    EXPECT_EQ(view->FontHeight(), -(16 * fontWidth) / (10 * kColumns));
    EXPECT_EQ(Page().LogFontOf(Page().CallsOf(ESurfaceCall::MakeFont).back().font).face, std::string(31, 'F'));
}

// On a real surface, checked by the pixels of a grab. Pixel positions are scaled by
// devicePixelRatio, and the line height is converted to pixels by dividing by 15.
TEST(StenoViewOnScreen, ThePageIsGreyWithGreenTimesAndTheSelectedLineBlack)
{
    CStenoFile file;
    FillWithWords(file, 50);
    CStenoDisplayCtrl view;
    view.resize(500, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.Attach(&file);
    view.GoToStroke(1);
    const QImage shot = view.grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const double lh = view.LineHeight() / 15.0;  // pixels
    const int emptyColumn = int((view.ClientRect().width() * 11.5 / 37) * ratio);
    EXPECT_EQ(shot.pixelColor(emptyColumn, int(lh * 0.5 * ratio)), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(shot.pixelColor(emptyColumn, int(lh * 1.5 * ratio)), QColor(Qt::black));

    // Count the pure colours of the text: time digits on both lines, bright keys on line 1.
    const auto countIn = [&](int line, int fromColumn, int toColumn, QColor colour) {
        // Counts pixels of exactly the given colour in a line's columns. Antialiased edges blend
        // colours, so only pure pixels count, and the thresholds are low.
        int found = 0;
        const double columnWidth = view.ClientRect().width() / 37.0;
        for (int y = int(line * lh * ratio); y < int((line + 1) * lh * ratio); ++y)
            for (int x = int(fromColumn * columnWidth * ratio); x < int(toColumn * columnWidth * ratio); ++x)
                found += shot.pixelColor(x, y) == colour;
        return found;
    };
    const QColor time(0x20, 0x80, 0x20);
    EXPECT_GT(countIn(0, 0, 11, time), 20);
    EXPECT_GT(countIn(1, 0, 11, time), 20);
    EXPECT_GT(countIn(1, 12, 37, QColor(0, 255, 0)), 10);
    EXPECT_EQ(countIn(0, 12, 37, QColor(0, 255, 0)), 0);
    EXPECT_GT(countIn(0, 12, 37, QColor(Qt::black)), 10);

    // Characters stay within their line (the face's ascent fits in the line's em height):
    // the first pixel row of every unselected line below the selection is untouched (inside
    // the focus frame, which the focused view draws along its edges).
    for (int line = 3; line < view.LinesPerPage(); ++line) {
        // The top pixel row of the line, rounded to whole pixels before scaling.
        const int y = int(std::lround(line * view.LineHeight() / 15.0) * ratio);
        int ink = 0;
        // Pixels within the focus frame's width of each edge are not checked.
        const int frame = int(std::ceil(kFocusFrameWidth * ratio));
        for (int x = frame; x < int(view.ClientRect().width() * ratio) - frame; ++x)
            ink += shot.pixelColor(x, y) != QColor(0xE0, 0xE0, 0xE0);
        EXPECT_EQ(ink, 0) << "line " << line << " starts under characters of the line above";
    }
}

TEST(StenoViewInTheMainWindow, FillsItsPaneAndKeepsInStepWithTheSamplePane)
{
    CStenoFile file;
    FillWithWords(file, 200);
    CVantorDlg dlg(QStringList{QStringLiteral("vantor")});
    ASSERT_TRUE(ShowActive(dlg));
    CStenoDisplayCtrl& steno = dlg.StenoView();
    // The steno view takes the pane the dialog's initial layout gives it.
    EXPECT_EQ(steno.geometry(), InitialPaneRects(dlg.rect()).steno);
    steno.Attach(&file);
    EXPECT_GT(steno.LinesPerPage(), 0);

    steno.setFocus();
    // QTest::keyClick goes to the focused widget, so the focus must be there first.
    ASSERT_TRUE(WaitUntil([&] { return steno.hasFocus(); }, "the steno view has the focus"));
    QTest::keyClick(&steno, Qt::Key_Down);
    QTest::keyClick(&steno, Qt::Key_Down, Qt::ShiftModifier);
    // Down moves from 0 to 1, and Shift+Down extends to 2 with the anchor at 1.
    EXPECT_EQ(steno.AnchorIndex(), 1);
    EXPECT_EQ(steno.CurrentIndex(), 2);
    EXPECT_EQ(steno.Partner(), static_cast<ISync*>(&dlg.SampleView()));

    // The sample view's partner must be this steno view, so a Sync sent through it moves the steno
    // selection to 120 through 125.
    dlg.SampleView().Partner()->Sync(file.Records()[120].time, file.Records()[125].time, 0);
    EXPECT_EQ(steno.AnchorIndex(), 120);
    EXPECT_EQ(steno.CurrentIndex(), 125);
}
