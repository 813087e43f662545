// Find Steno, Find Next and Go To Timestamp in the viewer: the dialogs (texts, focus, Enter
// and Escape) and both views moved to the stroke found, over a small synthetic recording.

#include "app/Commands.h"
#include "app/FindStenoDlg.h"
#include "app/GoToTimestampDlg.h"
#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "QtTestSupport.h"
#include "session/RecordingFixture.h"
#include "steno/StenoNotation.h"
#include "steno/Timestamp.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

namespace {

using namespace XR2;

// Runs `answer` on the first modal dialog of type D that shows, then stops looking. Records
// whether one showed, so a test can tell that a command opened no dialog.
template <typename D>
class CAnswerDialog {
public:
    // The timer polls the active modal widget every 10 ms. The helper must be built before the
    // command that opens the dialog, since that dialog's exec blocks the test and only its nested
    // event loop still delivers the timeouts.
    explicit CAnswerDialog(std::function<void(D&)> answer) : m_answer(std::move(answer))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            // qobject_cast yields null while there is no modal widget or it is of another type, so
            // polling simply goes on.
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped before the answer runs, because the answer may spin the event loop itself
            // (WaitUntil, key clicks) and a second timeout would otherwise run it again.
            m_poll.stop();
            m_shown = true;
            m_answer(*dialog);
            // A dialog still open after the answer would keep exec blocked and the test hung;
            // rejecting it lets the test go on while the failure is recorded.
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog was left open";
                dialog->reject();
            }
        });
        m_poll.start(10);
    }
    bool Shown() const { return m_shown; }

private:
    std::function<void(D&)> m_answer;
    // Declared after m_answer, so it is destroyed first and no timeout can reach an answer that is
    // already gone.
    QTimer m_poll;
    bool m_shown = false;
};

// Clears the field through key events and then types, so the edit's own input handling sees every
// character, as with a user; the edits turn lower case into capitals.
void Type(QLineEdit& edit, const QString& text)
{
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClicks(&edit, text);
}

class NavigationInTheWindow : public testing_files::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // Writes a small synthetic recording; the .ovstn file of the same name is removed so none
        // is present when the window opens the recording.
        testing_session::WriteSmallRecording(Path("rec.ovxr2"), 60, 3);
        std::filesystem::remove(Path("rec.ovstn"));
        SetMessageSink([this](EMessageIcon icon, const QString& text) { messages.emplace_back(icon, text); });
        // The recording is passed on the command line, so the window opens it when it is first
        // shown.
        dlg = std::make_unique<CVantorDlg>(QStringList{"vantor", QString::fromStdString(Path("rec.ovxr2"))});
        ASSERT_TRUE(ShowActive(*dlg));
        ASSERT_TRUE(dlg->StenoFile().IsOpen());
        strokes = dlg->StenoFile().Records();
        // More than 40 strokes, since the tests go to stroke 21 and need a stroke that repeats.
        ASSERT_GT(strokes.size(), 40u);
    }
    void TearDown() override
    {
        // The window goes before the message sink is cleared and before the folder is removed.
        dlg.reset();
        SetMessageSink({});
        TempFolder::TearDown();
    }

    // A key of the main window, made active again after a dialog (the offscreen platform
    // does not give the activation back by itself).
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_TRUE(ShowActive(*dlg));
        QTest::keyClick(dlg.get(), key, modifiers);
    }

    // Both views show stroke i as the one selected stroke.
    void ExpectBothViewsAt(int i)
    {
        const CStenoDisplayCtrl& steno = dlg->StenoView();
        // Current and anchor both at i mean a selection of just that stroke.
        EXPECT_EQ(steno.CurrentIndex(), i);
        EXPECT_EQ(steno.AnchorIndex(), i);
        const CXR2DisplayCtrl& samples = dlg->SampleView();
        // End and anchor of the sample view's selection must be the same, one span; the span is
        // then checked against the stroke's keys and its time.
        ASSERT_TRUE(samples.SelectionEnd() == samples.SelectionAnchor());
        const SStrokeSpan& span = *samples.SelectionEnd();
        EXPECT_EQ(span.keys, strokes[std::size_t(i)].stroke) << "stroke " << i;
        EXPECT_EQ(span.rows.at(std::size_t(span.activityStart)).time, strokes[std::size_t(i)].time) << "stroke " << i;
    }

    // Indices of a stroke that occurs at least three times.
    std::vector<int> FrequentStroke() const
    {
        // Ordered by stroke bits, so the stroke picked is the lowest value among those that
        // repeat, which keeps the choice the same from run to run.
        std::map<std::uint32_t, std::vector<int>> at;
        for (std::size_t i = 0; i < strokes.size(); ++i)
            at[strokes[i].stroke].push_back(int(i));
        for (const auto& [bits, where] : at)
            if (where.size() >= 3 && where.front() > 0)
                return where;
        ADD_FAILURE() << "no stroke occurs three times";
        // Empty after the failure; callers check the size before they use it.
        return {};
    }

    std::unique_ptr<CVantorDlg> dlg;
    std::vector<SStenoTime> strokes;
    std::vector<std::pair<EMessageIcon, QString>> messages;
};

