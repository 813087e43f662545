#pragma once
// The few POSIX file calls that a durable save makes, behind one seam so that tests can make
// any of them fail (a full disk, a failing sync or rename, a crash between two steps).

#include <sys/types.h>

#include <cstddef>

namespace XR2 {

class IFileOps {
public:
    virtual ~IFileOps() = default;
    // Each returns what the POSIX call returns and leaves errno set on failure.
    virtual ssize_t Write(int fd, const void* data, std::size_t size) = 0;
    virtual int Sync(int fd) = 0;
    virtual int Rename(const char* from, const char* to) = 0;
    virtual int SyncFolder(const char* folder) = 0;
};

// The plain calls.
IFileOps& PosixFileOps();

}  // namespace XR2
