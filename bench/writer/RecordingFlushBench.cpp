// The regular flush of a realtime recording, at the start and at the end of a long one.
//
// BM_FlushStartVsEnd: a synthetic recording of 8 hours at 240 words a minute (seed 5) is fed
// to a new recording (CRealtimeRecording in a private folder under /tmp) as a writer would
// deliver it: the header block, then the samples in pieces of at most 65536 bytes and the
// strokes, 2 s of recording at a time. Each 2-second step is followed by a flush (samples
// and strokes on disk, synced), timed, for the first 2 minutes of the recording; then the
// recording is fed up to 2 minutes before its end with one untimed flush, and the last 2
// minutes are flushed every 2 s again, timed. Counters: the median flush at the start and
// at the end (ms), and end / start (goal: at most 2).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/KeySignalModel.h"
#include "sim/RealtimeSource.h"
#include "sim/RecordingWriter.h"
#include "writer/RealtimeRecording.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHours = 8;
constexpr std::uint32_t kStepCs = 200;       // 2 s of recording between flushes
constexpr std::uint32_t kWindowCs = 12000;   // 2 minutes timed at each end
constexpr std::size_t kPiece = 65536;

class CFolder {
public:
    CFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vantor-flush-bench-XXXXXX").string();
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

// Hands the recording what the writer holds at each moment, as the worker would deliver it.
class CFeeder {
public:
    CFeeder(const sim::CRealtimeSource& source, writer::CRealtimeRecording& recording)
        : m_source(source), m_recording(recording)
    {
        Samples(source.HeaderBlock().data(), source.HeaderBlock().size());
    }
    void FeedUpTo(std::uint64_t time)
    {
        const std::size_t bytes = m_source.StreamBytesAt(time);
        if (bytes > m_streamSent)
            Samples(m_source.Stream().data() + m_streamSent, bytes - m_streamSent);
        m_streamSent = std::max(m_streamSent, bytes);
        const std::size_t strokes = m_source.StrokeBytesAt(time) / 8;
        if (strokes > m_strokesSent)
            m_recording.AddStrokes({m_source.Strokes().begin() + std::ptrdiff_t(m_strokesSent),
                                    m_source.Strokes().begin() + std::ptrdiff_t(strokes)});
        m_strokesSent = std::max(m_strokesSent, strokes);
    }

private:
    void Samples(const std::uint8_t* data, std::size_t size)
    {
        for (std::size_t at = 0; at < size; at += kPiece)
            m_recording.AddSamples(data + at, std::min(kPiece, size - at), m_calibration, m_keyboardSettings);
    }

    const sim::CRealtimeSource& m_source;
    writer::CRealtimeRecording& m_recording;
    writer::CalibrationBlock m_calibration{};
    writer::KeyboardSettingsBlock m_keyboardSettings{};
    std::size_t m_streamSent = 0;
    std::size_t m_strokesSent = 0;
};

void BM_FlushStartVsEnd(benchmark::State& state)
{
    CFolder folder;
    const std::string served = (folder.Path() / "served.ovxr2").string();
    {
        sim::SynthOptions options;
        options.strokes = sim::RandomWords(kHours * 60 * 240, 5);
        options.wordsPerMinute = 240;
        options.seed = 5;
        options.startTime = 9 * 360000;
        sim::CKeySignalModel model(std::move(options));
        sim::WriteRecording(model, served);
    }
    const sim::CRealtimeSource source(served);
    std::vector<double> atStart, atEnd;
    for (auto _ : state) {
        XR2::CXR2Doc doc;
        XR2::CStenoFile strokeFile;
        writer::CRealtimeRecording recording(doc, strokeFile);
        const std::string out = (folder.Path() / "rec.ovxr2").string();
        if (recording.Create(out) != writer::CRealtimeRecording::ECreate::created) {
            state.SkipWithError("the recording could not be created");
            break;
        }
        CFeeder feeder(source, recording);
        std::string why;
        const auto timedFlushes = [&](std::uint64_t from, std::vector<double>& times) {
            for (std::uint64_t t = from + kStepCs; t <= from + kWindowCs; t += kStepCs) {
                feeder.FeedUpTo(t);
                const auto start = Clock::now();
                if (!recording.Flush(&why))
                    state.SkipWithError(why.c_str());
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        };
        const std::uint64_t first = source.StartTime();
        const std::uint64_t last = source.EndTime();
        timedFlushes(first, atStart);
        feeder.FeedUpTo(last - kWindowCs);
        recording.Flush(&why);
        timedFlushes(last - kWindowCs, atEnd);
        state.SetIterationTime(1);
        state.counters["recording_MB"] = double(recording.SampleBytes()) / 1e6;
        doc.Close();
        strokeFile.CloseStenoFile();
    }
    const double start = Median(atStart), end = Median(atEnd);
    state.counters["flush_start_ms"] = start;
    state.counters["flush_end_ms"] = end;
    state.counters["end_over_start"] = start > 0 ? end / start : 0;
}
BENCHMARK(BM_FlushStartVsEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
