#include "app/PrintJob.h"

#include "app/Commands.h"
#include "app/Messages.h"
#include "app/QtPrintTarget.h"
#include "render/PrintPages.h"

#include <QPrintDialog>
#include <QPrinterInfo>
#include <QProgressDialog>

#include <algorithm>
#include <optional>

namespace XR2 {

namespace {

using Position = CVirtualQuobinStreamer::const_iterator;

// The print job's document name: string 57344, which has no text.
constexpr int kDocumentNameString = 57344;
constexpr int kProgressSteps = 1000;

std::uint32_t StartTime(const SStrokeSpan& span)
{
    if (span.rows.empty())
        return 0;
    return span.rows[std::size_t(std::clamp(span.activityStart, 0, int(span.rows.size()) - 1))].time;
}

// How far through the range's time a position is, in progress steps.
class CTimeProgress {
public:
    CTimeProgress(const Position& start, const Position& end)
    {
        if (start < end) {
            m_first = StartTime(*start);
            m_last = StartTime(*(end - 1));
        }
    }
    int Steps(const Position& next, const Position& end) const
    {
        if (!(next < end))
            return kProgressSteps;
        if (m_last <= m_first)
            return 0;
        const std::uint32_t t = std::clamp(StartTime(*next), m_first, m_last);
        return int(std::uint64_t(t - m_first) * kProgressSteps / (m_last - m_first));
    }

private:
    std::uint32_t m_first = 0;
    std::uint32_t m_last = 0;
};

}  // namespace

bool ShowPrintDialog(QPrinter& printer, QWidget* parent)
{
    QPrintDialog dialog(&printer, parent);
    // Before the options: setting the pages offers a page range again.
    dialog.setMinMax(1, kMaxPrintPages);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    // Qt's dialog offers a page range (applied by the print server) even so: the range group
    // is greyed out, so that a job always prints every page of its range.
    if (auto* range = dialog.findChild<QWidget*>(QStringLiteral("gbPrintRange")))
        range->setEnabled(false);
    return dialog.exec() == QDialog::Accepted;
}

QPrinter::DuplexMode DuplexFor(QPageLayout::Orientation orientation, const QList<QPrinter::DuplexMode>& offered)
{
    const QPrinter::DuplexMode wanted =
        orientation == QPageLayout::Portrait ? QPrinter::DuplexLongSide : QPrinter::DuplexShortSide;
    return offered.contains(wanted) ? wanted : QPrinter::DuplexNone;
}

void RunPrintJob(QWidget* parent, ISamplesPresenter& presenter, const PrinterChoice& choose, const Position& start,
                 const Position& end, Position& position)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(ResourceString(kDocumentNameString));
    if (!choose(printer, parent))
        return;

    // "Print to File" writes the same pages into a PDF file, replaced only by a whole job.
    std::optional<CPdfFile> pdf;
    std::optional<CQtPrintTarget> device;
    IPrintTarget* target = nullptr;
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        pdf.emplace(printer.outputFileName(), printer.pageLayout(), printer.resolution());
        QString error;
        if (!pdf->Open(error)) {
            ShowMessage(parent, EMessageIcon::Error, QStringLiteral("Unable to create file %1. (%2)").arg(printer.outputFileName(), error));
            return;
        }
        target = &pdf->Target();
    } else {
        const QPrinter::DuplexMode duplex =
            DuplexFor(printer.pageLayout().orientation(), QPrinterInfo(printer).supportedDuplexModes());
        if (duplex != QPrinter::DuplexNone)
            printer.setDuplex(duplex);
        // The columns are placed on the whole sheet, from its corner.
        printer.setFullPage(true);
        target = &device.emplace(&printer, [&printer] { printer.abort(); });
    }

    QProgressDialog progress(QStringLiteral("Printing..."), QStringLiteral("Cancel"), 0, kProgressSteps, parent);
    progress.setWindowTitle(QStringLiteral("Print"));
    progress.setWindowModality(Qt::WindowModal);
    // Shown once the first page is done; from then on each page lets the window breathe and
    // the Cancel button work.
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);

    SPrintOutcome outcome;
    try {
        const CTimeProgress along(start, end);
        position = start;
        outcome = PrintRange<Position>(presenter, *target, start, end, [&](int pages, const Position& next) {
            position = next;
            progress.setLabelText(pages == 1 ? QStringLiteral("1 page printed") : QStringLiteral("%1 pages printed").arg(pages));
            progress.setValue(along.Steps(next, end));
            return !progress.wasCanceled();
        });
    } catch (int) {
        ShowMessage(parent, EMessageIcon::Error, QStringLiteral("The strokes to print could not be read: nothing was printed."));
        return;
    }
    progress.close();

    switch (outcome.result) {
    case EPrintResult::Printed:
        if (pdf) {
            QString error;
            if (!pdf->Commit(error))
                ShowMessage(parent, EMessageIcon::Error, QStringLiteral("Unable to create file %1. (%2)").arg(printer.outputFileName(), error));
        }
        break;
    case EPrintResult::Cancelled:
        break;
    default:
        ShowMessage(parent, EMessageIcon::Error, QString::fromStdString(PrintFailureMessage(outcome.result)));
        break;
    }
}

}  // namespace XR2
