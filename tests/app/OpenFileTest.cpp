// Opening recordings in the viewer: the Open File command and its dialog, dropped files, the
// command line, the title, the views, the messages of failed opens, and the stroke file
// saved on the way out.

#include "app/Commands.h"
#include "app/MessageException.h"
#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "QtTestSupport.h"
#include "session/RecordingFixture.h"
#include "steno/Timestamp.h"
#include "steno/WideText.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using XR2::SStenoTime;
using XR2::testing_session::Bytes;
using XR2::testing_session::ReadBytes;
using XR2::testing_session::StrokesOnDisk;
using XR2::testing_session::WriteBytes;
using XR2::testing_session::WriteSmallRecording;

// The title the window shows while no document is open; the tests compare against it before the
// first show and after failed or cancelled opens.
const QString kCaption = QStringLiteral("Vantor  2.0.2");

// Builds the title expected once a file is shown, a fixed prefix followed by the full path; a
// read-only open appends " (read-only)" to it.
QString Title(const std::string& path)
{
    return QStringLiteral("Vantor - 2.0.2 - ") + QString::fromStdString(path);
}

// Fixture over a temporary folder that captures every message box as an icon and text pair in
// messages instead of showing it, so each test can count and compare what the user would be told.
class OpenInViewer : public XR2::testing_files::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // Installed in SetUp, before any test body makes a dialog, so messages from an open
        // started by the command line are captured too.
        SetMessageSink([this](EMessageIcon icon, const QString& text) { messages.emplace_back(icon, text); });
    }
    void TearDown() override
    {
        // Cleared before the folder goes, so the sink, which captures this, does not outlive the
        // fixture.
        SetMessageSink({});
        TempFolder::TearDown();
    }
    // A recording with its companion; returns the companion's strokes.
    std::vector<SStenoTime> Recording(const std::string& name, std::uint64_t seed = 5)
    {
        // The companion written beside the recording is read back at once, so tests can compare it
        // with what the window loads.
        WriteSmallRecording(Path(name + ".ovxr2"), 30, seed);
        return StrokesOnDisk(Path(name + ".ovstn"));
    }
    // Simulates dragging local files onto the window: an enter event first so the window can
    // accept the drag, then the drop with the same mime data, then processEvents so events posted
    // while handling the drop are delivered before the caller checks.
    void Drop(CVantorDlg& dlg, const std::vector<std::string>& paths)
    {
        QList<QUrl> urls;
        for (const std::string& p : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(p));
        // The mime data lives on the stack and both events point at it; that is enough because
        // sendEvent delivers synchronously.
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &drop);
        QCoreApplication::processEvents();
    }
    // The window shows the stroke file and the document; the title names the file.
    void ExpectShowing(CVantorDlg& dlg, const std::string& path)
    {
        EXPECT_EQ(dlg.windowTitle(), Title(path));
        EXPECT_EQ(dlg.Document().GetFilePath(), path);
        EXPECT_TRUE(dlg.Document().IsOpen());
        EXPECT_EQ(dlg.SampleView().Document(), &dlg.Document());
        // The selection end at the streamer's begin means the freshly opened recording is
        // positioned at time 0.
        EXPECT_TRUE(dlg.SampleView().SelectionEnd() == dlg.Document().GetStreamer()->begin()) << "shown from time 0";
        EXPECT_TRUE(dlg.StenoFile().IsOpen());
        EXPECT_EQ(dlg.StenoView().Source(), &dlg.StenoFile());
        // The stroke file is found by the companion name derived from the recording path, the
        // .ovstn that Recording writes beside the .ovxr2.
        EXPECT_EQ(dlg.StenoFile().Path(), XR2::StenoCompanionName(path));
    }

    // Every message shown since SetUp or the last clear, in order; tests clear it before the step
    // whose messages they count.
    std::vector<std::pair<EMessageIcon, QString>> messages;
};

