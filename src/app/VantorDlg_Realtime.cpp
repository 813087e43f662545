// The main window's realtime session: the Realtime command, the new recording files, the
// start on the writer, the worker's deliveries, the stop, and the status line that tells
// what is being recorded.

#include <QApplication>
#include <QFile>
#include <QFileDialog>

#include "app/ImportCommand.h"
#include "app/MessageException.h"
#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "writer/RealtimeOpen.h"

namespace {

// Module name and line are what the assertion message reports when no open writer is given.
constexpr const char* kRealtimeModule = "VantorDlg_Realtime";
constexpr int kMissingWriterLine = 106;  // the line that the assertion's message names
constexpr int kTickMs = 1000;            // status line and flushes while recording

// Shows the wait cursor while it lives.
struct SWaitCursor {
    SWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~SWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Hours are not padded, while minutes and seconds are; for example, 366100 centiseconds is 3661
// seconds, shown as "1:01:01".
QString LengthText(std::uint32_t centiseconds)
{
    const std::uint32_t seconds = centiseconds / 100;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString AskRecordingPath(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);  // in a folder that exists; an existing file is confirmed
    dialog.setNameFilter(QStringLiteral("Vantor files (*.ovxr2)"));
    // A name typed without an extension gets ".ovxr2" appended.
    dialog.setDefaultSuffix(QStringLiteral("ovxr2"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace

// Hands each delivery of the worker to the window thread as a posted call.
class CVantorDlg::CRealtimeCalls final : public writer::IRealtimeSink {
public:
    explicit CRealtimeCalls(CVantorDlg& dlg) : m_dlg(dlg) {}

    void OnRealtimeStrokes(std::vector<XR2::SStenoTime> strokes) override
    {
        // The worker's data is moved into a call posted to the window thread, so the recording and
        // views are only touched there.
        m_dlg.PostCachedCall(&CVantorDlg::OnRealtimeStrokes, std::move(strokes));
    }
    void OnRealtimeSamples(std::vector<std::uint8_t> samples, int param5) override
    {
        const int length = int(samples.size());
        // The vector's size goes along as the length, and the final flag is always false.
        m_dlg.PostCachedCall(&CVantorDlg::OnRealtimeSamples, std::move(samples), length, param5, false);
    }
    void OnRealtimeStatus(long code) override { m_dlg.PostCachedCall(&CVantorDlg::OnRealtimeStatus, code); }

private:
    CVantorDlg& m_dlg;
};

void CVantorDlg::OnRealtime()
{
    // Connect has already shown its own error when it fails.
    if (!Connect())
        return;
    // A session that runs goes on while the user chooses, and when the user cancels.
    const QString path = m_chooseRecording ? m_chooseRecording(this) : AskRecordingPath(this);
    if (path.isEmpty())
        return;
    // StartRecording throws when the files cannot be created, so OpenRealtime is reached only with
    // a new recording in place.
    StartRecording(path);
    OpenRealtime(m_pWriter.get());
}

void CVantorDlg::StartRecording(const QString& path)
{
    // StopSession runs before the new files are created.
    StopSession();
    std::string why;
    writer::CRealtimeRecording::ECreate created;
    {
        SWaitCursor wait;
        created = m_recording.Create(QFile::encodeName(path).toStdString(), &why);
    }
    // Any result other than created throws a message naming the path.
    if (created != writer::CRealtimeRecording::ECreate::created)
        throw CMessageException(writer::kMsgUnableToCreate, path.toUtf8().constData());
    m_wndSteno.Attach(&m_stenoFile);
    setWindowTitle(DocumentTitle(path));
    // The old end message is cleared so the status line reads as a session that has not ended.
    m_realtimeEnd.clear();
    // From here on, RealtimeStatusText is never empty, so the status label appears.
    m_recordingShown = true;
    ShowRealtimeStatus();
}

void CVantorDlg::OpenRealtime(OvUsb::CKeloUsb* writer)
{
    // A null or closed writer is a program error and is reported as an assertion.
    if (!writer || !writer->IsOpen())
        throw CMessageException::Assertion(kRealtimeModule, kMissingWriterLine);
    // A second call while a session runs does nothing.
    if (m_bRealtime)
        return;
    writer::SRealtimeOpenResult result;
    {
        SWaitCursor wait;
        // The realtime file is opened only once reading the writer's blocks has succeeded.
        result = writer::ReadWriterBlocks(*writer, m_calibration, m_keyboardSettings);
        if (result.outcome == writer::ERealtimeOpen::started)
            result = writer::OpenRealtimeFile(*writer);
    }
    // Each time the writer reports no open file, the user may retry or cancel; cancelling closes
    // the writer.
    while (result.outcome == writer::ERealtimeOpen::noFileOpen) {
        if (!AskOkCancel(this, EMessageIcon::Warning, QString::fromUtf8(result.message.c_str()))) {
            GiveUpRealtime();
            return;
        }
        SWaitCursor wait;
        result = writer::OpenRealtimeFile(*writer);
    }
    // Any other failure is shown as an error, and the writer is dropped.
    if (result.outcome != writer::ERealtimeOpen::started) {
        ShowMessage(this, EMessageIcon::Error, QString::fromUtf8(result.message.c_str()));
        GiveUpRealtime();
        return;
    }
    // The sink is created once and reused by every later session.
    if (!m_realtimeCalls)
        m_realtimeCalls = std::make_unique<CRealtimeCalls>(*this);
    AdoptRealtimeWorker(std::make_unique<writer::CRealtimeThread>(*writer, *m_hCompletionPort, *m_realtimeCalls));
    // For example, "usb (model N)", where N is the model reported by the writer.
    m_realtimeWriter = QStringLiteral("%1 (model %2)").arg(WriterAddress(m_arguments)).arg(writer->Identity().model);
    // The timer is created and connected once, and then only started and stopped.
    if (!m_realtimeTimer) {
        m_realtimeTimer = new QTimer(this);
        m_realtimeTimer->setInterval(kTickMs);
        connect(m_realtimeTimer, &QTimer::timeout, this, &CVantorDlg::OnRealtimeTick);
    }
    m_realtimeTimer->start();
    ShowRealtimeStatus();
}

// Closing and dropping the writer makes the next Connect build a new one.
void CVantorDlg::GiveUpRealtime()
{
    if (m_pWriter)
        m_pWriter->Close();
    m_pWriter.reset();
}

void CVantorDlg::AdoptRealtimeWorker(std::unique_ptr<writer::CRealtimeThread> worker)
{
    VANTOR_CHECK(!m_bRealtime, "VantorDlg");
    m_pRealtimeThread = std::move(worker);
    m_bRealtime = true;
}

void CVantorDlg::StopRealtime()
{
    if (!m_bRealtime)
        return;
    // The worker is stopped before it is destroyed; then the session counts as ended.
    m_pRealtimeThread->Stop();
    m_pRealtimeThread.reset();
    m_bRealtime = false;
    if (m_realtimeTimer)
        m_realtimeTimer->stop();
    // What the worker delivered before it ended belongs to this recording: it is added now,
    // before anything closes the files or opens others.
    m_stoppingRealtime = true;
    // Queued calls are delivered now; m_stoppingRealtime lets OnRealtimeStatus, when it runs here,
    // skip its flush and message.
    QCoreApplication::sendPostedEvents(this, CachedCallEventType());
    m_stoppingRealtime = false;
    ShowRealtimeStatus();
}

void CVantorDlg::OnRealtimeStrokes(std::vector<XR2::SStenoTime> strokes)
{
    // Each batch of strokes is added, and the steno view moves to the last one.
    m_recording.AddStrokes(strokes);
    m_wndSteno.ShowLastStroke();
    ShowRealtimeStatus();
}

void CVantorDlg::OnRealtimeSamples(std::vector<std::uint8_t> data, int length, int /*param5*/, bool /*more*/)
{
    // The count is clamped to what the buffer holds: a negative length gives 0, and a length above
    // the data's size gives that size.
    const std::size_t size = std::min<std::size_t>(data.size(), std::size_t(std::max(length, 0)));
    // When AddSamples returns true, the sample view is given the document again, starting at time
    // 0.
    if (m_recording.AddSamples(data.data(), size, m_calibration, m_keyboardSettings))
        m_wndSamples.SetDocument(&m_doc, 0);
    ShowRealtimeStatus();
}

void CVantorDlg::OnRealtimeStatus(long code)
{
    // StopRealtime returns at once if the session is already stopped, for example when this call
    // arrives during the stop's own flush of posted calls.
    StopRealtime();
    const std::string message = writer::RealtimeStatusMessage(code);
    m_realtimeEnd = QString::fromUtf8(message.c_str());
    if (m_stoppingRealtime) {
        // The session was being ended anyway: its files are closed next.
        ShowRealtimeStatus();
        return;
    }
    // The flush comes before the modal message box.
    m_recording.Flush();  // everything that came is on disk while the user reads the message
    ShowRealtimeStatus();
    // Only kRealtimeClosed counts as a normal end; every other code is shown as an error.
    ShowMessage(this, code == OvUsb::kRealtimeClosed ? EMessageIcon::Information : EMessageIcon::Error,
                m_realtimeEnd);
}

void CVantorDlg::OnRealtimeTick()
{
    // Each one-second tick flushes when a flush is due and refreshes the status line.
    m_recording.FlushIfDue();
    ShowRealtimeStatus();
}

QString CVantorDlg::RealtimeStatusText() const
{
    if (!m_recordingShown)
        return {};
    // The three states are: running, stopped before the realtime file opened, and ended with a
    // message.
    QString text = m_bRealtime            ? QStringLiteral("Recording from writer %1").arg(m_realtimeWriter)
                   : m_realtimeEnd.isEmpty() ? QStringLiteral("Not recording: the writer's realtime file is not open")
                                             : QStringLiteral("Recording ended: %1").arg(m_realtimeEnd);
    text += QStringLiteral("\n%1 strokes, %2")
                .arg(m_recording.StrokeCount())
                .arg(LengthText(m_recording.RecordedCentiseconds()));
    // A failed flush is reported on its own line until the recording stops reporting it.
    if (!m_recording.LastFlushFailure().empty())
        text += QStringLiteral("\nNot saved: %1").arg(QString::fromUtf8(m_recording.LastFlushFailure().c_str()));
    return text;
}

void CVantorDlg::ShowRealtimeStatus()
{
    const QString text = RealtimeStatusText();
    // The label is created only when there is first text to show.
    if (!m_realtimeStatus) {
        if (text.isEmpty())
            return;
        m_realtimeStatus = new QLabel(this);
        m_realtimeStatus->setWordWrap(true);
        m_realtimeStatus->setFrameShape(QFrame::StyledPanel);
        m_realtimeStatus->setMargin(4);
        m_realtimeStatus->setAutoFillBackground(true);
        m_realtimeStatus->setBackgroundRole(QPalette::Base);
    }
    // The text is set only when it has changed.
    if (m_realtimeStatus->text() != text)
        m_realtimeStatus->setText(text);
    // The label stays hidden until the panes exist.
    m_realtimeStatus->setVisible(!text.isEmpty() && m_panesCreated);
    PlaceRealtimeStatus();
}

void CVantorDlg::PlaceRealtimeStatus()
{
    // At the foot of the task panel, clear of the views.
    if (!m_realtimeStatus || !m_panesCreated)
        return;
    const QRect panel = m_wndTaskPanel.geometry();
    const int margin = 4;
    // The width is never below 1; a 200-pixel panel gives 192.
    const int width = std::max(panel.width() - 2 * margin, 1);
    // The taller of the wrapped height and the size hint is used.
    const int height = std::max(m_realtimeStatus->heightForWidth(width), m_realtimeStatus->sizeHint().height());
    // The label's bottom sits a margin above the panel's last row: with a panel bottom of 599 and
    // a height of 40, the top is 556.
    m_realtimeStatus->setGeometry(panel.left() + margin, panel.bottom() + 1 - margin - height, width, height);
    // Raising keeps the label above the sibling views.
    m_realtimeStatus->raise();
}
