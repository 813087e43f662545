#pragma once
// Print targets over Qt's paged devices: a printer (QPrinter) or a PDF writer. The page
// loop of printing draws on them as on any other surface.

#include "app/QtSurface.h"
#include "render/PrintPages.h"

#include <QPageLayout>
#include <QPdfWriter>
#include <QSaveFile>
#include <QString>

#include <functional>
#include <memory>

class QPagedPaintDevice;

namespace XR2 {

class CQtPrintTarget : public IPrintTarget {
public:
    // abortJob discards what the device has of the job so far (a printer's spooled pages);
    // none for a PDF writer, whose output the owner discards.
    explicit CQtPrintTarget(QPagedPaintDevice* device, std::function<void()> abortJob = {});

    IDrawingSurface& Surface() override { return m_surface; }
    // The first page starts painting, later ones a new page.
    bool StartPage() override;
    // Qt ends a page when the next one starts or painting ends.
    bool EndPage() override { return m_surface.IsActive(); }
    bool EndDocument() override;
    void AbortDocument() override;

private:
    CQtSurface m_surface;
    std::function<void()> m_abortJob;
    bool m_started = false;
};

// A PDF file written through a print target: pages go to a temporary file beside the
// destination, which replaces the destination only at Commit, so that a refused, cancelled
// or failed job leaves whatever was there before.
class CPdfFile {
public:
    // The page's size and orientation come from layout (its margins are not used: the pages
    // are drawn from the corner of the sheet); dpi is the resolution of the drawing.
    CPdfFile(const QString& path, const QPageLayout& layout, int dpi);
    ~CPdfFile();
    CPdfFile(const CPdfFile&) = delete;
    CPdfFile& operator=(const CPdfFile&) = delete;

    // Creates the temporary file; false with the reason when it cannot.
    bool Open(QString& error);
    IPrintTarget& Target() { return *m_target; }
    // Replaces the destination with the pages written; false with the reason when it cannot.
    bool Commit(QString& error);

private:
    QSaveFile m_file;
    QPageLayout m_layout;
    int m_dpi;
    std::unique_ptr<QPdfWriter> m_writer;
    std::unique_ptr<CQtPrintTarget> m_target;
};

}  // namespace XR2
