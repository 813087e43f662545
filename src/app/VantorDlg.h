#pragma once
// The main window: a resizable dialog that owns every long-lived object of the viewer, lays
// out the task panel and the two views, and routes every command id through OnCommand.

#include "app/PrintJob.h"
#include "app/StenoDisplayCtrl.h"
#include "app/TaskPanel.h"
#include "app/XR2DisplayCtrl.h"
#include "steno/StenoTypes.h"
#include "usb/KeloUsb.h"
#include "writer/RealtimeRecording.h"
#include "writer/RealtimeWorker.h"
#include "xr2/common/CompletionPort.h"
#include "xr2/common/XR2Types.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/files/StenoFile.h"
#include "xr2/session/SampleStrokes.h"

#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QEvent>
#include <QIcon>
#include <QRect>

#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// The event type that carries a call from another thread to the window thread, registered
// once before the application starts.
int CachedCallEventType();

class CCachedCallEvent : public QEvent {
public:
    explicit CCachedCallEvent(std::function<void()> call) : QEvent(QEvent::Type(CachedCallEventType())), m_call(std::move(call)) {}
    std::function<void()> m_call;
};

// The panes' rectangles for a client area of width w and height h: when the panes are
// made, and on every later resize (where truncation can leave a pixel free between the
// views and at the right edge).
struct SPaneRects {
    QRect taskPanel;
    QRect steno;
    QRect samples;
};
SPaneRects InitialPaneRects(const QRect& client);
SPaneRects ResizedPaneRects(int cx, int cy);
// The smallest window whose task panel, at 3/14 of the width, is at least `panel`.
QSize MinimumWindowSize(const QSize& panel);

// The window title with a document: "Vantor - 2.0.2 - %s".
QString DocumentTitle(const QString& path);

// The file that a command line names: the first argument after the program that is not an
// option; empty when there is none.
QString CommandLineFile(const QStringList& arguments);

class CVantorDlg : public QDialog {
    Q_OBJECT

public:
    // arguments: the command line, the program first.
    explicit CVantorDlg(const QStringList& arguments, QWidget* parent = nullptr);
    ~CVantorDlg() override;

    // Every command id arrives here, from the task panel and from the accelerators. An
    // exception that its handler lets through is shown in an error box.
    void OnCommand(int id);

    // Any thread: runs call on the window thread, in posting order, and frees it there. A
    // call still queued when the window is destroyed is freed without being run.
    void PostCachedCall(std::function<void()> call);
    template <typename... Params, typename... Args>
    void PostCachedCall(void (CVantorDlg::*member)(Params...), Args&&... args)
    {
        PostCachedCall(std::function<void()>(std::bind_front(member, this, std::forward<Args>(args)...)));
    }

    // Ends a running realtime worker: posts the stop key and waits until the worker has
    // ended, about a second at most (a writer that stopped answering has its pending
    // transfer aborted). What the worker delivered before it ended is added to the
    // recording. Nothing when no worker runs.
    void StopRealtime();
    // Takes a started realtime worker, which ends when it sees XR2::kStopKey on the
    // completion port. (The realtime session starts its worker through this.)
    void AdoptRealtimeWorker(std::unique_ptr<writer::CRealtimeThread> worker);
    bool IsRealtime() const { return m_bRealtime; }
    XR2::CCompletionPort& CompletionPort() { return *m_hCompletionPort; }

    // The realtime session's steps: new recording files at path (ends the current session
    // first; throws CMessageException "Unable to create file %s."), then the writer's
    // blocks, its realtime file and the worker. OpenRealtime reports its own failures and
    // then closes and drops the writer link.
    void StartRecording(const QString& path);
    void OpenRealtime(OvUsb::CKeloUsb* writer);
    // Where a new recording goes (tests put their own in place of the save dialog); an
    // empty path cancels.
    using RecordingChooser = std::function<QString(QWidget* parent)>;
    void SetRecordingChooser(RecordingChooser chooser) { m_chooseRecording = std::move(chooser); }
    const writer::CRealtimeRecording& Recording() const { return m_recording; }
    // The status line of the recording: the writer, the strokes and the length, or how it
    // ended; empty when there is none.
    QString RealtimeStatusText() const;

    // Makes the named key-sample file and its steno companion the current document: ends
    // the current session, opens the file (created empty when missing), hands it to the
    // sample view, opens the companion (created from the samples when missing or damaged),
    // shows it in the steno view and names the file in the title. Throws CMessageException
    // when the file cannot be opened or its companion cannot be created. Other commands wait
    // while it runs, under the wait cursor.
    virtual void OpenFile(const QString& path);
    // Ends whatever the current document is doing (a realtime session first), saves and
    // closes the stroke file and closes the document. Throws CMessageException, and leaves
    // both open, when the stroke file cannot be saved.
    void StopSession();
    bool IsOpening() const { return m_opening; }

    // Where a new companion's strokes come from (tests put their own).
    void SetStrokeComputation(XR2::StrokeComputation computation) { m_computeStrokes = std::move(computation); }
    // How the printer is chosen (tests put their own in place of the print dialog).
    void SetPrinterChoice(XR2::PrinterChoice choice) { m_choosePrinter = std::move(choice); }

