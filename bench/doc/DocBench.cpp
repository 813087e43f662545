// The document on a one-hour synthetic recording (the signal model's hour: 20 s of rest,
// 10734 common words at 180 words a minute; 23 keys, 500 rows a second, version 2), in files
// on the real file system:
// - BM_FirstOpen: opening the writer's file, which has no index (the whole stream is scanned);
// - BM_SecondOpen: opening it again with the index that the first open stored;
// - BM_RebuildIndex: the scan alone, on an open document;
// - BM_SeekAndReadSecond: SeekToTime at a random time, then ReadRows of one second of rows;
// - BM_FirstAppend: the first block appended after opening (compared with the file's end);
// - BM_AppendBlock: one 32 KiB block of a recording that goes on, appended at the end.
// Closing (which saves the file) is not timed.

#include <benchmark/benchmark.h>

#include <unistd.h>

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

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kHourWords = 10734;
constexpr std::size_t kBlock = 32768;

struct SHour {
    Bytes header;
    Bytes stream;           // the hour, cut after a whole frame
    Bytes continuation;     // what the recording sends after it
    std::string folder;
    std::string writerFile;  // header + stream, no index
    std::string indexedFile;  // the same after one open and close
};

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Stream offsets after frames that end on a byte boundary.
std::vector<std::size_t> FrameEnds(const Bytes& header, const Bytes& stream) {
    auto codec = std::make_unique<XR2::CKeyCodex>();
    if (!codec->ParseHeader(header.data(), header.size())) throw std::runtime_error("header refused");
    std::vector<std::size_t> ends;
    std::size_t fed = 0;
    for (;;) {
        fed += codec->Feed(stream.data() + fed, stream.size() - fed);
        bool progressed = false;
        for (;;) {
            XR2::SSkimResult skim;
            std::uint64_t consumed = 0;
            if (!codec->SkimStep(skim, consumed)) return ends;
            if (skim.frameCompleted && skim.byteAligned) ends.push_back(std::size_t(skim.frameEndOffset));
            if (!skim.progress) break;
            progressed = true;
        }
        if (!progressed && fed == stream.size()) return ends;
    }
}