TEST_F(NavigationInTheWindow, TheFindDialogTakesStenoAndMovesBothViewsToEachOccurrence)
{
    const std::vector<int> where = FrequentStroke();
    ASSERT_GE(where.size(), 3u);
    // The stroke as notation text, starting with its "/".
    const QString text = QString::fromStdWString(CStenoNotation().StrokeText(strokes[std::size_t(where[0])].stroke));

    CAnswerDialog<CFindStenoDlg> find([&](CFindStenoDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Search for Steno"));
        EXPECT_EQ(d.parentWidget(), dlg.get());
        EXPECT_NE(d.findChild<QLabel*>()->text().indexOf(QStringLiteral("Example: /E/SAT/AT/-T/SET")), -1);
        EXPECT_EQ(d.OkButton()->text(), QStringLiteral("OK"));
        EXPECT_EQ(d.CancelButton()->text(), QStringLiteral("Cancel"));
        EXPECT_TRUE(d.OkButton()->isDefault());
        EXPECT_TRUE(WaitUntil([&] { return d.Edit()->hasFocus(); }, "the text field has the focus"));
        EXPECT_EQ(d.Edit()->text(), QString()) << "no search yet";
        // Typed in lower case and without the leading "/": read as capitals after a "/".
        QTest::keyClicks(d.Edit(), text.mid(1).toLower());
        EXPECT_EQ(d.Edit()->text(), text.mid(1));
        QTest::keyClick(d.Edit(), Qt::Key_Return);
    });
    // The answer object exists before the key, so it is already polling when the dialog's exec
    // starts.
    Press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(find.Shown());
    EXPECT_TRUE(messages.empty());
    ExpectBothViewsAt(where[0]);

    // F3 steps through the others and wraps to the first.
    for (std::size_t k = 1; k <= where.size(); ++k) {
        Press(Qt::Key_F3);
        ExpectBothViewsAt(where[k % where.size()]);
    }
    EXPECT_TRUE(messages.empty());

    // The dialog shows the last search again; Escape leaves everything as it was.
    CAnswerDialog<CFindStenoDlg> cancel([&](CFindStenoDlg& d) {
        EXPECT_EQ(d.Edit()->text(), text);
        EXPECT_EQ(d.Edit()->selectedText(), text) << "typing replaces it";
        QTest::keyClick(d.Edit(), Qt::Key_Escape);
    });
    // The previous search is still held, so Escape must neither search again nor move the views;
    // the following F3 still steps to where[1].
    dlg->OnCommand(Command::FindSteno);
    ASSERT_TRUE(cancel.Shown());
    ExpectBothViewsAt(where[0]);
    Press(Qt::Key_F3);
    ExpectBothViewsAt(where[1]);
}

TEST_F(NavigationInTheWindow, StenoThatDoesNotReadIsReportedAndTheDialogStaysOpen)
{
    CAnswerDialog<CFindStenoDlg> find([&](CFindStenoDlg& d) {
        // Typed in lower case; the edit shows capitals.
        Type(*d.Edit(), QStringLiteral("/sat/x"));
        QTest::keyClick(d.Edit(), Qt::Key_Return);
        // The error appears while the dialog is still open, and the dialog stays so the text can
        // be corrected.
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.Edit()->text(), QStringLiteral("/SAT/X"));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, EMessageIcon::Error);
        EXPECT_EQ(messages[0].second,
                  QStringLiteral("Unable to understand \"/X\": Character \"X\" is either invalid or in a bad location"));
        d.CancelButton()->click();
    });
    dlg->OnCommand(Command::FindSteno);
    ASSERT_TRUE(find.Shown());
    // Cancelling after the error leaves both views on the first stroke.
    ExpectBothViewsAt(0);
}

TEST_F(NavigationInTheWindow, FindNextWithoutASearchOpensTheDialogAndMissesAreReported)
{
    CAnswerDialog<CFindStenoDlg> find([&](CFindStenoDlg& d) {
        // The keypad Enter key accepts just as Return does.
        Type(*d.Edit(), QStringLiteral("/STKPWHRAO*EUFRPBLGTSDZ"));  // every key: never written
        QTest::keyClick(d.Edit(), Qt::Key_Enter);
    });
    // Find Next with no search yet opens the Find dialog instead of searching.
    dlg->OnCommand(Command::FindNext);
    ASSERT_TRUE(find.Shown());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::make_pair(EMessageIcon::Information,
                                          QStringLiteral("Sorry, the requested steno was not found.")));
    // A miss is an information message, not an error, and the views stay where they were.
    ExpectBothViewsAt(0);
}

