#pragma once
// What the viewer's benchmarks share: a paint counter, and a main that makes the application
// on Qt's offscreen platform (unless QT_QPA_PLATFORM names another) and runs the benchmarks.

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <benchmark/benchmark.h>

#include <functional>

namespace vantor_bench {

// Counts the paint events of the widgets it is installed on.
class CPaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// before: runs before the application is made; made: right after.
inline int RunQtBenchmarks(int argc, char** argv, const std::function<void()>& before = {},
                           const std::function<void()>& made = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (before)
        before();
    QApplication app(argc, argv);
    if (made)
        made();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vantor_bench
