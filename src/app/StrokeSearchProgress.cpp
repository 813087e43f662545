/*
 * Finds the strokes on a worker thread while the calling thread shows a progress dialog and keeps
 * handling events. The worker stores its result, sets `finished` and posts a quit to the local
 * event loop. Meanwhile a 50 ms timer copies `progress.permille` into the dialog and turns a
 * pressed Cancel into `progress.cancel` for the detector to see. The caller blocks in that loop
 * until the quit arrives, then joins the worker, so `strokes`, `progress` and `loop` outlive every
 * use the worker makes of them.
 */
#include "app/StrokeSearchProgress.h"

#include "xr2/stream/VirtualQuobinStreamer.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <thread>

const char* const kFindingStrokesText = "Finding the strokes in the key samples...";

std::optional<std::vector<XR2::SStenoTime>> FindStrokesWithProgress(QWidget* parent, XR2::CXR2Doc& doc)
{
    XR2::CVirtualQuobinStreamer::SProgress progress;
    std::optional<std::vector<XR2::SStenoTime>> strokes;
    std::atomic<bool> finished{false};
    QEventLoop loop;
    std::thread worker([&] {
        strokes = XR2::CVirtualQuobinStreamer::ComputeStrokesFromSamples(doc, progress);
        finished = true;
        // Queued, so `quit` runs on the window thread inside `loop.exec()`, not on the worker.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    constexpr int kSteps = 1000;
    QProgressDialog dialog(QString::fromUtf8(kFindingStrokesText), QStringLiteral("Cancel"), 0, kSteps, parent);
    dialog.setWindowTitle(QStringLiteral("Vantor"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(kFindingStrokesDelayMs);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);  // starts the delay
    QObject::connect(&dialog, &QProgressDialog::canceled, [&] { progress.cancel = true; });
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (dialog.wasCanceled())
            progress.cancel = true;
        // Capped at 999 so the bar never shows complete while the work still runs; for example, a
        // permille of 1000 is shown as 999.
        if (!finished && !progress.cancel)
            dialog.setValue(int(std::min<std::uint32_t>(progress.permille, kSteps - 1)));
    });
    tick.start();
    // The arrow over the dialog, not the wait cursor of the open.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    // Skipped when the worker has already finished, so the loop is never entered after its quit
    // has come.
    if (!finished)
        loop.exec();
    QApplication::restoreOverrideCursor();
    // Joined before any local that the worker's lambda captured goes out of scope.
    worker.join();
    tick.stop();
    // Read before the dialog closes: closing it counts as Cancel.
    const bool cancelled = progress.cancel;
    dialog.disconnect();
    dialog.close();
    if (cancelled)
        return std::nullopt;  // also when the work ended as Cancel was pressed
    return strokes;
}
