// Long recordings in the viewer, made as `vantor-cli synth X --words 160000 --duration 28800`
// makes them (eight hours; one hour with --words 20000 --duration 3600) and written once into
// a private folder, each with its steno companion.
//
// - BM_FirstPage/hours:H/stored:S: from making the main window with the recording named on
//   its command line to the first paint of both views (the companion beside the recording).
//   stored:1 when the time index is stored in the file (every open but the first), stored:0
//   when it is built from the samples while opening (a fresh copy each time).
// - BM_ExactCount/hours:H: the same open, then on until the sample view's scroll bar has the
//   exact number of spans (the count on worker threads). Its time is that of the whole; the
//   counters: first_page_ms, and longest_busy_ms, the longest the window thread went without
//   turning its event loop meanwhile (a 5 ms timer's ticks: the time between two ticks less
//   the 5 ms), with busy_cpu_ms, the window thread's processor time over the same span.

#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "sim/KeySignalModel.h"
#include "sim/RecordingWriter.h"
#include "sim/StrokeList.h"
#include "xr2/session/OpenSequence.h"
#include "QtBench.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class CFolder {
public:
    CFolder()
    {
        std::string name = (fs::temp_directory_path() / "vantor-long-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        m_path = name;
    }
    ~CFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

CFolder& Folder()
{
    static CFolder folder;
    return folder;
}

// The recording of `hours` hours as synth writes it; made once, with its index stored by an
// open and close, and a copy of it as written (index not stored).
struct SRecording {
    fs::path stored;  // index stored in it
    fs::path fresh;   // as written: the index is built when it is opened
};

const SRecording& Recording(int hours)
{
    static std::map<int, SRecording> made;
    auto it = made.find(hours);
    if (it != made.end())
        return it->second;
    sim::SynthOptions options;
    const double writing = hours * 3600.0 - options.leadInSeconds - options.tailSeconds;
    options.strokes = sim::CycleStrokes(sim::RandomWords(hours == 1 ? 20000 : 160000, options.seed),
                                        std::size_t(writing * options.wordsPerMinute / 60));
    sim::CKeySignalModel model(options);
    SRecording r;
    r.fresh = Folder().Path() / ("fresh-" + std::to_string(hours) + "h.ovxr2");
    const sim::SRecordingInfo info = sim::WriteRecording(model, r.fresh.string());
    r.stored = Folder().Path() / ("stored-" + std::to_string(hours) + "h.ovxr2");
    fs::copy_file(r.fresh, r.stored);
    fs::copy_file(fs::path(r.fresh).replace_extension(".ovstn"), fs::path(r.stored).replace_extension(".ovstn"));
    XR2::CXR2Doc doc;
    XR2::CStenoFile stenoFile;
    XR2::OpenFile(doc, stenoFile, r.stored.string(), XR2::StrokesFromSamples());
    XR2::StopSession(doc, stenoFile);
    std::fprintf(stderr, "%d h: %zu strokes, %.0f MB\n", hours, info.strokes, double(fs::file_size(r.fresh)) / 1e6);
    return made.emplace(hours, r).first->second;
}

// A copy of the recording to open (and its companion), fresh when asked.
fs::path CopyToOpen(int hours, bool stored)
{
    const SRecording& r = Recording(hours);
    const fs::path from = stored ? r.stored : r.fresh;
    const fs::path to = Folder().Path() / "open.ovxr2";
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(from).replace_extension(".ovstn"), fs::path(to).replace_extension(".ovstn"),
                  fs::copy_options::overwrite_existing);
    return to;
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The main window opened on the recording; returns when both views have painted.
struct SOpened {
    std::unique_ptr<CVantorDlg> dlg;
    vantor_bench::CPaintCounter steno, samples;
    bool shown = false;

    explicit SOpened(const fs::path& path)
    {
        dlg = std::make_unique<CVantorDlg>(QStringList{QStringLiteral("vantor"), QString::fromStdString(path.string())});
        dlg->StenoView().installEventFilter(&steno);
        dlg->SampleView().installEventFilter(&samples);
        dlg->show();
        const auto giveUp = Clock::now() + std::chrono::seconds(120);
        while ((steno.paints == 0 || samples.paints == 0) && Clock::now() < giveUp)
            QCoreApplication::processEvents();
        shown = steno.paints > 0 && samples.paints > 0 && dlg->StenoFile().Count() > 0;
    }
};

void BM_FirstPage(benchmark::State& state)
{
    const int hours = int(state.range(0));
    const bool stored = state.range(1) != 0;
    Recording(hours);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path path = CopyToOpen(hours, stored);
        state.ResumeTiming();
        SOpened opened(path);
        state.PauseTiming();  // closing is not part of it
        if (!opened.shown) {
            state.SkipWithError("the window did not show the recording");
            break;
        }
        opened.dlg.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPage)
    ->ArgNames({"hours", "stored"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ExactCount(benchmark::State& state)
{
    const int hours = int(state.range(0));
    Recording(hours);
    double firstPage = 0, longestBusy = 0, busyCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path path = CopyToOpen(hours, true);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        SOpened opened(path);
        const Clock::time_point shown = Clock::now();
        // The window thread's turns while the count runs.
        Clock::time_point lastTick = shown;
        double longest = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, Ms(now - lastTick) - 5.0);
            lastTick = now;
        });
        tick.start();
        const double cpuBefore = ThreadCpuMs();
        // The window thread sleeps in its event loop until an event comes, as in the viewer
        // (processEvents with a time limit would poll, and count its polling as busy).
        const auto giveUp = Clock::now() + std::chrono::seconds(300);
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (!opened.dlg->SampleView().IsCountingSpans() || Clock::now() >= giveUp)
                loop.quit();
        });
        check.start(10);
        if (opened.dlg->SampleView().IsCountingSpans())
            loop.exec();
        check.stop();
        const Clock::time_point counted = Clock::now();
        busyCpu = ThreadCpuMs() - cpuBefore;
        state.SetIterationTime(std::chrono::duration<double>(counted - start).count());
        state.PauseTiming();
        if (!opened.shown || opened.dlg->SampleView().IsCountingSpans()) {
            state.SkipWithError("no exact count");
            break;
        }
        firstPage = Ms(shown - start);
        longestBusy = std::max(longestBusy, longest);
        opened.dlg.reset();
        state.ResumeTiming();
    }
    state.counters["first_page_ms"] = firstPage;
    state.counters["longest_busy_ms"] = longestBusy;
    state.counters["busy_cpu_ms"] = busyCpu;
}
BENCHMARK(BM_ExactCount)->ArgName("hours")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    return vantor_bench::RunQtBenchmarks(
        argc, argv, [] { QStandardPaths::setTestModeEnabled(true); },
        [] {
            SetProfileKey();
            SetMessageSink([](EMessageIcon, const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
        });
}
