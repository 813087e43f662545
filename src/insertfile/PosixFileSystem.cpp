// The real file system over POSIX calls (with Linux extras where they exist).

#include "insertfile/FileSystem.h"
#include "insertfile/PageArena.h"
#include "insertfile/TemporaryFiles.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace XR2 {

namespace {

SFileTime FromTimespec(const timespec& t) { return SFileTime{t.tv_sec, t.tv_nsec}; }

// Keeps only the permission, setuid, setgid and sticky bits of st_mode (mask 07777). The file type
// is reported only through the regular and directory flags. The change time is stored apart from
// the access and write times, which SetTimes can set.
void FillInfo(const struct stat& st, SFileInfo& info) {
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
#if defined(__APPLE__)
    info.times.access = FromTimespec(st.st_atimespec);
    info.times.write = FromTimespec(st.st_mtimespec);
    info.change = FromTimespec(st.st_ctimespec);
#else
    info.times.access = FromTimespec(st.st_atim);
    info.times.write = FromTimespec(st.st_mtim);
    info.change = FromTimespec(st.st_ctim);
#endif
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
}

// False when the platform has no O_DIRECT or fcntl fails. Transfer uses this to tell whether an
// EINVAL could come from the uncached flag.
bool IsDirect(int fd) {
#if defined(O_DIRECT)
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_DIRECT) != 0;
#else
    (void)fd;
    return false;
#endif
}

class CPosixFileSystem final : public IFileSystem {
public:
    // An EINTR repeats the open unchanged. EPERM drops O_NOATIME and EINVAL drops O_DIRECT, then
    // the open is tried again. Any other failure returns -1 with open's errno.
    int Open(const std::string& path, unsigned flags, std::uint32_t mode) override {
        int osFlags = O_CLOEXEC | O_NONBLOCK;  // non-blocking so a FIFO cannot hang the open
        osFlags |= (flags & openReadWrite) ? O_RDWR : O_RDONLY;
        if (flags & openCreate) osFlags |= O_CREAT;
        if (flags & openExclusive) osFlags |= O_EXCL;
#if defined(O_NOATIME)
        if (flags & openNoAccessTime) osFlags |= O_NOATIME;
#endif
#if defined(O_DIRECT)
        if (flags & openDirect) osFlags |= O_DIRECT;
#endif
        int fd = -1;
        for (;;) {
            fd = ::open(path.c_str(), osFlags, static_cast<mode_t>(mode));
            if (fd >= 0 || errno == EINTR) {
                if (fd >= 0) break;
                continue;
            }
#if defined(O_NOATIME)
            // Only the owner may keep the access time; others open normally.
            if (errno == EPERM && (osFlags & O_NOATIME)) {
                osFlags &= ~O_NOATIME;
                continue;
            }
#endif
#if defined(O_DIRECT)
            // File systems without uncached transfers refuse the flag.
            if (errno == EINVAL && (osFlags & O_DIRECT)) {
                osFlags &= ~O_DIRECT;
                continue;
            }
#endif
            return -1;
        }
        // Clears O_NONBLOCK again so later reads and writes wait normally. If fcntl fails, the
        // descriptor is still returned, in non-blocking mode.
        const int current = ::fcntl(fd, F_GETFL);
        if (current >= 0) ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
        return fd;
    }

    // Only the last "XXXXXX" is replaced, and the text after it is kept as a suffix. For
    // "/tmp/aXXXXXX.tmp", at is 6 and the suffix is 16 - 6 - 6 = 4, keeping ".tmp". On success the
    // template holds the created name; on failure it is left as given.
    int MakeTemporary(std::string& pathTemplate) override {
        const std::size_t at = pathTemplate.rfind("XXXXXX");
        if (at == std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        // mkostemps rewrites the name in place and needs a writable, zero-terminated buffer.
        std::vector<char> name(pathTemplate.begin(), pathTemplate.end());
        name.push_back('\0');
        const int suffix = static_cast<int>(pathTemplate.size() - at - 6);
        const int fd = ::mkostemps(name.data(), suffix, O_CLOEXEC);
        if (fd >= 0) pathTemplate.assign(name.data());
        return fd;
    }

    int Close(int fd) override { return ::close(fd); }

    // Returns the bytes moved. A count below size means the file ended, or an error came after
    // some bytes had moved.
    long ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
        return Transfer(fd, buffer, size, offset, false);
    }

