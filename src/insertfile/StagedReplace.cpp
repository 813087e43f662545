#include "insertfile/StagedReplace.h"

#include "insertfile/InsertFile.h"
#include "insertfile/OVException.h"

#include <cerrno>
#include <cstring>

namespace XR2 {

namespace {

constexpr int kMoveTries = 11;
constexpr int kReplaceAttempts = 40;
constexpr unsigned kRetryWaitMs = 300;
constexpr std::size_t kCopyChunk = 1u << 20;

bool Exists(IFileSystem& fs, const std::string& path) {
    SFileInfo info;
    return fs.StatPath(path, info) == 0;
}

[[noreturn]] OV_NOINLINE void Raise(const std::string& file, std::uint32_t line, int error) {
    const std::uint32_t address = CodeAddress(OV_RETURN_ADDRESS());
    errno = error;
    RaiseFileException(file, 0, 0, kInsertFileSource, line, address);
}

// Copies from to a new file `to` (refused when `to` exists), with from's permission bits,
// synced. On failure nothing of `to` remains and errno tells why.
bool CopyFile(IFileSystem& fs, const std::string& from, const std::string& to) {
    const int in = fs.Open(from, IFileSystem::openRead, 0);
    if (in < 0) return false;
    const int out =
        fs.Open(to, IFileSystem::openReadWrite | IFileSystem::openCreate | IFileSystem::openExclusive,
                0600);
    if (out < 0) {
        const int error = errno;
        fs.Close(in);
        errno = error;
        return false;
    }
    void* buffer = fs.AllocatePages(kCopyChunk);
    bool ok = buffer != nullptr;
    SFileInfo info;
    ok = ok && fs.StatFile(in, info) == 0;
    for (std::uint64_t at = 0; ok && at < info.size;) {
        const long got = fs.ReadAt(in, buffer, kCopyChunk, at);
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the file ended early
            ok = false;
            break;
        }
        const long put = fs.WriteAt(out, buffer, static_cast<std::size_t>(got), at);
        if (put != got) {
            if (put >= 0) errno = ENOSPC;
            ok = false;
        }
        at += static_cast<std::uint64_t>(got);
    }
    ok = ok && fs.SetMode(out, info.mode) == 0 && fs.Sync(out) == 0;
    const int error = errno;
    fs.FreePages(buffer, kCopyChunk);
    fs.Close(in);
    if (fs.Close(out) != 0) ok = false;
    if (!ok) {
        fs.Remove(to);
        errno = error;
    }
    return ok;
}

// Moves the new file to the staging name: renames, and when they keep failing (or the
// staging folder is on another file system) a copy.
void Stage(IFileSystem& fs, const std::string& newFile, const std::string& staging) {
    for (int attempt = 0; attempt < kMoveTries; ++attempt) {
        if (fs.Rename(newFile, staging, false) == 0) return;
        if (errno == EXDEV) break;  // a move between file systems is a copy
        if (attempt + 1 < kMoveTries) fs.Wait(kRetryWaitMs);
    }
    if (CopyFile(fs, newFile, staging)) {
        fs.Remove(newFile);
        return;
    }
    const int error = errno;
    fs.Remove(newFile);
    Raise(newFile, lineStagingFailed, error);
}

}  // namespace

std::string ReplaceNamesBase(const std::string& target) {
    // Room for "(n).OVBAK" with n up to seven digits.
    return PathWithRoom(target, 16);
}

SReplaceNames ChooseReplaceNames(IFileSystem& fs, const std::string& target) {
    const std::string base = ReplaceNamesBase(target);
    SReplaceNames names{base + ".OVBAK", base + ".OVOLD"};
    for (unsigned n = 1; Exists(fs, names.staging) || Exists(fs, names.backup); ++n) {
        const std::string numbered = base + "(" + std::to_string(n) + ")";
        names = SReplaceNames{numbered + ".OVBAK", numbered + ".OVOLD"};
    }
    return names;
}

void ReplaceWithNewFile(IFileSystem& fs, const std::string& newFile, const std::string& target) {
    const SReplaceNames names = ChooseReplaceNames(fs, target);
    Stage(fs, newFile, names.staging);

    // Even attempts replace in one step: the backup becomes a second name of the old target,
    // then the staged file is renamed over the target (the target name never goes missing).
    // Odd attempts use two moves, for file systems without hard links. Once a two-move
    // attempt has moved the target aside, only moving the staged file in can complete it.
    bool replaced = false;
    bool movedAside = false;
    int error = 0;
    for (int attempt = 0; attempt < kReplaceAttempts && !replaced; ++attempt) {
        if (movedAside) {
            replaced = fs.Rename(names.staging, target, false) == 0;
            if (!replaced) {
                error = errno;
                fs.Wait(kRetryWaitMs);
            }
        } else if (attempt % 2 == 0) {
            if (fs.Link(target, names.backup) == 0) {
                replaced = fs.Rename(names.staging, target, true) == 0;
                if (!replaced) {
                    error = errno;
                    fs.Remove(names.backup);
                }
            } else {
                error = errno;
            }
        } else {
            if (fs.Rename(target, names.backup, false) == 0) {
                replaced = fs.Rename(names.staging, target, false) == 0;
                movedAside = !replaced;
            }
            if (!replaced) {
                error = errno;
                fs.Wait(kRetryWaitMs);
            }
        }
    }
    if (!replaced) {
        // Put the old content back under the target name; when even that fails, the backup
        // and the staged file keep the old and the new content.
        if (!movedAside || fs.Rename(names.backup, target, false) == 0) fs.Remove(names.staging);
        Raise(target, lineReplaceFailed, error);
    }
    // The rename is durable only once the folder is; until then a crash may bring back the
    // old target, which the backup also still holds.
    if (fs.SyncFolder(FolderOf(target)) != 0) Raise(target, lineReplaceNotDurable, errno);
    fs.Remove(names.backup);
}

}  // namespace XR2
