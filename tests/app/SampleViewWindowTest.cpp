// The sample view in the main window: wired with its presenters when the window is made,
// given the document when a recording opens, and in step with the steno view.

#include "app/SamplePage.h"
#include "app/VantorDlg.h"
#include "QtTestSupport.h"
#include "session/RecordingFixture.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace XR2;

class SampleViewInTheWindow : public testing_files::TempFolder {};

TEST_F(SampleViewInTheWindow, StartsWithTheMechanicalNotesAndPrintsOnPaper)
{
    CVantorDlg dlg(QStringList{QStringLiteral("vantor")});
    CXR2DisplayCtrl& view = dlg.SampleView();
    ASSERT_NE(view.ActivePresenter(), nullptr);
    ASSERT_NE(view.OtherPresenter(), nullptr);
    EXPECT_FALSE(view.ActivePresenter()->ScrollsByRows()) << "the mechanical notes first";
    EXPECT_TRUE(view.OtherPresenter()->ScrollsByRows());
    EXPECT_EQ(view.ZoomFactor(), 0.125);
    EXPECT_EQ(view.Document(), nullptr);

    const SPresenterSettings& print = dlg.PrintRender().Settings();
    EXPECT_EQ(print.foreground, 0x000000u);
    EXPECT_EQ(print.background, 0xFFFFFFu);
    EXPECT_EQ(print.selectedForeground, 0x000000u);
    EXPECT_EQ(print.selectedBackground, 0xFFFFFFu);
    EXPECT_EQ(print.fontFace, "Courier New");
    EXPECT_TRUE(print.showTime);
}

TEST_F(SampleViewInTheWindow, ShowsTheOpenedRecordingInStepWithTheStenoView)
{
    // Without its companion, the window makes one from the strokes found in the samples:
    // the two views then time every stroke alike.
    testing_session::WriteSmallRecording(Path("rec.ovxr2"), 40, 9);
    std::filesystem::remove(Path("rec.ovstn"));
    CVantorDlg dlg({QStringLiteral("vantor"), QString::fromStdString(Path("rec.ovxr2"))});
    ASSERT_TRUE(ShowActive(dlg));
    CXR2DisplayCtrl& samples = dlg.SampleView();
    CStenoDisplayCtrl& steno = dlg.StenoView();
    ASSERT_EQ(samples.Document(), &dlg.Document());
    ASSERT_TRUE(dlg.StenoFile().IsOpen());
    EXPECT_FALSE(samples.ShowsNoStrokes());
    EXPECT_FALSE(samples.HitList().empty()) << "a page of strokes was drawn";
    const std::vector<SStenoTime>& strokes = dlg.StenoFile().Records();
    ASSERT_GT(strokes.size(), 20u);

    // The steno view's selection selects the same strokes in the sample view.
    steno.GoToStroke(10);
    const SStrokeSpan& selected = *samples.SelectionEnd();
    EXPECT_EQ(selected.keys, strokes[10].stroke);
    EXPECT_EQ(selected.rows.at(std::size_t(selected.activityStart)).time, strokes[10].time);

    // And a key in the sample view moves the steno view.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(&samples, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(&samples, &up);
    EXPECT_EQ(steno.AnchorIndex(), 11);
    EXPECT_EQ(steno.CurrentIndex(), 11);
}