    long WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) override {
        return Transfer(fd, const_cast<void*>(buffer), size, offset, true);
    }

    int Sync(int fd) override {
        int result;
        do result = ::fsync(fd);
        while (result < 0 && errno == EINTR);
        return result;
    }

    int Resize(int fd, std::uint64_t size) override {
        int result;
        do result = ::ftruncate(fd, static_cast<off_t>(size));
        while (result < 0 && errno == EINTR);
        return result;
    }

    // fallocate with mode 0 allocates the blocks and extends the file size when the range reaches
    // past the end. Outside Linux this reports success without reserving anything.
    int Reserve(int fd, std::uint64_t offset, std::uint64_t length) override {
#if defined(__linux__)
        int result;
        do result = ::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(length));
        while (result < 0 && errno == EINTR);
        // Without support nothing can be reserved; a later write then reports its failure.
        if (result < 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) return 0;
        return result;
#else
        (void)fd;
        (void)offset;
        (void)length;
        return 0;
#endif
    }

    // Only starts write-back of the range without waiting for it. The result is ignored, so this
    // always returns 0.
    int StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) override {
#if defined(__linux__)
        ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#else
        (void)fd;
        (void)offset;
        (void)length;
#endif
        return 0;
    }

    // Where only F_NOCACHE exists it is set instead. Without either, turning caching off fails
    // with EINVAL, while turning it back on succeeds.
    int SetDirect(int fd, bool on) override {
#if defined(O_DIRECT)
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) return -1;
        return ::fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT));
#elif defined(F_NOCACHE)
        return ::fcntl(fd, F_NOCACHE, on ? 1 : 0);
#else
        (void)fd;
        errno = EINVAL;
        return on ? -1 : 0;
