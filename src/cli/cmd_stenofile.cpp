// stenofile: lists the strokes of a steno file with its own key layout.

#include <cstdio>
#include <string>

#include "cli/CliCommon.h"
#include "steno/StenoNotation.h"
#include "steno/Timestamp.h"
#include "xr2/files/StenoFile.h"

namespace {

constexpr const char* kStenoFile = "stenofile";

int StenoFileCommand(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {}, parsed, error)) return cli::UsageError(kStenoFile, error);
    if (parsed.positionals.size() != 1) return cli::UsageError(kStenoFile, "give one steno file");
    const std::string& path = parsed.positionals[0];

    // Read-only: the file is never changed and may be open in the viewer meanwhile.
    XR2::CStenoFile file;
    if (!file.OpenStenoFileReadOnly(path)) {
        std::fprintf(stderr, "vantor-cli %s: cannot open %s: %s\n", kStenoFile, path.c_str(),
                     file.LastError().c_str());
        return 1;
    }
    const XR2::CStenoNotation notation(&file.Layout());
    for (const XR2::SStenoTime& s : file.Records()) {
        std::printf("%u 0x%08X ", s.time, s.stroke);
        cli::PrintLine(XR2::FormatTimestamp(s.time) + L" " + notation.StrokeText(s.stroke));
    }
    return 0;
}

}  // namespace

VANTOR_CLI_COMMAND(kStenoFile, "FILE.ovstn", StenoFileCommand);
