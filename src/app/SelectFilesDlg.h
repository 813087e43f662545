#pragma once
// The selection dialog of the Import command: one row per recording on the writer (the files
// of one folder and base name), several rows selectable. OK leaves in the caller's list only
// the files of the chosen recordings.

#include <QDialog>

#include <vector>

#include "usb/DirectoryListing.h"

class QTreeWidget;

class CSelectFilesDlg : public QDialog {
    Q_OBJECT

public:
    // Removes the support files from `files` and groups the rest; the dialog edits `files`
    // on OK.
    CSelectFilesDlg(std::vector<OvUsb::WriterFileInfo>& files, QWidget* parent);

    QTreeWidget* List() const { return m_list; }
    const std::vector<OvUsb::WriterFileInfo>& Groups() const { return m_groups; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SizeColumns();

    std::vector<OvUsb::WriterFileInfo>* m_files;
    std::vector<OvUsb::WriterFileInfo> m_groups;
    QTreeWidget* m_list;
};
