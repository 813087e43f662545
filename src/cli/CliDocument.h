#pragma once
// Helpers of the vantor-cli subcommands that open key-sample files.

#include <string>

#include "cli/Command.h"

#include "xr2/doc/XR2Doc.h"
#include "xr2/doc/XR2Reader.h"

namespace cli {

// Exactly one positional argument and no options: the file. Nonzero (after the usage) else.
int ParseOneFile(const char* command, const Args& args, std::string& path);

// A copy of a file in a private temporary folder, removed with the folder at the end.
// Commands that only inspect a file open the copy, as opening may add index chunks to it.
class CPrivateCopy {
public:
    CPrivateCopy() = default;
    CPrivateCopy(const CPrivateCopy&) = delete;
    CPrivateCopy& operator=(const CPrivateCopy&) = delete;
    ~CPrivateCopy();
    bool Make(const std::string& source, std::string& error);
    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

// Opens a private copy of the file on the document (which must not outlive the copy, as it
// saves into it when it closes). Nonzero after a message when it cannot be opened.
int OpenCopy(const char* command, const std::string& path, CPrivateCopy& copy, XR2::CXR2Doc& doc, bool loadIndex);

// Says on stderr that the reader's stream is damaged (after which time); returns 4.
int DamagedStream(const char* command, const XR2::XR2Reader& reader);

}  // namespace cli
