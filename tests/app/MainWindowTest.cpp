// The main window: panes, commands from the panel and the keys, the cross-thread call,
// the realtime stop, dropped files, the command line and the font from the profile.

#include "app/Commands.h"
#include "app/FocusFrame.h"
#include "app/MessageException.h"
#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "QtTestSupport.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

using namespace std::chrono_literals;

namespace {

// An argument list holding only the program name: CommandLineFile finds no file in it, so a window
// built with it opens nothing at start.
const QStringList kNoFile{QStringLiteral("vantor")};

// Records which handler each command reached, and the files it was asked to open.
class CRecordingDlg : public CVantorDlg {
public:
    using CVantorDlg::CVantorDlg;

    // Command ids in the order their handlers ran. Tests clear it before each action and compare
    // it with a one-element vector, so a command that reaches no handler, the wrong one or two of
    // them fails.
    std::vector<int> handled;
    // Paths handed to OpenFile, in call order; the override only records them and opens nothing.
    QStringList opened;
    bool panesExistedAtOpen = false;

    // Stands in for opening a file and also notes whether the panes already existed at that
    // moment, which lets the command-line test prove the open waits for the window's setup.
    void OpenFile(const QString& path) override
    {
        opened << path;
        panesExistedAtOpen = PanesCreated();
    }

protected:
// Each expansion overrides one handler so that it only appends its own command id; a command
// routed to the wrong handler therefore shows up as the wrong id in handled.
#define VANTOR_RECORD(handler, id) \
    void handler() override { handled.push_back(id); }
    VANTOR_RECORD(OnFileOpen, Command::FileOpen)
    VANTOR_RECORD(OnImport, Command::Import)
    VANTOR_RECORD(OnRealtime, Command::Realtime)
    VANTOR_RECORD(OnPrint, Command::Print)
    VANTOR_RECORD(OnPrintSelection, Command::PrintSelection)
    VANTOR_RECORD(OnHelp, Command::Help)
    VANTOR_RECORD(OnQuit, Command::Quit)
    VANTOR_RECORD(OnZoomIn, Command::ZoomIn)
    VANTOR_RECORD(OnZoomOut, Command::ZoomOut)
    VANTOR_RECORD(OnFont, Command::Font)
    VANTOR_RECORD(OnGoToTimestamp, Command::GoToTimestamp)
    VANTOR_RECORD(OnFindSteno, Command::FindSteno)
    VANTOR_RECORD(OnFindNext, Command::FindNext)
#undef VANTOR_RECORD
};

// Event filter that counts the key presses reaching the object it is installed on. Returning false
// lets every event go on to its target unchanged, so counting never alters behaviour.
class CountKeys : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++presses;
        return false;
    }
};

// Each test starts and ends with the Vantor settings group removed, so a profile value such as the
// Font written by one test cannot reach the next.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().remove(QStringLiteral("Vantor"));
        // Messages are collected as icon and text pairs instead of being shown, so tests can check
        // the exact text and no message box blocks the run.
        SetMessageSink([this](EMessageIcon icon, const QString& text) { messages.emplace_back(icon, text); });
    }
    void TearDown() override
    {
        // The sink captures this, so it is cleared before the fixture goes away and no later
        // message reaches a destroyed vector.
        SetMessageSink({});
        QSettings().remove(QStringLiteral("Vantor"));
    }

    std::vector<std::pair<EMessageIcon, QString>> messages;
};

}  // namespace

