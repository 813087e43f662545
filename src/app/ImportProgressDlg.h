#pragma once
// The copy of the Import command, shown while it runs: the file being copied, its bytes, a
// bar over all bytes and Cancel. The copy runs on a worker thread, so a slow or silent
// writer never holds the window; Cancel stops it after the read under way (each read is
// bounded by the link's receive timeout) and keeps what was copied.

#include <QDialog>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "writer/WriterImport.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class CImportProgressDlg : public QDialog {
    Q_OBJECT

public:
    CImportProgressDlg(OvUsb::CKeloUsb& writer, std::vector<OvUsb::WriterFileInfo> files, QString dest,
                       QWidget* parent);
    ~CImportProgressDlg() override;

    // Shows the dialog, copies, and returns how the copy ended once the worker has ended.
    writer::SImportResult Run();
    // Warnings the copy gave (names it did not take).
    std::vector<std::string> Warnings() const;

    QPushButton* CancelButton() const { return m_cancel; }
    QLabel* FileLabel() const { return m_file; }
    QLabel* BytesLabel() const { return m_bytes; }
    QProgressBar* Bar() const { return m_bar; }

protected:
    void reject() override;  // Esc and the close box cancel, as the button does

private:
    class CObserver;
    void Refresh();

    OvUsb::CKeloUsb& m_writer;
    std::vector<OvUsb::WriterFileInfo> m_files;
    QString m_dest;
    std::unique_ptr<CObserver> m_observer;
    QLabel* m_file;
    QLabel* m_bytes;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    QTimer* m_timer;
    std::atomic<bool> m_done{false};
    writer::SImportResult m_result;
};
