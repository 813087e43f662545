#pragma once
// Printing from the main window: the print dialog (no page range, no selection), two-sided
// printing where the printer offers it, and the page loop onto the chosen printer, or into a
// PDF file when the dialog's "Print to File" is chosen, with the pages done shown and a
// Cancel button while it runs.

// Qt's headers first: moc, which reads this header through VantorDlg.h, fails on the
// standard <concepts> (included by the presenters) when no Qt header came before it.
#include <QList>
#include <QPageLayout>
#include <QPrinter>

#include "xr2/stream/Presenters.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

#include <functional>

class QWidget;

namespace XR2 {

// Lets the user choose the printer and its settings; false when the user cancels. The main
// window shows the print dialog; tests put a printer of their own in its place.
using PrinterChoice = std::function<bool(QPrinter& printer, QWidget* parent)>;
bool ShowPrintDialog(QPrinter& printer, QWidget* parent);

// Printouts are two-sided on printers that can do it: bound on the long side in portrait and
// on the short side in landscape. DuplexNone when the printer offers neither.
QPrinter::DuplexMode DuplexFor(QPageLayout::Orientation orientation, const QList<QPrinter::DuplexMode>& offered);

// Prints the spans from start up to end with the presenter on the printer the user chooses.
// `position` follows the next span to print. Failures are shown in error boxes; a cancelled
// dialog or job prints nothing and says nothing.
void RunPrintJob(QWidget* parent, ISamplesPresenter& presenter, const PrinterChoice& choose,
                 const CVirtualQuobinStreamer::const_iterator& start, const CVirtualQuobinStreamer::const_iterator& end,
                 CVirtualQuobinStreamer::const_iterator& position);

}  // namespace XR2