TEST_F(MainWindow, StartsWithItsCaptionIconAndThePanelFocusedOnOpenFile)
{
    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Vantor  2.0.2"));
    EXPECT_FALSE(dlg.windowIcon().isNull());
    EXPECT_TRUE(dlg.acceptDrops());
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    // A minimum width below the maximum is what makes the window resizable.
    EXPECT_LT(dlg.minimumWidth(), dlg.maximumWidth()) << "resizable";

    CTaskPanel& panel = dlg.TaskPanel();
    EXPECT_TRUE(panel.hasFocus());
    EXPECT_EQ(panel.FocusedItem(), Command::FileOpen);
    // The panel holds the keyboard focus at start, yet its focus mark is not drawn.
    EXPECT_FALSE(panel.IsFocusMarkShown());
    EXPECT_EQ(panel.GroupCaptions(), (QStringList{"File", "View", "Navigation"}));
    const std::vector<std::vector<int>> items = {
        {Command::FileOpen, Command::Import, Command::Realtime, Command::Print, Command::PrintSelection, Command::Help,
         Command::Quit},
        {Command::ZoomIn, Command::ZoomOut, Command::Font},
        {Command::GoToTimestamp, Command::FindSteno, Command::FindNext},
    };
    // Groups and the items within them are compared in order, so the panel's order is part of what
    // is checked.
    for (int g = 0; g < 3; ++g)
        EXPECT_EQ(panel.GroupItems(g), items[std::size_t(g)]) << "group " << g;
    // Captions are checked for the File group only, in the same order as items[0].
    const QStringList captions = {"Open File...", "Import Files From Writer...", "Connect Realtime...", "Print...",
                                  "Print Selection...", "Help...", "Quit"};
    for (std::size_t i = 0; i < items[0].size(); ++i)
        EXPECT_EQ(panel.ItemCaption(items[0][i]), captions[qsizetype(i)]);
}

TEST_F(MainWindow, PanesTakeThreeFiveAndSixFourteenthsOfTheWidth)
{
    // When they are made, the panes run from corner to corner with no gap.
    const SPaneRects initial = InitialPaneRects(QRect(0, 0, 100, 80));
    // The cuts fall at 3/14 and 8/14 of 100, that is 21.4 and 57.1 taken down to 21 and 57, so the
    // widths are 21, 36 and 43 and together fill all 100 pixels.
    EXPECT_EQ(initial.taskPanel, QRect(0, 0, 21, 80));
    EXPECT_EQ(initial.steno, QRect(21, 0, 36, 80));
    EXPECT_EQ(initial.samples, QRect(57, 0, 43, 80));

    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    // The shown window's steno pane must match the same calculation applied to its own rectangle.
    EXPECT_EQ(dlg.StenoView().geometry(), InitialPaneRects(dlg.rect()).steno);

    // A later resize gives widths 21, 35 and 42, leaving pixels 56 and 99 free (the window's
    // minimum size is lifted for it).
    dlg.setMinimumSize(0, 0);
    // After this resize each pane gets its own share taken down, 21.4, 35.7 and 42.9 becoming 21,
    // 35 and 42; the steno pane starts right after the panel at 21 and ends at 55, the samples
    // pane starts at 57 and ends at 98.
    dlg.resize(100, 80);
    // Polls until the new width is in effect, so the pane geometry below is read after the layout
    // has run.
    ASSERT_TRUE(WaitUntil([&] { return dlg.width() == 100; }, "resized"));
    struct {
        QWidget* pane;
        int left, right;
    } const expected[] = {{&dlg.TaskPanel(), 0, 20}, {&dlg.StenoView(), 21, 55}, {&dlg.SampleView(), 57, 98}};
    for (const auto& e : expected) {
        EXPECT_EQ(e.pane->geometry().left(), e.left);
        EXPECT_EQ(e.pane->geometry().right(), e.right);
        EXPECT_EQ(e.pane->geometry().top(), 0);
        EXPECT_EQ(e.pane->height(), 80);
    }
}

