#include "cli/CliDocument.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/CliCommon.h"
#include "steno/Timestamp.h"
#include "steno/WideText.h"

namespace cli {

int ParseOneFile(const char* command, const Args& args, std::string& path) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseOptions(args, {}, parsed, error)) return UsageError(command, error);
    if (parsed.positionals.size() != 1) return UsageError(command, "give one key-sample file");
    path = parsed.positionals[0];
    return 0;
}

namespace fs = std::filesystem;

bool CPrivateCopy::Make(const std::string& source, std::string& error) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        error = "no temporary folder: " + ec.message();
        return false;
    }
    std::string folder = (base / "vantor-cli-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        error = "cannot make a temporary folder in " + base.string();
        return false;
    }
    m_folder = folder;
    m_path = (fs::path(folder) / fs::path(source).filename()).string();
    if (!fs::is_regular_file(source, ec) || !fs::copy_file(source, m_path, ec)) {
        error = "cannot read " + source + (ec ? ": " + ec.message() : ": not a file");
        return false;
    }
    return true;
}

CPrivateCopy::~CPrivateCopy() {
    std::error_code ec;
    if (!m_folder.empty()) fs::remove_all(m_folder, ec);
}

int OpenCopy(const char* command, const std::string& path, CPrivateCopy& copy, XR2::CXR2Doc& doc, bool loadIndex) {
    std::string error;
    if (!copy.Make(path, error)) return Fail(command, error);
    if (!doc.OpenExisting(copy.Path(), &error, loadIndex))
        return Fail(command, "Unable to open file " + path + ". (" + error + ")");
    if (!doc.IsHeaderPresent()) return Fail(command, "Unable to open file " + path + ". The file is empty.");
    return 0;
}

int DamagedStream(const char* command, const XR2::XR2Reader& reader) {
    const std::uint32_t after = reader.GetDamagedAfter();
    const std::string when =
        after == XR2::kNoTime ? "before its first row" : "after " + XR2::WideToUtf8(XR2::FormatTimestamp(after));
    std::fprintf(stderr, "vantor-cli %s: the stream is damaged %s\n", command, when.c_str());
    return 4;
}

}  // namespace cli
