// Strokes from the samples of a one-hour synthetic recording (the signal model: seed 7, 09:00,
// 20 s of rest, then common words at 180 words a minute until the hour is full; with its
// calibration table), opened on the document with its index:
// - BM_ComputeStrokesFromSamples/1 and /2: the strokes of the whole file on one thread and two;
// - BM_StrokesAgainstDecode: the same against decoding the file's rows alone (ratio);
// - BM_ComputeBlockCold: one block, at a random place, computed into an empty cache;
// - BM_WalkAllSpansCold: every span from begin to end, each read, from an empty cache; its
//   counters give the peak resident memory of the process during the walk.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/KeySignalModel.h"
#include "sim/RecordingWriter.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/doc/XR2Reader.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

namespace {

// Removes the benchmark's folder when the program ends.
struct SFolderCleanup {
    std::string folder;
    ~SFolderCleanup() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

struct SHourDoc {
    std::unique_ptr<XR2::CXR2Doc> doc;
    std::size_t intended = 0;
};

SHourDoc& Hour() {
    static SFolderCleanup cleanup;
    static SHourDoc hour = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "vantor-stream-bench-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("no temporary folder");
        cleanup.folder = folder;
        sim::SynthOptions options;
        options.wordsPerMinute = 180;
        options.seed = 7;
        options.startTime = 9 * 360000;
        const double writing = 3600 - options.leadInSeconds - options.tailSeconds;
        options.strokes = sim::RandomWords(std::size_t(writing * options.wordsPerMinute / 60), options.seed);
        sim::CKeySignalModel model(options);
        const sim::SRecordingInfo info = sim::WriteRecording(model, folder + "/hour.ovxr2");
        SHourDoc h;
        h.intended = info.strokes;
        h.doc = std::make_unique<XR2::CXR2Doc>(XR2::SystemFileSystem(), &XR2::MakeStreamer);
        if (!h.doc->OpenExisting(info.samplePath)) throw std::runtime_error("cannot open the hour");
        std::fprintf(stderr, "hour: %.1f s, %zu strokes, %u blocks, in %s\n", info.Seconds(), info.strokes,
                     h.doc->GetStreamer()->GetBlockCount() + 1, folder.c_str());
        return h;
    }();
    return hour;
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM), 0 when unknown.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        if (name == std::string(field) + ":" && status >> value) return value;
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Starts the peak resident size afresh (Linux: 5 to clear_refs); false where unsupported.
bool ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

void BM_ComputeStrokesFromSamples(benchmark::State& state) {
    XR2::CXR2Doc& doc = *Hour().doc;
    std::size_t strokes = 0;
    bool split = false;
    for (auto _ : state) {
        XR2::CVirtualQuobinStreamer::SProgress progress;
        const auto found = XR2::CVirtualQuobinStreamer::ComputeStrokesFromSamples(doc, progress, nullptr, unsigned(state.range(0)));
        strokes = found->size();
        split = progress.joinedAt != XR2::kNoTime;
        benchmark::DoNotOptimize(found->data());
    }
    state.counters["threads"] = double(state.range(0));
    state.counters["halves_joined"] = split ? 1 : 0;
    state.counters["strokes"] = double(strokes);
    state.counters["intended"] = double(Hour().intended);
}
BENCHMARK(BM_ComputeStrokesFromSamples)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every row of the hour decoded, as the stroke computation reads them, and nothing else.
std::size_t DecodeAllRows(XR2::CXR2Doc& doc) {
    XR2::XR2Reader reader(doc, XR2::XR2Reader::EFollow::notListening);
    if (!reader.IsAttached() || !reader.SeekToTime(0)) throw std::runtime_error("cannot read the hour");
    std::vector<XR2::SSampleRow> batch(XR2::CVirtualQuobinStreamer::kBatchRows);
    std::size_t rows = 0;
    for (;;) {
        int count = 0;
        const bool ok = reader.ReadRows(batch.data(), int(batch.size()), count);
        rows += std::size_t(count);
        benchmark::DoNotOptimize(batch.data());
        if (!ok || count < int(batch.size())) return rows;
    }
}

// The strokes of the hour against decoding its rows alone, each iteration both, one after
// the other on the same thread: the time is that of the strokes, `ratio` the strokes' time
// over the decoding's (the load of the machine weighs on both alike).
void BM_StrokesAgainstDecode(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    XR2::CXR2Doc& doc = *Hour().doc;
    double decodeSeconds = 0, strokeSeconds = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        rows = DecodeAllRows(doc);
        const Clock::time_point decoded = Clock::now();
        const auto found = XR2::CVirtualQuobinStreamer::ComputeStrokesFromSamples(doc);
        benchmark::DoNotOptimize(found.data());
        const Clock::time_point done = Clock::now();
        decodeSeconds += std::chrono::duration<double>(decoded - start).count();
        strokeSeconds += std::chrono::duration<double>(done - decoded).count();
        state.SetIterationTime(std::chrono::duration<double>(done - decoded).count());
    }
    state.counters["rows"] = double(rows);
    state.counters["decode_ms"] = decodeSeconds * 1e3 / double(state.iterations());
    state.counters["ratio"] = strokeSeconds / decodeSeconds;
}
BENCHMARK(BM_StrokesAgainstDecode)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ComputeBlockCold(benchmark::State& state) {
    XR2::CXR2Doc& doc = *Hour().doc;
    XR2::CVirtualQuobinStreamer& streamer = *doc.GetStreamer();
    const std::uint32_t blocks = streamer.GetBlockCount();
    std::mt19937 rng(11);
    std::size_t spans = 0, computed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        streamer.OnDocumentReloaded();  // empties the cache
        const std::uint32_t block = std::uniform_int_distribution<std::uint32_t>(0, blocks - 1)(rng);
        state.ResumeTiming();
        streamer.ComputeBlock(block);
        spans += streamer.GetBlock(block).spanCount;
        ++computed;
    }
    state.counters["spans_per_block"] = double(spans) / double(computed);
}
BENCHMARK(BM_ComputeBlockCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkAllSpansCold(benchmark::State& state) {
    XR2::CXR2Doc& doc = *Hour().doc;
    XR2::CVirtualQuobinStreamer& streamer = *doc.GetStreamer();
    std::size_t spans = 0, rows = 0;
    long peakKiB = 0, startKiB = -1;
    int liveBlocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        streamer.OnDocumentReloaded();
        if (startKiB < 0) startKiB = StatusKiB("VmRSS");
        const bool peakReset = ResetPeakMemory();
        state.ResumeTiming();
        spans = rows = 0;
        const auto last = streamer.end();
        for (auto p = streamer.begin(); p != last; ++p) {
            rows += p->rows.size();
            ++spans;
        }
        state.PauseTiming();
        peakKiB = std::max(peakKiB, peakReset ? StatusKiB("VmHWM") : -1);
        liveBlocks = streamer.LiveBlocks();
        state.ResumeTiming();
    }
    state.counters["spans"] = double(spans);
    state.counters["rows"] = double(rows);
    state.counters["live_blocks_after"] = liveBlocks;
    state.counters["rss_before_MiB"] = double(startKiB) / 1024;
    state.counters["peak_rss_MiB"] = double(peakKiB) / 1024;
}
BENCHMARK(BM_WalkAllSpansCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
