// The sample view over a real document and streamer (synthetic recordings in a memory file
// system), painting on a recording surface: its positions in span and rows mode, keys, mouse,
// double-click, keeping in step with the steno view, following a recording, position errors
// and a document without strokes.

#include "app/SamplePage.h"
#include "app/StenoDisplayCtrl.h"
#include "app/XR2DisplayCtrl.h"
#include "render/RecordingSurface.h"
#include "stream/StreamTestSupport.h"
#include "xr2/files/StenoFile.h"
#include "QtTestSupport.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace XR2;
using namespace XR2::test;

namespace {

constexpr int kWidth = 400;  // pixels at 96 dpi: 15 logical units each
constexpr int kHeight = 600;
constexpr int kUnits = 15;

struct SSyncCall {
    std::uint32_t firstTime, lastTime, firstKeys;
    friend bool operator==(const SSyncCall&, const SSyncCall&) = default;
};
[[maybe_unused]] void PrintTo(const SSyncCall& c, std::ostream* os)
{
    *os << "Sync(" << c.firstTime << ", " << c.lastTime << ", 0x" << std::hex << c.firstKeys << std::dec << ")";
}

class CFakePartner : public ISync {
public:
    std::vector<SSyncCall> calls;
    void Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys) override
    {
        calls.push_back({firstTime, lastTime, firstKeys});
    }
};

// A presenter that behaves as another until it is armed; then every span it would read
// raises the error of a block that cannot be computed.
class CFaultyPresenter : public ISamplesPresenter {
public:
    explicit CFaultyPresenter(ISamplesPresenter& inner) : m_inner(inner) {}
    bool armed = false;

    void Draw(Position& position, Position end, Position first, Position last, int* rowOffset, IDrawingSurface& dc,
              const SRect& area, SRect* drawn, double zoom, const HitCallback& hit) override
    {
        m_inner.Draw(position, end, first, last, rowOffset, dc, area, drawn, zoom, hit);
        if (armed)
            throw int(CVirtualQuobinStreamer::kBlockUnavailable);  // after drawing part of a page
    }
    void SetColours(COLORREF f, COLORREF b, COLORREF sf, COLORREF sb) override { m_inner.SetColours(f, b, sf, sb); }
    void SetFontFace(std::string face) override { m_inner.SetFontFace(std::move(face)); }
    void SetLayoutRecord(const SStenoLayout* layout) override { m_inner.SetLayoutRecord(layout); }
    void SetShowTime(bool show) override { m_inner.SetShowTime(show); }
    bool ScrollsByRows() const override { return m_inner.ScrollsByRows(); }
    int RowCount(Position position) const override
    {
        if (armed)
            throw int(CVirtualQuobinStreamer::kBlockUnavailable);
        return m_inner.RowCount(position);
    }

private:
    ISamplesPresenter& m_inner;
};

// About 230 strokes over a minute.
const SStreamRecording& Minute()
{
    static const SStreamRecording rec = MakeStreamRecording({.seconds = 60, .seed = 31});
    return rec;
}