// The window cannot be made so small that the task panel cuts its captions ("Impor",
// "Conne"): at its smallest every item shows whole, each word on a line of its own at worst,
// and the panel needs no scroll bar. The minimum follows the panel's font.
TEST_F(MainWindow, AtItsSmallestThePanelShowsEveryCaptionWhole)
{
    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    dlg.resize(150, 120);
    // Asking for 150 by 120 is held at the minimum size; the wait ends once the window has settled
    // there.
    ASSERT_TRUE(WaitUntil([&] { return dlg.size() == dlg.minimumSize(); }, "at the minimum size"));
    EXPECT_GT(dlg.width(), 150);
    EXPECT_GT(dlg.height(), 120);
    // The upper bound catches a minimum that has grown far beyond what the captions need.
    EXPECT_LT(dlg.width(), 1000) << "no larger than it needs";

    CTaskPanel& panel = dlg.TaskPanel();
    const QFontMetrics fm(panel.font());
    // A scroll range whose maximum is 0 means the panel never needs to scroll.
    EXPECT_EQ(panel.verticalScrollBar()->maximum(), 0) << "every item in view";
    for (int g = 0; g < 3; ++g) {
        for (int id : panel.GroupItems(g)) {
            const QRect item = panel.ItemRect(id);
            const QString caption = panel.ItemCaption(id);
            EXPECT_TRUE(panel.viewport()->rect().contains(item)) << caption.toStdString();
            // Letting the text run to a height of 1 << 20 lets word wrap use as many lines as it
            // wants; a width above the item's then means a single word does not fit, and a height
            // above it means the wrapped lines do not.
            const QRect text = fm.boundingRect(QRect(0, 0, item.width(), 1 << 20),
                                               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, caption);
            EXPECT_LE(text.width(), item.width()) << caption.toStdString() << " is cut";
            EXPECT_LE(text.height(), item.height()) << caption.toStdString();
        }
    }

    // A larger font asks for a larger window.
    CRecordingDlg large(kNoFile);
    QFont font = large.font();
    // Half as large again; the minimum size must grow in both directions with it.
    font.setPointSizeF(font.pointSizeF() * 1.5);
    large.setFont(font);
    ASSERT_TRUE(ShowActive(large));
    EXPECT_GT(large.minimumWidth(), dlg.minimumWidth());
    EXPECT_GT(large.minimumHeight(), dlg.minimumHeight());
}

// The view with the keyboard focus shows it: a frame in the palette's highlight colour along
// its page's edge; the other view's page keeps its own colour up to the edge, and inside the
// frame the focused page is as it was.
TEST_F(MainWindow, TheFocusedViewShowsAFrameAndTheOtherNone)
{
    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    QWidget* const views[] = {&dlg.StenoView(), &dlg.SampleView()};
    // Grabs the widget's own rendering, so the check does not depend on what lies on the screen.
    const auto shot = [](QWidget* view) { return view->grab().toImage(); };
    // Both views are taken before any focus is set, giving each page's own colours to compare
    // against.
    const QImage unfocused[] = {shot(views[0]), shot(views[1])};
    for (int focused = 0; focused < 2; ++focused) {
        SCOPED_TRACE(focused == 0 ? "steno view focused" : "sample view focused");
        views[focused]->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return views[focused]->hasFocus(); }, "focused"));
        for (int v = 0; v < 2; ++v) {
            const QImage image = shot(views[v]);
            const QColor highlight = views[v]->palette().color(QPalette::Active, QPalette::Highlight);
            // Edge samples: the left edge at half the height, and the top and bottom rows at a
            // third of the width.
            const int x = image.width() / 3, y = image.height() / 2;
            const QPoint edges[] = {{0, y}, {x, 0}, {x, image.height() - 1}};
            for (const QPoint& at : edges) {
                // The focused view must show the highlight colour on every edge sample; the other
                // view must match its baseline there.
                const QColor expected = v == focused ? highlight : unfocused[v].pixelColor(at);
                EXPECT_EQ(image.pixelColor(at), expected) << "view " << v << " at " << at.x() << "," << at.y();
            }
            // Without this check the comparisons above could pass trivially when the page colour
            // happens to equal the highlight.
            EXPECT_NE(unfocused[v].pixelColor(0, y), highlight) << "the page's own colour differs from the cue";
            // Inside the frame the page is as it was.
            const QPoint inside[] = {{kFocusFrameWidth, y}, {x, kFocusFrameWidth}, {image.width() / 2, y}};
            for (const QPoint& at : inside) {
                EXPECT_EQ(image.pixelColor(at), unfocused[v].pixelColor(at))
                    << "view " << v << " at " << at.x() << "," << at.y();
            }
        }
    }
}

