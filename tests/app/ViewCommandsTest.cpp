// Zoom In, Zoom Out, Font and Help in the viewer.

#include "app/Commands.h"
#include "app/HelpDocument.h"
#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "QtTestSupport.h"
#include "render/MechanicalNotes.h"
#include "session/RecordingFixture.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using namespace XR2;

// Runs `answer` on the font dialog once it shows.
class CAnswerFontDialog {
public:
    // Polls every 10 ms for the active modal widget; the dialog's own event loop keeps the timer
    // firing while OnCommand blocks, so it must be built before the command that opens the dialog.
    // Shown tells whether the dialog ever appeared.
    explicit CAnswerFontDialog(std::function<void(QFontDialog&)> answer) : m_answer(std::move(answer))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
            // No modal widget yet, or one that is not a font dialog: keep polling.
            if (!dialog)
                return;
            // Stopped before the answer runs, so the answer is given once even if a later tick
            // would find another font dialog.
            m_poll.stop();
            m_shown = true;
            m_answer(*dialog);
        });
        m_poll.start(10);
    }
    bool Shown() const { return m_shown; }

private:
    std::function<void(QFontDialog&)> m_answer;
    QTimer m_poll;
    bool m_shown = false;
};

class ViewCommands : public testing_files::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // The Vantor group is cleared before and after each test so that a font saved by one test
        // does not reach the next.
        QSettings().remove(QStringLiteral("Vantor"));
        // Messages are collected in `messages` rather than shown, so tests can check their icon
        // and text.
        SetMessageSink([this](EMessageIcon icon, const QString& text) { messages.emplace_back(icon, text); });
    }
    void TearDown() override
    {
        // An empty sink is set before the fixture and its vector go away.
        SetMessageSink({});
        QSettings().remove(QStringLiteral("Vantor"));
        TempFolder::TearDown();
    }

    QStringList WithRecording()
    {
        testing_session::WriteSmallRecording(Path("rec.ovxr2"), 30, 4);
        // The program name comes first, as in a real command line, then the recording.
        return {"vantor", QString::fromStdString(Path("rec.ovxr2"))};
    }

    std::vector<std::pair<EMessageIcon, QString>> messages;
};

TEST_F(ViewCommands, ZoomStepsFromTheNotesThroughTheDefaultPresentationAndBack)
{
    CVantorDlg dlg(WithRecording());
    ASSERT_TRUE(ShowActive(dlg));
    CXR2DisplayCtrl& view = dlg.SampleView();
    ISamplesPresenter* notes = view.ActivePresenter();
    ISamplesPresenter* standard = view.OtherPresenter();
    // The view starts on the notes presenter, which does not scroll by rows.
    ASSERT_FALSE(notes->ScrollsByRows());

    // On the notes Zoom Out changes neither the presenter nor the factor of 0.125.
    dlg.OnCommand(Command::ZoomOut);  // nothing below the notes
    EXPECT_EQ(view.ActivePresenter(), notes);
    EXPECT_EQ(view.ZoomFactor(), 0.125);

    // In: the default presentation at 1/8 whatever the factor was, then steps of 1.25 up to 1.
    view.SetZoomFactor(0.5);
    // The first Zoom In switches to the default presentation at 0.125 and ignores the 0.5 set
    // above; each later step multiplies by 1.25, e.g. 0.125 × 1.25 = 0.15625, until 0.9313 × 1.25
    // ≈ 1.164 is held at 1.0, where further steps stay.
    const double in[] = {0.125,         0.15625,       0.1953125,          0.244140625,      0.30517578125,
                         0.3814697265625, 0.476837158203125, 0.59604644775390625, 0.7450580596923828,
                         0.9313225746154785, 1.0, 1.0};
    for (double factor : in) {
        dlg.OnCommand(Command::ZoomIn);
        EXPECT_EQ(view.ActivePresenter(), standard);
        EXPECT_EQ(view.ZoomFactor(), factor);  // exact: 1.25 and 1/8 are binary fractions
    }
    EXPECT_FALSE(view.ShowsNoStrokes());
    EXPECT_TRUE(view.ScrollsByRows());

    // Out: ten steps down from 1 to about 0.107, the eleventh back to the notes.
    for (int k = 1; k <= 10; ++k) {
        dlg.OnCommand(Command::ZoomOut);
        EXPECT_EQ(view.ActivePresenter(), standard) << k;
    }
    // Each step divides by 1.25, so ten steps from 1 give 0.8^10 = 0.1073741824; 0.8 is not a
    // binary fraction, hence the tolerance. The factor passes below 0.125 without leaving the
    // default presentation.
    EXPECT_NEAR(view.ZoomFactor(), 0.1073741824, 1e-15);
    dlg.OnCommand(Command::ZoomOut);
    EXPECT_EQ(view.ActivePresenter(), notes);
    EXPECT_NEAR(view.ZoomFactor(), 0.1073741824, 1e-15) << "the factor stays";
    EXPECT_FALSE(view.ScrollsByRows());

    // From 1/8 the first Zoom Out returns to the notes.
    dlg.OnCommand(Command::ZoomIn);
    EXPECT_EQ(view.ZoomFactor(), 0.125);
    dlg.OnCommand(Command::ZoomOut);
    EXPECT_EQ(view.ActivePresenter(), notes);
}

