/*
 * Simulates a file system in memory, with crashes, for testing code that works through the
 * file-system interface. Each folder keeps its current names, the names as of its last SyncFolder,
 * and the name changes made since then. Each inode keeps its current bytes, the bytes as of its
 * last Sync, and the writes and resizes made since then. Descriptors point at inodes and carry
 * write permission and lock state. CrashImage rebuilds every file from the durable state plus the
 * pending changes that a policy lets through, so a test can check what a crash at any moment would
 * leave.
 */
#include "insertfile/MemoryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace XR2 {

namespace {

// Sets errno and returns -1, the way a system call reports failure, so callers can return its
// result directly.
int Fail(int error) {
    errno = error;
    return -1;
}

// Keeps the changes a policy lets through: all, none, or those at even positions.
template <class T, class F>
void ApplyPending(const std::vector<T>& pending, CMemoryFileSystem::EPending policy, F apply) {
    // The lost check sits inside the loop, so with that policy nothing is applied. Example: with
    // alternate and three pending changes, changes 0 and 2 are kept and change 1 is dropped.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (policy == CMemoryFileSystem::EPending::lost) return;
        if (policy == CMemoryFileSystem::EPending::alternate && i % 2 == 1) continue;
        apply(pending[i]);
    }
}

}  // namespace

CMemoryFileSystem::CMemoryFileSystem() {
    m_folders["/"];
    MakeFolder("/tmp");
}

// m_folders[] creates the folder if it is missing; for an existing folder only its device changes.
// Rename and Link refuse with EXDEV when the two devices differ.
void CMemoryFileSystem::MakeFolder(const std::string& path, int device) {
    m_folders[NormalisePath(path)].device = device;
}

// An unwritable folder makes Open-with-create, Rename, Link and Remove fail with EACCES.
void CMemoryFileSystem::SetFolderWritable(const std::string& path, bool writable) {
    m_folders[NormalisePath(path)].writable = writable;
}

// The file is made durable at once, both its bytes and its name, so every crash image keeps it
// whatever the policy. An existing name is simply pointed at the new inode.
void CMemoryFileSystem::PutFile(const std::string& path, const std::vector<std::uint8_t>& content,
                                std::uint32_t mode) {
    std::string name;
    SFolder* folder = FolderFor(path, name);
    if (folder == nullptr) std::abort();  // a test set-up mistake
    const int id = m_nextInode++;
    SInode& inode = m_inodes[id];
    inode.data = content;
    inode.durable = content;
    inode.mode = mode;
    inode.times.access = inode.times.write = inode.change = Tick();
    folder->entries[name] = id;
    folder->durable[name] = id;
}

// Returns the current bytes, not the durable ones; nullopt when the folder or the name is unknown.
std::optional<std::vector<std::uint8_t>> CMemoryFileSystem::Content(const std::string& path) const {
    std::string name;
    const SFolder* folder = FolderFor(path, name);
    if (folder == nullptr) return std::nullopt;
    const auto entry = folder->entries.find(name);
    if (entry == folder->entries.end()) return std::nullopt;
    return m_inodes.at(entry->second).data;
}

std::vector<std::string> CMemoryFileSystem::List(const std::string& path) const {
    std::vector<std::string> names;
    const auto folder = m_folders.find(NormalisePath(path));
    if (folder == m_folders.end()) return names;
    for (const auto& entry : folder->second.entries) names.push_back(entry.first);
    return names;
}