TEST_F(MainWindow, AResizeBeforeThePanesExistMovesNothing)
{
    CRecordingDlg dlg(kNoFile);
    const QRect before = dlg.StenoView().geometry();
    // The event is sent by hand to a window that was never shown, so the panes do not exist yet
    // and the resize must leave the steno view's geometry as it was.
    QResizeEvent resize(QSize(300, 200), dlg.size());
    QCoreApplication::sendEvent(&dlg, &resize);
    EXPECT_FALSE(dlg.PanesCreated());
    EXPECT_EQ(dlg.StenoView().geometry(), before);
}

TEST_F(MainWindow, EveryPanelItemIssuesItsCommand)
{
    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    CTaskPanel& panel = dlg.TaskPanel();
    std::vector<int> all;
    for (int g = 0; g < 3; ++g)
        for (int id : panel.GroupItems(g))
            all.push_back(id);
    // Seven File items, three View and three Navigation.
    ASSERT_EQ(all.size(), 13u);
    for (int id : all) {
        dlg.handled.clear();
        // Clicks are delivered to the viewport at the centre of each item's rectangle, so each
        // item must be hit at its own place.
        QTest::mouseClick(panel.viewport(), Qt::LeftButton, {}, panel.ItemRect(id).center());
        EXPECT_EQ(dlg.handled, std::vector<int>{id}) << "item " << id;
    }
    // Return on the focused item issues it too.
    dlg.handled.clear();
    // Moves the panel's focus to the Font item before Return is pressed.
    panel.SetFocusedItem(Command::Font, true);
    panel.setFocus();
    QTest::keyClick(&panel, Qt::Key_Return);
    EXPECT_EQ(dlg.handled, std::vector<int>{Command::Font});
}

TEST_F(MainWindow, AcceleratorsIssueTheSameCommandsAsThePanel)
{
    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int command;
    } cases[] = {
        {Qt::Key_O, Qt::ControlModifier, Command::FileOpen},
        {Qt::Key_I, Qt::ControlModifier, Command::Import},
        {Qt::Key_R, Qt::ControlModifier, Command::Realtime},
        {Qt::Key_Q, Qt::ControlModifier, Command::Quit},
        {Qt::Key_Equal, Qt::ControlModifier, Command::ZoomIn},
        {Qt::Key_Minus, Qt::ControlModifier, Command::ZoomOut},
        {Qt::Key_G, Qt::ControlModifier, Command::GoToTimestamp},
        {Qt::Key_F, Qt::ControlModifier, Command::FindSteno},
        {Qt::Key_F3, Qt::NoModifier, Command::FindNext},
    };
    for (const auto& c : cases) {
        dlg.handled.clear();
        // With no widget given, QTest delivers the key to whatever the application has focused, so
        // each accelerator must work from the window as a whole rather than from one pane.
        QTest::keyClick(static_cast<QWidget*>(nullptr), c.key, c.modifiers);
        EXPECT_EQ(dlg.handled, std::vector<int>{c.command}) << "key " << c.key;
    }
    // Keys that are no accelerator issue nothing.
    dlg.handled.clear();
    // Ctrl+P is no accelerator even though Print is a panel item, and a plain O without Ctrl is
    // none either.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_O);
    EXPECT_TRUE(dlg.handled.empty());
}

