// The sample view while the spans of a recording are counted on worker threads: attaching
// computes only what the first page needs, the bar works on an estimate meanwhile, clicks and
// keys act on the page shown, and once the counts are in everything is as if they had been
// known from the start. Counts that come for a file no longer shown are dropped.

#include "app/XR2DisplayCtrl.h"
#include "render/RecordingSurface.h"
#include "stream/StreamTestSupport.h"
#include "QtTestSupport.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace XR2;
using namespace XR2::test;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 600;
constexpr int kUnits = 15;  // logical units a pixel at 96 dpi

// About four minutes: 45 blocks.
const SStreamRecording& Recording()
{
    static const SStreamRecording rec = MakeStreamRecording({.seconds = 240, .seed = 61});
    return rec;
}

// Calls from the counting threads, held until the test lets them run on its thread.
class CHeldCalls {
public:
    XR2::CXR2DisplayCtrl::CallPoster Poster()
    {
        return [this](std::function<void()> call) {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(std::move(call));
        };
    }
    // Runs what has come; returns how many.
    std::size_t RunArrived()
    {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard lock(m_mutex);
            calls.swap(m_calls);
        }
        for (auto& call : calls)
            call();
        return calls.size();
    }
    // Runs calls as they come until the view has every count.
    bool RunUntilCounted(const CXR2DisplayCtrl& view)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (view.IsCountingSpans() && std::chrono::steady_clock::now() < giveUp) {
            if (RunArrived() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return !view.IsCountingSpans();
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};

struct SViewOnDoc {
    CMechanicalNotes notes;
    CDefaultXR2Render rows;
    CHeldCalls calls;
    std::unique_ptr<CStreamDoc> doc;
    std::unique_ptr<CXR2DisplayCtrl> view;

    explicit SViewOnDoc(const Bytes& file) : doc(std::make_unique<CStreamDoc>(file))
    {
        view = std::make_unique<CXR2DisplayCtrl>(
            std::make_unique<CRecordingSurface>(CRecordingSurface::ScreenCaps(kWidth, kHeight)), nullptr);
        view->SetPresenters(&notes, &rows);
        view->SetZoomFactor(0.125);
        view->ApplyPresenterSettings();
        view->SetCallPoster(calls.Poster());
        view->SetCountThreads(2);
        view->resize(kWidth, kHeight);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    ~SViewOnDoc() { view.reset(); }  // before the document

    Streamer& Stream() { return doc->Stream(); }
    std::ptrdiff_t Index(const CXR2DisplayCtrl::Position& p) { return p - Stream().begin(); }
    bool Key(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &release);
        return press.isAccepted();
    }
    // Clicks the second line of the page.
    void ClickSecondLine()
    {
        ASSERT_GE(view->HitList().size(), 2u);
        const SRect r = view->HitList()[1].rect;
        const QPointF at((r.left + r.right) / 2.0 / kUnits, (r.top + r.bottom) / 2.0 / kUnits);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view.get(), &event);
        }
    }
    // What the page and the bar show.
    struct SShown {
        std::ptrdiff_t top, bottom, anchor, end;
        SScrollInfo bar;
        friend bool operator==(const SShown&, const SShown&) = default;
    };
    SShown Shown()
    {
        return {Index(view->Top()), Index(view->Bottom()), Index(view->SelectionAnchor()), Index(view->SelectionEnd()),
                view->ScrollBar().Info()};
    }
};

[[maybe_unused]] void PrintTo(const SViewOnDoc::SShown& s, std::ostream* os)
{
    *os << "top " << s.top << ", bottom " << s.bottom << ", selection " << s.anchor << "-" << s.end << ", bar "
        << s.bar.pos << "/" << s.bar.max << " page " << s.bar.page;
}

