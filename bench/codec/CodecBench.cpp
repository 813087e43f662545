// Decode and skim throughput of the key-sample codec on one hour of samples.
//
// By default the stream is made here: 23 keys, 500 rows a second, 28 rows a frame, a time
// mark every second, keys resting at slowly drifting levels with a little noise and pressed
// in chords about 2.5 times a second. VANTOR_BENCH_FILE=path takes a key-sample file instead.

#include "xr2/codec/KeyCodex.h"
#include "xr2/codec/KeyEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace XR2;

struct SBenchStream {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> stream;
    double hours = 0;
    std::string source;
};

// One key's travel: rest level with drift and noise, and presses that go down, hold and
// come back smoothly.
class CKeyTravel {
public:
    explicit CKeyTravel(std::mt19937& rng) : m_rng(rng) {
        m_rest = std::uniform_real_distribution<double>(2800, 3400)(m_rng);
    }
    void Press(int delayRows) {
        m_wait = delayRows;
        m_down = std::uniform_int_distribution<int>(8, 20)(m_rng);  // 15..40 ms
        m_hold = std::uniform_int_distribution<int>(10, 60)(m_rng);
        m_up = std::uniform_int_distribution<int>(8, 20)(m_rng);
        m_depth = std::uniform_real_distribution<double>(1200, 2500)(m_rng);
        m_phase = 0;
    }
    std::uint16_t Next() {
        m_rest = std::clamp(m_rest + std::normal_distribution<double>(0, 0.02)(m_rng), 2600.0, 3600.0);
        double v = m_rest + std::normal_distribution<double>(0, 2.0)(m_rng);
        if (m_wait > 0) {
            --m_wait;
        } else if (m_phase < m_down + m_hold + m_up) {
            double depth;
            if (m_phase < m_down)
                depth = 0.5 - 0.5 * std::cos(3.14159265 * m_phase / m_down);
            else if (m_phase < m_down + m_hold)
                depth = 1;
            else
                depth = 0.5 + 0.5 * std::cos(3.14159265 * (m_phase - m_down - m_hold) / m_up);
            v -= m_depth * depth;
            ++m_phase;
        }
        return std::uint16_t(std::clamp(v, 0.0, 4095.0));
    }

private:
    std::mt19937& m_rng;
    double m_rest;
    double m_depth = 0;
    int m_wait = 0, m_down = 1, m_hold = 0, m_up = 1, m_phase = 1 << 30;
};

SBenchStream MakeHour() {
    SBenchStream s;
    SKeyStreamFormat format;  // 23 channels, 2000 us, 28 rows a frame, shift 4, version 2
    format.initialTime = 9 * 360000;
    s.header = BuildHeaderBlock(format, {});
    std::mt19937 rng(2024);
    std::vector<CKeyTravel> keys;
    for (int c = 0; c < format.channelCount; ++c) keys.emplace_back(rng);
    CKeyEncoder encoder(format, s.stream);
    const int rows = 3600 * 500;
    std::vector<std::uint16_t> row(std::size_t(format.channelCount));
    for (int r = 0; r < rows; ++r) {
        if (r % 200 == 0) {  // a chord of 2..6 keys, not quite together
            const int keysDown = std::uniform_int_distribution<int>(2, 6)(rng);
            for (int k = 0; k < keysDown; ++k)
                keys[rng() % keys.size()].Press(std::uniform_int_distribution<int>(0, 20)(rng));
        }
        for (std::size_t c = 0; c < row.size(); ++c) row[c] = keys[c].Next();
        encoder.AddRow(row.data(), r % 500 == 0 ? format.initialTime + std::uint32_t(r / 5) : kNoTime);
    }
    encoder.Finish();
    s.hours = 1;
    s.source = "generated";
    return s;
}