TEST_F(MainWindow, AcceleratorsAreDeadWhileAnotherDialogIsActive)
{
    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    {
        // A child dialog shown active takes the keys; accelerators that reached the main window
        // from it would show up in handled.
        QDialog other(&dlg);
        ASSERT_TRUE(ShowActive(other));
        QTest::keyClick(&other, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(&other, Qt::Key_F3);
        EXPECT_TRUE(dlg.handled.empty());
    }
    // The child is destroyed when its block ends; the main window is made active again before
    // checking that accelerators work once more.
    ASSERT_TRUE(ShowActive(dlg));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dlg.handled, std::vector<int>{Command::FileOpen});
}

TEST_F(MainWindow, EscapeAndSpaceAreSwallowed)
{
    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    CountKeys counter;
    // The filter sits on the steno view itself, so it counts only presses that actually reach the
    // pane.
    dlg.StenoView().installEventFilter(&counter);
    dlg.StenoView().setFocus();
    ASSERT_TRUE(WaitUntil([&] { return dlg.StenoView().hasFocus(); }, "focused"));

    QTest::keyClick(&dlg.StenoView(), Qt::Key_Escape);
    QTest::keyClick(&dlg.StenoView(), Qt::Key_Space);
    // A QDialog closes on Escape by default, so the window still being visible shows Escape was
    // taken before that.
    EXPECT_TRUE(dlg.isVisible()) << "Esc does not close the window";
    EXPECT_EQ(counter.presses, 0) << "neither key reaches the pane";
    EXPECT_TRUE(dlg.handled.empty());
    QTest::keyClick(&dlg.StenoView(), Qt::Key_A);
    EXPECT_EQ(counter.presses, 1) << "other keys do";
}

TEST_F(MainWindow, QuitAcceptsAndTheCloseBoxRejects)
{
    CVantorDlg quit(kNoFile);
    ASSERT_TRUE(ShowActive(quit));
    // Plain CVantorDlg here, so the real Quit handler runs.
    quit.OnCommand(Command::Quit);
    EXPECT_FALSE(quit.isVisible());
    // Quit ends the dialog with Accepted, while closing it through the close box below gives
    // Rejected.
    EXPECT_EQ(quit.result(), QDialog::Accepted);

    CVantorDlg closed(kNoFile);
    ASSERT_TRUE(ShowActive(closed));
    closed.close();
    EXPECT_FALSE(closed.isVisible());
    EXPECT_EQ(closed.result(), QDialog::Rejected);
}

TEST_F(MainWindow, AnExceptionFromAHandlerIsShownAndTheWindowStays)
{
    class CFailingDlg : public CVantorDlg {
    public:
        using CVantorDlg::CVantorDlg;

    protected:
        // The message is formatted printf-style from the format and its argument.
        void OnHelp() override { throw CMessageException("Unable to open file %s.", "a.ovxr2"); }
    } dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    // The exception must be caught inside OnCommand: it reaches the sink as one error message and
    // the window stays open.
    dlg.OnCommand(Command::Help);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, EMessageIcon::Error);
    EXPECT_EQ(messages[0].second, QStringLiteral("Unable to open file a.ovxr2."));
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(MainWindow, CachedCallsRunInOrderOnTheWindowThreadAndAreFreed)
{
    CRecordingDlg dlg(kNoFile);
    // Each of the 50 closures holds a copy of this pointer, so use_count tells how many closures
    // are still alive.
    auto token = std::make_shared<int>(0);
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // The calls are posted from a second thread; the checks afterwards show that they run on the
    // window's thread in posting order.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            dlg.PostCachedCall([&order, &threads, i, token] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        // The member-pointer form binds OpenFile to the window with its argument, so it holds no
        // token copy.
        dlg.PostCachedCall(&CVantorDlg::OpenFile, QStringLiteral("bound.ovxr2"));
    });
    worker.join();
    EXPECT_TRUE(order.empty()) << "calls run only when the window thread handles its events";
    // 51 is the local pointer plus one copy in each of the 50 queued closures.
    EXPECT_EQ(token.use_count(), 51);

    // Delivers the window's posted events now, on this thread, which is the thread that created
    // the window.
    QCoreApplication::sendPostedEvents(&dlg);
    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    for (const std::thread::id& id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    // Only the local pointer remains, so every closure was destroyed once it had run.
    EXPECT_EQ(token.use_count(), 1) << "every call was freed after it ran";
    EXPECT_EQ(dlg.opened, QStringList{"bound.ovxr2"}) << "a bound member runs on the window too";
}

