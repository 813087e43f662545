// The task panel on its own: keyboard walk, clicks and layout.

#include "app/Commands.h"
#include "app/TaskPanel.h"
#include "QtTestSupport.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A panel with two groups and a focusable widget after it.
class TaskPanel : public ::testing::Test {
protected:
    // Builds a host holding the panel with a line edit below it, so that Tab from the last item
    // has a widget to move to; the File group gets two items and the View group one, and the tests
    // below rely on that order.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&host);
        panel = new CTaskPanel;
        after = new QLineEdit;
        layout->addWidget(panel);
        layout->addWidget(after);
        panel->AddGroup(GroupCaption::File);
        panel->AddLinkItem(Command::FileOpen);
        panel->AddLinkItem(Command::Import);
        panel->AddGroup(GroupCaption::View);
        panel->AddLinkItem(Command::ZoomIn);
        panel->SetTabItems(true);
        host.resize(220, 400);
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs on
        // a window that never became active.
        ASSERT_TRUE(ShowActive(host));
        panel->setFocus();
        // Focus arrives only once the window is active, and the first test expects an item to be
        // focused before any key is pressed.
        ASSERT_TRUE(WaitUntil([&] { return panel->hasFocus(); }, "the panel has the focus"));
    }

    QWidget host;
    CTaskPanel* panel = nullptr;
    QLineEdit* after = nullptr;
};

}  // namespace

TEST_F(TaskPanel, TabWalksTheItemsThenLeavesThePanel)
{
    // With no key pressed yet, the first item of the first group holds the focus.
    EXPECT_EQ(panel->FocusedItem(), Command::FileOpen);
    QTest::keyClick(panel, Qt::Key_Tab);
    EXPECT_EQ(panel->FocusedItem(), Command::Import);
    EXPECT_TRUE(panel->IsFocusMarkShown());
    QTest::keyClick(panel, Qt::Key_Tab);
    EXPECT_EQ(panel->FocusedItem(), Command::ZoomIn) << "across groups";
    QTest::keyClick(panel, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus()) << "Tab on the last item leaves the panel";

    // Coming back with Shift+Tab lands on the last item, and walks back from there.
    QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
    // The keys below are sent to the panel, so the rest of the test is meaningless unless
    // Shift+Tab really returned the focus.
    ASSERT_TRUE(panel->hasFocus());
    EXPECT_EQ(panel->FocusedItem(), Command::ZoomIn);
    QTest::keyClick(panel, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(panel->FocusedItem(), Command::Import);
    QTest::keyClick(panel, Qt::Key_Up);
    EXPECT_EQ(panel->FocusedItem(), Command::FileOpen);
    QTest::keyClick(panel, Qt::Key_Up);
    EXPECT_EQ(panel->FocusedItem(), Command::FileOpen) << "the arrows stop at the ends";
}

TEST_F(TaskPanel, AClickIssuesTheItemOnlyWhenPressAndReleaseMeet)
{
    QSignalSpy clicked(panel, &CTaskPanel::ItemClicked);
    // ItemRect is in viewport coordinates, so its centre is clicked on the viewport; the signal
    // carries the command as its first argument.
    QTest::mouseClick(panel->viewport(), Qt::LeftButton, {}, panel->ItemRect(Command::Import).center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].toInt(), Command::Import);

    // Pressed on one item, released on another: nothing.
    QTest::mousePress(panel->viewport(), Qt::LeftButton, {}, panel->ItemRect(Command::FileOpen).center());
    QTest::mouseRelease(panel->viewport(), Qt::LeftButton, {}, panel->ItemRect(Command::ZoomIn).center());
    // A click on a group caption: nothing.
    QTest::mouseClick(panel->viewport(), Qt::LeftButton, {}, QPoint(panel->ItemRect(Command::FileOpen).left(), 4));
    // The count is still one from the first click, so neither the split press and release nor the
    // caption click emitted anything.
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(TaskPanel, LongCaptionsWrapAndTheFocusedItemIsScrolledIntoView)
{
    host.resize(120, 400);
    ASSERT_TRUE(WaitUntil([&] { return host.width() == 120; }, "resized"));
    const QRect import = panel->ItemRect(Command::Import);
    const QRect open = panel->ItemRect(Command::FileOpen);
    EXPECT_GT(import.height(), open.height()) << "\"Import Files From Writer...\" takes two lines";
    // The wrapped item still ends inside the viewport, so wrapping leaves no horizontal overflow.
    EXPECT_LE(import.right(), panel->viewport()->width());

    host.resize(220, 300);
    // At 50 pixels the panel cannot show both captions and all three items, so End must scroll to
    // reach Zoom In.
    panel->setFixedHeight(50);
    ASSERT_TRUE(WaitUntil([&] { return panel->viewport()->height() <= 50; }, "resized"));
    QTest::keyClick(panel, Qt::Key_End);
    EXPECT_EQ(panel->FocusedItem(), Command::ZoomIn);
    EXPECT_GT(panel->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(panel->viewport()->rect().contains(panel->ItemRect(Command::ZoomIn)));
}