class SampleView : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeView(notes, rows);
        doc = std::make_unique<CStreamDoc>(Minute().File());
        spans = AllSpans(doc->Stream());
        ASSERT_GT(spans.size(), 150u);
    }
    void TearDown() override
    {
        view.reset();  // before the document, as in the main window
    }

    // The view as the main window wires it.
    void MakeView(ISamplesPresenter& active, ISamplesPresenter& other)
    {
        auto dc = std::make_unique<CRecordingSurface>(CRecordingSurface::ScreenCaps(kWidth, kHeight));
        classDc = dc.get();
        view = std::make_unique<CXR2DisplayCtrl>(std::move(dc), nullptr);
        view->SetPresenters(&active, &other);
        view->SetZoomFactor(0.125);
        view->ApplyPresenterSettings();
        view->ScrollBy(0);
        view->SetPartner(&partner);
        view->resize(kWidth, kHeight);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    Streamer& Stream() { return doc->Stream(); }
    Position At(std::size_t i) { return Stream().begin() + std::ptrdiff_t(i); }
    std::ptrdiff_t Index(const Position& p) { return p - Stream().begin(); }
    std::ptrdiff_t FromEnd(const Position& p) { return Stream().end() - p; }
    std::uint32_t StartTime(std::size_t i) const { return spans[i].rows.at(std::size_t(spans[i].activityStart)).time; }

    bool Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(view.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QCoreApplication::sendEvent(view.get(), &release);
        return press.isAccepted();
    }
    // A point (pixels) inside a hit rectangle, `fraction` of the way down.
    QPointF PointIn(const SRect& r, double fraction = 0.5) const
    {
        const int y = r.top + int((r.bottom - r.top) * fraction);
        return QPointF((r.left + r.right) / 2.0 / kUnits, double(y) / kUnits);
    }
    void Mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, modifiers);
        QCoreApplication::sendEvent(view.get(), &event);
    }
    void Click(QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
    }

    // The text of one paint. The view paints on two back buffers in turn: the one shown
    // now is emptied, and is shown again after two paints.
    std::u16string LastPaintText()
    {
        static_cast<CRecordingSurface*>(view->Page())->ClearCalls();
        view->repaint();
        view->repaint();
        std::u16string text;
        for (const SSurfaceCall& call : static_cast<CRecordingSurface*>(view->Page())->CallsOf(ESurfaceCall::DrawText))
            text += call.text;
        return text;
    }

    CMechanicalNotes notes;
    CDefaultXR2Render rows;
    CFakePartner partner;
    CRecordingSurface* classDc = nullptr;  // owned by the view
    std::unique_ptr<CStreamDoc> doc;
    std::vector<SStrokeSpan> spans;
    std::unique_ptr<CXR2DisplayCtrl> view;
};

}  // namespace

TEST_F(SampleView, AttachingSelectsTheStrokeOfTheStartTimeAndShowsIt)
{
    const std::size_t i = 60;
    const int s = view->SpansPerPage();  // the start height, 200 units a span
    ASSERT_EQ(s, kHeight * kUnits / 200);
    view->SetDocument(&doc->Doc(), StartTime(i));
    EXPECT_EQ(Index(view->SelectionAnchor()), std::ptrdiff_t(i));
    EXPECT_EQ(Index(view->SelectionEnd()), std::ptrdiff_t(i));
    EXPECT_EQ(Index(view->Top()), std::ptrdiff_t(i) - s / 2) << "span mode: half a page above";
    EXPECT_GT(view->Bottom(), view->Top()) << "the paint measured how far the page went";
    EXPECT_EQ(view->AverageCount(), 1);
    EXPECT_FALSE(view->ShowsNoStrokes());
    EXPECT_EQ(notes.Settings().foreground, kSampleForeground);
    EXPECT_EQ(notes.Settings().selectedBackground, kSampleSelectedBackground);
    EXPECT_TRUE(notes.Settings().showTime);

    // The scroll bar counts spans.
    const SScrollInfo& bar = view->ScrollBar().Info();
    EXPECT_EQ(bar.max, int(spans.size()) - 1);
    EXPECT_EQ(bar.pos, Index(view->Top()));

    // Rows mode: the span itself on top.
    view->SwapPresenters();
    view->SetDocument(&doc->Doc(), StartTime(i));
    EXPECT_EQ(Index(view->Top()), std::ptrdiff_t(i));
    EXPECT_EQ(view->RowOffset(), 0);
    EXPECT_EQ(rows.Settings().foreground, kSampleForeground) << "the settings go to the new active presenter";
}