TEST_F(MainWindow, CachedCallsStillQueuedWhenTheWindowGoesAreFreedUnrun)
{
    // Held by pointer so the window can be destroyed while a posted call is still waiting.
    auto dlg = std::make_unique<CRecordingDlg>(kNoFile);
    auto token = std::make_shared<int>(0);
    bool ran = false;
    std::thread([&] { dlg->PostCachedCall([&ran, token] { ran = true; }); }).join();
    // The local pointer plus the one copy held by the queued closure.
    EXPECT_EQ(token.use_count(), 2);
    dlg.reset();
    // Processes events after the window has gone, so a call still queued would have its chance to
    // run now.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    // The queued closure was destroyed without running.
    EXPECT_EQ(token.use_count(), 1);
}

TEST_F(MainWindow, StopRealtimeEndsTheWorkerThroughTheCompletionPort)
{
    CRecordingDlg dlg(kNoFile);
    dlg.StopRealtime();
    // Wait with zero time returns an empty value when nothing is on the port, so with no worker
    // StopRealtime posts nothing.
    EXPECT_FALSE(dlg.CompletionPort().Wait(0ms).has_value()) << "no worker: nothing is posted";

    std::atomic<bool> sawStop{false};
    // The worker's body waits up to 30 seconds on the window's completion port and records whether
    // what it got was kStopKey.
    auto startWorker = [&] {
        sawStop = false;
        dlg.AdoptRealtimeWorker(std::make_unique<writer::CRealtimeThread>(
            dlg.CompletionPort(), [&port = dlg.CompletionPort(), &sawStop] { sawStop = port.Wait(30s) == XR2::kStopKey; }));
    };
    startWorker();
    EXPECT_TRUE(dlg.IsRealtime());
    // sawStop is read at once after the call, which relies on StopRealtime returning only after
    // the worker has taken the stop key and finished.
    dlg.StopRealtime();
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(dlg.IsRealtime());

    // Closing the window stops a running worker as well.
    ASSERT_TRUE(ShowActive(dlg));
    startWorker();
    // Rejecting the window, the same path the close box takes, must also post the stop key and end
    // the worker.
    dlg.reject();
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(dlg.IsRealtime());
}

