// A live session in the viewer against the writer simulator in the process, on 127.0.0.1 (a
// synthetic recording: 1 s of rest, then random common words at 240 words a minute; seed 3):
// - BM_StrokeToScreen/SPEED/WORDS: from the moment the writer holds a stroke (the simulator's
//   session start plus the stroke's time from the recording's start, divided by SPEED) to the
//   moment the window shows it, for every stroke but the last 20 of WORDS. Shown in the steno
//   view: the stroke file holds it and the view is centred on it or a newer one, once the
//   events that came with it were handled (paints included). Shown in the sample view: the
//   span the view follows ends with rows at or past the stroke's time. Counters: the median
//   and the worst of each over the first 200 strokes, in milliseconds; with more strokes, the
//   same over the last 200 (a cost that grows with the recording shows there).
//   1/220: 200 strokes at the written pace. 20/14420: an hour, served 20 times as fast.

#include "app/Commands.h"
#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "sim/KeySignalModel.h"
#include "sim/RealtimeSource.h"
#include "sim/RecordingWriter.h"
#include "sim/WriterSim.h"
#include "QtBench.h"

#include <QApplication>
#include <QStandardPaths>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEdge = 200;     // strokes at each end that the counters cover
constexpr std::size_t kUnmeasured = 20; // strokes at the end whose samples may never complete

// A private folder under /tmp, removed with everything in it.
class CFolder {
public:
    CFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vantor-realtime-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~CFolder()
    {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_StrokeToScreen(benchmark::State& state)
{
    CFolder folder;
    sim::SynthOptions options;
    const double speed = double(state.range(0));
    const std::size_t words = std::size_t(state.range(1));
    const std::size_t measured = words - kUnmeasured;
    options.strokes = sim::RandomWords(words, 3);
    options.wordsPerMinute = 240;
    options.seed = 3;
    options.startTime = 10 * 360000;
    options.leadInSeconds = 1;
    options.tailSeconds = 1;
    const std::string served = (folder.Path() / "served.ovxr2").string();
    sim::CKeySignalModel model(std::move(options));
    sim::WriteRecording(model, served);
    fs::create_directory(folder.Path() / "root");

    SetMessageSink([](EMessageIcon, const QString&) {});
    std::vector<double> toSteno, toSamples;
    for (auto _ : state) {
        sim::SWriterSimOptions simOptions;
        simOptions.root = (folder.Path() / "root").string();
        simOptions.realtimeSource = served;
        simOptions.realtimeSpeed = speed;
        sim::CWriterSim simulator(simOptions);
        const std::uint16_t port = simulator.Listen("127.0.0.1", 0);
        simulator.Start();
        const sim::CRealtimeSource& source = *simulator.RealtimeSource();
        const std::vector<XR2::SStenoTime>& strokes = source.Strokes();

        auto dlg = std::make_unique<CVantorDlg>(
            QStringList{"vantor", "--writer", QStringLiteral("tcp://127.0.0.1:%1").arg(port)});
        const QString out = QString::fromStdString((folder.Path() / "rec.ovxr2").string());
        dlg->SetRecordingChooser([out](QWidget*) { return out; });
        dlg->resize(1600, 1000);
        dlg->show();
        dlg->OnCommand(Command::Realtime);
        if (!dlg->IsRealtime()) {
            state.SkipWithError("the session did not start");
            break;
        }
        const auto writerHolds = [&](std::size_t i) {
            return simulator.RealtimeOpenedAt() +
                   std::chrono::microseconds(std::int64_t(10000.0 * (strokes[i].time - source.StartTime()) / speed));
        };
        std::size_t steno = 0, samples = 0;
        const auto started = Clock::now();
        const auto limit = started + std::chrono::seconds(60) +
                           std::chrono::milliseconds(std::int64_t(10.0 * (source.EndTime() - source.StartTime()) / speed));
        while ((steno < measured || samples < measured) && Clock::now() < limit) {
            // Wakes for each delivery of the worker, each paint and the views' timers.
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            const auto now = Clock::now();
            const auto ms = [&](std::size_t i) {
                return std::chrono::duration<double, std::milli>(now - writerHolds(i)).count();
            };
            const int centre = dlg->StenoView().CentreIndex();
            while (steno < measured && std::size_t(dlg->StenoFile().Count()) > steno && centre >= int(steno))
                toSteno.push_back(ms(steno++));
            const auto& followed = dlg->SampleView().SelectionEnd();
            if (followed.HasStreamer() && !followed.AtEnd() && !followed->rows.empty()) {
                const std::uint32_t reached = followed->rows.back().time;
                while (samples < measured && strokes[samples].time <= reached)
                    toSamples.push_back(ms(samples++));
            }
        }
        dlg->reject();
        dlg.reset();
        simulator.Stop();
        if (steno < measured || samples < measured) {
            state.SkipWithError("not every stroke was shown within a minute of the end");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    SetMessageSink({});
    if (toSteno.empty() || toSamples.empty())
        return;
    const auto report = [&](const std::string& prefix, std::size_t from) {
        const auto edge = [&](const std::vector<double>& all) {
            return std::vector<double>(all.begin() + std::ptrdiff_t(from),
                                       all.begin() + std::ptrdiff_t(std::min(all.size(), from + kEdge)));
        };
        const std::vector<double> steno = edge(toSteno), samples = edge(toSamples);
        state.counters[prefix + "steno_median_ms"] = Median(steno);
        state.counters[prefix + "steno_worst_ms"] = *std::max_element(steno.begin(), steno.end());
        state.counters[prefix + "samples_median_ms"] = Median(samples);
        state.counters[prefix + "samples_worst_ms"] = *std::max_element(samples.begin(), samples.end());
    };
    report("", 0);
    if (toSteno.size() >= 2 * kEdge)
        report("last_", toSteno.size() - kEdge);
    state.counters["strokes"] = double(toSteno.size());
}
BENCHMARK(BM_StrokeToScreen)
    ->Args({1, 220})
    ->Args({20, 14420})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    return vantor_bench::RunQtBenchmarks(argc, argv, {}, [] { QStandardPaths::setTestModeEnabled(true); });
}