// Before the span height has settled the top stops half a page before the end; after more
// than ten measured paints, 85% of a page before it. The start is always reachable.
TEST_F(SampleView, SpanModeLimitsAtTheEnd)
{
    view->SetDocument(&doc->Doc(), 0);
    EXPECT_EQ(Index(view->Top()), 0);

    int s = view->SpansPerPage();
    view->ScrollBy(100000);
    ASSERT_LE(view->AverageCount(), 10);
    EXPECT_EQ(FromEnd(view->Top()), s / 2);
    EXPECT_EQ(FromEnd(view->Bottom()), 0);

    while (view->AverageCount() <= 10)
        view->ScrollBy(-1);
    s = view->SpansPerPage();
    ASSERT_GT(s, 8);
    view->ScrollBy(100000);
    EXPECT_EQ(FromEnd(view->Top()), s * 85 / 100);
    EXPECT_EQ(FromEnd(view->Bottom()), 0);

    // The wheel: a notch toward the user moves 12 spans back.
    const std::ptrdiff_t before = Index(view->Top());
    QWheelEvent wheel(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &wheel);
    EXPECT_EQ(Index(view->Top()), before - 12);

    view->ScrollBy(-100000);
    EXPECT_EQ(Index(view->Top()), 0);
}

// The scroll bar's codes, in span mode: each moves the page's top by what the page holds.
TEST_F(SampleView, TheScrollBarMovesThePageByWhatItHolds)
{
    view->SetDocument(&doc->Doc(), StartTime(100));
    const auto scrolled = [&](EScrollCode code, int position = 0) {
        const std::ptrdiff_t page = std::max<std::ptrdiff_t>(1, view->Bottom() - view->Top());
        const std::ptrdiff_t top = Index(view->Top());
        emit view->ScrollBar().Scrolled(code, position);
        return std::pair{page, Index(view->Top()) - top};
    };
    auto [page, moved] = scrolled(EScrollCode::LineDown);
    ASSERT_LT(page, 32);
    EXPECT_EQ(moved, 1);
    std::tie(page, moved) = scrolled(EScrollCode::LineUp);
    EXPECT_EQ(moved, -1);
    std::tie(page, moved) = scrolled(EScrollCode::PageDown);
    EXPECT_EQ(moved, std::max<std::ptrdiff_t>(page - 2, 1));
    std::tie(page, moved) = scrolled(EScrollCode::PageUp);
    EXPECT_EQ(moved, -std::max<std::ptrdiff_t>(page - 2, 1));
    scrolled(EScrollCode::ThumbTrack, 150);
    EXPECT_EQ(Index(view->Top()), 150);
    EXPECT_EQ(view->ScrollBar().Info().pos, 150);
    scrolled(EScrollCode::Top);
    EXPECT_EQ(Index(view->Top()), 0);
    std::tie(page, moved) = scrolled(EScrollCode::Bottom);
    EXPECT_EQ(FromEnd(view->Top()), page);
}

// Lines grow with the page's width: after a resize the span height is measured afresh, so
// that the next scroll still centres what it scrolls to.
TEST_F(SampleView, AWiderPageIsMeasuredAfresh)
{
    view->SetDocument(&doc->Doc(), 0);
    for (int i = 0; i < 30; ++i)
        view->ScrollBy(1);
    const float narrow = view->SpanHeight();
    ASSERT_GT(view->AverageCount(), 20);

    view->resize(3 * kWidth, kHeight);
    view->repaint();
    EXPECT_EQ(view->AverageCount(), 1);
    EXPECT_GT(view->SpanHeight(), 2.5f * narrow);
    view->ScrollTo(At(100));
    EXPECT_LE(Index(view->Top()), 100);
    EXPECT_GT(Index(view->Bottom()), 100) << "the span is on the page";
    EXPECT_LE(std::abs((100 - Index(view->Top())) - (Index(view->Bottom()) - 100)), 2) << "in its middle";
}

// A presenter that never drew in span mode has no span height (the other presenter starts
// at 0): the page is laid out from the span itself until a paint has measured one.
TEST_F(SampleView, SpanModeWithoutAMeasuredHeightStartsFromTheSpan)
{
    view.reset();
    MakeView(rows, notes);
    view->SetDocument(&doc->Doc(), StartTime(50));
    view->SwapPresenters();
    ASSERT_FLOAT_EQ(view->SpanHeight(), 0.0f);
    EXPECT_EQ(view->SpansPerPage(), 0);
    view->ScrollTo(At(50));
    EXPECT_EQ(Index(view->Top()), 50);
    EXPECT_GT(view->SpanHeight(), 0.0f) << "the paint measured it";
    const int s = view->SpansPerPage();
    ASSERT_GT(s, 4);
    view->ScrollTo(At(80));
    EXPECT_EQ(Index(view->Top()), 80 - s / 2);
}

