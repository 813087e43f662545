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

}  // namespace