// Removes the benchmark's folder when the program ends.
struct SFolderCleanup {
    std::string folder;
    ~SFolderCleanup() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

const SHour& Hour() {
    static SFolderCleanup cleanup;
    static const SHour hour = [] {
        // 75 minutes: the first hour is the file, the rest is appended.
        sim::SynthOptions options;
        options.strokes = sim::RandomWords(kHourWords * 5 / 4, 7);
        options.wordsPerMinute = 180;
        options.seed = 7;
        options.startTime = 9 * 360000;
        sim::CKeySignalModel model(options);
        SHour h;
        h.header = sim::RecordingHeader(model, 2);
        Bytes all;
        sim::EncodeRecordingStream(model, 2, [&all](const std::uint8_t* b, std::size_t n) { all.insert(all.end(), b, b + n); });
        const std::vector<std::size_t> ends = FrameEnds(h.header, all);
        const std::size_t hourRows = 3600 * 500;
        const std::size_t cut = ends.at(hourRows / 28);
        h.stream.assign(all.begin(), all.begin() + std::ptrdiff_t(cut));
        h.continuation.assign(all.begin() + std::ptrdiff_t(cut), all.end());
        std::string folder = (std::filesystem::temp_directory_path() / "vantor-doc-bench-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("no temporary folder");
        h.folder = cleanup.folder = folder;
        h.writerFile = folder + "/writer.ovxr2";
        h.indexedFile = folder + "/indexed.ovxr2";
        Bytes file = h.header;
        file.insert(file.end(), h.stream.begin(), h.stream.end());
        WriteFile(h.writerFile, file);
        WriteFile(h.indexedFile, file);
        XR2::CXR2Doc doc;
        if (!doc.OpenExisting(h.indexedFile)) throw std::runtime_error("cannot open the hour");
        doc.Close();
        std::fprintf(stderr, "hour: %zu stream bytes, %zu bytes to append, in %s\n", h.stream.size(),
                     h.continuation.size(), folder.c_str());
        return h;
    }();
    return hour;
}

void BM_FirstOpen(benchmark::State& state) {
    const SHour& h = Hour();
    const std::string path = h.folder + "/first.ovxr2";
    Bytes file = h.header;
    file.insert(file.end(), h.stream.begin(), h.stream.end());
    std::uint64_t scanned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WriteFile(path, file);
        XR2::CXR2Doc doc;
        state.ResumeTiming();
        if (!doc.OpenExisting(path)) state.SkipWithError("open failed");
        state.PauseTiming();
        scanned = doc.GetScannedBytes();
        doc.Close();
        state.ResumeTiming();
    }
    state.counters["scanned_MB"] = double(scanned) / 1e6;
}
BENCHMARK(BM_FirstOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SecondOpen(benchmark::State& state) {
    const SHour& h = Hour();
    std::uint64_t scanned = 0;
    for (auto _ : state) {
        XR2::CXR2Doc doc;
        if (!doc.OpenExisting(h.indexedFile)) state.SkipWithError("open failed");
        state.PauseTiming();
        if (doc.GetIndexSource() != XR2::CXR2Doc::EIndexSource::stored) state.SkipWithError("index not stored");
        scanned = doc.GetScannedBytes();
        doc.Close();
        state.ResumeTiming();
    }
    state.counters["scanned_bytes"] = double(scanned);
}
BENCHMARK(BM_SecondOpen)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_RebuildIndex(benchmark::State& state) {
    const SHour& h = Hour();
    XR2::CXR2Doc doc;
    if (!doc.OpenExisting(h.indexedFile)) state.SkipWithError("open failed");
    for (auto _ : state) {
        auto lock = doc.Lock();
        doc.RebuildIndex();
    }
    state.counters["entries"] = double(doc.GetIndex().size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(h.stream.size()));
}
BENCHMARK(BM_RebuildIndex)->Unit(benchmark::kMillisecond);

void BM_SeekAndReadSecond(benchmark::State& state) {
    const SHour& h = Hour();
    XR2::CXR2Doc doc;
    if (!doc.OpenExisting(h.indexedFile)) state.SkipWithError("open failed");
    XR2::XR2Reader reader(doc);
    const std::uint32_t first = doc.GetIndex().front().time;
    const std::uint32_t last = doc.GetIndex().back().time - 100;
    std::mt19937 rng(11);
    std::vector<XR2::SSampleRow> rows(512);
    std::uint64_t read = 0;
    for (auto _ : state) {
        const std::uint32_t t = std::uniform_int_distribution<std::uint32_t>(first, last)(rng);
        if (!reader.SeekToTime(t)) state.SkipWithError("seek failed");
        int count = 0;
        do {
            reader.ReadRows(rows.data(), int(rows.size()), count, t + 100);
            read += std::uint64_t(count);
        } while (count == int(rows.size()));
    }
    state.counters["rows_per_read"] = double(read) / double(state.iterations());
}
BENCHMARK(BM_SeekAndReadSecond)->Unit(benchmark::kMicrosecond);

void BM_FirstAppend(benchmark::State& state) {
    const SHour& h = Hour();
    const std::string path = h.folder + "/resume.ovxr2";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(h.indexedFile, path, std::filesystem::copy_options::overwrite_existing);
        XR2::CXR2Doc doc;
        if (!doc.OpenExisting(path)) state.SkipWithError("open failed");
        state.ResumeTiming();
        if (!doc.AppendRealtimeData(h.continuation.data(), kBlock)) state.SkipWithError("append failed");
        state.PauseTiming();
        doc.Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstAppend)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_AppendBlock(benchmark::State& state) {
    const SHour& h = Hour();
    const std::string path = h.folder + "/append.ovxr2";
    std::filesystem::copy_file(h.indexedFile, path, std::filesystem::copy_options::overwrite_existing);
    XR2::CXR2Doc doc;
    std::string error;
    if (!doc.OpenExisting(path, &error)) {
        state.SkipWithError(("open failed: " + error).c_str());
        return;
    }
    // The first block after opening is compared with the file; the benchmark times those after.
    std::size_t at = 0;
    if (!doc.AppendRealtimeData(h.continuation.data(), kBlock)) {
        state.SkipWithError("first append failed");
        return;
    }
    at += kBlock;
    for (auto _ : state) {
        if (at + kBlock > h.continuation.size()) {
            state.SkipWithError("the continuation ran out");
            break;
        }
        if (!doc.AppendRealtimeData(h.continuation.data() + at, kBlock)) {
            state.SkipWithError("append failed");
            break;
        }
        at += kBlock;
    }
    doc.Close();  // after the timed loop
}
BENCHMARK(BM_AppendBlock)->Unit(benchmark::kMicrosecond)->Iterations(60);

}  // namespace
BENCHMARK_MAIN();