TEST_F(OpenInViewer, TheCommandLineFileIsOpenWhenTheWindowFirstShows)
{
    const std::vector<SStenoTime> strokes = Recording("rec");
    CVantorDlg dlg({"vantor", QString::fromStdString(Path("rec.ovxr2"))});
    // The command-line file is not opened by the constructor: the title is still the bare caption
    // until the window shows.
    EXPECT_EQ(dlg.windowTitle(), kCaption);
    ASSERT_TRUE(ShowActive(dlg));
    ExpectShowing(dlg, Path("rec.ovxr2"));
    EXPECT_EQ(dlg.StenoFile().Records(), strokes);
    // A positive page height shows the steno view was laid out by the time it was checked.
    EXPECT_GT(dlg.StenoView().LinesPerPage(), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(OpenInViewer, MissingAndDamagedCompanionsAreMadeFromTheSamples)
{
    Recording("rec");
    const std::string companion = Path("rec.ovstn");
    // Strokes the injected computation returns in place of finding them in the samples, so the
    // view and the disk can be compared with exact records.
    const std::vector<SStenoTime> computed{{0x41, 3600100}, {0x8004, 3600150}};
    CVantorDlg dlg({"vantor"});
    // Replaces the stroke finder for this dialog; each case below relies on it because the
    // companion is missing or unusable.
    dlg.SetStrokeComputation([&](XR2::CXR2Doc&) { return computed; });
    ASSERT_TRUE(ShowActive(dlg));
    const struct {
        const char* what;
        Bytes content;  // empty: no companion
    } cases[] = {{"missing", {}}, {"damaged", Bytes(640 + 8 * 3 + 5, 0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dlg.StopSession();  // or the previous round's companion would be saved over this one
        // Removing first makes each round start from exactly the state its case names.
        std::filesystem::remove(companion);
        if (!c.content.empty())
            WriteBytes(companion, c.content);
        messages.clear();
        Drop(dlg, {Path("rec.ovxr2")});
        ExpectShowing(dlg, Path("rec.ovxr2"));
        EXPECT_EQ(dlg.StenoFile().Records(), computed);
        // The computed strokes are also written to the companion path, replacing the damaged bytes
        // or creating the missing file.
        EXPECT_EQ(StrokesOnDisk(companion), computed);
        // A missing companion is made in silence; a damaged one is replaced, and the user is
        // told once which file and why.
        if (c.content.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].first, EMessageIcon::Information);
            EXPECT_EQ(messages[0].second,
                      QString::fromStdString("The file " + companion +
                                             " could not be opened (damaged: the length is not a header plus whole "
                                             "stroke records) and was replaced by the strokes computed from the samples."));
        }
    }
}

// Runs as a user other than root while it lives, when the tests run as root (who may read and
// write any file), so that permissions count as they do for users.
class CAsOrdinaryUser {
public:
    // Group is changed before user, because once the effective uid is no longer root setegid would
    // no longer be permitted; m_dropped is set only when both calls succeed.
    CAsOrdinaryUser()
    {
        if (::geteuid() == 0)
            m_dropped = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    }
    // Restores in reverse order, user first so that root may then set the group back; aborts
    // rather than let later tests run with the wrong ids.
    ~CAsOrdinaryUser()
    {
        if (m_dropped && (::seteuid(0) != 0 || ::setegid(0) != 0))
            std::abort();
    }
    CAsOrdinaryUser(const CAsOrdinaryUser&) = delete;
    CAsOrdinaryUser& operator=(const CAsOrdinaryUser&) = delete;

private:
    // The id used for both user and group; the test below gives its files to the same id with
    // chown, so the ordinary user owns them.
    static constexpr uid_t kNobody = 65534;
    // Set only when the ids were changed, so a run that did not start as root restores nothing.
    bool m_dropped = false;
};

TEST_F(OpenInViewer, AFileThatCannotBeOpenedIsReportedWithWhyAndBothViewsShowItClosed)
{
    Recording("rec");
    // The folder and the files in it are the ordinary user's.
    if (::geteuid() == 0) {
        for (const std::string& path : {folder_, Path("rec.ovxr2"), Path("rec.ovstn")})
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    // The first 20 bytes of a valid recording, shorter than a key-sample header, for the
    // cut-header case.
    Bytes header = ReadBytes(Path("rec.ovxr2"));
    header.resize(20);
    // Each case writes bad.ovxr2 with its bytes and mode and expects its reason fragment in the
    // message; mode 0200 gives the owner write but no read permission, which only counts when not
    // running as root.
    const struct {
        const char* what;
        Bytes content;
        mode_t mode;
        const char* why;
    } cases[] = {
        {"random bytes", Bytes(100, 0x33), 0644, "(the file declares 858993459 key channels; 1 to 24 are supported)"},
        {"a cut header", header, 0644, "(the file is shorter than a key-sample header)"},
        {"no read permission", Bytes(100, 0x33), 0200, ": Permission denied)"},
    };
    // Made after the chown and before the dialog, so every open and every chmod in the loop
    // happens as the ordinary user who owns the files.
    CAsOrdinaryUser ordinary;
    CVantorDlg dlg({"vantor", QString::fromStdString(Path("rec.ovxr2"))});
    ASSERT_TRUE(ShowActive(dlg));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bad = Path("bad.ovxr2");
        std::filesystem::remove(bad);
        WriteBytes(bad, c.content);
        ASSERT_EQ(::chmod(bad.c_str(), c.mode), 0);
        // The good recording is reopened and drawn each round, so the failed open has something
        // visible it must clear.
        dlg.OpenFile(QString::fromStdString(Path("rec.ovxr2")));
        ASSERT_TRUE(WaitUntil([&] { return !dlg.SampleView().HitList().empty(); }, "the recording is drawn"));
        // Cleared after the good open, so only the failed drop's messages are counted.
        messages.clear();

        Drop(dlg, {bad});
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, EMessageIcon::Error);
        const std::string text = messages[0].second.toStdString();
        // rfind from position 0 matching at 0 checks that the text starts with this prefix.
        EXPECT_EQ(text.rfind("Unable to open file " + bad + ". (", 0), 0u) << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        // The title keeps naming the previous file, even though it and the stroke file are closed
        // by the failed open.
        EXPECT_EQ(dlg.windowTitle(), Title(Path("rec.ovxr2")));
        EXPECT_FALSE(dlg.Document().IsOpen());
        EXPECT_FALSE(dlg.StenoFile().IsOpen());
        EXPECT_EQ(dlg.StenoView().Source(), nullptr) << "the view lets go of the closed file";
        // The sample view shows the closed document at once, not only after a resize.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dlg.SampleView().HitList().empty()) << "the old recording is still drawn";
        // No companion is made for a recording that failed to open.
        EXPECT_FALSE(std::filesystem::exists(Path("bad.ovstn")));
    }
}

// A recording the user may read but not write: its folder and files are read-only. It is shown
// read-only, its companion read as it is or computed and kept in memory; nothing is written.
TEST_F(OpenInViewer, ARecordingThatCannotBeWrittenIsShownReadOnlyAndLeftAsItIs)
{
    const std::vector<SStenoTime> computed{{0x41, 3600100}, {0x8004, 3600150}};
    for (bool withCompanion : {true, false}) {
        SCOPED_TRACE(withCompanion ? "with its companion" : "without companion");
        const std::vector<SStenoTime> strokes = Recording("rec");
        if (!withCompanion)
            std::filesystem::remove(Path("rec.ovstn"));
        const Bytes before = ReadBytes(Path("rec.ovxr2"));
        // Every file read-only for everyone and the folder without write permission, so nothing
        // can be created, renamed or changed beside the recording.
        for (const std::string& name : Entries())
            ASSERT_EQ(::chmod(Path(name).c_str(), 0444), 0);
        ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
        {
            // Inside the block, so the dialog is destroyed, and anything it does on the way out
            // done, before the file checks after it.
            CAsOrdinaryUser ordinary;
            CVantorDlg dlg({"vantor", QString::fromStdString(Path("rec.ovxr2"))});
            dlg.SetStrokeComputation([&](XR2::CXR2Doc&) { return computed; });
            ASSERT_TRUE(ShowActive(dlg));
            EXPECT_EQ(dlg.windowTitle(), Title(Path("rec.ovxr2")) + QStringLiteral(" (read-only)"));
            EXPECT_TRUE(dlg.Document().IsReadOnly());
            EXPECT_EQ(dlg.SampleView().Document(), &dlg.Document());
            EXPECT_EQ(dlg.StenoView().Source(), &dlg.StenoFile());
            EXPECT_EQ(dlg.StenoFile().Records(), withCompanion ? strokes : computed);
            // The first message is only streamed when the expectation fails, that is when there is
            // one.
            EXPECT_TRUE(messages.empty()) << messages.front().second.toStdString();
            dlg.OnCommand(Command::Quit);
        }
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(ReadBytes(Path("rec.ovxr2")), before);
        // Two entries with a companion, the recording and its untouched companion; one without,
        // since the computed strokes stayed in memory.
        EXPECT_EQ(Entries().size(), withCompanion ? 2u : 1u) << "nothing was made beside it";
        // Write permission goes back on the folder before the files are removed, since unlinking
        // needs it; the next round writes a fresh recording.
        ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
        for (const std::string& name : Entries())
            std::filesystem::remove(Path(name));
    }
}

// Half of a recording: the user is told once where the readable part ends, and closing writes
// nothing into it (no index).
TEST_F(OpenInViewer, ACutRecordingIsToldOnceAndLeftAsItIs)
{
    Recording("rec");
    Bytes cut = ReadBytes(Path("rec.ovxr2"));
    // Keeps only the first half of the bytes and writes them back over the recording.
    cut.resize(cut.size() / 2);
    WriteBytes(Path("rec.ovxr2"), cut);
    {
        CVantorDlg dlg({"vantor", QString::fromStdString(Path("rec.ovxr2"))});
        ASSERT_TRUE(ShowActive(dlg));
        ExpectShowing(dlg, Path("rec.ovxr2"));
        // The time after which the document could not be read; 10u * 360000 = 3600000 is the 10:00
        // that the failure text names, so the damage lies after the recording's start.
        const std::uint32_t after = dlg.Document().GetDamagedAfter();
        EXPECT_GT(after, 10u * 360000) << "the recording starts at 10:00";
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, EMessageIcon::Warning);
        EXPECT_EQ(messages[0].second.toStdString(),
                  "The file " + Path("rec.ovxr2") + " is damaged after " + XR2::WideToUtf8(XR2::FormatTimestamp(after)) +
                      ": only what comes before is shown, and the file is left as it is.");
        dlg.OnCommand(Command::Quit);
    }
    // Still one message after Quit: closing adds none, and the bytes on disk are still the cut
    // ones.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(ReadBytes(Path("rec.ovxr2")), cut);
}

