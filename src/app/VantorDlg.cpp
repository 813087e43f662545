#include "app/VantorDlg.h"

#include "app/CommandLine.h"
#include "app/Commands.h"
#include "app/MessageException.h"
#include "app/Messages.h"
#include "app/StrokeSearchProgress.h"
#include "app/ViewSettings.h"
#include "render/PrintPages.h"
#include "xr2/doc/XR2Reader.h"
#include "xr2/session/OpenSequence.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>

#include <new>

namespace {

// Registered during static initialisation, before the application object starts.
const int g_cachedCallEventType = QEvent::registerEventType();

constexpr const char* kCaption = "Vantor  " VANTOR_VERSION;
constexpr const char* kDocumentTitle = "Vantor - " VANTOR_VERSION " - %1";
constexpr const char* kReadOnlyMark = " (read-only)";

// The first local file among dropped URLs; empty when the first one is no local file.
QString FirstDroppedFile(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty())
        return {};
    const QUrl first = mime->urls().constFirst();
    return first.isLocalFile() ? first.toLocalFile() : QString();
}

// The wait cursor, and the window's flag that holds other commands back, while a file opens.
class CWaitWhileOpening {
public:
    explicit CWaitWhileOpening(bool& opening) : m_opening(opening)
    {
        m_opening = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~CWaitWhileOpening()
    {
        QApplication::restoreOverrideCursor();
        m_opening = false;
    }
    CWaitWhileOpening(const CWaitWhileOpening&) = delete;
    CWaitWhileOpening& operator=(const CWaitWhileOpening&) = delete;

private:
    bool& m_opening;
};

std::string LocalPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A failed step of the open sequence as the window's exception.
[[noreturn]] void ThrowFailure(const XR2::SOpenResult& result)
{
    throw CMessageException("%s", XR2::OpenFailureMessage(result).c_str());
}

}  // namespace

QString DocumentTitle(const QString& path)
{
    return QString::fromUtf8(kDocumentTitle).arg(path);
}

int CachedCallEventType()
{
    return g_cachedCallEventType;
}

SPaneRects InitialPaneRects(const QRect& client)
{
    // Rectangles from corner to corner, the right and bottom edges exclusive.
    const int left = client.left();
    const int top = client.top();
    const int w = client.width();
    const int h = client.height();
    const auto span = [](int x0, int y0, int x1, int y1) { return QRect(x0, y0, x1 - x0, y1 - y0); };
    return {span(left, top, left + 3 * w / 14, h), span(left + 3 * w / 14, top, left + 8 * w / 14, h),
            span(left + 8 * w / 14, top, left + w, h)};
}

SPaneRects ResizedPaneRects(int cx, int cy)
{
    return {QRect(0, 0, 3 * cx / 14, cy), QRect(3 * cx / 14, 0, 5 * cx / 14, cy), QRect(8 * cx / 14, 0, 6 * cx / 14, cy)};
}

QSize MinimumWindowSize(const QSize& panel)
{
    int cx = (14 * panel.width() + 2) / 3;
    while (ResizedPaneRects(cx, 0).taskPanel.width() < panel.width())
        ++cx;
    return {cx, panel.height()};
}

QString CommandLineFile(const QStringList& arguments)
{
    return ParseViewerCommandLine(arguments).file;
}

CVantorDlg::CVantorDlg(const QStringList& arguments, QWidget* parent)
    : QDialog(parent),
      m_arguments(arguments),
      m_doc(XR2::SystemFileSystem(), XR2::DocumentStreamerFactory())
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(kCaption));
    setAcceptDrops(true);

    // The template's size, 497 x 305 dialog units of the window's font.
    const QFontMetrics fm(font());
    const int baseX = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    resize(497 * baseX / 4, 305 * fm.height() / 8);

    for (int size : {16, 24, 32, 48, 64, 128, 256})
        m_hIcon.addFile(QStringLiteral(":/vantor/icons/vantor-%1.png").arg(size), QSize(size, size));
    try {
        m_hCompletionPort = std::make_unique<XR2::CCompletionPort>();
    } catch (const std::bad_alloc&) {
        throw CMessageException("Unable to create IO completion port.");
    }
    // The sample view starts with the mechanical notes; zooming in swaps in the default
    // renderer at 1/8.
    m_wndSamples.SetPresenters(&m_notesRender, &m_defaultRender);
    m_wndSamples.SetCallPoster([this](std::function<void()> call) { PostCachedCall(std::move(call)); });
    m_computeStrokes = [this](XR2::CXR2Doc& doc) { return FindStrokesWithProgress(this, doc); };
    m_wndSamples.SetZoomFactor(0.125);
    m_wndSamples.ApplyPresenterSettings();
    m_wndSamples.ScrollBy(0);
    // Printing draws black on paper.
    XR2::ApplyPrintSettings(m_printRender, m_doc.GetLayoutRecord());
    InstallAccelerators();
}

