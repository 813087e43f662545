// Printing a whole recording into a PDF file, as Print does with "Print to File" and as
// `vantor-cli print` does: synthetic recordings of 15, 30 and 60 minutes (the signal model:
// seed 7, 09:00, 20 s of rest, then common words at 180 words a minute until the time is
// full), written to a private folder and opened on a document with its streamer.
// - BM_PrintPdf/minutes: every span of the recording through the page loop onto a PDF writer,
//   Letter portrait at 600 dpi (the command line's defaults), from a cold span cache (the
//   stroke spans are computed as the pages need them). Counters: pages, pages a second (wall
//   clock), the file's size and the peak resident memory above what the process held
//   before the job.

#include "app/QtPrintTarget.h"
#include "render/PrintPages.h"
#include "sim/KeySignalModel.h"
#include "sim/RecordingWriter.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/stream/Presenters.h"
#include "QtBench.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct SRecordings {
    std::string folder;
    std::map<int, std::unique_ptr<XR2::CXR2Doc>> docs;  // by minutes
    ~SRecordings()
    {
        docs.clear();
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
};

SRecordings& Recordings()
{
    static SRecordings r;
    if (r.folder.empty()) {
        r.folder = (std::filesystem::temp_directory_path() / "vantor-print-bench-XXXXXX").string();
        if (::mkdtemp(r.folder.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
    }
    return r;
}

XR2::CXR2Doc& Recording(int minutes)
{
    SRecordings& r = Recordings();
    std::unique_ptr<XR2::CXR2Doc>& doc = r.docs[minutes];
    if (doc)
        return *doc;
    sim::SynthOptions options;
    options.wordsPerMinute = 180;
    options.seed = 7;
    options.startTime = 9 * 360000;
    const double writing = 60.0 * minutes - options.leadInSeconds - options.tailSeconds;
    options.strokes = sim::RandomWords(std::size_t(writing * options.wordsPerMinute / 60), options.seed);
    sim::CKeySignalModel model(options);
    const sim::SRecordingInfo info =
        sim::WriteRecording(model, r.folder + "/rec" + std::to_string(minutes) + ".ovxr2");
    doc = std::make_unique<XR2::CXR2Doc>(XR2::SystemFileSystem(), &XR2::MakeStreamer);
    if (!doc->OpenExisting(info.samplePath))
        throw std::runtime_error("cannot open the recording");
    std::fprintf(stderr, "%d minutes: %.1f s, %zu strokes\n", minutes, info.Seconds(), info.strokes);
    return *doc;
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM), 0 when unknown.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        if (name == std::string(field) + ":" && status >> value)
            return value;
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

void BM_PrintPdf(benchmark::State& state)
{
    const int minutes = int(state.range(0));
    XR2::CXR2Doc& doc = Recording(minutes);
    XR2::CVirtualQuobinStreamer& streamer = *doc.GetStreamer();
    XR2::CMechanicalNotes presenter;
    XR2::ApplyPrintSettings(presenter, nullptr);
    const std::string path = Recordings().folder + "/out.pdf";
    const QPageLayout letter(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF());
    int pages = 0;
    double seconds = 0;
    long peakDeltaKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        streamer.OnDocumentReloaded();  // empties the span cache
        const long before = StatusKiB("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        XR2::CPdfFile pdf(QString::fromStdString(path), letter, 600);
        QString error;
        if (!pdf.Open(error))
            state.SkipWithError("cannot create the PDF file");
        const XR2::SPrintOutcome outcome = XR2::PrintRange(presenter, pdf.Target(), streamer.begin(), streamer.end());
        if (outcome.result != XR2::EPrintResult::Printed || !pdf.Commit(error))
            state.SkipWithError("the job failed");
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        pages = outcome.pages;
        state.PauseTiming();
        peakDeltaKiB = std::max(peakDeltaKiB, StatusKiB("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["pages"] = pages;
    state.counters["pages_per_s"] = pages / seconds;
    state.counters["pdf_MiB"] = double(std::filesystem::file_size(path)) / (1 << 20);
    state.counters["peak_rss_delta_MiB"] = double(peakDeltaKiB) / 1024;
}
BENCHMARK(BM_PrintPdf)->ArgName("minutes")->Arg(15)->Arg(30)->Arg(60)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    return vantor_bench::RunQtBenchmarks(argc, argv);
}