    CTaskPanel& TaskPanel() { return m_wndTaskPanel; }
    XR2::CStenoDisplayCtrl& StenoView() { return m_wndSteno; }
    XR2::CXR2DisplayCtrl& SampleView() { return m_wndSamples; }
    const XR2::CMechanicalNotes& PrintRender() const { return m_printRender; }
    // The range of the last print command: its first span and the position after its last.
    const XR2::CVirtualQuobinStreamer::const_iterator& PrintStart() const { return m_printStart; }
    const XR2::CVirtualQuobinStreamer::const_iterator& PrintEnd() const { return m_printEnd; }
    XR2::CXR2Doc& Document() { return m_doc; }
    XR2::CStenoFile& StenoFile() { return m_stenoFile; }
    bool PanesCreated() const { return m_panesCreated; }

    // The writer link, connected and identified (made on first use and kept), or null after
    // telling the user why not.
    OvUsb::CKeloUsb* Connect();
    OvUsb::CKeloUsb* Writer() const { return m_pWriter.get(); }

protected:
    // Command handlers; the ones still empty are filled by later work.
    virtual void OnFileOpen();          // 57601: asks for a file and opens it
    virtual void OnImport();            // 130: copies files from the writer
    virtual void OnRealtime();          // 131: records from the writer into a new recording
    virtual void OnPrint();             // 57607: prints the whole document
    virtual void OnPrintSelection();    // 32785: prints the spans selected in the sample view
    virtual void OnHelp();              // 32786: writes out the user guide and opens it
    virtual void OnQuit();              // 132: ends the window with Accepted
    virtual void OnZoomIn();            // 134: the default presentation, then larger steps
    virtual void OnZoomOut();           // 135: smaller steps, then the mechanical notes
    virtual void OnFont();              // 136: the face of both views, kept in the profile
    virtual void OnGoToTimestamp();     // 138: the first stroke at or after a time
    virtual void OnFindSteno();         // 139: asks for a stroke sequence and finds it
    virtual void OnFindNext();          // 140: finds the last sequence again

    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void done(int result) override;

    // The worker's deliveries, run on the window thread in the order they were posted.
    void OnRealtimeStrokes(std::vector<XR2::SStenoTime> strokes);
    void OnRealtimeSamples(std::vector<std::uint8_t> data, int length, int param5, bool more);
    void OnRealtimeStatus(long code);

private:
    class CRealtimeCalls;
    // Closes and drops the writer link after a failed realtime open.
    void GiveUpRealtime();
    void ShowRealtimeStatus();
    void PlaceRealtimeStatus();
    void OnRealtimeTick();

    void InitDialog();
    void InstallAccelerators();
    // Prints from m_printStart up to m_printEnd on the printer the user chooses.
    void PrintJob();

    QStringList m_arguments;
    bool m_panesCreated = false;
    bool m_opening = false;
    XR2::StrokeComputation m_computeStrokes = XR2::StrokesFromSamples();
    XR2::PrinterChoice m_choosePrinter = XR2::ShowPrintDialog;
    RecordingChooser m_chooseRecording;

    // Members in construction order; destruction runs in reverse.
    CTaskPanel m_wndTaskPanel;
    XR2::CXR2Doc m_doc;
    XR2::CStenoFile m_stenoFile;
    writer::CRealtimeRecording m_recording{m_doc, m_stenoFile};
    XR2::CXR2DisplayCtrl m_wndSamples;
    XR2::CStenoDisplayCtrl m_wndSteno;
    std::unique_ptr<OvUsb::CKeloUsb> m_pWriter;
    std::unique_ptr<writer::CRealtimeThread> m_pRealtimeThread;
    std::vector<XR2::SStenoTime> m_lastSearch;
    std::uint32_t m_lastGoToTime = XR2::kNoTime;
    bool m_bRealtime = false;
    std::array<std::uint8_t, XR2::kCalibrationTableSize> m_calibration{};
    std::array<std::uint8_t, XR2::kKeyboardSettingsSize> m_keyboardSettings{};
    XR2::CMechanicalNotes m_printRender;
    XR2::CMechanicalNotes m_notesRender;
    XR2::CDefaultXR2Render m_defaultRender;
    // The next span to print, the first span of the range and the position after its last.
    XR2::CVirtualQuobinStreamer::const_iterator m_printPos;
    XR2::CVirtualQuobinStreamer::const_iterator m_printStart;
    XR2::CVirtualQuobinStreamer::const_iterator m_printEnd;
    std::unique_ptr<XR2::CCompletionPort> m_hCompletionPort;
    QIcon m_hIcon;
    // The realtime session's side of the window.
    std::unique_ptr<writer::IRealtimeSink> m_realtimeCalls;
    QLabel* m_realtimeStatus = nullptr;
    QTimer* m_realtimeTimer = nullptr;
    QString m_realtimeWriter;  // which writer the recording comes from
    QString m_realtimeEnd;     // how the last session ended
    bool m_recordingShown = false;
    bool m_stoppingRealtime = false;
};
