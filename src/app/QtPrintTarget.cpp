/*
 * Adapts a Qt paged device to the print page loop, and writes a PDF through a QSaveFile so that
 * the destination changes only when Commit succeeds.
 */
#include "app/QtPrintTarget.h"

#include <QMarginsF>
#include <QPagedPaintDevice>

namespace XR2 {

CQtPrintTarget::CQtPrintTarget(QPagedPaintDevice* device, std::function<void()> abortJob)
    : m_surface(device), m_abortJob(std::move(abortJob))
{
}

bool CQtPrintTarget::StartPage()
{
    if (!m_started) {
        m_started = true;
        // The first page begins painting. Every later StartPage asks the device for a new page.
        return m_surface.Begin();
    }
    return m_surface.NewPage();
}

bool CQtPrintTarget::EndDocument()
{
    // Read before End, so the result says whether painting was still running when the document
    // finished.
    const bool ok = m_surface.IsActive();
    m_surface.End();
    return ok;
}

void CQtPrintTarget::AbortDocument()
{
    // Runs before End, so the printer can drop what it has spooled before painting stops.
    if (m_abortJob)
        m_abortJob();
    m_surface.End();
}

CPdfFile::CPdfFile(const QString& path, const QPageLayout& layout, int dpi)
    : m_file(path), m_layout(layout.pageSize(), layout.orientation(), QMarginsF()), m_dpi(dpi)
{
}

CPdfFile::~CPdfFile()
{
    // Painting ends before the writer goes, and the writer before the file.
    m_target.reset();
    // Without a Commit, cancelWriting drops the temporary file and the destination is left as it
    // was.
    m_writer.reset();
    m_file.cancelWriting();
}

bool CPdfFile::Open(QString& error)
{
    if (!m_file.open(QIODevice::WriteOnly)) {
        error = m_file.errorString();
        return false;
    }
    m_writer = std::make_unique<QPdfWriter>(&m_file);
    // Resolution and page layout must be set before the target's first StartPage begins painting
    // on the writer.
    m_writer->setResolution(m_dpi);
    m_writer->setPageLayout(m_layout);
    m_writer->setCreator(QStringLiteral("Vantor"));
    // Built with no abort callback: a PDF that is not committed is dropped by the destructor.
    m_target = std::make_unique<CQtPrintTarget>(m_writer.get());
    return true;
}

bool CPdfFile::Commit(QString& error)
{
    m_target.reset();
    m_writer.reset();  // writes what is left of the document
    // Replaces the destination with the temporary file only now, after the writer has finished the
    // document.
    if (!m_file.commit()) {
        error = m_file.errorString();
        return false;
    }
    return true;
}

}  // namespace XR2
