#pragma once
// Names that come from the writer are never trusted as paths: each file or folder name is
// checked as one path component before anything is created from it.

#include <optional>
#include <string>
#include <vector>

namespace writer {

constexpr std::size_t kMaxNameBytes = 255;

// Why a writer name may not become a file or folder name here, or none when it may: empty,
// "." or "..", over 255 bytes, not valid UTF-8, holding "/", "\", ":", a NUL or another
// control character, ending in a dot or a space, or a reserved device name (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, with or without an extension).
std::optional<std::string> UnsafeNameReason(const std::string& name);

// The name for messages: control characters and bytes that are not UTF-8 as \xNN, cut
// after 80 characters.
std::string PrintableName(const std::string& name);

// A writer folder ("\" or "\A\B\") split into its names; false when it is not of that form.
bool SplitWriterFolder(const std::string& folder, std::vector<std::string>& parts);

}  // namespace writer