// Attaching computes a few blocks, not the recording; the page and the selection are there at
// once, and keys and clicks during the count act on the page shown.
TEST(SampleViewCount, AttachingWaitsForNoCountAndTheViewWorksMeanwhile)
{
    SViewOnDoc v(Recording().File());
    const std::size_t blocks = v.Stream().UncountedBlocks().size();
    ASSERT_GE(blocks, 40u);
    v.view->SetDocument(&v.doc->Doc(), 0);
    EXPECT_TRUE(v.view->IsCountingSpans());
    EXPECT_GE(v.Stream().UncountedBlocks().size(), blocks - 6) << "only the first page's blocks and the last";
    EXPECT_EQ(v.Index(v.view->SelectionEnd()), 0);
    EXPECT_GT(v.view->Bottom(), v.view->Top()) << "the first page is drawn";
    const SScrollInfo estimated = v.view->ScrollBar().Info();
    EXPECT_GT(estimated.max, 0);

    // Keys and clicks before any count has arrived.
    const std::ptrdiff_t page = v.view->Bottom() - v.view->Top();
    ASSERT_TRUE(v.Key(Qt::Key_PageDown));
    EXPECT_EQ(v.Index(v.view->SelectionEnd()), std::max<std::ptrdiff_t>(page - 2, 1));
    v.ClickSecondLine();
    const std::ptrdiff_t clicked = v.Index(v.view->HitList()[1].position);
    EXPECT_EQ(v.Index(v.view->SelectionEnd()), clicked);
    ASSERT_TRUE(v.Key(Qt::Key_End));
    EXPECT_TRUE(v.view->SelectionEnd() == v.Stream().end());
    EXPECT_TRUE(v.view->IsCountingSpans());

    // Once the counts are in, the bar is exact and the positions stay where they were.
    const SViewOnDoc::SShown before = v.Shown();
    ASSERT_TRUE(v.calls.RunUntilCounted(*v.view));
    EXPECT_TRUE(v.Stream().AllBlocksCounted());
    const std::ptrdiff_t total = v.Stream().end() - v.Stream().begin();
    const SViewOnDoc::SShown after = v.Shown();
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.end, before.end);
    EXPECT_EQ(after.bar.max, total - 1);
    EXPECT_EQ(after.bar.pos, after.top);
}

// The same steps on a view that counts and on one whose streamer knew every span before it
// was attached: once the counts are in, every step gives the same page, selection and bar.
TEST(SampleViewCount, OnceCountedEverythingIsAsIfKnownFromTheStart)
{
    SViewOnDoc counting(Recording().File());
    SViewOnDoc known(Recording().File());
    AllSpans(known.Stream());
    known.view->SetDocument(&known.doc->Doc(), 0);
    EXPECT_FALSE(known.view->IsCountingSpans());
    counting.view->SetDocument(&counting.doc->Doc(), 0);
    ASSERT_TRUE(counting.calls.RunUntilCounted(*counting.view));

    const struct {
        const char* name;
        std::function<void(SViewOnDoc&)> act;
    } steps[] = {
        {"page down", [](SViewOnDoc& v) { v.Key(Qt::Key_PageDown); }},
        {"down", [](SViewOnDoc& v) { v.Key(Qt::Key_Down); }},
        {"bar page down", [](SViewOnDoc& v) { emit v.view->ScrollBar().Scrolled(EScrollCode::PageDown, 0); }},
        {"thumb", [](SViewOnDoc& v) { emit v.view->ScrollBar().Scrolled(EScrollCode::ThumbTrack, 300); }},
        {"click", [](SViewOnDoc& v) { v.ClickSecondLine(); }},
        {"end", [](SViewOnDoc& v) { v.Key(Qt::Key_End); }},
        {"up", [](SViewOnDoc& v) { v.Key(Qt::Key_Up); }},
        {"bar bottom", [](SViewOnDoc& v) { emit v.view->ScrollBar().Scrolled(EScrollCode::Bottom, 0); }},
        {"page up", [](SViewOnDoc& v) { v.Key(Qt::Key_PageUp); }},
        {"home", [](SViewOnDoc& v) { v.Key(Qt::Key_Home); }},
    };
    EXPECT_EQ(counting.Shown(), known.Shown());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(counting);
        step.act(known);
        EXPECT_EQ(counting.Shown(), known.Shown());
    }
}

