#pragma once
// Helpers of the vantor-cli subcommands that open key-sample files.

#include <string>

#include "cli/Command.h"

#include "xr2/doc/XR2Doc.h"
#include "xr2/doc/XR2Reader.h"

namespace cli {

// Exactly one positional argument and no options: the file. Nonzero (after the usage) else.
int ParseOneFile(const char* command, const Args& args, std::string& path);

// Opens a file to inspect it, on the document, for reading only and as it is: nothing is
// copied or written, and the file's own limits are checked with their own messages. Nonzero
// after a message when it cannot be opened.
int OpenToInspect(const char* command, const std::string& path, XR2::CXR2Doc& doc, bool loadIndex);

// Says on stderr that the stream is damaged after the row of lastGoodTime (kNoTime: before
// its first row); returns 4.
int DamagedStream(const char* command, std::uint32_t lastGoodTime);
// Says on stderr that the reader's stream is damaged (after which time); returns 4.
int DamagedStream(const char* command, const XR2::XR2Reader& reader);

}  // namespace cli