CVantorDlg::~CVantorDlg()
{
    StopRealtime();
    if (m_stenoFile.IsOpen() && !m_stenoFile.IsReadOnly() && !m_stenoFile.SaveStenoFile())
        ShowMessage(nullptr, EMessageIcon::Error,
                    QStringLiteral("Unable to save file %1.").arg(QFile::decodeName(m_stenoFile.Path().c_str())));
    m_pWriter.reset();
    m_hCompletionPort.reset();
}

void CVantorDlg::InstallAccelerators()
{
    for (const SAccelerator& accel : AcceleratorTable()) {
        auto* shortcut = new QShortcut(QKeySequence(accel.key), this);
        shortcut->setContext(Qt::WindowShortcut);
        const int command = accel.command;
        connect(shortcut, &QShortcut::activated, this, [this, command] { OnCommand(command); });
    }
}

void CVantorDlg::showEvent(QShowEvent* event)
{
    if (!m_panesCreated)
        InitDialog();
    QDialog::showEvent(event);
}

void CVantorDlg::InitDialog()
{
    const QString commandLineFile = CommandLineFile(m_arguments);
    setWindowIcon(m_hIcon);

    const SPaneRects panes = InitialPaneRects(rect());
    m_wndTaskPanel.setParent(this);
    m_wndTaskPanel.setGeometry(panes.taskPanel);
    m_wndTaskPanel.AddGroup(GroupCaption::File);
    for (int id : {Command::FileOpen, Command::Import, Command::Realtime, Command::Print, Command::PrintSelection,
                   Command::Help, Command::Quit})
        m_wndTaskPanel.AddLinkItem(id, -1);
    m_wndTaskPanel.AddGroup(GroupCaption::View);
    for (int id : {Command::ZoomIn, Command::ZoomOut, Command::Font})
        m_wndTaskPanel.AddLinkItem(id, -1);
    m_wndTaskPanel.AddGroup(GroupCaption::Navigation);
    for (int id : {Command::GoToTimestamp, Command::FindSteno, Command::FindNext})
        m_wndTaskPanel.AddLinkItem(id, -1);
    m_wndTaskPanel.SetFocusedItem(Command::FileOpen, false);
    m_wndTaskPanel.setFocus(Qt::OtherFocusReason);
    connect(&m_wndTaskPanel, &CTaskPanel::ItemClicked, this, &CVantorDlg::OnCommand);
    m_wndTaskPanel.SetTabItems(true);
    m_wndTaskPanel.show();
    // No smaller than the panel needs to show its captions whole.
    setMinimumSize(MinimumWindowSize(m_wndTaskPanel.minimumSizeHint()));

    m_wndSteno.setParent(this);
    m_wndSteno.setGeometry(panes.steno);
    m_wndSteno.show();
    m_wndSamples.setParent(this);
    m_wndSamples.setGeometry(panes.samples);
    m_wndSamples.show();
    m_panesCreated = true;

    m_wndSteno.SetPartner(&m_wndSamples);
    m_wndSamples.SetPartner(&m_wndSteno);

    const QString face = ProfileFontFace();
    m_wndSamples.SetFontFace(face);
    m_wndSteno.SetFontFace(face);

    // The views can take a document only once they exist and have their size.
    if (!commandLineFile.isEmpty()) {
        try {
            OpenFile(commandLineFile);
        } catch (const std::exception& e) {
            ReportException(this, e);
        }
    }
}

void CVantorDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (!m_panesCreated)
        return;
    const SPaneRects panes = ResizedPaneRects(width(), height());
    m_wndTaskPanel.setGeometry(panes.taskPanel);
    m_wndSteno.setGeometry(panes.steno);
    m_wndSamples.setGeometry(panes.samples);
    PlaceRealtimeStatus();
}

void CVantorDlg::OnCommand(int id)
{
    if (m_opening)
        return;  // a file is being opened
    static const std::pair<int, void (CVantorDlg::*)()> handlers[] = {
        {Command::FileOpen, &CVantorDlg::OnFileOpen},
        {Command::Import, &CVantorDlg::OnImport},
        {Command::Realtime, &CVantorDlg::OnRealtime},
        {Command::Print, &CVantorDlg::OnPrint},
        {Command::PrintSelection, &CVantorDlg::OnPrintSelection},
        {Command::Help, &CVantorDlg::OnHelp},
        {Command::Quit, &CVantorDlg::OnQuit},
        {Command::ZoomIn, &CVantorDlg::OnZoomIn},
        {Command::ZoomOut, &CVantorDlg::OnZoomOut},
        {Command::Font, &CVantorDlg::OnFont},
        {Command::GoToTimestamp, &CVantorDlg::OnGoToTimestamp},
        {Command::FindSteno, &CVantorDlg::OnFindSteno},
        {Command::FindNext, &CVantorDlg::OnFindNext},
    };
    for (const auto& [command, handler] : handlers) {
        if (command != id)
            continue;
        try {
            (this->*handler)();
        } catch (const std::exception& e) {
            ReportException(this, e);
        }
        return;
    }
    // Command::Swallow and unknown ids: nothing handles them.
}

