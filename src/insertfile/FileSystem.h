#pragma once
// The file-system seam of the paged store: every call the store makes to the system goes
// through IFileSystem, so tests can run it on a memory file system that models what survives
// a crash, and inject failures (no space, no permission, a failing rename, a crash at the N-th
// step). Calls follow POSIX conventions: -1 (or nullptr) on failure with errno set.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace XR2 {

struct SFileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const SFileTime&, const SFileTime&) = default;
};

// The times that can be given back to a file.
struct SFileTimes {
    SFileTime access;
    SFileTime write;
    friend bool operator==(const SFileTimes&, const SFileTimes&) = default;
};

struct SFileInfo {
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // permission bits (07777)
    bool regular = false;
    bool directory = false;
    SFileTimes times;
    SFileTime change;  // status change time (not settable)
    std::uint64_t device = 0;  // with inode: which file a name or descriptor stands for
    std::uint64_t inode = 0;
};

class IFileSystem {
public:
    // Open flags (combinable).
    enum : unsigned {
        openRead = 0,
        openReadWrite = 1u << 0,
        openCreate = 1u << 1,
        openExclusive = 1u << 2,     // with openCreate: fail when the name exists
        openDirect = 1u << 3,        // bypass the system's cache when the file system allows
        openNoAccessTime = 1u << 4,  // leave the access time alone when allowed
    };

    virtual ~IFileSystem() = default;

    // Files. Descriptors are never inherited by child processes.
    virtual int Open(const std::string& path, unsigned flags, std::uint32_t mode) = 0;
    // Creates a new file from a template whose last "XXXXXX" is replaced in place (a suffix
    // may follow it), read/write.
    virtual int MakeTemporary(std::string& pathTemplate) = 0;
    virtual int Close(int fd) = 0;
    virtual long ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) = 0;
    virtual long WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) = 0;
    virtual int Sync(int fd) = 0;
    virtual int Resize(int fd, std::uint64_t size) = 0;
    // Reserves disk space for a range so later writes into it cannot run out of space.
    virtual int Reserve(int fd, std::uint64_t offset, std::uint64_t length) = 0;
    // Starts writing a range to disk without waiting (a hint; Sync is still needed).
    virtual int StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) = 0;
    // Turns uncached transfers on or off; fails when the file system refuses them.
    virtual int SetDirect(int fd, bool on) = 0;
    // Non-blocking advisory lock for the descriptor's lifetime; fails with EWOULDBLOCK.
    virtual int Lock(int fd, bool exclusive) = 0;
    virtual int StatFile(int fd, SFileInfo& info) = 0;
    virtual int SetTimes(int fd, const SFileTimes& times) = 0;
    virtual int SetMode(int fd, std::uint32_t mode) = 0;

    // Names.
    virtual int StatPath(const std::string& path, SFileInfo& info) = 0;
    // Without replace, fails with EEXIST when `to` exists. EXDEV across file systems.
    virtual int Rename(const std::string& from, const std::string& to, bool replace) = 0;
    virtual int Link(const std::string& existing, const std::string& name) = 0;
    virtual int Remove(const std::string& path) = 0;
    virtual int SyncFolder(const std::string& folder) = 0;
    // The names in a folder, without "." and "..".
    virtual int ListFolder(const std::string& folder, std::vector<std::string>& names) = 0;
    // 0 when files can be created, renamed and removed in the folder; -1 with errno (EACCES,
    // EROFS, ...) when the process may not change names there.
    virtual int CheckFolderWritable(const std::string& folder) = 0;
    // The system's temporary folder, without a trailing separator.
    virtual std::string TemporaryFolder() = 0;
    // Absolute path with links resolved (the file itself may not exist); empty on failure.
    virtual std::string FullPath(const std::string& path) = 0;

    // Process.
    virtual void Wait(unsigned milliseconds) = 0;
    // Page-aligned memory from the system's virtual memory allocator.
    virtual void* AllocatePages(std::size_t size) = 0;
    virtual void FreePages(void* pages, std::size_t size) = 0;

    // Temporary files that the process removes when a signal ends it (see TemporaryFiles.h):
    // a token for Untrack, -1 when not tracked. Only the real file system tracks.
    virtual int TrackTemporary(const std::string& path) {
        (void)path;
        return -1;
    }
    virtual void UntrackTemporary(int token) { (void)token; }
};

// The real file system of the process.
IFileSystem& SystemFileSystem();

// Folder part of a path ("/" for a file in the root, "." when there is no separator).
std::string FolderOf(const std::string& path);
// An absolute path with "." and ".." folded and repeated separators removed.
std::string NormalisePath(const std::string& absolutePath);

// The bytes a folder entry's name may hold.
inline constexpr std::size_t kMaxNameBytes = 255;
// A path whose last name leaves room for suffixBytes more within kMaxNameBytes: the path itself
// when it does; else the name cut (at a character boundary) and followed by "~" and eight hex
// digits of a hash of the whole name, so that different long names stay apart.
std::string PathWithRoom(const std::string& path, std::size_t suffixBytes);

}  // namespace XR2
