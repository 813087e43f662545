#pragma once
// The user guide: a PDF carried in the program's resources, written to the temporary folder
// and opened with the desktop's program for PDF documents.

#include <QString>

#include <functional>

class QWidget;

// The guide's name in the temporary folder.
QString HelpDocumentPath();

// Asks the desktop to open a file; true when it could. Tests put their own in place of the
// desktop; an empty one brings the desktop back. Returns the previous one.
using DocumentOpener = std::function<bool(const QString& path)>;
DocumentOpener SetDocumentOpener(DocumentOpener opener);

// Writes the guide over any earlier copy and opens it. Says "Sorry, I was unable to extract
// the help file." when the guide is missing or cannot be opened; throws CMessageException
// when the copy cannot be written.
void ShowHelpDocument(QWidget* parent);