TEST_F(ViewCommands, ZoomDoesNothingWithoutAStrokeFile)
{
    // No recording on the command line, so there is no stroke file.
    CVantorDlg dlg(QStringList{"vantor"});
    ASSERT_TRUE(ShowActive(dlg));
    ISamplesPresenter* notes = dlg.SampleView().ActivePresenter();
    dlg.OnCommand(Command::ZoomIn);
    EXPECT_EQ(dlg.SampleView().ActivePresenter(), notes);
    EXPECT_EQ(dlg.SampleView().ZoomFactor(), 0.125);
}

TEST_F(ViewCommands, AChosenFaceGoesToBothViewsAndIsThereAfterARestart)
{
    // Two scalable faces: the one in the profile, and the one chosen.
    QStringList faces;
    // Only scalable faces are picked, since the dialog is expected to offer just those.
    for (const QString& family : QFontDatabase::families())
        if (QFontDatabase::isScalable(family) && !family.contains(u'['))
            faces << family;
    ASSERT_GE(faces.size(), 2) << "two scalable fonts are needed";
    const QString before = faces.front();
    const QString face = faces.back();
    // The profile face is read when the dialog starts.
    QSettings().setValue(QStringLiteral("Vantor/Font"), before);
    const QStringList args = WithRecording();
    {
        CVantorDlg dlg(args);
        ASSERT_TRUE(ShowActive(dlg));
        EXPECT_EQ(dlg.StenoView().FontFace(), before);
        CAnswerFontDialog cancel([&](QFontDialog& d) {
            EXPECT_TRUE(d.testOption(QFontDialog::ScalableFonts));
            EXPECT_EQ(d.currentFont().family(), before) << "opens on the face in use";
            // A face is chosen and then rejected, so a cancel must keep the old face even though a
            // new one was picked.
            d.setCurrentFont(QFont(face));
            d.reject();
        });
        dlg.OnCommand(Command::Font);
        ASSERT_TRUE(cancel.Shown());
        EXPECT_EQ(dlg.StenoView().FontFace(), before);
        EXPECT_EQ(dlg.SampleView().FontFace(), before);
        EXPECT_EQ(QSettings().value(QStringLiteral("Vantor/Font")).toString(), before);

        CAnswerFontDialog choose([&](QFontDialog& d) {
            EXPECT_EQ(d.parentWidget(), &dlg);
            // Size, weight and italic are set too, but only the family is checked to reach the
            // views and the profile.
            d.setCurrentFont(QFont(face, 30, QFont::Light, true));
            d.accept();
        });
        dlg.OnCommand(Command::Font);
        ASSERT_TRUE(choose.Shown());
        EXPECT_EQ(dlg.StenoView().FontFace(), face);
        EXPECT_EQ(dlg.SampleView().FontFace(), face);
        const auto* notes = dynamic_cast<const CMechanicalNotes*>(dlg.SampleView().ActivePresenter());
        ASSERT_NE(notes, nullptr);
        EXPECT_EQ(notes->Settings().fontFace, face.toStdString()) << "the notes draw with it";
        EXPECT_EQ(QSettings().value(QStringLiteral("Vantor/Font")).toString(), face);
    }
    // A new dialog with the same arguments has only the profile to learn the face from.
    CVantorDlg again(args);
    ASSERT_TRUE(ShowActive(again));
    EXPECT_EQ(again.StenoView().FontFace(), face);
    EXPECT_EQ(again.SampleView().FontFace(), face);
}

