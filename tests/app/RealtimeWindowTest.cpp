// The Realtime command in the viewer against the writer simulator: both views follow the
// newest stroke while the recording grows, the status line tells what is recorded, every
// failure of the session gives its message, and a stop never waits long.

#include "app/Commands.h"
#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "QtTestSupport.h"
#include "writer/RealtimeFixture.h"

#include <QApplication>
#include <QElapsedTimer>

using namespace writertest;
using namespace std::chrono_literals;

namespace {

using Messages = std::vector<std::pair<EMessageIcon, QString>>;

class RealtimeInViewer : public ::testing::Test {
protected:
    CTempDir dir;
    std::string served;
    std::unique_ptr<CRealtimeSim> sim;
    Messages messages;
    std::vector<QString> questions;
    bool answerOk = true;

    void SetUp() override
    {
        served = MakeRecording(dir.Path(), 40);
        SetMessageSink([this](EMessageIcon icon, const QString& text) { messages.emplace_back(icon, text); });
        SetQuestionSink([this](EMessageIcon icon, const QString& text) {
            EXPECT_EQ(icon, EMessageIcon::Warning);
            questions.push_back(text);
            return answerOk;
        });
    }
    void TearDown() override
    {
        SetMessageSink({});
        SetQuestionSink({});
    }
    void StartSim(sim::SWriterSimOptions options, std::chrono::milliseconds timeout = 1s)
    {
        sim = std::make_unique<CRealtimeSim>(served, options, timeout, false);
    }
    // A window that records into `name` in the test's folder.
    std::unique_ptr<CVantorDlg> Window(const std::string& name = "rec.ovxr2")
    {
        auto dlg = std::make_unique<CVantorDlg>(
            QStringList{"vantor", "--writer", QString::fromStdString(sim->Address())});
        const QString path = QString::fromStdString((dir.Path() / name).string());
        dlg->SetRecordingChooser([path](QWidget*) { return path; });
        return dlg;
    }
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
};

}  // namespace

TEST_F(RealtimeInViewer, BothViewsFollowTheNewestStrokeWhileTheRecordingGrows)
{
    sim::SWriterSimOptions options;
    options.realtimeSpeed = 10;
    options.realtimeCloseAtEnd = true;
    StartSim(options);
    auto dlg = Window();
    ASSERT_TRUE(ShowActive(*dlg));
    dlg->OnCommand(Command::Realtime);
    ASSERT_TRUE(dlg->IsRealtime());
    EXPECT_EQ(dlg->windowTitle(), DocumentTitle(QString::fromStdString(Path("rec.ovxr2"))));
    EXPECT_TRUE(dlg->RealtimeStatusText().startsWith(QStringLiteral("Recording from writer ") +
                                                     QString::fromStdString(sim->Address()) + " (model 1)\n"))
        << dlg->RealtimeStatusText().toStdString();

    // Part way through: the newest stroke in the middle of the steno view, the sample view
    // following the newest span.
    const auto& strokes = sim->simulator->RealtimeSource()->Strokes();
    ASSERT_TRUE(WaitUntil([&] { return dlg->StenoFile().Count() >= 15; }, "strokes arrived"));
    EXPECT_EQ(dlg->StenoView().CentreIndex(), dlg->StenoFile().Count() - 1);
    EXPECT_TRUE(std::equal(dlg->StenoFile().Records().begin(), dlg->StenoFile().Records().end(), strokes.begin()));
    ASSERT_TRUE(WaitUntil([&] { return dlg->SampleView().IsFollowing(); }, "the sample view follows"));

    ASSERT_TRUE(WaitUntil([&] { return !messages.empty(); }, "the writer closed its file"));
    EXPECT_EQ(messages, (Messages{{EMessageIcon::Information, "File closed on writer."}}));
    EXPECT_FALSE(dlg->IsRealtime());
    EXPECT_EQ(dlg->StenoFile().Records(), strokes);
    EXPECT_EQ(dlg->StenoView().CentreIndex(), int(strokes.size()) - 1);
    ASSERT_TRUE(WaitUntil([&] { return !dlg->SampleView().IsFollowing(); }, "the follow timer stopped"));
    const XR2::SStrokeSpan& last = *dlg->SampleView().SelectionEnd();
    EXPECT_EQ(last.keys, strokes.back().stroke);
    EXPECT_EQ(dlg->RealtimeStatusText(),
              QStringLiteral("Recording ended: File closed on writer.\n%1 strokes, 0:00:%2")
                  .arg(strokes.size())
                  .arg(dlg->Recording().RecordedCentiseconds() / 100, 2, 10, QLatin1Char('0')));
    EXPECT_GT(dlg->Recording().RecordedCentiseconds(), 1000u);
    // The transport and the files stay open until the next session or the end.
    EXPECT_NE(dlg->Writer(), nullptr);
    EXPECT_TRUE(dlg->StenoFile().IsOpen());
    dlg->reject();
    dlg.reset();
    EXPECT_EQ(sim::CRealtimeSource(Path("rec.ovxr2")).Stream(), sim->simulator->RealtimeSource()->Stream());
}

