// The Import command in the viewer against the writer simulator: the selection dialog, the
// destination chooser with "ImportPath", the progress dialog with Cancel, and the messages.

#include "app/Commands.h"
#include "app/ImportCommand.h"
#include "app/ImportProgressDlg.h"
#include "app/Messages.h"
#include "app/SelectFilesDlg.h"
#include "app/VantorDlg.h"
#include "QtTestSupport.h"
#include "writer/SimFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>

#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

using namespace writertest;

namespace {

// Runs `act` on the first modal dialog of type T that shows up (looked for every 20 ms); a
// dialog still open after 10 s is rejected so that the test cannot hang.
template <typename T>
void WhenModal(std::function<void(T*)> act)
{
    // The timer has no parent and frees itself with deleteLater once it acts or gives up. It must
    // be started before the command, because the dialog runs its own loop inside OnCommand and
    // only this polling can reach it there.
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // `started` is shared, so every copy of the lambda measures from the same start.
    QObject::connect(timer, &QTimer::timeout, [timer, act, started] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before `act` runs, so an `act` that waits cannot be entered a second time by
            // the next tick.
            timer->stop();
            timer->deleteLater();
            act(dialog);
        } else if (started->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
            // Rejecting whatever modal dialog is open ends its loop, so OnCommand returns and the
            // test reports the failure instead of hanging.
            if (auto* any = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                any->reject();
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " showed";
        }
    });
    timer->start(20);
}