TEST_F(ViewCommands, AProfileFaceLongerThan31CharactersIsCutTo31)
{
    // Starts with a non-ASCII letter; left(31) counts UTF-16 units, and 31 is the limit the test
    // expects in both views.
    const QString longFace = QStringLiteral("Ä Face Name Far Longer Than Any Font Description Holds");
    QSettings().setValue(QStringLiteral("Vantor/Font"), longFace);
    CVantorDlg dlg(QStringList{"vantor"});
    ASSERT_TRUE(ShowActive(dlg));
    EXPECT_EQ(dlg.StenoView().FontFace(), longFace.left(31));
    EXPECT_EQ(dlg.SampleView().FontFace(), longFace.left(31));
}

class HelpCommand : public ViewCommands {
protected:
    // TMPDIR is pointed at the test's own folder so that the guide is written there, and the
    // opener is replaced so that no desktop program starts; it records each path and reports
    // `opens`.
    void SetUp() override
    {
        ViewCommands::SetUp();
        ASSERT_TRUE(temp.isValid());
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        previous = SetDocumentOpener([this](const QString& path) {
            opened << path;
            return opens;
        });
    }
    void TearDown() override
    {
        // Opener and TMPDIR are restored before the base fixture tears down.
        SetDocumentOpener(previous);
        qputenv("TMPDIR", savedTmp);
        ViewCommands::TearDown();
    }

    QTemporaryDir temp;
    QByteArray savedTmp;
    DocumentOpener previous;
    QStringList opened;
    bool opens = true;
};

TEST_F(HelpCommand, WritesTheGuideToTheTemporaryFolderAndOpensItEachTime)
{
    CVantorDlg dlg(QStringList{"vantor"});
    const QString path = QDir(temp.path()).filePath(QStringLiteral("Understanding Vantor V2.pdf"));
    // Canonical paths are compared because the temporary path may pass through symbolic links.
    ASSERT_EQ(QDir(HelpDocumentPath()).canonicalPath(), QDir(path).canonicalPath());

    dlg.OnCommand(Command::Help);
    ASSERT_EQ(opened, QStringList{HelpDocumentPath()});
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray pdf = written.readAll();
    written.close();
    // Header, size and an exact match with the resource show that the whole guide was copied.
    EXPECT_TRUE(pdf.startsWith("%PDF-1.4"));
    EXPECT_GT(pdf.size(), 100000) << "a guide with its pictures";
    QFile resource(QStringLiteral(":/vantor/guide/user-guide.pdf"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdf, resource.readAll());
    EXPECT_TRUE(messages.empty());

    // Run again over a copy that was changed meanwhile: written afresh, opened again.
    ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write("stale");
    written.close();
    dlg.OnCommand(Command::Help);
    EXPECT_EQ(opened.size(), 2);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), pdf);
    EXPECT_TRUE(messages.empty());
}

TEST_F(HelpCommand, SaysSoWhenTheDesktopCannotOpenTheGuideOrItCannotBeWritten)
{
    CVantorDlg dlg(QStringList{"vantor"});
    // The opener now reports failure: a warning follows, and the written file is left in place.
    opens = false;
    dlg.OnCommand(Command::Help);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::make_pair(EMessageIcon::Warning,
                                          QStringLiteral("Sorry, I was unable to extract the help file.")));
    EXPECT_TRUE(QFile::exists(HelpDocumentPath())) << "the guide stays for opening by hand";

    // A folder in the guide's place: the copy cannot be written, and the error says which file.
    messages.clear();
    opened.clear();
    ASSERT_TRUE(QFile::remove(HelpDocumentPath()));
    // A folder with the guide's name blocks writing the file, and nothing is opened.
    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("Understanding Vantor V2.pdf")));
    dlg.OnCommand(Command::Help);
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, EMessageIcon::Error);
    EXPECT_TRUE(messages[0].second.startsWith(QStringLiteral("Unable to create file ") + HelpDocumentPath() + "."))
        << messages[0].second.toStdString();

    // No temporary folder at all: refused, rather than written into the working folder.
    messages.clear();
    // TMPDIR now names a folder that does not exist.
    qputenv("TMPDIR", QFile::encodeName(temp.filePath(QStringLiteral("gone"))));
    dlg.OnCommand(Command::Help);
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, EMessageIcon::Error);
    // The relative path is checked against the working folder, where no fallback copy must appear.
    EXPECT_FALSE(QFile::exists(QStringLiteral("Understanding Vantor V2.pdf")));
}

}  // namespace
