// The sample view over one hour of synthetic recording (the signal model: seed 7, 09:00,
// 20 s of rest, then common words at 180 words a minute until the hour is full), written to a
// private folder and opened on a document with its streamer:
// - BM_SampleViewRepaint: one repaint at 1920 x 1080, as the user sees it (the page composed
//   on the back buffer and copied to the window), in each presentation; the page moves on
//   between repaints, outside the timing, so that every repaint draws another page.
// - BM_AttachHourCold: SetDocument of the hour just opened, whose spans are all counted for
//   the scroll bar.
// - BM_ScrollHourPageByPage: from the first span to the last, page by page, in each
//   presentation; each page's scroll and repaint is timed, and the slowest page is reported.

#include "app/XR2DisplayCtrl.h"
#include "sim/KeySignalModel.h"
#include "sim/RecordingWriter.h"
#include "xr2/doc/XR2Doc.h"
#include "QtBench.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using XR2::CXR2DisplayCtrl;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread, in milliseconds: what a page costs without the waits of a
// shared machine.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct SHour {
    std::string folder;
    std::unique_ptr<XR2::CXR2Doc> doc;
    ~SHour()
    {
        doc.reset();
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
};

XR2::CXR2Doc& Hour()
{
    static SHour h;
    if (h.doc)
        return *h.doc;
    h.folder = (std::filesystem::temp_directory_path() / "vantor-sample-view-bench-XXXXXX").string();
    if (::mkdtemp(h.folder.data()) == nullptr)
        throw std::runtime_error("no temporary folder");
    sim::SynthOptions options;
    options.wordsPerMinute = 180;
    options.seed = 7;
    options.startTime = 9 * 360000;
    const double writing = 3600 - options.leadInSeconds - options.tailSeconds;
    options.strokes = sim::RandomWords(std::size_t(writing * options.wordsPerMinute / 60), options.seed);
    sim::CKeySignalModel model(options);
    const sim::SRecordingInfo info = sim::WriteRecording(model, h.folder + "/hour.ovxr2");
    h.doc = std::make_unique<XR2::CXR2Doc>(XR2::SystemFileSystem(), &XR2::MakeStreamer);
    if (!h.doc->OpenExisting(info.samplePath))
        throw std::runtime_error("cannot open the hour");
    std::fprintf(stderr, "hour: %.1f s, %zu strokes\n", info.Seconds(), info.strokes);
    return *h.doc;
}

// The view as the main window wires it, at 1920 x 1080, on the hour from `time`.
struct SView {
    XR2::CMechanicalNotes notes;
    XR2::CDefaultXR2Render rows;
    CXR2DisplayCtrl view;
    double attachMs = 0;

    SView(bool defaultRenderer, std::uint32_t time)
    {
        view.SetPresenters(&notes, &rows);
        view.SetZoomFactor(0.125);
        view.ApplyPresenterSettings();
        if (defaultRenderer)
            view.SwapPresenters();
        view.resize(1920, 1080);
        view.show();
        QCoreApplication::processEvents();
        const Clock::time_point start = Clock::now();
        view.SetDocument(&Hour(), time);
        attachMs = MillisecondsSince(start);
    }
};

// range(0): 0 = mechanical notes, 1 = default renderer at zoom 1/8.
void BM_SampleViewRepaint(benchmark::State& state)
{
    const bool defaultRenderer = state.range(0) == 1;
    SView s(defaultRenderer, 9 * 360000 + 30 * 6000);  // half an hour in
    vantor_bench::CPaintCounter counter;
    s.view.installEventFilter(&counter);
    double slowest = 0;
    std::int64_t spans = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        s.view.repaint();
        slowest = std::max(slowest, MillisecondsSince(start));
        state.PauseTiming();
        spans += s.view.Bottom() - s.view.Top();
        s.view.ScrollBy(defaultRenderer ? 40 : 3);  // rows or spans: another page next time
        state.ResumeTiming();
    }
    // Two paints an iteration: the timed one and the scroll's.
    if (counter.paints != 2 * int(state.iterations()))
        state.SkipWithError("the view did not paint a page at every repaint");
    state.counters["slowest_ms"] = slowest;
    state.counters["spans_drawn"] = double(spans) / double(state.iterations());
}
BENCHMARK(BM_SampleViewRepaint)->ArgName("default")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Attaching the hour to the view right after it was opened: the scroll bar's range counts
// every span, so every block of the hour is computed once.
void BM_AttachHourCold(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        XR2::CXR2Doc& doc = Hour();
        if (!doc.OpenExisting(doc.GetFilePath()))  // empties the streamer's cache
            state.SkipWithError("cannot open the hour again");
        state.ResumeTiming();
        SView s(false, 0);
        state.counters["attach_ms"] = s.attachMs;
    }
}
BENCHMARK(BM_AttachHourCold)->Iterations(1)->Unit(benchmark::kMillisecond);

// range(0): 0 = mechanical notes, paged with the scroll bar's page-down; 1 = default renderer
// at zoom 1/8, paged with the Page Down key (the selection moves a page of spans and the
// view scrolls to it: one span a page, as a page shows less than two spans).
void BM_ScrollHourPageByPage(benchmark::State& state)
{
    const bool defaultRenderer = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        SView s(defaultRenderer, 0);
        const CXR2DisplayCtrl::Position end = Hour().GetStreamer()->end();
        state.ResumeTiming();
        double slowest = 0;
        double slowestCpu = 0;
        double total = 0;
        int pages = 0;
        const auto pageDown = [&] {
            if (!defaultRenderer) {
                emit s.view.ScrollBar().Scrolled(XR2::EScrollCode::PageDown, 0);
                return;
            }
            QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            QCoreApplication::sendEvent(&s.view, &press);
        };
        for (CXR2DisplayCtrl::Position before; !(s.view.Top() == before);) {
            before = s.view.Top();
            const Clock::time_point start = Clock::now();
            const double cpuStart = ThreadCpuMs();
            pageDown();
            const double ms = MillisecondsSince(start);
            slowest = std::max(slowest, ms);
            slowestCpu = std::max(slowestCpu, ThreadCpuMs() - cpuStart);
            total += ms;
            ++pages;
        }
        if (!(s.view.Bottom() == end) && !(s.view.Top() == end - 1))
            state.SkipWithError("the last page does not show the last span");
        state.counters["pages"] = pages;
        state.counters["slowest_page_ms"] = slowest;
        state.counters["slowest_page_cpu_ms"] = slowestCpu;
        state.counters["mean_page_ms"] = total / pages;
    }
}
BENCHMARK(BM_ScrollHourPageByPage)->ArgName("default")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return vantor_bench::RunQtBenchmarks(argc, argv);
}
