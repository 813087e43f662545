// Start-up of the viewer with the demo recording named on the command line: from making the
// main window to its first paint, with the recording open and its strokes in the steno view.
// The recording is a private copy of build/demo/demo.ovxr2 (about four minutes).
//
// range(0): 0 = the copy was opened before (its time index is stored in it), as on every
// open but the first; 1 = a fresh copy (the index is built from the samples while opening);
// 2 = a fresh copy without its steno companion (the strokes are computed from the samples).

#include "app/Messages.h"
#include "app/VantorDlg.h"
#include "xr2/session/OpenSequence.h"
#include "QtBench.h"

#include <QStandardPaths>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(VANTOR_DEMO_DIR) / "demo.ovxr2";

class CScratch {
public:
    CScratch()
    {
        char name[] = "/tmp/vantor-startup-XXXXXX";
        if (::mkdtemp(name))
            m_folder = name;
    }
    ~CScratch()
    {
        std::error_code ignored;
        if (!m_folder.empty())
            fs::remove_all(m_folder, ignored);
    }
    // A fresh copy of the demo recording; without its companion when asked.
    fs::path Copy(bool withCompanion) const
    {
        const fs::path target = m_folder / "demo.ovxr2";
        fs::copy_file(kDemo, target, fs::copy_options::overwrite_existing);
        fs::remove(m_folder / "demo.ovstn");
        if (withCompanion)
            fs::copy_file(fs::path(kDemo).replace_extension(".ovstn"), m_folder / "demo.ovstn");
        return target;
    }
    bool Ok() const { return !m_folder.empty(); }

private:
    fs::path m_folder;
};

void BM_StartupWithDemo(benchmark::State& state)
{
    const int variant = int(state.range(0));
    CScratch scratch;
    if (!scratch.Ok() || !fs::exists(kDemo)) {
        state.SkipWithError("no demo recording (build the demo_recording target)");
        return;
    }
    QString failure;
    SetMessageSink([&failure](EMessageIcon, const QString& text) { failure = text; });
    fs::path path = scratch.Copy(true);
    if (variant == 0) {
        // The first open stores the time index in the file.
        XR2::CXR2Doc doc;
        XR2::CStenoFile stenoFile;
        XR2::OpenFile(doc, stenoFile, path.string(), XR2::StrokesFromSamples());
        XR2::StopSession(doc, stenoFile);
    }
    std::size_t strokes = 0;
    for (auto _ : state) {
        if (variant != 0) {
            state.PauseTiming();
            path = scratch.Copy(variant == 1);
            state.ResumeTiming();
        }
        {
            CVantorDlg dlg({QStringLiteral("vantor"), QString::fromStdString(path.string())});
            vantor_bench::CPaintCounter counter;
            dlg.StenoView().installEventFilter(&counter);
            dlg.show();
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (counter.paints == 0 && std::chrono::steady_clock::now() < give_up)
                QCoreApplication::processEvents();
            if (counter.paints == 0 || !failure.isEmpty() || dlg.StenoFile().Count() == 0) {
                state.SkipWithError(failure.isEmpty() ? "the window did not show the recording"
                                                      : failure.toUtf8().constData());
                break;
            }
            strokes = std::size_t(dlg.StenoFile().Count());
            state.PauseTiming();  // closing is not part of start-up
        }
        state.ResumeTiming();
    }
    SetMessageSink({});
    state.counters["strokes"] = double(strokes);
}
BENCHMARK(BM_StartupWithDemo)->ArgName("fresh")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    std::chrono::steady_clock::time_point start;
    return vantor_bench::RunQtBenchmarks(
        argc, argv,
        [&start] {
            QStandardPaths::setTestModeEnabled(true);  // never the user's profile
            start = std::chrono::steady_clock::now();
        },
        [&start] {
            SetProfileKey();
            const std::chrono::duration<double, std::milli> made = std::chrono::steady_clock::now() - start;
            std::printf("QApplication made in %.1f ms (before every run below)\n", made.count());
        });
}