TEST_F(SampleViewInTheWindow, TheDemoRecordingKeepsBothViewsInStepStrokeForStroke)
{
    // The demo as the README opens it (a copy: opening stores the index in the file).
    const std::filesystem::path demo = VANTOR_BIN_DIR "/../demo/demo.ovxr2";
    ASSERT_TRUE(std::filesystem::exists(demo)) << "build the demo_recording target";
    std::filesystem::copy_file(demo, Path("demo.ovxr2"));
    std::filesystem::copy_file(std::filesystem::path(demo).replace_extension(".ovstn"), Path("demo.ovstn"));
    CVantorDlg dlg({QStringLiteral("vantor"), QString::fromStdString(Path("demo.ovxr2"))});
    ASSERT_TRUE(ShowActive(dlg));
    CXR2DisplayCtrl& samples = dlg.SampleView();
    const CStenoDisplayCtrl& steno = dlg.StenoView();
    const std::vector<SStenoTime>& strokes = dlg.StenoFile().Records();
    ASSERT_GT(strokes.size(), 100u);

    // Each Down in the sample view selects the next span; the steno view must select the same
    // stroke, not a neighbour whose time lies nearer.
    for (int i = 1; i <= 100; ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(&samples, &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(&samples, &up);
        ASSERT_EQ(steno.CurrentIndex(), i) << "after " << i << " steps";
        ASSERT_EQ(samples.SelectionEnd()->keys, strokes[std::size_t(i)].stroke) << "stroke " << i;
    }
}

// Recordings as synth writes them, the companion stamped as a writer stamps (each stroke once
// it is complete): whatever selects a stroke in the sample view (Down, Up, End then Up, Page
// Down, a click) selects the same stroke in the steno view, and the steno view's selection
// selects the same span back.
TEST_F(SampleViewInTheWindow, WrittenRecordingsKeepBothViewsInStepAtEverySpeed)
{
    for (const double wpm : {120.0, 180.0, 240.0}) {
        SCOPED_TRACE(testing::Message() << wpm << " words a minute");
        const std::string path = Path("w" + std::to_string(int(wpm)) + ".ovxr2");
        testing_session::WriteSmallRecording(path, 80, 17, wpm);
        CVantorDlg dlg({QStringLiteral("vantor"), QString::fromStdString(path)});
        ASSERT_TRUE(ShowActive(dlg));
        CXR2DisplayCtrl& samples = dlg.SampleView();
        CStenoDisplayCtrl& steno = dlg.StenoView();
        CVirtualQuobinStreamer& streamer = *dlg.Document().GetStreamer();
        const std::vector<SStenoTime>& strokes = dlg.StenoFile().Records();
        // The detector finds every written stroke, so span i is stroke i.
        ASSERT_EQ(streamer.end() - streamer.begin(), std::ptrdiff_t(strokes.size()));

        const auto key = [&](int k) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QCoreApplication::sendEvent(&samples, &press);
            QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
            QCoreApplication::sendEvent(&samples, &release);
        };
        // The sample view's selection and the steno view's are the same stroke.
        const auto inStep = [&](const char* what) -> std::ptrdiff_t {
            const std::ptrdiff_t i = samples.SelectionEnd() - streamer.begin();
            EXPECT_EQ(steno.CurrentIndex(), i) << what;
            EXPECT_EQ(steno.AnchorIndex(), i) << what;
            if (i >= 0 && std::size_t(i) < strokes.size()) {
                EXPECT_EQ(samples.SelectionEnd()->keys, strokes[std::size_t(i)].stroke) << what;
            }
            return i;
        };

        for (std::size_t i = 1; i < strokes.size(); ++i) {
            key(Qt::Key_Down);
            ASSERT_EQ(inStep("Down"), std::ptrdiff_t(i));
        }
        key(Qt::Key_Up);
        EXPECT_EQ(inStep("Up"), std::ptrdiff_t(strokes.size()) - 2);
        key(Qt::Key_End);
        key(Qt::Key_Up);
        EXPECT_EQ(inStep("End, Up"), std::ptrdiff_t(strokes.size()) - 1);
        key(Qt::Key_Home);
        EXPECT_EQ(inStep("Home"), 0);
        key(Qt::Key_PageDown);
        EXPECT_GT(inStep("Page Down"), 0);
        key(Qt::Key_PageDown);
        inStep("Page Down again");

        // Clicks on every line of the page.
        samples.repaint();
        const std::vector<CXR2DisplayCtrl::SHit> hits = samples.HitList();
        ASSERT_GT(hits.size(), 3u);
        for (const CXR2DisplayCtrl::SHit& hit : hits) {
            const SRect r = samples.Page()->LPtoDP(hit.rect);
            const QPointF at((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
            QTest::mouseClick(&samples, Qt::LeftButton, Qt::NoModifier, at.toPoint());
            EXPECT_EQ(inStep("click"), hit.position - streamer.begin());
        }

        // And back: a stroke chosen in the steno view selects its own span.
        for (const int i : {0, 1, int(strokes.size()) / 2, int(strokes.size()) - 1}) {
            steno.GoToStroke(i);
            EXPECT_EQ(samples.SelectionEnd() - streamer.begin(), i) << "stroke " << i;
        }
    }
}

}  // namespace