TEST_F(SampleView, RowsModeScrollsRowByRowAcrossSpans)
{
    view->SwapPresenters();
    ASSERT_TRUE(view->ScrollsByRows());
    view->SetDocument(&doc->Doc(), 0);
    const std::size_t i = 40;
    const int r = int(spans[i].rows.size());
    ASSERT_GT(r, 3);
    ASSERT_GT(spans[i + 1].rows.size(), 3u);

    view->ScrollTo(At(i));
    view->ScrollBy(r - 1);
    EXPECT_EQ(Index(view->Top()), std::ptrdiff_t(i));
    EXPECT_EQ(view->RowOffset(), r - 1) << "the last row of the span";
    view->ScrollBy(1);
    EXPECT_EQ(Index(view->Top()), std::ptrdiff_t(i + 1));
    EXPECT_EQ(view->RowOffset(), 0) << "down one row: the first row of the next span";
    view->ScrollBy(-1);
    EXPECT_EQ(Index(view->Top()), std::ptrdiff_t(i));
    EXPECT_EQ(view->RowOffset(), r - 1) << "up one row: the last row of the previous span";
    view->ScrollBy(3);
    EXPECT_EQ(Index(view->Top()), std::ptrdiff_t(i + 1));
    EXPECT_EQ(view->RowOffset(), 2) << "a move across a span boundary keeps counting rows";
    view->ScrollBy(-(r + 2));
    EXPECT_EQ(Index(view->Top()), std::ptrdiff_t(i));
    EXPECT_EQ(view->RowOffset(), 0) << "up across a whole span";
    view->ScrollBy(-2);
    EXPECT_EQ(Index(view->Top()), std::ptrdiff_t(i - 1));
    EXPECT_EQ(view->RowOffset(), int(spans[i - 1].rows.size()) - 2);

    view->ScrollBy(10000000);
    EXPECT_EQ(FromEnd(view->Top()), 1);
    EXPECT_EQ(view->RowOffset(), int(spans.back().rows.size()) - 1) << "the last row of the last span stays on top";
    view->ScrollBy(1);
    EXPECT_EQ(FromEnd(view->Top()), 1);
    EXPECT_EQ(view->RowOffset(), int(spans.back().rows.size()) - 1);

    view->ScrollBy(-10000000);
    EXPECT_EQ(Index(view->Top()), 0);
    EXPECT_EQ(view->RowOffset(), 0);
}

TEST_F(SampleView, EndSelectsThePastTheEndPositionWithOrWithoutShift)
{
    view->SetDocument(&doc->Doc(), StartTime(20));
    ASSERT_TRUE(Key(Qt::Key_Down));
    ASSERT_EQ(Index(view->SelectionEnd()), 21);
    ASSERT_EQ(partner.calls, (std::vector<SSyncCall>{{StartTime(21), StartTime(21), spans[21].keys}}));

    partner.calls.clear();
    const int s = view->SpansPerPage();
    ASSERT_TRUE(Key(Qt::Key_End, Qt::ShiftModifier));
    EXPECT_EQ(Index(view->SelectionAnchor()), 21);
    EXPECT_TRUE(view->SelectionEnd() == Stream().end());
    EXPECT_EQ(partner.calls, (std::vector<SSyncCall>{{StartTime(21), StartTime(21), spans[21].keys}}))
        << "the anchor's time as first and last time";
    EXPECT_EQ(FromEnd(view->Top()), s / 2) << "the end is shown";

    partner.calls.clear();
    ASSERT_TRUE(Key(Qt::Key_End));
    EXPECT_TRUE(view->SelectionAnchor() == Stream().end());
    EXPECT_TRUE(view->SelectionEnd() == Stream().end());
    EXPECT_TRUE(partner.calls.empty()) << "nothing selected, nothing told";

    ASSERT_TRUE(Key(Qt::Key_Home));
    EXPECT_EQ(Index(view->SelectionEnd()), 0);
    EXPECT_FALSE(Key(Qt::Key_A)) << "other keys are not the view's";
}

