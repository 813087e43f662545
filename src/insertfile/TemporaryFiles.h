#pragma once
// The files a store leaves in the temporary folder (its working copy, and the new file while it
// saves) and beside its target (the staged new content and the backup of a save): removing
// them when a signal ends the process, and removing those that a process which ended without
// closing its store left behind.
//
// A store's temporary files are named "INS", six unique characters and ".vantor", and the store
// holds an exclusive advisory lock on each for as long as it uses it: a file of that name that
// nobody holds locked belongs to no live store.

#include "insertfile/FileSystem.h"

#include <string>
#include <string_view>

namespace XR2 {

inline constexpr std::string_view kTemporaryPrefix = "INS";
inline constexpr std::string_view kTemporarySuffix = ".vantor";

// Whether a file name has the form of a store's temporary file.
bool IsStoreTemporaryName(std::string_view name);

// The paths of this process's temporary files, for removal from a signal handler.
class CTemporaryFiles {
public:
    static constexpr int kSlots = 64;
    // A token for Untrack; -1 when every slot is taken or the path is too long (the file is
    // then only removed by the next start's clean-up).
    static int Track(const std::string& path);
    static void Untrack(int token);
    // Unlinks every tracked path. Async-signal-safe.
    static void RemoveTracked() noexcept;
    // Handlers for SIGTERM, SIGINT, SIGHUP and SIGPIPE that remove the tracked files and then
    // let the signal end the process as it would have without them.
    static void RemoveOnSignals();
};

// Removes the temporary files of stores in folder that no live process holds: what a process
// that was killed or crashed left. Returns how many were removed.
int RemoveStaleTemporaryFiles(IFileSystem& fs, const std::string& folder);

// Removes what an interrupted save of target left beside it: staged new content ("T.OVBAK")
// and backups of the old content ("T.OVOLD"), numbered ones too. Only to be called while the
// caller holds target open and exclusively locked, so that target is whole; a leftover that
// another process still holds locked is kept. Returns how many were removed.
int RemoveSaveLeftovers(IFileSystem& fs, const std::string& target);

// When target is missing and an interrupted save left exactly one backup of it, renames that
// backup back to target (the step a failed replace takes itself). True when restored.
bool RestoreInterruptedSave(IFileSystem& fs, const std::string& target);

}  // namespace XR2
