#pragma once
// A file system in memory that models what a crash leaves on disk: file data becomes durable
// only by Sync, names (creations, renames, links, removals) only by SyncFolder. CrashImage
// tells what a crash at this moment could leave, under a chosen policy for the changes that
// were not yet durable: all lost, all kept, or every other one kept (changes need not reach
// the disk in the order they were made).

#include "insertfile/FileSystem.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace XR2 {

class CMemoryFileSystem final : public IFileSystem {
public:
    enum class EPending { lost, kept, alternate };
    struct SCrashPolicy {
        EPending names = EPending::lost;
        EPending data = EPending::lost;
    };
    using CImage = std::map<std::string, std::vector<std::uint8_t>>;  // path -> content

    // Starts with the folders "/" and "/tmp" (the temporary folder).
    CMemoryFileSystem();

    // Set-up, durable at once. Folders on different devices refuse renames between them.
    void MakeFolder(const std::string& path, int device = 0);
    // A folder whose names cannot change (a read-only folder or medium): creating, renaming,
    // linking and removing in it fail with EACCES. Files are opened as a user other than root
    // opens them: without the owner's read (write) bit, reading (writing) is refused.
    void SetFolderWritable(const std::string& path, bool writable);
    void PutFile(const std::string& path, const std::vector<std::uint8_t>& content,
                 std::uint32_t mode = 0644);

    std::optional<std::vector<std::uint8_t>> Content(const std::string& path) const;
    std::vector<std::string> List(const std::string& folder) const;  // names, sorted
    CImage CrashImage(const SCrashPolicy& policy) const;
    int OpenDescriptors() const { return static_cast<int>(m_descriptors.size()); }
    std::size_t AllocatedBytes() const { return m_allocatedBytes; }
    unsigned WaitedMilliseconds() const { return m_waited; }

    int Open(const std::string& path, unsigned flags, std::uint32_t mode) override;
    int MakeTemporary(std::string& pathTemplate) override;
    int Close(int fd) override;
    long ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override;
    long WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) override;
    int Sync(int fd) override;
    int Resize(int fd, std::uint64_t size) override;
    int Reserve(int fd, std::uint64_t offset, std::uint64_t length) override;
    int StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) override;
    int SetDirect(int fd, bool on) override;
    int Lock(int fd, bool exclusive) override;
    int StatFile(int fd, SFileInfo& info) override;
    int SetTimes(int fd, const SFileTimes& times) override;
    int SetMode(int fd, std::uint32_t mode) override;
    int StatPath(const std::string& path, SFileInfo& info) override;
    int Rename(const std::string& from, const std::string& to, bool replace) override;
    int Link(const std::string& existing, const std::string& name) override;
    int Remove(const std::string& path) override;
    int SyncFolder(const std::string& folder) override;
    int ListFolder(const std::string& folder, std::vector<std::string>& names) override;
    int CheckFolderWritable(const std::string& folder) override;
    std::string TemporaryFolder() override { return "/tmp"; }
    std::string FullPath(const std::string& path) override;
    void Wait(unsigned milliseconds) override { m_waited += milliseconds; }
    void* AllocatePages(std::size_t size) override;
    void FreePages(void* pages, std::size_t size) override;

private:
    // A change of file data not yet durable: a write, or a resize when `resize` is set.
    struct SDataChange {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        bool resize = false;
    };
    struct SInode {
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> durable;
        std::vector<SDataChange> pending;
        std::uint32_t mode = 0644;
        SFileTimes times;
        SFileTime change;
        int sharedLocks = 0;
        bool exclusiveLock = false;
    };
    // Name changes of one folder made together (a rename within a folder is one).
    struct SNameChange {
        std::vector<std::pair<std::string, int>> names;  // name -> inode, -1 removes
    };
    struct SFolder {
        int device = 0;
        bool writable = true;
        std::map<std::string, int> entries;
        std::map<std::string, int> durable;
        std::vector<SNameChange> pending;
    };
    struct SDescriptor {
        int inode = -1;
        bool write = false;
        int lock = 0;  // 0 none, 1 shared, 2 exclusive
    };

    SFolder* FolderFor(const std::string& path, std::string& name);
    const SFolder* FolderFor(const std::string& path, std::string& name) const;
    SDescriptor* Descriptor(int fd);
    void ChangeNames(SFolder& folder, SNameChange change);
    SFileTime Tick();
    static void Apply(std::vector<std::uint8_t>& data, const SDataChange& change);
    static void FillInfo(const SInode& inode, SFileInfo& info);
    static void FillInfo(const SInode& inode, int id, SFileInfo& info);

    std::map<std::string, SFolder> m_folders;
    std::map<int, SInode> m_inodes;
    std::map<int, SDescriptor> m_descriptors;
    int m_nextInode = 1;
    int m_nextDescriptor = 3;
    unsigned m_nextTemporary = 0;
    std::int64_t m_clock = 1000;
    unsigned m_waited = 0;
    std::size_t m_allocatedBytes = 0;
};

}  // namespace XR2
