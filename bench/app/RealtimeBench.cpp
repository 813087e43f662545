// A live session in the viewer against the writer simulator in the process, on 127.0.0.1, at
// the pace the recording was written (a synthetic recording: 1 s of rest, then random common
// words at 240 words a minute; seed 3):
// - BM_StrokeToScreen: from the moment the writer holds a stroke (the simulator's session
//   start plus the stroke's time) to the moment the window shows it, over the first 200
//   strokes. Shown in the steno view: the stroke file holds it and the view is centred on it
//   or a newer one, once the events that came with it were handled (paints included). Shown
//   in the sample view: the span the view follows ends with rows at or past the stroke's
//   time. Counters: the median and the worst of each, in milliseconds.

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

constexpr std::size_t kStrokes = 200;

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
    options.strokes = sim::RandomWords(kStrokes + 20, 3);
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
        simOptions.realtimeSpeed = 1;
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
                   std::chrono::milliseconds(10 * std::int64_t(strokes[i].time - source.StartTime()));
        };
        std::size_t steno = 0, samples = 0;
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while ((steno < kStrokes || samples < kStrokes) && Clock::now() < limit) {
            // Wakes for each delivery of the worker, each paint and the views' timers.
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            const auto now = Clock::now();
            const auto ms = [&](std::size_t i) {
                return std::chrono::duration<double, std::milli>(now - writerHolds(i)).count();
            };
            const int centre = dlg->StenoView().CentreIndex();
            while (steno < kStrokes && std::size_t(dlg->StenoFile().Count()) > steno && centre >= int(steno))
                toSteno.push_back(ms(steno++));
            const auto& followed = dlg->SampleView().SelectionEnd();
            if (followed.HasStreamer() && !followed.AtEnd() && !followed->rows.empty()) {
                const std::uint32_t reached = followed->rows.back().time;
                while (samples < kStrokes && strokes[samples].time <= reached)
                    toSamples.push_back(ms(samples++));
            }
        }
        dlg->reject();
        dlg.reset();
        simulator.Stop();
        if (steno < kStrokes || samples < kStrokes) {
            state.SkipWithError("not every stroke was shown within two minutes");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - (limit - std::chrono::seconds(120))).count());
    }
    SetMessageSink({});
    if (toSteno.empty() || toSamples.empty())
        return;
    state.counters["steno_median_ms"] = Median(toSteno);
    state.counters["steno_worst_ms"] = *std::max_element(toSteno.begin(), toSteno.end());
    state.counters["samples_median_ms"] = Median(toSamples);
    state.counters["samples_worst_ms"] = *std::max_element(toSamples.begin(), toSamples.end());
    state.counters["strokes"] = double(toSteno.size());
}
BENCHMARK(BM_StrokeToScreen)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    return vantor_bench::RunQtBenchmarks(argc, argv, {}, [] { QStandardPaths::setTestModeEnabled(true); });
}
