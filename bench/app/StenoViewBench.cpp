// One repaint of the steno view as the user sees it: the page composed on the back buffer
// and copied to the window, at 1920 x 1080 over a file of many strokes.

#include "app/StenoDisplayCtrl.h"
#include "app/StenoWords.h"
#include "QtBench.h"
#include "xr2/files/StenoFile.h"

namespace {

// range(0): 0 = one selected line, 1 = every line of the page selected (drawn inverted).
void BM_StenoViewRepaint(benchmark::State& state)
{
    XR2::CStenoFile file;
    XR2::testing_app::FillWithWords(file, 200000);
    XR2::CStenoDisplayCtrl view;
    view.resize(1920, 1080);
    view.show();
    QCoreApplication::processEvents();
    view.Attach(&file);
    view.GoToStroke(100000);
    if (state.range(0) == 1) {
        view.GoToStroke(100000 - view.LinesPerPage());
        view.Sync(file.Records()[std::size_t(100000 - view.LinesPerPage())].time,
                  file.Records()[std::size_t(100000 + view.LinesPerPage())].time, 0);
    }
    vantor_bench::CPaintCounter counter;
    view.installEventFilter(&counter);
    for (auto _ : state)
        view.repaint();
    if (view.LinesPerPage() <= 0 || counter.paints != int(state.iterations()))
        state.SkipWithError("the view did not paint a page at every repaint");
    state.counters["lines"] = view.LinesPerPage();
}
BENCHMARK(BM_StenoViewRepaint)->ArgName("all_selected")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return vantor_bench::RunQtBenchmarks(argc, argv);
}