// The first three column texts of each top-level row, in the list's order.
std::vector<QStringList> Rows(const QTreeWidget& list)
{
    std::vector<QStringList> rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list.topLevelItem(i);
        rows.push_back({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
}

class ImportInViewer : public ::testing::Test {
protected:
    // root is the folder the simulated writer serves; dest is the folder the chooser always
    // returns.
    CTempDir root, dest;
    std::unique_ptr<sim::CWriterSim> simulator;
    std::uint16_t port = 0;
    std::vector<std::pair<EMessageIcon, QString>> messages;
    std::vector<QString> chooserStarts;

    void SetUp() override
    {
        // Messages are recorded instead of shown, so tests compare their icon and text.
        SetMessageSink([this](EMessageIcon icon, const QString& text) { messages.emplace_back(icon, text); });
        // The chooser checks its title, records the folder it would start in, and answers dest.
        SetFolderChooser([this](QWidget*, const QString& title, const QString& start) {
            EXPECT_EQ(title, QStringLiteral("Choose Destination Directory"));
            chooserStarts.push_back(start);
            return QString::fromStdString(dest.Path().string());
        });
        // An empty ImportPath makes the first chooser start with an empty folder (checked below).
        WriteProfileString(QStringLiteral("Vantor"), QStringLiteral("ImportPath"), QString());
    }
    void TearDown() override
    {
        // Restores the defaults, so nothing later calls into this fixture's members after it is
        // gone.
        SetMessageSink({});
        SetFolderChooser({});
        if (simulator)
            simulator->Stop();
    }
    void StartSim(sim::SWriterSimOptions options = {})
    {
        options.root = root.Path().string();
        simulator = std::make_unique<sim::CWriterSim>(options);
        // Port 0 lets the system pick a free port; Listen returns the one it took.
        port = simulator->Listen("127.0.0.1", 0);
        simulator->Start();
    }
    QStringList Args(std::uint16_t to) const
    {
        return {QStringLiteral("vantor"), QStringLiteral("--writer"), QStringLiteral("tcp://127.0.0.1:%1").arg(to)};
    }
};

}  // namespace

TEST_F(ImportInViewer, ListsRecordingsCopiesTheChosenOnesAndRemembersTheFolder)
{
    // Both JOB files fall in one row, whose size is 1500 + 9000 = 10500 bytes, shown as 10.5k.
    // README's 6 bytes show as 6. Support Info Files gives no row.
    WriteFile(root.Path() / "JOB.ovstn", RandomBytes(1500, 1));
    WriteFile(root.Path() / "JOB.ovxr2", RandomBytes(9000, 2));
    WriteFile(root.Path() / "README", "readme");
    WriteFile(root.Path() / "Jobs" / "B.ovxr2", RandomBytes(70000, 3));
    WriteFile(root.Path() / "Support Info Files" / "LOG.TXT", "log");
    StartSim();
    CVantorDlg dlg(Args(port));

    WhenModal<CSelectFilesDlg>([](CSelectFilesDlg* select) {
        EXPECT_EQ(select->windowTitle(), QStringLiteral("Select the files you wish to copy"));
        const QTreeWidget& list = *select->List();
        EXPECT_EQ(list.headerItem()->text(0), QStringLiteral("Name"));
        EXPECT_EQ(list.headerItem()->text(3), QStringLiteral("Date"));
        EXPECT_EQ(list.headerItem()->textAlignment(2) & Qt::AlignRight, Qt::AlignRight);
        // Listing order JOB.ovstn, JOB.ovxr2, \Jobs\B.ovxr2, README; the last group first.
        EXPECT_EQ(Rows(list), (std::vector<QStringList>{{"", "\\", "6"}, {"B", "\\Jobs\\", "70k"}, {"JOB", "\\", "10.5k"}}));
        EXPECT_FALSE(list.topLevelItem(0)->text(3).isEmpty());
        list.topLevelItem(1)->setSelected(true);
        list.topLevelItem(2)->setSelected(true);
        select->accept();
    });
    dlg.OnCommand(Command::Import);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::make_pair(EMessageIcon::Information, QStringLiteral("Import Complete.")));
    const auto tree = Tree(dest.Path());
    // Choosing the B and JOB rows gives three files, two of which are checked byte for byte.
    EXPECT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree.at("JOB.ovxr2"), RandomBytes(9000, 2));
    EXPECT_EQ(tree.at("Jobs/B.ovxr2"), RandomBytes(70000, 3));
    ASSERT_EQ(chooserStarts.size(), 1u);
    EXPECT_TRUE(chooserStarts[0].isEmpty());
    EXPECT_NE(dlg.Writer(), nullptr);  // the link stays with the window

    // The next import starts the chooser at the folder of this one; Cancel copies nothing.
    WhenModal<CSelectFilesDlg>([](CSelectFilesDlg* select) {
        select->List()->selectAll();
        select->accept();
    });
    messages.clear();
    dlg.OnCommand(Command::Import);
    ASSERT_EQ(chooserStarts.size(), 2u);
    EXPECT_EQ(chooserStarts[1], QString::fromStdString(dest.Path().string()));
    // Selecting every row adds the remaining file, making four.
    EXPECT_EQ(Tree(dest.Path()).size(), 4u);
}

TEST_F(ImportInViewer, CancelOrNoRowSelectedAsksForNoFolderAndCopiesNothing)
{
    WriteFile(root.Path() / "JOB.ovxr2", "job");
    StartSim();
    CVantorDlg dlg(Args(port));
    // A rejected selection, and one accepted with no row selected, both end before the folder
    // chooser and any message.
    WhenModal<CSelectFilesDlg>([](CSelectFilesDlg* select) { select->reject(); });
    dlg.OnCommand(Command::Import);
    WhenModal<CSelectFilesDlg>([](CSelectFilesDlg* select) { select->accept(); });
    dlg.OnCommand(Command::Import);
    EXPECT_TRUE(chooserStarts.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(Tree(dest.Path()).empty());
}

TEST_F(ImportInViewer, ProgressShowsTheFileAndCancelKeepsWhatWasCopied)
{
    WriteFile(root.Path() / "BIG.ovxr2", RandomBytes(2u << 20, 4));
    sim::SWriterSimOptions options;
    options.replyDelayMs = 40;  // 32 reads of 65536 bytes take over a second
    StartSim(options);
    CVantorDlg dlg(Args(port));
    WhenModal<CSelectFilesDlg>([](CSelectFilesDlg* select) {
        select->List()->selectAll();
        select->accept();
    });
    QString fileText;
    WhenModal<CImportProgressDlg>([&](CImportProgressDlg* progress) {
        // Cancelling only once the bar has moved ensures some bytes were written, so a partial
        // file exists to check.
        ASSERT_TRUE(WaitUntil([&] { return progress->Bar()->value() > 0; }, "some bytes were copied"));
        fileText = progress->FileLabel()->text();
        progress->CancelButton()->click();
    });
    dlg.OnCommand(Command::Import);
    EXPECT_EQ(fileText, QStringLiteral("Copying \\BIG.ovxr2 (file 1 of 1)"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::make_pair(EMessageIcon::Information,
                                          QStringLiteral("Import cancelled. 0 of 1 files were copied and kept, and the "
                                                         "part of BIG.ovxr2 copied so far.")));
    // The partial copy is kept: non-empty, shorter than the source, and equal to the source's
    // start.
    const auto tree = Tree(dest.Path());
    ASSERT_EQ(tree.count("BIG.ovxr2"), 1u);
    const std::string& part = tree.at("BIG.ovxr2");
    EXPECT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), 2u << 20);
    EXPECT_EQ(part, RandomBytes(2u << 20, 4).substr(0, part.size()));
}