// A key-sample file: header block up to its terminator, then the stream.
SBenchStream LoadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le32 = [&](std::size_t at) {
        if (at + 4 > file.size()) throw std::runtime_error("not a key-sample file");
        return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8 | std::uint32_t(file[at + 2]) << 16 |
               std::uint32_t(file[at + 3]) << 24;
    };
    std::size_t at = kStreamHeaderSize + 4 * std::size_t(le32(12));
    for (;;) {
        const std::uint32_t tag = le32(at), length = le32(at + 4);
        at += 8;
        if (tag == 0 && length == 0) break;
        at += length;
    }
    SBenchStream s;
    s.header.assign(file.begin(), file.begin() + std::ptrdiff_t(at));
    s.stream.assign(file.begin() + std::ptrdiff_t(at), file.end());
    s.source = path;
    return s;
}

// Feeds the stream through a codec as fast as it takes it; after every refill `step` works
// until it stalls and tells whether it made progress.
template <typename Step>
void Pump(CKeyCodex& codec, const SBenchStream& s, Step step) {
    if (!codec.ParseHeader(s.header.data(), s.header.size())) throw std::runtime_error("header refused");
    std::size_t pos = 0;
    for (;;) {
        const std::size_t fed = codec.Feed(s.stream.data() + pos, s.stream.size() - pos);
        pos += fed;
        if (!step() && fed == 0) return;
    }
}

void Check(bool ok) {
    if (!ok) throw std::runtime_error("the stream is damaged");
}

// Decodes and reads rows until decoding stalls; returns the rows read.
std::uint64_t DecodeRows(CKeyCodex& codec, SSampleRow& row, std::uint32_t& sum) {
    std::uint64_t rows = 0;
    std::uint32_t base;
    std::int32_t offset;
    for (;;) {
        bool progress = true;
        while (progress) Check(codec.DecodeStep(progress));
        const std::uint64_t before = rows;
        while (codec.ReadRow(row, base, offset)) {
            sum += row.samples[0];
            ++rows;
        }
        if (rows == before) return rows;
    }
}

const SBenchStream& Stream() {
    static const SBenchStream s = [] {
        const char* path = std::getenv("VANTOR_BENCH_FILE");
        SBenchStream loaded = path && *path ? LoadFile(path) : MakeHour();
        // Hours from the rows in the stream.
        auto codec = std::make_unique<CKeyCodex>();
        std::uint64_t rows = 0;
        SSampleRow row;
        std::uint32_t sum = 0;
        Pump(*codec, loaded, [&] {
            const std::uint64_t got = DecodeRows(*codec, row, sum);
            rows += got;
            return got > 0;
        });
        loaded.hours = double(rows) * codec->SamplePeriod() / 1e6 / 3600;
        std::fprintf(stderr, "stream: %s, %.3f h, %zu bytes, %.2f MB per hour\n", loaded.source.c_str(),
                     loaded.hours, loaded.stream.size(), double(loaded.stream.size()) / 1e6 / loaded.hours);
        return loaded;
    }();
    return s;
}

void BM_Decode(benchmark::State& state) {
    const SBenchStream& s = Stream();
    auto codec = std::make_unique<CKeyCodex>();
    std::uint64_t samples = 0;
    for (auto _ : state) {
        std::uint64_t rows = 0;
        SSampleRow row;
        std::uint32_t sum = 0;
        Pump(*codec, s, [&] {
            const std::uint64_t got = DecodeRows(*codec, row, sum);
            rows += got;
            return got > 0;
        });
        benchmark::DoNotOptimize(sum);
        samples += rows * std::uint64_t(codec->ChannelCount());
    }
    state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    state.counters["MB_per_hour"] = double(s.stream.size()) / 1e6 / s.hours;
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Skim(benchmark::State& state) {
    const SBenchStream& s = Stream();
    auto codec = std::make_unique<CKeyCodex>();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        std::uint64_t consumed = 0, frames = 0;
        Pump(*codec, s, [&] {
            SSkimResult r;
            bool any = false;
            do {
                Check(codec->SkimStep(r, consumed));
                frames += r.frameCompleted;
                any |= r.progress;
            } while (r.progress);
            return any;
        });
        benchmark::DoNotOptimize(frames);
        bytes += consumed;
    }
    state.counters["MB_per_s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Skim)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