void CVantorDlg::OnQuit()
{
    accept();
}

void CVantorDlg::PostCachedCall(std::function<void()> call)
{
    QCoreApplication::postEvent(this, new CCachedCallEvent(std::move(call)));
}

bool CVantorDlg::event(QEvent* event)
{
    if (event->type() == QEvent::Type(g_cachedCallEventType)) {
        // Qt frees the event, and the call with it, once it was handled here. An empty
        // call throws std::bad_function_call, which the application reports.
        static_cast<CCachedCallEvent*>(event)->m_call();
        return true;
    }
    return QDialog::event(event);
}

void CVantorDlg::OnFileOpen()
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Vantor files (*.ovxr2)"));
    // Lower case: the companion is paired by the extension's case, and recordings are named
    // in lower case.
    dialog.setDefaultSuffix(QStringLiteral("ovxr2"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenFile(dialog.selectedFiles().constFirst());
}

void CVantorDlg::StopSession()
{
    StopRealtime();
    const bool hadStrokeFile = m_stenoFile.IsOpen();
    if (!XR2::StopSession(m_doc, m_stenoFile))
        throw CMessageException("Unable to save file %s.", m_stenoFile.Path().c_str());
    if (hadStrokeFile) {
        m_wndSteno.Attach(nullptr);
        m_wndSamples.DocumentClosed();
    }
    m_recordingShown = false;
    ShowRealtimeStatus();
}

void CVantorDlg::OpenFile(const QString& path)
{
    StopRealtime();
    m_recordingShown = false;
    ShowRealtimeStatus();
    // The sample view's span count waits while a new companion's strokes are found.
    const XR2::StrokeComputation computeStrokes = [this](XR2::CXR2Doc& doc) {
        struct SResume {
            XR2::CXR2DisplayCtrl& view;
            ~SResume() { view.PauseSpanCount(false); }
        } resume{m_wndSamples};
        m_wndSamples.PauseSpanCount(true);
        return m_computeStrokes(doc);
    };
    XR2::SOpenResult result;
    {
        CWaitWhileOpening wait(m_opening);
        result = XR2::OpenFile(m_doc, m_stenoFile, LocalPath(path), computeStrokes,
                               [this] { m_wndSamples.SetDocument(&m_doc, 0); });
    }
    // Both views show at once what was closed.
    if (!m_stenoFile.IsOpen())
        m_wndSteno.Attach(nullptr);
    if (!m_doc.IsOpen())
        m_wndSamples.DocumentClosed();
    if (result.outcome == XR2::EOpenOutcome::cancelled) {
        setWindowTitle(QString::fromUtf8(kCaption));  // nothing is open
        return;
    }
    if (!result.Opened())
        ThrowFailure(result);
    m_wndSteno.Attach(&m_stenoFile);
    // A recording that cannot be written is shown as it is, and the title says so.
    QString title = DocumentTitle(path);
    if (result.readOnly)
        title += QString::fromUtf8(kReadOnlyMark);
    setWindowTitle(title);
    if (result.damaged)
        ShowMessage(this, EMessageIcon::Warning,
                    QStringLiteral("The file %1 is %2: only what comes before is shown, and the file is left as it is.")
                        .arg(path, QString::fromStdString(XR2::DamageText(result.damagedAfter))));
    // A damaged companion was made afresh: the strokes shown are the computed ones.
    if (result.companionReplaced)
        ShowMessage(this, EMessageIcon::Information,
                    QStringLiteral("The file %1 could not be opened (%2) and was replaced by the strokes computed from the samples.")
                        .arg(QFile::decodeName(result.companionPath.c_str()), QString::fromStdString(result.replacedBecause)));
}

void CVantorDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (!FirstDroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CVantorDlg::dropEvent(QDropEvent* event)
{
    // Only the first file counts; the others are ignored. It is opened once the drop is
    // over, so the program it came from is not kept waiting by the open or its messages.
    const QString path = FirstDroppedFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            try {
                OpenFile(path);
            } catch (const std::exception& e) {
                ReportException(this, e);
            }
        },
        Qt::QueuedConnection);
}

void CVantorDlg::done(int result)
{
    StopRealtime();
    QDialog::done(result);
}