TEST_F(ImportInViewer, MessagesOfACommandThatCannotStart)
{
    // No writer listening: the port of a socket that was closed again.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 on loopback gets a free port. Closing the socket then leaves that port
    // with nothing listening.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads the length in and writes back the size it filled.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t closedPort = ntohs(address.sin_port);
    ::close(fd);
    {
        CVantorDlg dlg(Args(closedPort));
        dlg.OnCommand(Command::Import);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, EMessageIcon::Error);
        EXPECT_TRUE(messages[0].second.startsWith(QStringLiteral(
            "Cannot connect to writer (-101). Please check that writer is On and USB cable is attached.")));
        // A failed connection leaves the window without a writer link.
        EXPECT_EQ(dlg.Writer(), nullptr);
    }
    messages.clear();
    {
        sim::SWriterSimOptions options;
        // The simulator reports a file as open on the writer, which makes Import stop with that
        // message.
        options.fileOpen = true;
        StartSim(options);
        CVantorDlg dlg(Args(port));
        dlg.OnCommand(Command::Import);
        EXPECT_EQ(messages, (std::vector<std::pair<EMessageIcon, QString>>{
                                {EMessageIcon::Error, "File is open on writer.  Please close file and try again."}}));
        messages.clear();
        auto worker = std::make_unique<writer::CRealtimeThread>(dlg.CompletionPort(), [&dlg] {
            while (dlg.CompletionPort().Wait() != XR2::kStopKey) {
            }
        });
        dlg.AdoptRealtimeWorker(std::move(worker));
        dlg.OnCommand(Command::Import);
        EXPECT_EQ(messages, (std::vector<std::pair<EMessageIcon, QString>>{
                                {EMessageIcon::Error, "Please end the realtime session first."}}));
        dlg.StopRealtime();
    }
}

TEST(ViewerCommandLine, WriterOptionIsNotAFileAndNamesTheAddress)
{
    // The value after --writer is not taken as the file; the file is the last argument.
    const QStringList args = {"vantor", "--writer", "tcp://127.0.0.1:9", "rec.ovxr2"};
    EXPECT_EQ(CommandLineFile(args), QStringLiteral("rec.ovxr2"));
    EXPECT_EQ(WriterAddress(args), QStringLiteral("tcp://127.0.0.1:9"));
    WriteProfileString(QStringLiteral("Vantor"), QStringLiteral("Writer"), QStringLiteral("usb:1234:5678"));
    // With no --writer option, the address comes from the stored "Writer" profile string.
    EXPECT_EQ(WriterAddress({"vantor"}), QStringLiteral("usb:1234:5678"));
    WriteProfileString(QStringLiteral("Vantor"), QStringLiteral("Writer"), QString());
    QSettings().remove(QStringLiteral("Vantor/Writer"));
    // --writer without a value and no stored address gives "usb".
    EXPECT_EQ(WriterAddress({"vantor", "--writer"}), QStringLiteral("usb"));
}