TEST_F(SampleView, ClickAndDragSelectSpansAndTellThePartner)
{
    view->SetDocument(&doc->Doc(), StartTime(30));
    const std::vector<CXR2DisplayCtrl::SHit> hits = view->HitList();
    ASSERT_GE(hits.size(), 6u);
    const std::ptrdiff_t first = Index(hits[1].position);

    Click(PointIn(hits[1].rect));
    EXPECT_EQ(Index(view->SelectionAnchor()), first);
    EXPECT_EQ(Index(view->SelectionEnd()), first);
    EXPECT_TRUE(view->hasFocus());
    ASSERT_EQ(partner.calls.size(), 1u);
    EXPECT_EQ(partner.calls[0], (SSyncCall{StartTime(std::size_t(first)), StartTime(std::size_t(first)), spans[std::size_t(first)].keys}));

    // Dragging moves the selection end; the button's release tells the partner the range.
    partner.calls.clear();
    const std::vector<CXR2DisplayCtrl::SHit> again = view->HitList();
    const CXR2DisplayCtrl::SHit& target = again[4];
    const std::ptrdiff_t dragged = Index(target.position);
    ASSERT_GT(dragged, first);
    Mouse(QEvent::MouseMove, PointIn(target.rect), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(Index(view->SelectionAnchor()), first);
    EXPECT_EQ(Index(view->SelectionEnd()), dragged);
    EXPECT_TRUE(partner.calls.empty());
    Mouse(QEvent::MouseButtonRelease, PointIn(target.rect), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(partner.calls, (std::vector<SSyncCall>{{StartTime(std::size_t(first)), StartTime(std::size_t(dragged)),
                                                       spans[std::size_t(first)].keys}}));

    // Where two lines' rectangles overlap, the line registered first (the upper one) wins.
    const std::vector<CXR2DisplayCtrl::SHit> page = view->HitList();
    ASSERT_GE(page.size(), 3u);
    ASSERT_GT(page[1].rect.bottom, page[2].rect.top) << "the bands overlap";
    const int overlapPx = (page[2].rect.top + kUnits - 1) / kUnits;  // the first pixel in both
    ASSERT_LT(overlapPx * kUnits, page[1].rect.bottom);
    const QPointF overlap(50, overlapPx);
    const std::ptrdiff_t upper = Index(page[1].position);
    Click(overlap);
    EXPECT_EQ(Index(view->SelectionEnd()), upper);

    // Shift extends from the anchor.
    const std::vector<CXR2DisplayCtrl::SHit> last = view->HitList();
    Click(PointIn(last[5].rect), Qt::ShiftModifier);
    EXPECT_EQ(Index(view->SelectionAnchor()), upper);
    EXPECT_EQ(Index(view->SelectionEnd()), Index(last[5].position));
}

TEST_F(SampleView, DoubleClickSwitchesPresentationsAndKeepsTheSelectionInView)
{
    view->SetDocument(&doc->Doc(), StartTime(50));
    const std::vector<CXR2DisplayCtrl::SHit> hits = view->HitList();
    ASSERT_GE(hits.size(), 4u);
    const QPointF at = PointIn(hits[3].rect);
    const std::ptrdiff_t picked = Index(hits[3].position);

    // press, release, double-click, release: as the platform sends them.
    Click(at);
    Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view->ActivePresenter(), &rows);
    EXPECT_EQ(view->OtherPresenter(), &notes);
    EXPECT_EQ(Index(view->SelectionEnd()), picked);
    EXPECT_EQ(Index(view->Top()), picked) << "rows mode: the selected span on top";
    EXPECT_FLOAT_EQ(view->SpanHeight(), 0.0f) << "the default renderer keeps its own figures";

    Mouse(QEvent::MouseButtonDblClick, PointIn(view->HitList().at(0).rect), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view->ActivePresenter(), &notes);
    EXPECT_GT(view->AverageCount(), 1) << "the notes' span height came back with them";
    EXPECT_LE(view->Top(), view->SelectionEnd());
    EXPECT_LT(view->SelectionEnd(), view->Bottom());
}

// Both views wired as the main window wires them, the steno view on the spans' strokes.
TEST_F(SampleView, FollowsTheStenoViewAndLeadsIt)
{
    CStenoDisplayCtrl steno;
    steno.resize(300, 500);
    steno.show();
    CStenoFile strokes;
    strokes.SetLayout(DefaultStenoLayout());
    strokes.Records() = StrokesOf(spans);
    steno.Attach(&strokes);
    steno.SetPartner(view.get());
    view->SetPartner(&steno);
    view->SetDocument(&doc->Doc(), 0);

    steno.GoToStroke(70);
    EXPECT_EQ(Index(view->SelectionAnchor()), 70);
    EXPECT_EQ(Index(view->SelectionEnd()), 70);
    EXPECT_LE(view->Top(), view->SelectionEnd());
    EXPECT_LT(view->SelectionEnd(), view->Bottom());

    // A range of strokes selects exactly their spans.
    for (int k = 0; k < 3; ++k) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
        QCoreApplication::sendEvent(&steno, &down);
    }
    EXPECT_EQ(Index(view->SelectionAnchor()), 70);
    EXPECT_EQ(Index(view->SelectionEnd()), 73);

    // And back: keys in the sample view move the steno view's selection.
    ASSERT_TRUE(Key(Qt::Key_Down));
    EXPECT_EQ(steno.AnchorIndex(), 74);
    EXPECT_EQ(steno.CurrentIndex(), 74);
    ASSERT_TRUE(Key(Qt::Key_Down, Qt::ShiftModifier));
    ASSERT_TRUE(Key(Qt::Key_Down, Qt::ShiftModifier));
    EXPECT_EQ(steno.AnchorIndex(), 74);
    EXPECT_EQ(steno.CurrentIndex(), 76);
    EXPECT_EQ(Index(view->SelectionAnchor()), 74) << "the steno view does not call back";
}

