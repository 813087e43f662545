/*
 * Shared steps of the key-sample subcommands: checking that the arguments name one file and no
 * options, opening a document read-only with its header checked, and the damaged-stream report.
 * Each returns 0 to go on, or the exit code the command should return.
 */
#include "cli/CliDocument.h"

#include <cstdio>

#include "cli/CliCommon.h"

namespace cli {

int ParseOneFile(const char* command, const Args& args, std::string& path) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseOptions(args, {}, parsed, error)) return UsageError(command, error);
    if (parsed.positionals.size() != 1) return UsageError(command, "give one key-sample file");
    path = parsed.positionals[0];
    return 0;
}

int OpenToInspect(const char* command, const std::string& path, XR2::CXR2Doc& doc, bool loadIndex) {
    std::string error;
    if (!doc.OpenReadOnly(path, &error, loadIndex)) return Fail(command, "Unable to open file " + path + ". (" + error + ")");
    // A file that opens but has no header is reported as empty rather than read as a document.
    if (!doc.IsHeaderPresent()) return Fail(command, "Unable to open file " + path + ". (The file is empty.)");
    return 0;
}

int DamagedStream(const char* command, std::uint32_t lastGoodTime) {
    std::fprintf(stderr, "vantor-cli %s: the stream is %s\n", command, XR2::DamageText(lastGoodTime).c_str());
    return 4;
}

int DamagedStream(const char* command, const XR2::XR2Reader& reader) {
    return DamagedStream(command, reader.GetDamagedAfter());
}

}  // namespace cli