// A path is built as folder + "/" + name, with the root mapped to "", so "/a" does not become
// "//a". The data policy is applied per name, so two hard links to one inode give the same
// content.
CMemoryFileSystem::CImage CMemoryFileSystem::CrashImage(const SCrashPolicy& policy) const {
    CImage image;
    for (const auto& [path, folder] : m_folders) {
        std::map<std::string, int> names = folder.durable;
        ApplyPending(folder.pending, policy.names, [&](const SNameChange& change) {
            for (const auto& [name, inode] : change.names) {
                if (inode < 0) names.erase(name);
                else names[name] = inode;
            }
        });
        for (const auto& [name, id] : names) {
            const SInode& inode = m_inodes.at(id);
            std::vector<std::uint8_t> data = inode.durable;
            ApplyPending(inode.pending, policy.data,
                         [&](const SDataChange& change) { Apply(data, change); });
            image[(path == "/" ? "" : path) + "/" + name] = std::move(data);
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------

CMemoryFileSystem::SFolder* CMemoryFileSystem::FolderFor(const std::string& path, std::string& name) {
    // Splits at the last slash. "/tmp/x" gives folder "/tmp" and name "x"; "/x" has its slash at 0
    // and so gives folder "/". A path ending in a slash has an empty name and yields null.
    const std::string full = NormalisePath(path);
    const std::size_t slash = full.find_last_of('/');
    name = full.substr(slash + 1);
    const auto folder = m_folders.find(slash == 0 ? "/" : full.substr(0, slash));
    if (name.empty() || folder == m_folders.end()) return nullptr;
    return &folder->second;
}

const CMemoryFileSystem::SFolder* CMemoryFileSystem::FolderFor(const std::string& path,
                                                               std::string& name) const {
    // Reuses the non-const lookup, which changes nothing.
    return const_cast<CMemoryFileSystem*>(this)->FolderFor(path, name);
}

CMemoryFileSystem::SDescriptor* CMemoryFileSystem::Descriptor(int fd) {
    const auto found = m_descriptors.find(fd);
    return found == m_descriptors.end() ? nullptr : &found->second;
}

// The change takes effect at once and stays pending until SyncFolder. A change that names both the
// new and the old name, as a rename within one folder does, is one entry, so a crash keeps or
// drops it whole.
void CMemoryFileSystem::ChangeNames(SFolder& folder, SNameChange change) {
    for (const auto& [name, inode] : change.names) {
        if (inode < 0) folder.entries.erase(name);
        else folder.entries[name] = inode;
    }
    folder.pending.push_back(std::move(change));
}

// A logical clock: each call returns a larger value, so times show the order of changes; the
// second field is always 0.
SFileTime CMemoryFileSystem::Tick() { return SFileTime{++m_clock, 0}; }

// A resize truncates the data, or zero-fills it up to offset. A write past the end zero-fills the
// gap first. Example: 4 bytes, then 2 bytes written at offset 6, gives 8 bytes with bytes 4 and 5
// set to zero.
void CMemoryFileSystem::Apply(std::vector<std::uint8_t>& data, const SDataChange& change) {
    if (change.resize) {
        data.resize(change.offset);
        return;
    }
    if (data.size() < change.offset + change.bytes.size())
        data.resize(change.offset + change.bytes.size());
    std::copy(change.bytes.begin(), change.bytes.end(), data.begin() + change.offset);
}

void CMemoryFileSystem::FillInfo(const SInode& inode, SFileInfo& info) {
    info.size = inode.data.size();
    info.mode = inode.mode;
    info.regular = true;
    info.directory = false;
    info.times = inode.times;
    info.change = inode.change;
}

// StatFile and StatPath both use this, so two names of one inode report the same number.
void CMemoryFileSystem::FillInfo(const SInode& inode, int id, SFileInfo& info) {
    FillInfo(inode, info);
    info.inode = static_cast<std::uint64_t>(id);  // inode numbers are unique across folders
}

// ---------------------------------------------------------------------------------------------

int CMemoryFileSystem::Open(const std::string& path, unsigned flags, std::uint32_t mode) {
    // Opening a folder fails with EISDIR.
    if (m_folders.count(NormalisePath(path)) != 0) return Fail(EISDIR);
    std::string name;
    SFolder* folder = FolderFor(path, name);
    if (folder == nullptr) return Fail(ENOENT);
    const auto entry = folder->entries.find(name);
    int id;
    if (entry != folder->entries.end()) {
        // Without openExclusive, an existing file opens with its bytes untouched.
        if ((flags & openCreate) && (flags & openExclusive)) return Fail(EEXIST);
        id = entry->second;
        // Permissions as a user other than root meets them.
        const std::uint32_t needed = (flags & openReadWrite) ? 0600 : 0400;
        if ((m_inodes.at(id).mode & needed) != needed) return Fail(EACCES);
    } else {
        if (!(flags & openCreate)) return Fail(ENOENT);
        // The new name is pending, so a crash image can lack the name even though the inode
        // exists.
        if (!folder->writable) return Fail(EACCES);
        id = m_nextInode++;
        SInode& inode = m_inodes[id];
        inode.mode = mode & 0777;
        inode.times.access = inode.times.write = inode.change = Tick();
        ChangeNames(*folder, SNameChange{{{name, id}}});
    }
    const int fd = m_nextDescriptor++;
    // Write permission comes only from openReadWrite. The descriptor starts with no lock.
    m_descriptors[fd] = SDescriptor{id, (flags & openReadWrite) != 0, 0};
    return fd;
}

// Replaces the last "XXXXXX" with six digits from a counter and retries while the name exists.
// Example: "/tmp/aXXXXXX.b" becomes "/tmp/a000000.b", then "/tmp/a000001.b". Any error other than
// EEXIST ends the call with -1.
int CMemoryFileSystem::MakeTemporary(std::string& pathTemplate) {
    const std::size_t at = pathTemplate.rfind("XXXXXX");
    // The X's must lie in the last path component.
    if (at == std::string::npos || pathTemplate.find('/', at) != std::string::npos) return Fail(EINVAL);
    for (;;) {
        char unique[7];
        std::snprintf(unique, sizeof unique, "%06u", m_nextTemporary++ % 1000000u);
        std::string path = pathTemplate.substr(0, at) + unique + pathTemplate.substr(at + 6);
        const int fd = Open(path, openReadWrite | openCreate | openExclusive, 0600);
        if (fd >= 0) {
            // The caller's template is rewritten only on success.
            pathTemplate = path;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
}

// Releases only this descriptor's lock. Closing does not sync anything.
int CMemoryFileSystem::Close(int fd) {
    SDescriptor* d = Descriptor(fd);
    if (d == nullptr) return Fail(EBADF);
    SInode& inode = m_inodes.at(d->inode);
    if (d->lock == 1) --inode.sharedLocks;
    if (d->lock == 2) inode.exclusiveLock = false;
    m_descriptors.erase(fd);
    return 0;
}

long CMemoryFileSystem::ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    SDescriptor* d = Descriptor(fd);
    if (d == nullptr) return Fail(EBADF);
    const std::vector<std::uint8_t>& data = m_inodes.at(d->inode).data;
    // Reading at or past the end returns 0; a read near the end is short.
    if (offset >= data.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(size, data.size() - offset);
    std::memcpy(buffer, data.data() + offset, n);
    return static_cast<long>(n);
}

long CMemoryFileSystem::WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
    SDescriptor* d = Descriptor(fd);
    // A descriptor opened without write permission fails with EBADF.
    if (d == nullptr || !d->write) return Fail(EBADF);
    SInode& inode = m_inodes.at(d->inode);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Applied at once and kept pending until Sync; the write time and the change time both tick.
    SDataChange change{offset, std::vector<std::uint8_t>(bytes, bytes + size), false};
    Apply(inode.data, change);
    inode.pending.push_back(std::move(change));
    inode.times.write = inode.change = Tick();
    return static_cast<long>(size);
}

// Makes this inode's bytes durable and drops its pending writes. Names become durable only through
// SyncFolder.
int CMemoryFileSystem::Sync(int fd) {
    SDescriptor* d = Descriptor(fd);
    if (d == nullptr) return Fail(EBADF);
    SInode& inode = m_inodes.at(d->inode);
    inode.durable = inode.data;
    inode.pending.clear();
    return 0;
}

int CMemoryFileSystem::Resize(int fd, std::uint64_t size) {
    SDescriptor* d = Descriptor(fd);
    // An unknown descriptor gets EBADF; a read-only one gets EINVAL.
    if (d == nullptr || !d->write) return Fail(d == nullptr ? EBADF : EINVAL);
    SInode& inode = m_inodes.at(d->inode);
    SDataChange change{size, {}, true};
    Apply(inode.data, change);
    inode.pending.push_back(std::move(change));
    inode.times.write = inode.change = Tick();
    return 0;
}

int CMemoryFileSystem::Reserve(int fd, std::uint64_t offset, std::uint64_t length) {
    SDescriptor* d = Descriptor(fd);
    if (d == nullptr || !d->write) return Fail(EBADF);
    // Only grows the file, as a pending resize; a range within the current size does nothing.
    if (m_inodes.at(d->inode).data.size() < offset + length) return Resize(fd, offset + length);
    return 0;
}

// Does nothing beyond checking the descriptor, as SetDirect also does.
int CMemoryFileSystem::StartWriteBack(int fd, std::uint64_t, std::uint64_t) {
    return Descriptor(fd) == nullptr ? Fail(EBADF) : 0;
}

int CMemoryFileSystem::SetDirect(int fd, bool) { return Descriptor(fd) == nullptr ? Fail(EBADF) : 0; }

int CMemoryFileSystem::Lock(int fd, bool exclusive) {
    SDescriptor* d = Descriptor(fd);
    if (d == nullptr) return Fail(EBADF);
    SInode& inode = m_inodes.at(d->inode);
    // One lock per descriptor: a second call returns 0 unchanged, even if it asks for the other
    // kind. 1 means shared and 2 exclusive, as Close expects.
    if (d->lock != 0) return 0;
    // An exclusive lock is blocked by any lock; a shared lock is blocked only by an exclusive one.
    if (inode.exclusiveLock || (exclusive && inode.sharedLocks > 0)) return Fail(EWOULDBLOCK);
    if (exclusive) inode.exclusiveLock = true;
    else ++inode.sharedLocks;
    d->lock = exclusive ? 2 : 1;
    return 0;
}

int CMemoryFileSystem::StatFile(int fd, SFileInfo& info) {
    SDescriptor* d = Descriptor(fd);
    if (d == nullptr) return Fail(EBADF);
    FillInfo(m_inodes.at(d->inode), d->inode, info);
    return 0;
}

int CMemoryFileSystem::SetTimes(int fd, const SFileTimes& times) {
    SDescriptor* d = Descriptor(fd);
    if (d == nullptr) return Fail(EBADF);
    SInode& inode = m_inodes.at(d->inode);
    // The access and write times are taken as given; the change time still ticks.
    inode.times = times;
    inode.change = Tick();
    return 0;
}

int CMemoryFileSystem::SetMode(int fd, std::uint32_t mode) {
    SDescriptor* d = Descriptor(fd);
    if (d == nullptr) return Fail(EBADF);
    SInode& inode = m_inodes.at(d->inode);
    // Keeps the special bits (07777), whereas Open keeps only 0777.
    inode.mode = mode & 07777;
    inode.change = Tick();
    return 0;
}

int CMemoryFileSystem::StatPath(const std::string& path, SFileInfo& info) {
    // A folder reports as a directory with mode 0755 and default fields otherwise.
    if (m_folders.count(NormalisePath(path)) != 0) {
        info = SFileInfo{};
        info.directory = true;
        info.mode = 0755;
        return 0;
    }
    std::string name;
    SFolder* folder = FolderFor(path, name);
    if (folder == nullptr) return Fail(ENOENT);
    const auto entry = folder->entries.find(name);
    if (entry == folder->entries.end()) return Fail(ENOENT);
    FillInfo(m_inodes.at(entry->second), entry->second, info);
    return 0;
}

// The checks run in this order: missing source or folder, an existing target without replace,
// different devices, then unwritable folders. Renaming a name to itself succeeds with no change.
int CMemoryFileSystem::Rename(const std::string& from, const std::string& to, bool replace) {
    std::string fromName, toName;
    SFolder* source = FolderFor(from, fromName);
    SFolder* target = FolderFor(to, toName);
    if (source == nullptr || target == nullptr) return Fail(ENOENT);
    const auto entry = source->entries.find(fromName);
    if (entry == source->entries.end()) return Fail(ENOENT);
    if (!replace && target->entries.count(toName) != 0) return Fail(EEXIST);
    if (source->device != target->device) return Fail(EXDEV);
    if (!source->writable || !target->writable) return Fail(EACCES);
    const int id = entry->second;
    if (source == target) {
        if (fromName != toName) ChangeNames(*source, SNameChange{{{toName, id}, {fromName, -1}}});
    } else {
        // Across folders these are two pending changes. A crash that keeps only the source's
        // change loses the file from both folders; one that keeps only the target's change leaves
        // it under both names.
        ChangeNames(*target, SNameChange{{{toName, id}}});
        ChangeNames(*source, SNameChange{{{fromName, -1}}});
    }
    return 0;
}

// Adds a second name for the same inode. It never replaces an existing name, and only the target
// folder must be writable.
int CMemoryFileSystem::Link(const std::string& existing, const std::string& name) {
    std::string fromName, toName;
    SFolder* source = FolderFor(existing, fromName);
    SFolder* target = FolderFor(name, toName);
    if (source == nullptr || target == nullptr) return Fail(ENOENT);
    const auto entry = source->entries.find(fromName);
    if (entry == source->entries.end()) return Fail(ENOENT);
    if (target->entries.count(toName) != 0) return Fail(EEXIST);
    if (source->device != target->device) return Fail(EXDEV);
    if (!target->writable) return Fail(EACCES);
    ChangeNames(*target, SNameChange{{{toName, entry->second}}});
    return 0;
}

// Drops only the name; the inode and any open descriptors on it stay usable.
int CMemoryFileSystem::Remove(const std::string& path) {
    std::string name;
    SFolder* folder = FolderFor(path, name);
    if (folder == nullptr || folder->entries.count(name) == 0) return Fail(ENOENT);
    if (!folder->writable) return Fail(EACCES);
    ChangeNames(*folder, SNameChange{{{name, -1}}});
    return 0;
}

int CMemoryFileSystem::CheckFolderWritable(const std::string& folder) {
    const auto found = m_folders.find(NormalisePath(folder));
    if (found == m_folders.end()) return Fail(ENOENT);
    return found->second.writable ? 0 : Fail(EACCES);
}

int CMemoryFileSystem::ListFolder(const std::string& folder, std::vector<std::string>& names) {
    if (m_folders.count(NormalisePath(folder)) == 0) return Fail(ENOENT);
    names = List(folder);
    return 0;
}

// Makes the folder's current names durable. File bytes are not affected.
int CMemoryFileSystem::SyncFolder(const std::string& path) {
    const auto folder = m_folders.find(NormalisePath(path));
    if (folder == m_folders.end()) return Fail(ENOENT);
    folder->second.durable = folder->second.entries;
    folder->second.pending.clear();
    return 0;
}

std::string CMemoryFileSystem::FullPath(const std::string& path) {
    // The comma operator sets errno through Fail and returns an empty string.
    if (path.empty()) return Fail(ENOENT), std::string();
    // A relative path is taken as relative to the root.
    return NormalisePath(path[0] == '/' ? path : "/" + path);
}

void* CMemoryFileSystem::AllocatePages(std::size_t size) {
    // Rounds up to a multiple of 4096, as aligned_alloc needs; 5000 becomes 8192. m_allocatedBytes
    // holds the rounded total still allocated.
    const std::size_t rounded = (size + 4095) & ~std::size_t{4095};
    void* pages = std::aligned_alloc(4096, rounded);
    if (pages == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    m_allocatedBytes += rounded;
    return pages;
}

void CMemoryFileSystem::FreePages(void* pages, std::size_t size) {
    if (pages == nullptr) return;
    // The size must be the one given to AllocatePages, or the count drifts. Null is ignored.
    m_allocatedBytes -= (size + 4095) & ~std::size_t{4095};
    std::free(pages);
}

}  // namespace XR2
