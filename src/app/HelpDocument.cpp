/*
 * Copies the guide PDF from the Qt resources into the temporary folder under a fixed name and asks
 * an opener to show it. The opener is a process-wide std::function: empty means the desktop's
 * default program, and tests swap in their own through SetDocumentOpener. A missing resource or a
 * failed open shows a warning; a failed write throws CMessageException.
 */
#include "app/HelpDocument.h"

#include "app/MessageException.h"
#include "app/Messages.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <utility>

namespace {

constexpr const char* kGuideResource = ":/vantor/guide/user-guide.pdf";
const QString kUnableToExtract = QStringLiteral("Sorry, I was unable to extract the help file.");

DocumentOpener& Opener()
{
    // A function-local static starts as an empty std::function and lives for the whole process; it
    // is shared by every call.
    static DocumentOpener opener;
    return opener;
}

bool OpenWithDesktop(const QString& path)
{
    // An empty opener falls back to QDesktopServices with a file URL of the path.
    return Opener() ? Opener()(path) : QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace

QString HelpDocumentPath()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("Understanding Vantor V2.pdf"));
}

DocumentOpener SetDocumentOpener(DocumentOpener opener)
{
    // std::exchange installs the new opener and hands back the old one, so a test can put it back
    // when done.
    return std::exchange(Opener(), std::move(opener));
}

void ShowHelpDocument(QWidget* parent)
{
    const QString path = HelpDocumentPath();
    // A temporary folder that does not exist has no path: never write into the working folder.
    if (QDir::tempPath().isEmpty())
        throw CMessageException("Unable to create file %s. (the temporary folder does not exist)",
                                QFile::encodeName(path).constData());
    QFile guide(QString::fromUtf8(kGuideResource));
    if (!guide.open(QIODevice::ReadOnly)) {
        ShowMessage(parent, EMessageIcon::Warning, kUnableToExtract);
        return;
    }
    const QByteArray bytes = guide.readAll();
    // An earlier copy is replaced; the copy is left for the viewer that shows it.
    QFile copy(path);
    // A short write counts as a failure: write() must return exactly bytes.size() before the flush
    // is tried.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(bytes) != bytes.size() ||
        !copy.flush()) {
        throw CMessageException("Unable to create file %s. (%s)", QFile::encodeName(path).constData(),
                                copy.errorString().toUtf8().constData());
    }
    copy.close();
    // The file is closed before opening, so the viewer sees complete contents.
    if (!OpenWithDesktop(path))
        ShowMessage(parent, EMessageIcon::Warning, kUnableToExtract);
}
