/*
 * Shows a modal progress window while a worker thread copies the given writer files into the
 * destination folder. The worker reports through the observer, whose fields it writes under the
 * observer's mutex. A 50 ms timer on the window thread reads the same fields under that mutex to
 * update the labels and the bar. Cancel, Esc and the close box only set an atomic flag that the
 * copy can poll through CancelRequested. The window stays up until the worker sets m_done; Refresh
 * then accepts the dialog, and Run joins the worker and returns its result.
 */
#include "app/ImportProgressDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

#include "writer/WriterNames.h"

// What the worker reports, read by the window thread on its timer.
class CImportProgressDlg::CObserver : public writer::IImportObserver {
public:
    // Called on the worker thread. The lock matters because Warnings may copy the list from the
    // window thread at the same time.
    void Warning(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_warnings.push_back(text);
    }
    // The per-file byte count drops back to 0 here, so the label reads "0 of <size>" until the
    // first Progress call for this file.
    void FileStarted(const OvUsb::WriterFileInfo& file, std::size_t index, std::size_t count) override
    {
        std::lock_guard lock(m_mutex);
        m_name = writer::PrintableName(file.folder + file.name);
        // Zero-based; Refresh adds one when it shows "file N of M".
        m_index = index;
        m_count = count;
        m_fileBytes = 0;
        m_fileSize = file.size;
    }
    void Progress(std::uint64_t fileBytes, std::uint64_t fileSize, std::uint64_t allBytes, std::uint64_t allSize) override
    {
        std::lock_guard lock(m_mutex);
        m_fileBytes = fileBytes;
        m_fileSize = fileSize;
        m_allBytes = allBytes;
        m_allSize = allSize;
    }
    // Read without the mutex because the flag is atomic and is set from the window thread.
    bool CancelRequested() override { return m_cancel.load(); }

    std::atomic<bool> m_cancel{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_warnings;
    std::string m_name;
    std::size_t m_index = 0, m_count = 0;
    std::uint64_t m_fileBytes = 0, m_fileSize = 0, m_allBytes = 0, m_allSize = 0;
};

CImportProgressDlg::CImportProgressDlg(OvUsb::CKeloUsb& writer, std::vector<OvUsb::WriterFileInfo> files, QString dest,
                                       QWidget* parent)
    : QDialog(parent),
      m_writer(writer),
      m_files(std::move(files)),
      m_dest(std::move(dest)),
      m_observer(std::make_unique<CObserver>()),
      m_file(new QLabel(this)),
      m_bytes(new QLabel(this)),
      m_bar(new QProgressBar(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_timer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Importing from the writer"));
    setModal(true);
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_bar->setTextVisible(true);
    m_file->setMinimumWidth(420);
    m_file->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_file);
    layout->addWidget(m_bytes);
    layout->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_cancel);
    layout->addLayout(row);
    std::uint64_t all = 0;
    for (const auto& f : m_files)
        all += f.size;
    // Seeds the total so that the first Refresh, before the worker reports anything, already shows
    // every byte to copy; Progress replaces it with the worker's figure.
    m_observer->m_allSize = all;
    // Clicking Cancel goes through the overridden reject, so it behaves exactly like Esc: it asks
    // the copy to stop and does not close the window.
    connect(m_cancel, &QPushButton::clicked, this, &CImportProgressDlg::reject);
    connect(m_timer, &QTimer::timeout, this, &CImportProgressDlg::Refresh);
}

CImportProgressDlg::~CImportProgressDlg() = default;

std::vector<std::string> CImportProgressDlg::Warnings() const
{
    std::lock_guard lock(m_observer->m_mutex);
    // Returns a copy, so the caller holds no lock once it has the list.
    return m_observer->m_warnings;
}

void CImportProgressDlg::reject()
{
    // The dialog stays open; it closes only when the worker ends and Refresh sees m_done.
    // Disabling the button stops repeated clicks.
    m_observer->m_cancel = true;
    m_cancel->setEnabled(false);
    m_cancel->setText(QStringLiteral("Cancelling..."));
}

void CImportProgressDlg::Refresh()
{
    {
        std::lock_guard lock(m_observer->m_mutex);
        const CObserver& o = *m_observer;
        // Before the first FileStarted the name is empty, and the file label stays blank.
        if (!o.m_name.empty())
            m_file->setText(QStringLiteral("Copying %1 (file %2 of %3)")
                                .arg(QString::fromUtf8(o.m_name.c_str()))
                                .arg(o.m_index + 1)
                                .arg(o.m_count));
        const QLocale locale;
        m_bytes->setText(QStringLiteral("%1 of %2 bytes of this file, %3 of %4 bytes in all")
                             .arg(locale.toString(qulonglong(o.m_fileBytes)), locale.toString(qulonglong(o.m_fileSize)),
                                  locale.toString(qulonglong(o.m_allBytes)), locale.toString(qulonglong(o.m_allSize))));
        // Scales the overall progress to the bar's 0..1000 range. For example, 3,000,000 of
        // 12,000,000 bytes gives 250, shown as 25%. A zero total, from no files or only empty
        // ones, gives 0 instead of a division by zero.
        m_bar->setValue(o.m_allSize ? int(o.m_allBytes * 1000 / o.m_allSize) : 0);
    }
    // Checked after the lock is released. accept() ends the exec() in Run.
    if (m_done.load()) {
        m_timer->stop();
        QDialog::accept();
    }
}

writer::SImportResult CImportProgressDlg::Run()
{
    // Cleared before the thread starts, so a true value left over from an earlier run cannot
    // accept the dialog at once.
    m_done = false;
    std::thread worker([this] {
        // Only the worker writes m_result; the window thread reads it after join, which orders the
        // two.
        m_result = writer::CopyWriterFiles(m_writer, m_files, m_dest.toStdString(), *m_observer);
        m_done = true;
    });
    m_timer->start(50);
    // Fills the labels straight away instead of waiting 50 ms for the first tick.
    Refresh();
    // Blocks in the dialog's event loop. Because reject never closes the dialog, this returns only
    // after the worker has set m_done.
    exec();
    worker.join();
    m_timer->stop();
    return m_result;
}