// 250 bytes: the name fits its folder, the names a save stages under would not.
TEST_F(OpenInViewer, ARecordingWithALongNameOpensAndIsSaved)
{
    // 244 characters plus the 6 of ".ovxr2" make the 250-byte name the comment above counts.
    const std::string name = std::string(244, 'r');
    Recording(name);
    // Without a companion, the injected computation supplies the strokes and Quit must create the
    // .ovstn under the long name.
    std::filesystem::remove(Path(name + ".ovstn"));
    const std::vector<SStenoTime> computed{{0x41, 3600100}};
    {
        CVantorDlg dlg({"vantor", QString::fromStdString(Path(name + ".ovxr2"))});
        dlg.SetStrokeComputation([&](XR2::CXR2Doc&) { return computed; });
        ASSERT_TRUE(ShowActive(dlg));
        ExpectShowing(dlg, Path(name + ".ovxr2"));
        // A record added in memory, which must appear in the saved companion after the computed
        // one.
        dlg.StenoFile().Records().push_back({0x2A, 9000000});
        dlg.OnCommand(Command::Quit);
    }
    EXPECT_TRUE(messages.empty()) << messages.front().second.toStdString();
    EXPECT_EQ(StrokesOnDisk(Path(name + ".ovstn")), (std::vector<SStenoTime>{{0x41, 3600100}, {0x2A, 9000000}}));
    XR2::CXR2Doc doc;
    // The recording is reopened on its own, read-only, to check that closing wrote its time index
    // chunk.
    ASSERT_TRUE(doc.OpenReadOnly(Path(name + ".ovxr2"), nullptr, false));
    EXPECT_NE(doc.FindChunk(XR2::ChunkTag::timeIndex), nullptr) << "the index was saved";
    // Only the recording and its companion: no file staged for the save is left behind.
    EXPECT_EQ(Entries().size(), 2u);
}

