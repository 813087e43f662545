#pragma once
// Putting a finished file in place of a target without ever leaving the target without the
// old or the new content in full: the new file is moved beside the target under a staging
// name, the target is replaced with it while its old content stays under a backup name, the
// folder is synced, and only then is the backup deleted.

#include "insertfile/FileSystem.h"

#include <string>

namespace XR2 {

struct SReplaceNames {
    std::string staging;  // "T.OVBAK" or "T(n).OVBAK" (T: ReplaceNamesBase)
    std::string backup;   // "T.OVOLD" or "T(n).OVOLD"
};

// What the staging and backup names of target start with: target itself, or a shorter name
// when target's name leaves no room for the suffixes (see PathWithRoom).
std::string ReplaceNamesBase(const std::string& target);

// The first pair of names beside the target of which neither exists.
SReplaceNames ChooseReplaceNames(IFileSystem& fs, const std::string& target);

// Moves newFile (complete and synced) beside target and replaces target with it. Raises a
// file exception naming newFile when it cannot be staged, or naming target when the replace
// fails. After a raise newFile is gone and the target holds its old content; only when the
// target had been moved aside and could not be put back do the backup and the staged file
// remain, holding the old and the new content. When the folder cannot be synced after the
// replace, the target holds the new content and the backup the old one.
void ReplaceWithNewFile(IFileSystem& fs, const std::string& newFile, const std::string& target);

}  // namespace XR2
