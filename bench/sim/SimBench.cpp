// Time to synthesize one hour of recording, and its size.
//
// One hour = 20 s of rest, 10734 random common words at 180 words a minute, 2 s of rest.
// BM_WriteHour writes the key-sample file and its companion as `vantor-cli synth` does;
// BM_EncodeHour makes and encodes the stream without a file; BM_ModelHour only makes the
// rows, so the three show where the time goes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/KeySignalModel.h"
#include "sim/RecordingWriter.h"

namespace {

constexpr double kWordsPerMinute = 180;
constexpr std::size_t kHourWords = 10734;  // (3600 - 22) s at 180 words a minute

sim::SynthOptions HourOptions() {
    sim::SynthOptions o;
    o.strokes = sim::RandomWords(kHourWords, 7);
    o.wordsPerMinute = kWordsPerMinute;
    o.seed = 7;
    o.startTime = 9 * 360000;
    return o;
}

void Report(benchmark::State& state, std::uint64_t rows, double bytes = 0) {
    const double hours = double(rows) / sim::kRowsPerSecond / 3600;
    // Seconds of recording made per second of CPU time.
    state.counters["recording_s_per_s"] =
        benchmark::Counter(double(rows) / sim::kRowsPerSecond * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hours"] = hours;
    if (bytes > 0) state.counters["MB_per_hour"] = bytes / 1e6 / hours;
}

void BM_ModelHour(benchmark::State& state) {
    std::uint64_t rows = 0;
    std::vector<sim::SynthRow> buffer(sim::kRowsPerSecond);
    for (auto _ : state) {
        sim::CKeySignalModel model(HourOptions());
        rows = 0;
        while (const std::size_t n = model.ReadRows(buffer.data(), buffer.size())) rows += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    Report(state, rows);
}
BENCHMARK(BM_ModelHour)->Unit(benchmark::kMillisecond)->MinTime(4);

void BM_EncodeHour(benchmark::State& state) {
    std::uint64_t rows = 0, bytes = 0;
    for (auto _ : state) {
        sim::CKeySignalModel model(HourOptions());
        bytes = 0;
        rows = sim::EncodeRecordingStream(model, 2, [&bytes](const std::uint8_t*, std::size_t n) { bytes += n; });
    }
    Report(state, rows, double(bytes));
}
BENCHMARK(BM_EncodeHour)->Unit(benchmark::kMillisecond)->MinTime(4);

void BM_WriteHour(benchmark::State& state) {
    char folder[] = "/tmp/vantor-sim-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/hour.ovxr2";
    sim::SRecordingInfo info;
    for (auto _ : state) {
        sim::CKeySignalModel model(HourOptions());
        info = sim::WriteRecording(model, path, 2);
    }
    Report(state, info.rows, double(info.sampleFileBytes));
    std::remove(info.samplePath.c_str());
    std::remove(info.companionPath.c_str());
    ::rmdir(folder);
}
BENCHMARK(BM_WriteHour)->Unit(benchmark::kMillisecond)->MinTime(4);

}  // namespace

BENCHMARK_MAIN();