// A recording in progress: each burst of appended data is followed within 100 ms by a
// selection of the newest span, and the timer stops one tick after the last burst.
TEST_F(SampleView, FollowsARecordingAsDataArrives)
{
    const SStreamRecording rec = MakeStreamRecording({.seconds = 40, .seed = 32, .finish = false});
    const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
    SMemoryFiles files;
    CXR2Doc recording(files.fs, &MakeStreamer);
    ASSERT_TRUE(recording.CreateRecording(SMemoryFiles::kPath));
    view->SetDocument(&recording, 0);
    EXPECT_TRUE(view->ShowsNoStrokes()) << "nothing recorded yet";

    const auto lastSpan = [&] { return recording.GetStreamer()->end() - 1; };
    // The writer's header block comes alone, as in a realtime session; samples follow it.
    ASSERT_TRUE(recording.AppendRealtimeData(rec.header.data(), std::uint32_t(rec.header.size())));
    std::size_t from = 0;
    for (double part : {0.4, 0.7, 1.0}) {
        const std::size_t to = part < 1.0 ? *std::lower_bound(ends.begin(), ends.end(), std::uint32_t(rec.stream.size() * part))
                                          : rec.stream.size();
        const Bytes block = Slice(rec.stream, from, to);
        from = to;
        ASSERT_TRUE(recording.AppendRealtimeData(block.data(), std::uint32_t(block.size())));
        EXPECT_TRUE(view->IsFollowing());
        ASSERT_TRUE(recording.GetStreamer()->WaitUntilIdle(std::chrono::seconds(10)));
        ASSERT_TRUE(WaitUntil([&] { return !view->IsFollowing(); }, "the follow timer stops"));
        EXPECT_EQ(view->NotificationsHandled(), view->NotificationsReceived());
        const Position newest = lastSpan();
        EXPECT_TRUE(view->SelectionEnd() == newest) << "part " << part;
        EXPECT_TRUE(view->SelectionAnchor() == newest);
        EXPECT_LE(view->Top(), newest);
        EXPECT_LT(newest, view->Bottom()) << "the newest span is on the page";
        EXPECT_FALSE(view->ShowsNoStrokes());
    }
    view.reset();  // before the recording's document
}

