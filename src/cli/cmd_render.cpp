// One page of the sample view as a picture: render FILE.ovxr2 --out OUT.png draws the page
// that starts at the stroke span of a time, with the sample view's presenter and settings and
// through the view's own page code, into a PNG file.
//
// FILE is not changed: the command reads it as it is, without copying it. Drawing needs Qt's GUI library (fonts); the command runs it on the
// "offscreen" platform unless QT_QPA_PLATFORM names another, so it needs no display. A build
// without the viewer has no drawing backend and refuses the command.
//
// Exit codes: 0 done, 1 the file could not be used or the picture not written, 2 bad
// arguments.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/CliCommon.h"
#include "cli/CliDocument.h"

#if VANTOR_CLI_RENDER
#include <QGuiApplication>
#include <QString>

#include "app/QtSurface.h"
#include "app/SamplePage.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/stream/Presenters.h"
#include "xr2/stream/VirtualQuobinStreamer.h"
#endif

namespace {

constexpr const char* kRender = "render";

#if VANTOR_CLI_RENDER

constexpr double kMinZoom = 0.015625;  // the sample view's range of zoom factors
constexpr double kMaxZoom = 1.0;
constexpr std::uint64_t kMaxSidePx = 16384;
constexpr std::uint64_t kMaxPixels = 64ull << 20;  // 256 MiB of image at most
constexpr std::uint64_t kMinDpi = 24;
constexpr std::uint64_t kMaxDpi = 2400;

struct SRenderOptions {
    std::string path;
    std::string out;
    bool notes = true;
    double zoom = 0.125;  // the sample view's at start
    std::uint32_t from = 0;
    int width = 960;
    int height = 1080;
    int dpi = 96;
};

// A decimal fraction: digits with at most one point, nothing else.
bool ParseFraction(const std::string& text, double& value) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

int ParseRenderArgs(const cli::Args& args, SRenderOptions& o) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args,
                           {{"--out", true}, {"--presenter", true}, {"--zoom", true}, {"--from", true},
                            {"--width", true}, {"--height", true}, {"--dpi", true}},
                           parsed, error))
        return cli::UsageError(kRender, error);
    if (parsed.positionals.size() != 1) return cli::UsageError(kRender, "give one key-sample file");
    o.path = parsed.positionals[0];
    const std::string* out = parsed.Value("--out");
    if (!out || out->empty()) return cli::UsageError(kRender, "--out names the picture to write");
    o.out = *out;
    if (const std::string* p = parsed.Value("--presenter")) {
        if (*p != "notes" && *p != "default") return cli::UsageError(kRender, "--presenter is notes or default");
        o.notes = *p == "notes";
    }
    if (const std::string* z = parsed.Value("--zoom"); z && (!ParseFraction(*z, o.zoom) || o.zoom < kMinZoom || o.zoom > kMaxZoom))
        return cli::UsageError(kRender, "--zoom takes a factor from 0.015625 to 1");
    if (const std::string* t = parsed.Value("--from"); t && !cli::ParseTimeArg(*t, o.from, error))
        return cli::UsageError(kRender, "--from: " + error);
    const auto size = [&](const char* name, std::uint64_t min, std::uint64_t max, int& value) {
        const std::string* text = parsed.Value(name);
        std::uint64_t n = 0;
        if (!text) return true;
        if (!cli::ParseUnsigned(*text, max, n) || n < min) return false;
        value = int(n);
        return true;
    };
    if (!size("--width", 1, kMaxSidePx, o.width) || !size("--height", 1, kMaxSidePx, o.height))
        return cli::UsageError(kRender, "--width and --height take 1 to 16384 pixels");
    if (std::uint64_t(o.width) * std::uint64_t(o.height) > kMaxPixels)
        return cli::UsageError(kRender, "the picture may hold at most 67108864 pixels");
    if (!size("--dpi", kMinDpi, kMaxDpi, o.dpi)) return cli::UsageError(kRender, "--dpi takes 24 to 2400");
    return 0;
}

int RenderCommand(const cli::Args& args) {
    SRenderOptions o;
    if (const int bad = ParseRenderArgs(args, o)) return bad;

    // Fonts need a GUI application; no display is needed for a picture.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "vantor-cli";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    return cli::Guarded(kRender, [&] {
        XR2::CXR2Doc doc(XR2::SystemFileSystem(), &XR2::MakeStreamer);
        if (const int failed = cli::OpenToInspect(kRender, o.path, doc, true)) return failed;
        XR2::CVirtualQuobinStreamer& streamer = *doc.GetStreamer();

        XR2::CMechanicalNotes notes;
        XR2::CDefaultXR2Render rows;
        XR2::ISamplesPresenter& presenter = o.notes ? static_cast<XR2::ISamplesPresenter&>(notes) : rows;
        XR2::ApplySampleViewSettings(presenter, "Courier New", doc.GetLayoutRecord());

        XR2::CQtImageSurface surface(o.width, o.height, o.dpi, o.dpi);
        try {
            XR2::SSamplePage page;
            page.presenter = &presenter;
            page.streamer = &streamer;
            page.top = streamer.FindStroke(o.from, 0);
            // Past the last stroke the page shows the last one, as the view does.
            if (page.top == streamer.end()) --page.top;
            page.zoom = o.zoom;
            XR2::DrawSamplePage(surface, o.width, o.height, page);
        } catch (int) {
            return cli::Fail(kRender, "the stroke spans of the page could not be computed");
        }
        doc.Close();
        if (!surface.SavePng(QString::fromStdString(o.out))) return cli::Fail(kRender, "cannot write " + o.out);
        return 0;
    });
}

#else

int RenderCommand(const cli::Args&) {
    return cli::Fail(kRender, "this build has no drawing backend: build the viewer (VANTOR_BUILD_APP=ON) to draw pictures");
}

#endif

}  // namespace

VANTOR_CLI_COMMAND("render",
                   "FILE.ovxr2 --out OUT.png [--presenter notes|default] [--zoom Z] [--from T] [--width PX] "
                   "[--height PX] [--dpi N]",
                   RenderCommand);