TEST_F(NavigationInTheWindow, GoToTimestampMovesBothViewsAndShowsTheLastTimeNextTime)
{
    // A time between strokes 20 and 21 goes to 21.
    const std::uint32_t between = strokes[20].time + 1;
    ASSERT_LT(between, strokes[21].time);
    const QString typed = QString::fromStdWString(FormatTimestamp(between));

    CAnswerDialog<CGoToTimestampDlg> first([&](CGoToTimestampDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Go To Timestamp"));
        EXPECT_EQ(d.parentWidget(), dlg.get());
        EXPECT_EQ(d.findChild<QLabel*>()->text(),
                  QStringLiteral("For 1:14 PM, you may type one of the following:\n\n13:14:15.75\n13:14:15\n13:14"));
        EXPECT_TRUE(d.OkButton()->isDefault());
        EXPECT_TRUE(WaitUntil([&] { return d.Edit()->hasFocus(); }, "the text field has the focus"));
        // The default text is wholly selected, so typing over it with keyClicks replaces it
        // without clearing first.
        EXPECT_EQ(d.Edit()->text(), QStringLiteral("00:00:00.00")) << "no time yet";
        EXPECT_EQ(d.Edit()->selectedText(), d.Edit()->text());
        QTest::keyClicks(d.Edit(), typed);
        QTest::keyClick(d.Edit(), Qt::Key_Return);
    });
    Press(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(first.Shown());
    EXPECT_TRUE(messages.empty());
    ExpectBothViewsAt(21);

    // Move away; a refused text goes back to the last time after its message.
    dlg->StenoView().GoToStroke(3);
    CAnswerDialog<CGoToTimestampDlg> refused([&](CGoToTimestampDlg& d) {
        EXPECT_EQ(d.Edit()->text(), typed);
        // Six fields are more than the dialog reads, so the text is refused with an error.
        Type(*d.Edit(), QStringLiteral("1:2:3:4:5:6"));
        QTest::keyClick(d.Edit(), Qt::Key_Return);
        EXPECT_FALSE(d.isVisible()) << "OK ends the dialog after the message";
    });
    dlg->OnCommand(Command::GoToTimestamp);
    ASSERT_TRUE(refused.Shown());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::make_pair(EMessageIcon::Error, QStringLiteral("Too many values were entered.")));
    // After the refused text the views are back at 21, the last accepted time, not at 3.
    ExpectBothViewsAt(21);

    // Escape goes nowhere.
    dlg->StenoView().GoToStroke(3);
    CAnswerDialog<CGoToTimestampDlg> cancel([&](CGoToTimestampDlg& d) {
        Type(*d.Edit(), QStringLiteral("0"));
        QTest::keyClick(d.Edit(), Qt::Key_Escape);
    });
    dlg->OnCommand(Command::GoToTimestamp);
    ASSERT_TRUE(cancel.Shown());
    // Escape leaves the views at stroke 3, where they were moved.
    ExpectBothViewsAt(3);

    // After the last stroke: not found, and the views stay.
    messages.clear();
    CAnswerDialog<CGoToTimestampDlg> late([&](CGoToTimestampDlg& d) {
        // A time past the last stroke has no stroke at or after it.
        Type(*d.Edit(), QString::fromStdWString(FormatTimestamp(strokes.back().time + 1)));
        d.OkButton()->click();
    });
    dlg->OnCommand(Command::GoToTimestamp);
    ASSERT_TRUE(late.Shown());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::make_pair(EMessageIcon::Information,
                                          QStringLiteral("Sorry, the requested timestamp was not found.")));
    ExpectBothViewsAt(3);
}

TEST(NavigationWithoutAFile, TheCommandsOpenNoDialog)
{
    CVantorDlg dlg(QStringList{"vantor"});
    ASSERT_TRUE(ShowActive(dlg));
    // Catches any modal QDialog at all, so a dialog of any type opened by one of the commands
    // would count.
    CAnswerDialog<QDialog> any([](QDialog& d) { d.reject(); });
    for (int id : {Command::FindSteno, Command::FindNext, Command::GoToTimestamp})
        dlg.OnCommand(id);
    // Waits long enough for the 10 ms poll to run several times before concluding that no dialog
    // showed.
    QTest::qWait(50);
    EXPECT_FALSE(any.Shown());
}

}  // namespace
