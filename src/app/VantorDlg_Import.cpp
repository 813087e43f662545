// The main window's writer commands: Connect and Import.

#include <QApplication>
#include <QFileDialog>
#include <QLabel>

#include <utility>

#include "app/CommandLine.h"
#include "app/ImportCommand.h"
#include "app/ImportProgressDlg.h"
#include "app/Messages.h"
#include "app/SelectFilesDlg.h"
#include "app/VantorDlg.h"
#include "usb/Transport.h"
#include "writer/WriterConnect.h"
#include "writer/WriterImport.h"

namespace {

// Returns a function-local static chooser, created on first use and empty until SetFolderChooser
// installs one; while it is empty, ChooseFolder shows its own dialog.
FolderChooser& Chooser()
{
    static FolderChooser chooser;
    return chooser;
}

const QString kSection = QStringLiteral("Vantor");

// Shows the wait cursor while it lives.
struct SWaitCursor {
    // The wait cursor is pushed here and popped in the destructor, so it is restored even when the
    // guarded call throws.
    SWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~SWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The warnings of a listing in one box, at most 20 of them named.
void ShowWarnings(QWidget* parent, const std::vector<std::string>& warnings)
{
    // An empty list shows no box at all.
    if (warnings.empty())
        return;
    QString text = QStringLiteral("Some of the writer's files and folders were left out:\n");
    // Only the first 20 warnings are named; with 25 warnings, 20 lines are listed and "(and 5
    // more)" is added.
    for (std::size_t i = 0; i < warnings.size() && i < 20; ++i)
        text += QLatin1Char('\n') + QString::fromUtf8(warnings[i].c_str());
    if (warnings.size() > 20)
        text += QStringLiteral("\n(and %1 more)").arg(warnings.size() - 20);
    ShowMessage(parent, EMessageIcon::Warning, text);
}

}  // namespace

// Installs a chooser and hands back the previous one, so a caller can put it back later;
// installing an empty chooser returns to the built-in dialog.
FolderChooser SetFolderChooser(FolderChooser chooser) { return std::exchange(Chooser(), std::move(chooser)); }

QString ChooseFolder(QWidget* parent, const QString& title, const QString& start)
{
    // An installed chooser takes over completely, and the built-in dialog is never built.
    if (Chooser())
        return Chooser()(parent, title, start);
    // Folders only; the dialog shows the selected folder's path as it changes.
    QFileDialog dialog(parent, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // A non-empty start folder is preselected in the dialog.
    if (!start.isEmpty())
        dialog.selectFile(start);
    // Cancelling, or accepting with nothing selected, gives an empty string, which callers take to
    // mean the user cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString WriterAddress(const QStringList& arguments)
{
    // A writer named on the command line wins; otherwise the profile entry "Writer" is used, with
    // "usb" when that entry is absent.
    const QString given = ParseViewerCommandLine(arguments).writer;
    if (!given.isEmpty())
        return given;
    return GetProfileString(kSection, QStringLiteral("Writer"), QStringLiteral("usb"));
}

OvUsb::CKeloUsb* CVantorDlg::Connect()
{
    // The writer object is built once and kept while it stays connected; every failure path below
    // resets it, so the next call rebuilds it from the current profile and command line.
    if (!m_pWriter) {
        std::string error;
        std::vector<OvUsb::SUsbId> ids;
        const QString listed = GetProfileString(kSection, QStringLiteral("UsbDevices"), QString());
        if (!OvUsb::ParseUsbIdList(listed.toStdString(), ids, error))
            ids.clear();  // a damaged entry leaves discovery by the interface GUID
        // The address decides the transport and the id list narrows device discovery; on failure,
        // error holds the text shown to the user.
        auto transport = OvUsb::MakeTransport(WriterAddress(m_arguments).toStdString(), ids, error);
        if (!transport) {
            ShowMessage(this, EMessageIcon::Error, QString::fromUtf8(error.c_str()));
            return nullptr;
        }
        m_pWriter = std::make_unique<OvUsb::CKeloUsb>(std::move(transport));
    }
    writer::SConnectOutcome outcome;
    {
        SWaitCursor wait;
        outcome = writer::ConnectWriter(*m_pWriter);
    }
    if (outcome.connected)
        return m_pWriter.get();
    ShowMessage(this, EMessageIcon::Error, QString::fromUtf8(outcome.message.c_str()));
    // A failed connect drops the writer so that no half-connected object is reused.
    m_pWriter.reset();
    return nullptr;
}

void CVantorDlg::OnImport()
{
    // The realtime worker uses the same writer link, so an import is refused while a session runs.
    if (m_bRealtime) {
        ShowMessage(this, EMessageIcon::Error, QStringLiteral("Please end the realtime session first."));
        return;
    }
    OvUsb::CKeloUsb* link = Connect();
    if (!link)
        return;
    std::vector<OvUsb::WriterFileInfo> files;
    std::vector<std::string> warnings;
    writer::SListingOutcome listing;
    {
        SWaitCursor wait;
        // Warnings are collected through the callback during the listing and shown only after the
        // wait cursor is gone.
        listing = writer::ListForImport(*link, files, [&](const std::string& w) { warnings.push_back(w); });
    }
    // The warnings appear even when the listing then fails with a message.
    ShowWarnings(this, warnings);
    // A non-empty message ends the command; the listing's information flag picks the icon.
    if (!listing.message.empty()) {
        ShowMessage(this, listing.information ? EMessageIcon::Information : EMessageIcon::Error,
                    QString::fromUtf8(listing.message.c_str()));
        return;
    }
    CSelectFilesDlg select(files, this);
    // files is checked after the dialog closes, so an empty list ends the command whether it came
    // from the listing or was left that way by the selection.
    if (select.exec() != QDialog::Accepted || files.empty())
        return;
    const QString start = GetProfileString(kSection, QStringLiteral("ImportPath"), QString());
    const QString dest = ChooseFolder(this, QStringLiteral("Choose Destination Directory"), start);
    if (dest.isEmpty())
        return;
    // files is moved into the progress dialog and is not touched again here.
    CImportProgressDlg progress(*link, std::move(files), dest, this);
    const writer::SImportResult result = progress.Run();
    // The destination is remembered as the next start folder whatever the import's result.
    WriteProfileString(kSection, QStringLiteral("ImportPath"), dest);
    ShowWarnings(this, progress.Warnings());
    // Only a Failed end shows an error icon; every other end is reported as information.
    ShowMessage(this, result.end == writer::EImportEnd::Failed ? EMessageIcon::Error : EMessageIcon::Information,
                QString::fromUtf8(result.message.c_str()));
}