TEST_F(MainWindow, OnlyTheFirstDroppedFileIsOpened)
{
    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/data/one.ovxr2"), QUrl::fromLocalFile("/data/two.ovxr2"),
                   QUrl::fromLocalFile("/data/three.ovxr2")});
    // Drag enter is accepted because the URLs are local files.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The drop handler itself opens nothing; the file is opened only after the drop event has
    // returned, and only the first of the three URLs.
    EXPECT_TRUE(dlg.opened.isEmpty()) << "opened once the drop is over";
    ASSERT_TRUE(WaitUntil([&] { return !dlg.opened.isEmpty(); }, "the dropped file was opened"));
    EXPECT_EQ(dlg.opened, QStringList{"/data/one.ovxr2"});

    // A path longer than the old 260-character limit arrives whole.
    const QString deep = "/data/" + QString(300, QLatin1Char('d')) + "/long.ovxr2";
    QMimeData longPath;
    longPath.setUrls({QUrl::fromLocalFile(deep)});
    QDragEnterEvent longEnter(QPoint(10, 10), Qt::CopyAction, &longPath, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &longEnter);
    QDropEvent longDrop(QPointF(10, 10), Qt::CopyAction, &longPath, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &longDrop);
    ASSERT_TRUE(WaitUntil([&] { return dlg.opened.size() == 2; }, "the second drop was opened"));
    // Compared as std::string so a failure prints the whole path.
    EXPECT_EQ(dlg.opened.value(1).toStdString(), deep.toStdString());

    // Something that is no local file is not taken.
    QMimeData web;
    // A remote URL is refused already at drag enter, so no drop can follow.
    web.setUrls({QUrl("https://example.org/a.ovxr2")});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dlg, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(MainWindow, TheCommandLineFileIsOpenedOnceThePanesExist)
{
    const struct {
        QStringList arguments;
        QString file;
    } cases[] = {
        {{"vantor"}, ""},
        {{"vantor", "a.ovxr2"}, "a.ovxr2"},
        {{"vantor", "-x", "b.ovxr2", "c.ovxr2"}, "b.ovxr2"},
        {{"vantor", "", "--flag"}, ""},
    };
    // Worked cases: the program name alone gives an empty result; "-x" is passed over, so b.ovxr2
    // is taken ahead of c.ovxr2; an empty argument followed by a flag also gives an empty result.
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineFile(c.arguments), c.file) << c.arguments.join(' ').toStdString();

    CRecordingDlg none(kNoFile);
    ASSERT_TRUE(ShowActive(none));
    EXPECT_TRUE(none.opened.isEmpty());

    CRecordingDlg dlg({"vantor", "/tmp/session.ovxr2"});
    // Constructing the window does not open the command-line file yet.
    EXPECT_TRUE(dlg.opened.isEmpty()) << "not before the window is set up";
    ASSERT_TRUE(ShowActive(dlg));
    // Showing the window opens it, exactly once.
    EXPECT_EQ(dlg.opened, QStringList{"/tmp/session.ovxr2"});
    EXPECT_TRUE(dlg.panesExistedAtOpen);
    dlg.hide();
    dlg.show();
    // Hiding and showing again must not open the same file a second time.
    EXPECT_EQ(dlg.opened.size(), 1) << "showing the window again opens nothing";
}

TEST_F(MainWindow, BothViewsTakeTheFontFaceOfTheProfileAndFollowEachOther)
{
    // Makes sure the profile value written below goes to the settings location the test
    // environment uses.
    EXPECT_TRUE(QSettings().fileName().startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)))
        << "tests keep to Qt's private test location";
    // The settings path must also carry the organization part of the application's settings name.
    EXPECT_TRUE(QSettings().fileName().contains(QStringLiteral("Orvane, LLC")));
    {
        CRecordingDlg dlg(kNoFile);
        ASSERT_TRUE(ShowActive(dlg));
        // The fixture removed the Vantor group, so both views fall back to Courier New.
        EXPECT_EQ(dlg.StenoView().FontFace(), QStringLiteral("Courier New"));
        EXPECT_EQ(dlg.SampleView().FontFace(), QStringLiteral("Courier New"));

        // Each view holds the other as its partner.
        ASSERT_NE(dlg.StenoView().Partner(), nullptr);
        ASSERT_NE(dlg.SampleView().Partner(), nullptr);
        // Each view's partner is the other view, seen through its ISync base.
        EXPECT_EQ(dlg.StenoView().Partner(), static_cast<XR2::ISync*>(&dlg.SampleView()));
        EXPECT_EQ(dlg.SampleView().Partner(), static_cast<XR2::ISync*>(&dlg.StenoView()));
    }
    // Written before the window is built, so the new window reads the face at setup; TearDown
    // removes it again.
    WriteProfileString(QStringLiteral("Vantor"), QStringLiteral("Font"), QStringLiteral("DejaVu Sans Mono"));
    CRecordingDlg dlg(kNoFile);
    ASSERT_TRUE(ShowActive(dlg));
    EXPECT_EQ(dlg.StenoView().FontFace(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(dlg.SampleView().FontFace(), QStringLiteral("DejaVu Sans Mono"));
}