// A companion path that holds something other than a steno file, or a steno file with more
// strokes than can be opened, is reported and left as it is; the samples stay open.
TEST_F(OpenInViewer, ACompanionThatCannotBeUsedIsReportedAndTheSamplesStayOpen)
{
    const std::string companion = Path("rec.ovstn");
    const struct {
        const char* why;
        std::function<void()> make;
        // Checks that the path still holds what make put there after the dialog reported it.
        std::function<bool()> leftAsItWas;
    } cases[] = {
        {"not a regular file", [&] { std::filesystem::create_directory(companion); },
         [&] { return std::filesystem::is_directory(companion); }},
        // Sparse: a header and one stroke record more than the limit.
        {"too many strokes for a steno file",
         [&] {
             WriteBytes(companion, Bytes(640, 0));
             // truncate extends the file to a header plus kMaxRecords + 1 records without writing
             // them, so the size exceeds the limit by exactly one record.
             ASSERT_EQ(::truncate(companion.c_str(), 640 + 8 * (off_t{XR2::CStenoFile::kMaxRecords} + 1)), 0);
         },
         [&] {
             return std::filesystem::file_size(companion) == 640 + 8 * (std::uintmax_t{XR2::CStenoFile::kMaxRecords} + 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Recording("rec");
        std::filesystem::remove(companion);
        c.make();
        messages.clear();
        // Each round makes a fresh dialog that opens the recording from the command line.
        CVantorDlg dlg({"vantor", QString::fromStdString(Path("rec.ovxr2"))});
        ASSERT_TRUE(ShowActive(dlg));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, EMessageIcon::Error);
        EXPECT_EQ(messages[0].second,
                  QString::fromStdString("Unable to open file " + companion + ". (" + c.why + "; it was left as it is)"));
        EXPECT_TRUE(c.leftAsItWas());
        // The bare caption: the title does not name the recording when its companion fails,
        // although the samples are open.
        EXPECT_EQ(dlg.windowTitle(), kCaption);
        EXPECT_TRUE(dlg.Document().IsOpen());
        EXPECT_EQ(dlg.SampleView().Document(), &dlg.Document());
        EXPECT_FALSE(dlg.StenoFile().IsOpen());
        EXPECT_TRUE(dlg.isVisible());
        // The dialog is closed before its companion path is removed for the next round.
        dlg.close();
        std::filesystem::remove_all(companion);
    }
}

TEST_F(OpenInViewer, OpenFileAsksForAVantorFileAndOpensIt)
{
    Recording("rec");
    CVantorDlg dlg({"vantor"});
    ASSERT_TRUE(ShowActive(dlg));
    // Answers the file dialog once it shows: checks it, then types `choice` (cancels when empty).
    const auto answer = [&](const QString& choice) {
        // A polling timer is needed because the file dialog is modal: OnCommand blocks in its loop
        // and only timer callbacks reach the dialog meanwhile. Parenting it to dlg ties its life
        // to the window.
        auto* poll = new QTimer(&dlg);
        QObject::connect(poll, &QTimer::timeout, poll, [&dlg, poll, choice] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped and deleted on the first dialog seen, so each call to answer handles exactly
            // one dialog.
            poll->stop();
            poll->deleteLater();
            EXPECT_EQ(dialog->parentWidget(), &dlg);
            EXPECT_EQ(dialog->nameFilters(), QStringList{"Vantor files (*.ovxr2)"});
            EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("ovxr2"));
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
            if (choice.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed into the file name box, then Return.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(choice);
            QTest::keyClick(name, Qt::Key_Return);
            // A dialog still visible after Return did not accept the name; it is rejected so
            // OnCommand returns instead of the test hanging.
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog did not take " << choice.toStdString();
                dialog->reject();
            }
        });
        poll->start(10);
    };

    // Armed before the command, since the command does not return until the dialog closes.
    answer({});
    dlg.OnCommand(Command::FileOpen);
    EXPECT_EQ(dlg.windowTitle(), kCaption);
    EXPECT_FALSE(dlg.Document().IsOpen());

    // A name typed without extension takes the default one.
    answer(QString::fromStdString(Path("rec")));
    dlg.OnCommand(Command::FileOpen);
    ExpectShowing(dlg, Path("rec.ovxr2"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(OpenInViewer, OfThreeDroppedFilesOnlyTheFirstIsOpened)
{
    for (const char* name : {"one", "two", "three"})
        Recording(name);
    CVantorDlg dlg({"vantor"});
    ASSERT_TRUE(ShowActive(dlg));
    // Three files in one drop; only the first in the list is shown.
    Drop(dlg, {Path("one.ovxr2"), Path("two.ovxr2"), Path("three.ovxr2")});
    ExpectShowing(dlg, Path("one.ovxr2"));
}

TEST_F(OpenInViewer, OpeningTheSameFileTwiceSavesTheStrokesInBetweenAndQuitSavesThemAgain)
{
    const std::vector<SStenoTime> strokes = Recording("rec");
    const QString path = QString::fromStdString(Path("rec.ovxr2"));
    {
        CVantorDlg dlg({"vantor", path});
        ASSERT_TRUE(ShowActive(dlg));
        // A stroke added in memory before reopening the same path; the checks after the reopen
        // show it survived, so it was saved and read back.
        dlg.StenoFile().Records().push_back({0x2A, 9000000});
        dlg.OpenFile(path);
        ExpectShowing(dlg, Path("rec.ovxr2"));
        ASSERT_EQ(dlg.StenoFile().Records().size(), strokes.size() + 1);
        EXPECT_EQ(dlg.StenoFile().Records().back(), (SStenoTime{0x2A, 9000000}));

        dlg.StenoFile().Records().push_back({0x15, 9000100});
        dlg.OnCommand(Command::Quit);
        // Quit closes the dialog with the Accepted result.
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    const std::vector<SStenoTime> saved = StrokesOnDisk(Path("rec.ovstn"));
    // Both added strokes reached the disk, the second one saved by Quit.
    ASSERT_EQ(saved.size(), strokes.size() + 2);
    EXPECT_EQ(saved.back(), (SStenoTime{0x15, 9000100}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(OpenInViewer, AStrokeFileThatCannotBeSavedKeepsTheDocumentAndIsReported)
{
    Recording("one");
    Recording("two");
    // Given to the stroke file as its file operations, so its saves fail with the "No space left
    // on device" reason in the expected message.
    XR2::testing_session::CFullDisk fullDisk;
    {
        CVantorDlg dlg({"vantor", QString::fromStdString(Path("one.ovxr2"))});
        ASSERT_TRUE(ShowActive(dlg));
        dlg.StenoFile().SetFileOps(&fullDisk);
        const QString unableToSave = QString::fromStdString("Unable to save file " + Path("one.ovstn") +
                                                            ". (writing failed: No space left on device)");

        // Switching to another file first saves the current strokes; the failed save keeps the
        // first recording shown and reports once.
        Drop(dlg, {Path("two.ovxr2")});
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], std::make_pair(EMessageIcon::Error, unableToSave));
        ExpectShowing(dlg, Path("one.ovxr2"));

        // While the save fails, StopSession throws CMessageException and leaves the session as it
        // was.
        EXPECT_THROW(dlg.StopSession(), CMessageException);
        ExpectShowing(dlg, Path("one.ovxr2"));

        // Back to the real file operations: the next StopSession saves and closes the document,
        // the stroke file and the view's link to it.
        dlg.StenoFile().SetFileOps(nullptr);
        dlg.StopSession();
        EXPECT_FALSE(dlg.Document().IsOpen());
        EXPECT_FALSE(dlg.StenoFile().IsOpen());
        EXPECT_EQ(dlg.StenoView().Source(), nullptr);

        dlg.OpenFile(QString::fromStdString(Path("two.ovxr2")));
        // Installed again after opening two.ovxr2, so its save on Quit fails.
        dlg.StenoFile().SetFileOps(&fullDisk);
        messages.clear();
        dlg.OnCommand(Command::Quit);
        // Closing the window tries once more, and tells when it cannot.
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, EMessageIcon::Error);
    // This text has no reason in parentheses, unlike the one from the failed drop.
    EXPECT_EQ(messages[0].second, QString::fromStdString("Unable to save file " + Path("two.ovstn") + "."));
}

TEST_F(OpenInViewer, OtherCommandsWaitUnderTheWaitCursorWhileAFileOpens)
{
    Recording("rec");
    // No companion, so opening must call the stroke computation, inside which the test checks the
    // opening state.
    std::filesystem::remove(Path("rec.ovstn"));
    CVantorDlg dlg({"vantor"});
    ASSERT_TRUE(ShowActive(dlg));
    bool computed = false;
    dlg.SetStrokeComputation([&](XR2::CXR2Doc&) {
        computed = true;
        EXPECT_TRUE(dlg.IsOpening());
        const QCursor* cursor = QApplication::overrideCursor();
        EXPECT_TRUE(cursor && cursor->shape() == Qt::WaitCursor);
        // Quit is sent from inside the open; the checks after OpenFile show it neither closed the
        // window nor left the opening state or the wait cursor behind.
        dlg.OnCommand(Command::Quit);  // as if a click got through meanwhile
        return std::vector<SStenoTime>{};
    });
    dlg.OpenFile(QString::fromStdString(Path("rec.ovxr2")));
    EXPECT_TRUE(computed);
    EXPECT_TRUE(dlg.isVisible()) << "Quit was held back";
    EXPECT_FALSE(dlg.IsOpening());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ExpectShowing(dlg, Path("rec.ovxr2"));
}

// Without a companion the strokes are found on a worker thread under a progress dialog with
// Cancel, while the window goes on with its events. Cancel opens nothing, makes no companion
// and says nothing; the next open finds the strokes.
TEST_F(OpenInViewer, FindingTheStrokesShowsProgressAndCancelOpensNothing)
{
    const std::string path = Path("long.ovxr2");
    WriteSmallRecording(path, 600, 7);  // over three minutes of writing
    std::filesystem::remove(Path("long.ovstn"));
    CVantorDlg dlg({"vantor"});
    ASSERT_TRUE(ShowActive(dlg));
    QString label;
    bool documentOpenMeanwhile = false;
    // A zero-delay timer fires when the window's event loop next turns, which happens while
    // OpenFile waits for the strokes; the progress dialog is looked up at that moment.
    QTimer::singleShot(0, &dlg, [&] {
        // The window's loop turns while the strokes are found.
        if (auto* progress = dlg.findChild<QProgressDialog*>()) {
            label = progress->labelText();
            documentOpenMeanwhile = dlg.Document().IsOpen() && dlg.SampleView().Document() == &dlg.Document();
            // Clicking the progress dialog's push button cancels the search.
            if (auto* cancel = progress->findChild<QPushButton*>())
                cancel->click();
        }
    });
    dlg.OpenFile(QString::fromStdString(path));
    EXPECT_EQ(label, QStringLiteral("Finding the strokes in the key samples..."));
    EXPECT_TRUE(documentOpenMeanwhile) << "the sample view shows the recording meanwhile";
    EXPECT_FALSE(dlg.Document().IsOpen());
    EXPECT_FALSE(dlg.StenoFile().IsOpen());
    // The sample view may keep a document pointer, but that document must not be open.
    EXPECT_FALSE(dlg.SampleView().Document() && dlg.SampleView().Document()->IsOpen());
    EXPECT_FALSE(std::filesystem::exists(Path("long.ovstn")));
    EXPECT_EQ(dlg.windowTitle(), kCaption);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(dlg.IsOpening());

    // A second open without cancel finds the strokes, opens the recording and writes the
    // companion.
    dlg.OpenFile(QString::fromStdString(path));
    ExpectShowing(dlg, path);
    EXPECT_GT(StrokesOnDisk(Path("long.ovstn")).size(), 500u);
}

}  // namespace
