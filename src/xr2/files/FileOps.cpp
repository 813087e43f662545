/*
 * Passes file writes, syncs and renames straight to POSIX calls; a folder is synced by opening it
 * read-only as a directory and calling fsync on it. PosixFileOps hands out one shared instance.
 */
#include "xr2/files/FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace XR2 {

namespace {

class CPosixFileOps final : public IFileOps {
public:
    ssize_t Write(int fd, const void* data, std::size_t size) override { return ::write(fd, data, size); }
    int Sync(int fd) override { return ::fsync(fd); }
    int Rename(const char* from, const char* to) override { return std::rename(from, to); }
    int SyncFolder(const char* folder) override {
        const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        const int result = ::fsync(fd);
        // Saved so that close cannot overwrite the errno left by fsync, which the caller reads
        // along with the result.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return result;
    }
};

}  // namespace

IFileOps& PosixFileOps() {
    static CPosixFileOps ops;
    return ops;
}

}  // namespace XR2