// A span that cannot be read while painting, scrolling or handling a key: the page and the
// positions stay as they were, and the view works again once the spans can be read.
TEST_F(SampleView, APositionErrorLeavesThePageAsItWas)
{
    CFaultyPresenter faultyNotes(notes);
    CFaultyPresenter faultyRows(rows);
    const struct {
        const char* what;
        bool rowsMode;
        std::function<void()> act;
    } cases[] = {
        {"paint", false, [this] { view->ScrollTo(At(120)); }},
        {"scroll by rows", true, [this] { view->ScrollBy(5); }},
        {"scroll bar", false, [this] { emit view->ScrollBar().Scrolled(EScrollCode::PageDown, 0); }},
        {"key", false, [this] { Key(Qt::Key_PageDown); }},
        {"double-click", false, [this] { Mouse(QEvent::MouseButtonDblClick, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view.reset();
        if (c.rowsMode)
            MakeView(faultyRows, faultyNotes);
        else
            MakeView(faultyNotes, faultyRows);
        view->SetDocument(&doc->Doc(), StartTime(40));
        const Position top = view->Top(), bottom = view->Bottom(), anchor = view->SelectionAnchor();
        const int rowOffset = view->RowOffset();
        const std::size_t hits = view->HitList().size();
        const SScrollInfo bar = view->ScrollBar().Info();
        IDrawingSurface* page = view->Page();
        classDc->ClearCalls();

        faultyNotes.armed = faultyRows.armed = true;
        c.act();
        view->repaint();
        EXPECT_TRUE(view->Top() == top);
        EXPECT_TRUE(view->Bottom() == bottom);
        EXPECT_TRUE(view->SelectionAnchor() == anchor);
        EXPECT_TRUE(view->SelectionEnd() == anchor);
        EXPECT_EQ(view->RowOffset(), rowOffset);
        EXPECT_EQ(view->HitList().size(), hits);
        EXPECT_EQ(view->ScrollBar().Info(), bar);
        EXPECT_EQ(view->ActivePresenter(), c.rowsMode ? &faultyRows : &faultyNotes);
        EXPECT_EQ(view->Page(), page) << "the last complete page is kept";
        for (const SSurfaceCall& copy : classDc->CallsOf(ESurfaceCall::BitBlt))
            EXPECT_EQ(copy.source, page) << "only the last complete page reaches the window";

        faultyNotes.armed = faultyRows.armed = false;
        view->ScrollTo(At(120));
        EXPECT_NE(view->Page(), page) << "a new page once spans can be read";
        EXPECT_LE(Index(view->Top()), 120);
        EXPECT_NE(classDc->CallsOf(ESurfaceCall::BitBlt).back().source, page);
    }
    view.reset();
}

TEST_F(SampleView, ADocumentWithoutStrokesSaysSo)
{
    const SStreamRecording rest = MakeStreamRecording({.seconds = 6, .leadIn = 3, .tail = 3});
    CStreamDoc quiet(rest.File());
    ASSERT_TRUE(quiet.Stream().begin() == quiet.Stream().end());
    for (bool rowsMode : {false, true}) {
        SCOPED_TRACE(rowsMode ? "rows" : "spans");
        if (rowsMode)
            view->SwapPresenters();
        view->SetDocument(&quiet.Doc(), 0);
        EXPECT_TRUE(view->ShowsNoStrokes());
        EXPECT_EQ(LastPaintText(), kNoStrokesNote);
        // Nothing to scroll or select, and nothing breaks trying.
        view->ScrollBy(5);
        view->ScrollBy(-5);
        EXPECT_TRUE(Key(Qt::Key_Down));
        EXPECT_TRUE(view->Top() == quiet.Stream().end());
        EXPECT_TRUE(partner.calls.empty());
    }
    view->SetDocument(&doc->Doc(), 0);
    EXPECT_FALSE(view->ShowsNoStrokes());
    view.reset();  // before the quiet document
}