// Each row of the session's failure table: its message and icon, and what survives.
TEST_F(RealtimeInViewer, FailuresGiveTheirMessagesAndKeepWhatTheySay)
{
    struct SRow {
        const char* name;
        sim::SWriterSimOptions options;
        bool answer;
        Messages messages;
        int questions;
        bool writerKept;
        bool recording;
    };
    sim::SWriterSimOptions calibration, keyboard, noFileOk, noFileCancel, refused, lost;
    calibration.calibrationBytes = 10;
    keyboard.stallAfter = 2;
    noFileOk.realtimeNoFile = 2;
    noFileCancel.realtimeNoFile = 100;
    refused.refuseOpen["REALTIME.000"] = 7;
    lost.dropAfter = 4 + 2 * 4;
    const SRow rows[] = {
        {"calibration unreadable", calibration, true, {{EMessageIcon::Error, "Sorry, unable to read calibration."}}, 0, false, false},
        {"keyboard settings unreadable", keyboard, true, {{EMessageIcon::Error, "Sorry, unable to read keyboard settings."}}, 0, false, false},
        {"no file open, OK until there is one", noFileOk, true, {}, 2, true, true},
        {"no file open, Cancel", noFileCancel, false, {}, 1, false, false},
        {"realtime refused", refused, true, {{EMessageIcon::Error, "Sorry, unable to open realtime (Error code: 7)."}}, 0, false, false},
        {"connection lost", lost, true, {{EMessageIcon::Error, "Connection with writer was lost."}}, 0, true, false},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        questions.clear();
        answerOk = row.answer;
        StartSim(row.options, 300ms);
        auto dlg = Window(std::string(row.name) + ".ovxr2");
        dlg->OnCommand(Command::Realtime);
        if (row.name == std::string("connection lost")) {
            EXPECT_TRUE(WaitUntil([&] { return !messages.empty(); }, "the loss is told"));
        }
        EXPECT_EQ(messages, row.messages);
        EXPECT_EQ(questions.size(), std::size_t(row.questions));
        for (const QString& q : questions) {
            EXPECT_EQ(q, QStringLiteral("No file is open on the writer-- Write a stroke and click OK."));
        }
        EXPECT_EQ(dlg->Writer() != nullptr, row.writerKept);
        EXPECT_EQ(dlg->IsRealtime(), row.recording);
        // The recording files are made before the writer is asked, and stay open.
        EXPECT_TRUE(dlg->StenoFile().IsOpen());
        EXPECT_TRUE(dlg->Document().IsOpen());
        if (row.name == std::string("connection lost")) {
            EXPECT_TRUE(dlg->RealtimeStatusText().startsWith("Recording ended: Connection with writer was lost.\n"));
        }
        dlg->StopRealtime();
    }

    // The recording file cannot be made; a missing writer in OpenRealtime.
    messages.clear();
    StartSim({});
    auto dlg = Window("no-such-folder/rec.ovxr2");
    dlg->OnCommand(Command::Realtime);
    EXPECT_EQ(messages, (Messages{{EMessageIcon::Error, QStringLiteral("Unable to create file %1.")
                                                            .arg(QString::fromStdString(Path("no-such-folder/rec.ovxr2")))}}));
    EXPECT_FALSE(dlg->Document().IsOpen());
    EXPECT_NE(dlg->Writer(), nullptr);
    try {
        dlg->OpenRealtime(nullptr);
        ADD_FAILURE() << "no assertion";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Assertion Failure: VantorDlg_Realtime(106): ");
    }
}

// A second Realtime command while one runs: cancelled, the session goes on; confirmed, the
// first recording is saved whole before the new one starts.
TEST_F(RealtimeInViewer, ASecondSessionEndsTheFirstOnlyWhenConfirmed)
{
    sim::SWriterSimOptions options;
    options.realtimeSpeed = 10;
    StartSim(options);
    auto dlg = Window("first.ovxr2");
    dlg->OnCommand(Command::Realtime);
    ASSERT_TRUE(WaitUntil([&] { return dlg->StenoFile().Count() >= 5; }, "strokes arrived"));
    dlg->SetRecordingChooser([](QWidget*) { return QString(); });
    dlg->OnCommand(Command::Realtime);
    EXPECT_TRUE(dlg->IsRealtime());
    const int before = dlg->StenoFile().Count();
    ASSERT_TRUE(WaitUntil([&] { return dlg->StenoFile().Count() > before; }, "the session goes on"));

    const QString second = QString::fromStdString(Path("second.ovxr2"));
    dlg->SetRecordingChooser([second](QWidget*) { return second; });
    dlg->OnCommand(Command::Realtime);
    EXPECT_TRUE(messages.empty());
    XR2::CStenoFile first;
    ASSERT_TRUE(first.OpenStenoFileReadOnly(Path("first.ovstn")));
    EXPECT_GE(first.Count(), before);
    const sim::CRealtimeSource firstSamples(Path("first.ovxr2"));
    EXPECT_NE(firstSamples.Chunk(XR2::ChunkTag::timeIndex), nullptr);  // closed in order
    EXPECT_TRUE(dlg->IsRealtime());
    EXPECT_EQ(dlg->StenoFile().Path(), Path("second.ovstn"));
}

// Closing the window while the writer leaves a request unanswered takes about a second at
// most, and the recording is saved.
TEST_F(RealtimeInViewer, ClosingTheWindowWithASilentWriterIsPrompt)
{
    sim::SWriterSimOptions options;
    options.realtimeSpeed = 10;
    options.stallAfter = 4 + 2 * 10;
    StartSim(options, 30s);
    auto dlg = Window();
    ASSERT_TRUE(ShowActive(*dlg));
    dlg->OnCommand(Command::Realtime);
    // The request past the last one answered has reached the writer: the worker waits for its reply.
    ASSERT_TRUE(WaitUntil([&] { return sim->simulator->RequestsServed() > 4 + 2 * 10; }, "the writer fell silent"));
    QElapsedTimer timer;
    timer.start();
    dlg->reject();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(dlg->IsRealtime());
    EXPECT_TRUE(messages.empty());
    const int strokes = dlg->StenoFile().Count();
    dlg.reset();
    XR2::CStenoFile saved;
    ASSERT_TRUE(saved.OpenStenoFileReadOnly(Path("rec.ovstn")));
    EXPECT_EQ(saved.Count(), strokes);
    EXPECT_GT(strokes, 0);
}
