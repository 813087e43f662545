#include "insertfile/TemporaryFiles.h"

#include "insertfile/StagedReplace.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace XR2 {

namespace {

constexpr std::size_t kMaxTrackedPath = 4096;

// A slot is free (0), being filled (1) or holds a path (2). The handler reads only slots that
// hold a path; a slot is filled before it is marked, and unmarked before it is reused.
struct STrackedSlot {
    std::atomic<int> state{0};
    char path[kMaxTrackedPath];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

STrackedSlot g_tracked[CTemporaryFiles::kSlots];

extern "C" void RemoveTrackedAndResignal(int signal) {
    const int error = errno;
    CTemporaryFiles::RemoveTracked();
    // The handler was installed to run once: the signal now takes its default course.
    errno = error;
    ::raise(signal);
}

bool SameFile(const SFileInfo& a, const SFileInfo& b) { return a.device == b.device && a.inode == b.inode; }

// Opens path and takes its exclusive lock; -1 when it cannot be opened, is locked by another,
// or the name no longer stands for the file opened.
int OpenUnused(IFileSystem& fs, const std::string& path) {
    const int fd = fs.Open(path, IFileSystem::openRead, 0);
    if (fd < 0) return -1;
    SFileInfo opened, named;
    if (fs.Lock(fd, true) != 0 || fs.StatFile(fd, opened) != 0 || !opened.regular ||
        fs.StatPath(path, named) != 0 || !SameFile(opened, named)) {
        fs.Close(fd);
        return -1;
    }
    return fd;
}

// Removes path when no other process holds it locked.
bool RemoveIfUnused(IFileSystem& fs, const std::string& path) {
    const int fd = OpenUnused(fs, path);
    if (fd < 0) return false;
    const bool removed = fs.Remove(path) == 0;
    fs.Close(fd);
    return removed;
}

// "(digits)" followed by suffix, or suffix alone.
bool IsLeftoverSuffix(std::string_view rest) {
    for (std::string_view suffix : {std::string_view(".OVBAK"), std::string_view(".OVOLD")}) {
        if (rest.size() < suffix.size() || rest.substr(rest.size() - suffix.size()) != suffix) continue;
        const std::string_view number = rest.substr(0, rest.size() - suffix.size());
        if (number.empty()) return true;
        if (number.size() < 3 || number.front() != '(' || number.back() != ')') continue;
        const std::string_view digits = number.substr(1, number.size() - 2);
        bool allDigits = true;
        for (char c : digits) allDigits = allDigits && std::isdigit(static_cast<unsigned char>(c));
        if (allDigits) return true;
    }
    return false;
}

// The names beside target that its saves may have left.
std::vector<std::string> LeftoverNames(IFileSystem& fs, const std::string& target) {
    std::vector<std::string> names, found;
    const std::string base = ReplaceNamesBase(target);
    const std::string folder = FolderOf(base);
    const std::string stem = base.substr(base.find_last_of('/') + 1);
    if (fs.ListFolder(folder, names) != 0) return found;
    for (const std::string& name : names)
        if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
            IsLeftoverSuffix(std::string_view(name).substr(stem.size())))
            found.push_back((folder == "/" ? "/" : folder + "/") + name);
    return found;
}

}  // namespace

bool IsStoreTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + 6 + kTemporarySuffix.size()) return false;
    if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
    if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
    for (char c : name.substr(kTemporaryPrefix.size(), 6))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

int CTemporaryFiles::Track(const std::string& path) {
    if (path.empty() || path.size() >= kMaxTrackedPath) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = 0;
        if (!g_tracked[slot].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(g_tracked[slot].path, path.c_str(), path.size() + 1);
        g_tracked[slot].state.store(2);
        return slot;
    }
    return -1;
}

void CTemporaryFiles::Untrack(int token) {
    if (token >= 0 && token < kSlots) g_tracked[token].state.store(0);
}

void CTemporaryFiles::RemoveTracked() noexcept {
    for (STrackedSlot& slot : g_tracked)
        if (slot.state.load() == 2) ::unlink(slot.path);
}

void CTemporaryFiles::RemoveOnSignals() {
    struct sigaction action {};
    action.sa_handler = &RemoveTrackedAndResignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        struct sigaction previous {};
        // A signal the process was started with ignored stays ignored (as `nohup` asks).
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int RemoveStaleTemporaryFiles(IFileSystem& fs, const std::string& folder) {
    std::vector<std::string> names;
    if (fs.ListFolder(folder, names) != 0) return 0;
    int removed = 0;
    for (const std::string& name : names)
        if (IsStoreTemporaryName(name) && RemoveIfUnused(fs, (folder == "/" ? "/" : folder + "/") + name)) ++removed;
    return removed;
}

int RemoveSaveLeftovers(IFileSystem& fs, const std::string& target) {
    int removed = 0;
    for (const std::string& path : LeftoverNames(fs, target))
        if (RemoveIfUnused(fs, path)) ++removed;
    return removed;
}

bool RestoreInterruptedSave(IFileSystem& fs, const std::string& target) {
    SFileInfo info;
    if (fs.StatPath(target, info) == 0 || errno != ENOENT) return false;
    std::string backup;
    for (const std::string& path : LeftoverNames(fs, target)) {
        if (path.size() < 6 || path.compare(path.size() - 6, 6, ".OVOLD") != 0) continue;
        if (!backup.empty()) return false;  // which one was the last save's is not known
        backup = path;
    }
    if (backup.empty()) return false;
    const int fd = OpenUnused(fs, backup);
    if (fd < 0) return false;
    const bool restored = fs.Rename(backup, target, false) == 0 && fs.SyncFolder(FolderOf(target)) == 0;
    fs.Close(fd);
    return restored;
}

}  // namespace XR2
