// One page of the sample view at 1920 x 1080 pixels (96 dpi) drawn by each presenter onto
// a Qt image surface, from spans that the stroke detector found in a synthetic recording.
// Every iteration starts the page at the next span, so pages differ as when scrolling.

#include "PresenterPage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace XR2;
using namespace XR2::bench;

const SSynthSpans& Recording()
{
    static const SSynthSpans rec = RealisticSpans();
    return rec;
}

template <class Presenter>
void PageDraw(benchmark::State& state, double zoom)
{
    const SSynthSpans& rec = Recording();
    Presenter presenter;
    ApplyViewSettings(presenter);
    CQtImageSurface dc(1920, 1080);
    // Leave out the lead-in span (all rest) and the last page.
    const std::size_t firstSpan = 1;
    const std::size_t spans = rec.spans.size() - 40;
    std::size_t start = firstSpan;
    std::int64_t lines = 0;
    double slowest = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const SPageResult page = DrawPage(presenter, dc, rec, start, zoom, start + 2, start + 3);
        benchmark::DoNotOptimize(page.drawn);
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        lines += page.hits;
        start = start + 1 < spans ? start + 1 : firstSpan;
    }
    state.counters["spans"] = double(rec.spans.size());
    state.counters["slowest_page_ms"] = slowest;
    state.counters["hit_rects_per_page"] = benchmark::Counter(double(lines) / double(state.iterations()));
}

void BM_NotesPage(benchmark::State& state)
{
    PageDraw<TMechanicalNotes<Pos>>(state, 1.0);
}
void BM_DefaultPage(benchmark::State& state)
{
    // The view's zoom factor at start (1/8), every row (1) and the most rows per line (1/64).
    PageDraw<TDefaultXR2Render<Pos>>(state, 1.0 / double(state.range(0)));
}

BENCHMARK(BM_NotesPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultPage)->Arg(8)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    auto app = OffscreenApp(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
