// The viewer's printout as a PDF file: print FILE.ovxr2 --out OUT.pdf writes the pages that
// Print would produce (the mechanical notes, black on white, in columns of 3.5 inches),
// through the same page loop, and prints "pages N".
//
// --from and --to choose the spans as a selection would: from the first span that starts at
// or after --from through the last one that starts at or before --to (the two are taken in
// either order); the whole document by default. Paper: letter (default), a4 or legal, in
// portrait unless --landscape; --dpi is the resolution of the drawing (default 600).
//
// FILE is not changed (the command reads it as it is, without copying it). OUT is replaced only when
// every page was written. Drawing needs Qt's GUI library, run on the "offscreen" platform
// unless QT_QPA_PLATFORM names another; a build without the viewer refuses the command.
//
// Exit codes: 0 done, 1 the file could not be used, the page cannot take a column or the PDF
// could not be written, 2 bad arguments.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "cli/CliCommon.h"
#include "cli/CliDocument.h"

#if VANTOR_CLI_RENDER
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QString>

#include "app/QtPrintTarget.h"
#include "render/PrintPages.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/stream/Presenters.h"
#include "xr2/stream/VirtualQuobinStreamer.h"
#endif

namespace {

constexpr const char* kPrint = "print";

#if VANTOR_CLI_RENDER

constexpr std::uint64_t kMinDpi = 72;
constexpr std::uint64_t kMaxDpi = 2400;

struct SPrintOptions {
    std::string path;
    std::string out;
    std::uint32_t from = 0;
    std::uint32_t to = XR2::kNoTime;  // no limit
    bool hasFrom = false;
    bool hasTo = false;
    QPageSize::PageSizeId paper = QPageSize::Letter;
    bool landscape = false;
    int dpi = 600;
};

int ParsePrintArgs(const cli::Args& args, SPrintOptions& o) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args,
                           {{"--out", true}, {"--from", true}, {"--to", true}, {"--paper", true},
                            {"--landscape", false}, {"--dpi", true}},
                           parsed, error))
        return cli::UsageError(kPrint, error);
    if (parsed.positionals.size() != 1) return cli::UsageError(kPrint, "give one key-sample file");
    o.path = parsed.positionals[0];
    const std::string* out = parsed.Value("--out");
    if (!out || out->empty()) return cli::UsageError(kPrint, "--out names the PDF file to write");
    o.out = *out;
    if (const std::string* t = parsed.Value("--from")) {
        if (!cli::ParseTimeArg(*t, o.from, error)) return cli::UsageError(kPrint, "--from: " + error);
        o.hasFrom = true;
    }
    if (const std::string* t = parsed.Value("--to")) {
        if (!cli::ParseTimeArg(*t, o.to, error)) return cli::UsageError(kPrint, "--to: " + error);
        o.hasTo = true;
    }
    if (const std::string* p = parsed.Value("--paper")) {
        if (*p == "letter") o.paper = QPageSize::Letter;
        else if (*p == "a4") o.paper = QPageSize::A4;
        else if (*p == "legal") o.paper = QPageSize::Legal;
        else return cli::UsageError(kPrint, "--paper is letter, a4 or legal");
    }
    o.landscape = parsed.Has("--landscape");
    if (const std::string* d = parsed.Value("--dpi")) {
        std::uint64_t dpi = 0;
        if (!cli::ParseUnsigned(*d, kMaxDpi, dpi) || dpi < kMinDpi) return cli::UsageError(kPrint, "--dpi takes 72 to 2400");
        o.dpi = int(dpi);
    }
    return 0;
}

int PrintCommand(const cli::Args& args) {
    SPrintOptions o;
    if (const int bad = ParsePrintArgs(args, o)) return bad;

    // Fonts need a GUI application; no display is needed for a PDF file.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "vantor-cli";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    return cli::Guarded(kPrint, [&] {
        XR2::CXR2Doc doc(XR2::SystemFileSystem(), &XR2::MakeStreamer);
        if (const int failed = cli::OpenToInspect(kPrint, o.path, doc, true)) return failed;
        XR2::CVirtualQuobinStreamer& streamer = *doc.GetStreamer();

        XR2::CMechanicalNotes presenter;
        XR2::ApplyPrintSettings(presenter, nullptr);
        const QPageLayout layout(QPageSize(o.paper),
                                 o.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF());
        XR2::CPdfFile pdf(QFile::decodeName(o.out.c_str()), layout, o.dpi);
        QString error;
        if (!pdf.Open(error)) return cli::Fail(kPrint, "cannot write " + o.out + " (" + error.toStdString() + ")");

        XR2::SPrintOutcome outcome;
        try {
            if (o.hasFrom && o.hasTo && o.to < o.from) std::swap(o.from, o.to);
            // The spans that start from --from through --to.
            const auto start = o.hasFrom ? streamer.FindStroke(o.from, 0) : streamer.begin();
            const auto end = o.hasTo ? streamer.FindTime(o.to) : streamer.end();
            outcome = XR2::PrintRange(presenter, pdf.Target(), start, end < start ? start : end);
        } catch (int) {
            return cli::Fail(kPrint, "the stroke spans could not be computed");
        }
        if (outcome.result != XR2::EPrintResult::Printed)
            return cli::Fail(kPrint, XR2::PrintFailureMessage(outcome.result));
        doc.Close();
        if (!pdf.Commit(error)) return cli::Fail(kPrint, "cannot write " + o.out + " (" + error.toStdString() + ")");
        std::printf("pages %d\n", outcome.pages);
        return 0;
    });
}

#else

int PrintCommand(const cli::Args&) {
    return cli::Fail(kPrint, "this build has no drawing backend: build the viewer (VANTOR_BUILD_APP=ON) to print");
}

#endif

}  // namespace

VANTOR_CLI_COMMAND(kPrint,
                   "FILE.ovxr2 --out OUT.pdf [--from TIME] [--to TIME] [--paper letter|a4|legal] [--landscape] "
                   "[--dpi N]",
                   PrintCommand);