// While counting, the thumb places the page by the estimate; the bar follows each batch of
// counts and ends exact.
TEST(SampleViewCount, TheThumbWorksOnTheEstimate)
{
    SViewOnDoc v(Recording().File());
    v.view->SetDocument(&v.doc->Doc(), 0);
    const std::size_t uncounted = v.Stream().UncountedBlocks().size();
    const int middle = v.view->ScrollBar().Info().max / 2;
    emit v.view->ScrollBar().Scrolled(EScrollCode::ThumbTrack, middle);
    EXPECT_EQ(v.view->ScrollBar().Info().pos, middle) << "the top is where the estimate put it";
    EXPECT_GE(v.Stream().UncountedBlocks().size(), uncounted - 3) << "only the blocks of the page";
    const std::ptrdiff_t top = v.Index(v.view->Top());
    ASSERT_TRUE(v.calls.RunUntilCounted(*v.view));
    const std::ptrdiff_t total = v.Stream().end() - v.Stream().begin();
    // The estimate from the first page is that of a recording written at one speed.
    EXPECT_NEAR(double(top), double(total) / 2, total * 0.15);
    EXPECT_EQ(v.view->ScrollBar().Info().pos, v.Index(v.view->Top()));
}

// Counts that arrive for a recording the view no longer shows are dropped: the bar is that
// of the recording shown.
TEST(SampleViewCount, CountsOfAnotherFileAreDropped)
{
    const SStreamRecording other = MakeStreamRecording({.seconds = 150, .seed = 62});
    SViewOnDoc v(Recording().File());
    v.view->SetDocument(&v.doc->Doc(), 0);
    // Let the first counts come, then open the other file in the same document.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    v.doc->Files().Put(other.File(), "/data/other.ovxr2");
    ASSERT_TRUE(v.doc->Doc().OpenExisting("/data/other.ovxr2"));
    v.view->SetDocument(&v.doc->Doc(), 0);
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
    ASSERT_TRUE(v.calls.RunUntilCounted(*v.view));
    CStreamDoc reference(other.File());
    const std::ptrdiff_t total = reference.Stream().end() - reference.Stream().begin();
    EXPECT_EQ(v.view->ScrollBar().Info().max, total - 1);
    EXPECT_EQ(v.Stream().end() - v.Stream().begin(), total);
}

}  // namespace

// Runs `call` when `target` receives an event of `type`, before the target handles it.
class CEventHook : public QObject {
public:
    CEventHook(QObject* target, QEvent::Type type, std::function<void()> call)
        : m_type(type), m_call(std::move(call))
    {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            m_call();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_call;
};

// A window that attaches the recording while it is being shown, as the main window does with
// the file on its command line, gets the cores for its first page: the count waits for the
// view's first paint, then runs to the end.
TEST(SampleViewCount, AViewAttachedWhileItsWindowComesUpCountsAfterItsFirstPaint)
{
    QWidget window;  // outlives the view, which goes with `v`
    SViewOnDoc v(Recording().File());
    window.resize(kWidth, kHeight);
    v.view->setParent(&window);
    v.view->show();
    std::size_t arrivedBeforePaint = 1;
    CEventHook attachOnShow(&window, QEvent::Show, [&] {
        v.view->SetDocument(&v.doc->Doc(), 0);
        EXPECT_TRUE(v.view->IsCountingSpans());
        // Long enough for a running count to deliver its first batches.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        arrivedBeforePaint = v.calls.RunArrived();
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(arrivedBeforePaint, 0u);
    // The count goes on from the window's event loop once the view has painted.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (v.calls.RunArrived() == 0 && std::chrono::steady_clock::now() < giveUp)
        QTest::qWait(5);
    ASSERT_TRUE(v.calls.RunUntilCounted(*v.view));
    const std::ptrdiff_t total = v.Stream().end() - v.Stream().begin();
    EXPECT_EQ(v.view->ScrollBar().Info().max, total - 1);
}
