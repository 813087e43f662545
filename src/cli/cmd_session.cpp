// Opening a recording as the viewer does (companion): the index chunks are written back into
// FILE, and its steno companion is created from the samples when it is missing or damaged
// (a damaged one is said to be replaced, and why, on stderr), or reconciled with the stroke
// time table the file carries; then both are saved. A companion that exists but cannot be
// opened (too many strokes, in use, no permission) is left as it is: exit 1.
//
// Exit codes: 0 done, 1 the file or its companion could not be opened, created or saved,
// 2 bad arguments.

#include <cstdio>
#include <string>

#include "cli/CliCommon.h"
#include "cli/CliDocument.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/files/StenoFile.h"
#include "xr2/session/OpenSequence.h"
#include "xr2/session/SampleStrokes.h"

namespace {

constexpr const char* kCompanion = "companion";

int CompanionCommand(const cli::Args& args) {
    std::string path;
    if (const int rc = cli::ParseOneFile(kCompanion, args, path); rc != 0) return rc;
    return cli::Guarded(kCompanion, [&] {
        XR2::CXR2Doc doc(XR2::SystemFileSystem(), XR2::DocumentStreamerFactory());
        XR2::CStenoFile stenoFile;
        const XR2::SOpenResult result = XR2::OpenFile(doc, stenoFile, path, XR2::StrokesFromSamples());
        if (!result.Opened()) {
            const std::string text = XR2::OpenFailureMessage(result);  // the reason is in it
            XR2::StopSession(doc, stenoFile);
            return cli::Fail(kCompanion, text);
        }
        if (result.companionReplaced)
            std::fprintf(stderr, "vantor-cli %s: %s could not be opened (%s) and was replaced by the strokes computed from the samples\n",
                         kCompanion, result.companionPath.c_str(), result.replacedBecause.c_str());
        const std::size_t strokes = stenoFile.Records().size();
        std::string reason;
        if (!XR2::StopSession(doc, stenoFile, &reason))
            return cli::Fail(kCompanion, "Unable to save file " + result.companionPath + ". (" + reason + ")");
        std::printf("%zu strokes -> %s\n", strokes, result.companionPath.c_str());
        return 0;
    });
}

}  // namespace

VANTOR_CLI_COMMAND(kCompanion, "FILE.ovxr2", CompanionCommand);
