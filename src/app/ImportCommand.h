#pragma once
// The Import command's folder chooser ("Choose Destination Directory", starting at the
// profile's "ImportPath"). Tests put their own chooser in its place.

#include <QString>

#include <functional>

class QWidget;

// Returns the chosen folder, or an empty string when the user cancelled.
using FolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
// Returns the previous chooser; an empty one brings the real dialog back.
FolderChooser SetFolderChooser(FolderChooser chooser);
QString ChooseFolder(QWidget* parent, const QString& title, const QString& start);

// The writer address of the viewer: `--writer ADDRESS` on the command line, else the
// profile's "Writer", else "usb".
QString WriterAddress(const QStringList& arguments);