#endif
    }

    // LOCK_NB makes a conflicting lock fail at once (EWOULDBLOCK) instead of waiting for the other
    // holder.
    int Lock(int fd, bool exclusive) override {
        int result;
        do result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
        while (result < 0 && errno == EINTR);
        return result;
    }

    int StatFile(int fd, SFileInfo& info) override {
        struct stat st {};
        if (::fstat(fd, &st) < 0) return -1;
        FillInfo(st, info);
        return 0;
    }

    // futimens takes the access time first, then the write time. Both are set exactly, nanoseconds
    // included.
    int SetTimes(int fd, const SFileTimes& times) override {
        const timespec values[2] = {
            {static_cast<time_t>(times.access.seconds), static_cast<long>(times.access.nanoseconds)},
            {static_cast<time_t>(times.write.seconds), static_cast<long>(times.write.nanoseconds)}};
        return ::futimens(fd, values);
    }

    int SetMode(int fd, std::uint32_t mode) override {
        return ::fchmod(fd, static_cast<mode_t>(mode & 07777));
    }

    // lstat describes a symbolic link itself, not the file it points to.
    int StatPath(const std::string& path, SFileInfo& info) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) < 0) return -1;
        FillInfo(st, info);
        return 0;
    }

    // With replace, a plain rename overwrites any existing target. Otherwise renameat2 refuses an
    // existing name atomically, and the fallbacks run only when that call or its flag is
    // unsupported.
    int Rename(const std::string& from, const std::string& to, bool replace) override {
        if (replace) return ::rename(from.c_str(), to.c_str());
#if defined(RENAME_NOREPLACE)
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
        // No atomic form here: a hard link refuses an existing name; without links, check
        // first.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return 0;
        }
        // These errors settle the answer. Any other link failure, such as a file system without
        // hard links, falls through to a check of the target followed by a plain rename.
        if (errno == EEXIST || errno == EXDEV || errno == ENOENT) return -1;
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) {
            errno = EEXIST;
            return -1;
        }
        return ::rename(from.c_str(), to.c_str());
    }

    int Link(const std::string& existing, const std::string& name) override {
        return ::link(existing.c_str(), name.c_str());
    }

    int Remove(const std::string& path) override { return ::unlink(path.c_str()); }

    // The folder's errno is saved before close so that close cannot overwrite the reason for the
    // sync failure.
    int SyncFolder(const std::string& folder) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        const int result = Sync(fd);
        const int error = errno;
        ::close(fd);
        // Some file systems cannot sync a folder; their renames are as durable as it gets.
        if (result < 0 && (error == EINVAL || error == ENOTSUP)) return 0;
        errno = error;
        return result;
    }

    // errno is zeroed first because readdir returns null both at the end and on error, and only
    // errno tells them apart. Names come in directory order, unsorted. The list is cleared only
    // after the folder has opened.
    int ListFolder(const std::string& folder, std::vector<std::string>& names) override {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return -1;
        names.clear();
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        const int error = errno;
        ::closedir(dir);
        errno = error;
        return error == 0 ? 0 : -1;
    }

    int CheckFolderWritable(const std::string& folder) override {
        // AT_EACCESS checks with the effective user and group. Both write and search permission
        // are needed to create entries in the folder.
        return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS);
    }

    int TrackTemporary(const std::string& path) override { return CTemporaryFiles::Track(path); }
    void UntrackTemporary(int token) override { CTemporaryFiles::Untrack(token); }

    // TMPDIR is used only when it is absolute and names an existing directory; otherwise /tmp.
    // Trailing slashes are removed but a lone "/" is kept, so "/var/tmp//" becomes "/var/tmp".
    std::string TemporaryFolder() override {
        std::string folder;
        const char* env = std::getenv("TMPDIR");
        struct stat st {};
        if (env != nullptr && env[0] == '/' && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode))
            folder = env;
        else
            folder = "/tmp";
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }

    // A relative path is joined to the working directory, and realpath then resolves links, "."
    // and "..". An empty path or an unreadable working directory gives an empty result. If the
    // folder cannot be resolved either, the normalised absolute path is returned unresolved.
    std::string FullPath(const std::string& path) override {
        if (path.empty()) return {};
        std::string absolute = path;
        if (absolute[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
            absolute = std::string(cwd) + "/" + path;
        }
        char resolved[PATH_MAX];
        if (::realpath(absolute.c_str(), resolved) != nullptr) return resolved;
        // A file that does not exist yet: resolve its folder and keep its name.
        absolute = NormalisePath(absolute);
        const std::string folder = FolderOf(absolute);
        const std::string name = absolute.substr(absolute.find_last_of('/') + 1);
        if (!name.empty() && ::realpath(folder.c_str(), resolved) != nullptr) {
            std::string result = resolved;
            // realpath gives "/" for the root with its slash already present; any other folder
            // needs one added before the name.
            if (result.back() != '/') result += '/';
            return result + name;
        }
        return absolute;
    }

    void Wait(unsigned milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    // Block buffers come from the arena (see PageArena.h); other sizes straight from the system.
    void* AllocatePages(std::size_t size) override {
        // Only requests of exactly CPageArena::kPieceSize (64 KiB) go to the arena. FreePages
        // decides by size the same way, so a caller must free with the size it allocated with.
        if (size == CPageArena::kPieceSize) return m_arena.Allocate();
        void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0);
        return pages == MAP_FAILED ? nullptr : pages;
    }

    void FreePages(void* pages, std::size_t size) override {
        if (size == CPageArena::kPieceSize) m_arena.Free(pages);
        else if (pages != nullptr) ::munmap(pages, size);
    }

private:
    // Moves all of size bytes unless the file ends (reads) or an error occurs. An uncached
    // descriptor whose file system refuses the transfer falls back to cached transfers.
    static long Transfer(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                         bool write) {
        // Each pass moves the rest of the range at offset + done, so short transfers continue
        // where they stopped. For example, a 65536-byte write whose first pwrite moves 40000 bytes
        // and whose second fails with ENOSPC returns 40000. A read that hits the end of the file
        // returns what it got.
        std::size_t done = 0;
        bool retried = false;
        while (done < size) {
            char* at = static_cast<char*>(buffer) + done;
            const off_t where = static_cast<off_t>(offset + done);
            const ssize_t moved =
                write ? ::pwrite(fd, at, size - done, where) : ::pread(fd, at, size - done, where);
            if (moved < 0) {
                if (errno == EINTR) continue;
                // The uncached flag is dropped at most once per call, and the same position is
                // tried again with cached transfers. The change stays on the descriptor for later
                // calls.
                if (errno == EINVAL && !retried && IsDirect(fd)) {
                    const int flags = ::fcntl(fd, F_GETFL);
                    retried = true;
#if defined(O_DIRECT)
                    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0) continue;
#endif
                    // The fcntl calls may have overwritten errno, so the EINVAL of the transfer is
                    // restored before returning.
                    errno = EINVAL;
                }
                return done > 0 ? static_cast<long>(done) : -1;
            }
            if (moved == 0) break;
            done += static_cast<std::size_t>(moved);
        }
        return static_cast<long>(done);
    }

    // One arena per instance. SystemFileSystem makes a single instance, so all stores share these
    // chunks.
    CPageArena m_arena;
};

}  // namespace

// The function-local static is built on the first call, thread-safely under C++11 rules. It is
// destroyed at program exit, when the arena unmaps any chunks still held.
IFileSystem& SystemFileSystem() {
    static CPosixFileSystem instance;
    return instance;
}

}  // namespace XR2
