#include "insertfile/FaultFileSystem.h"

#include <cerrno>

namespace XR2 {

void CFaultFileSystem::FailAt(unsigned operations, int nth, int error, bool persistent) {
    SRule rule;
    rule.operations = operations;
    rule.nth = nth;
    rule.error = error;
    rule.persistent = persistent;
    m_rules.push_back(std::move(rule));
}

void CFaultFileSystem::CrashAt(unsigned operations, int nth, std::function<void()> onCrash) {
    SRule rule;
    rule.operations = operations;
    rule.nth = nth;
    rule.error = EIO;
    rule.crash = true;
    rule.onCrash = std::move(onCrash);
    m_rules.push_back(std::move(rule));
}

int CFaultFileSystem::Calls(unsigned operations) const {
    int total = 0;
    for (std::size_t bit = 0; bit < m_calls.size(); ++bit)
        if (operations & (1u << bit)) total += m_calls[bit];
    return total;
}

bool CFaultFileSystem::Fails(EOperation operation) {
    for (std::size_t bit = 0; bit < m_calls.size(); ++bit)
        if (operation == (1u << bit)) ++m_calls[bit];
    if (m_crashed) {
        errno = EIO;
        return true;
    }
    // Every rule counts the call; the first one it triggers decides, a crash before a failure.
    SRule* triggered = nullptr;
    for (SRule& rule : m_rules) {
        if ((rule.operations & operation) == 0) continue;
        ++rule.seen;
        if (rule.seen != rule.nth && !(rule.persistent && rule.seen > rule.nth)) continue;
        if (triggered == nullptr || (rule.crash && !triggered->crash)) triggered = &rule;
    }
    if (triggered != nullptr) {
        if (triggered->crash) {
            if (triggered->onCrash) triggered->onCrash();
            m_crashed = true;
        }
        errno = triggered->error;
        return true;
    }
    return false;
}

int CFaultFileSystem::Open(const std::string& path, unsigned flags, std::uint32_t mode) {
    return Fails(opOpen) ? -1 : m_inner.Open(path, flags, mode);
}

int CFaultFileSystem::MakeTemporary(std::string& pathTemplate) {
    return Fails(opMakeTemporary) ? -1 : m_inner.MakeTemporary(pathTemplate);
}

int CFaultFileSystem::Close(int fd) {
    // Closing changes nothing on disk; descriptors are given back even after a crash.
    const bool fails = Fails(opClose);
    const int error = errno;
    const int result = m_inner.Close(fd);
    if (fails) {
        errno = error;
        return -1;
    }
    return result;
}

long CFaultFileSystem::ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return Fails(opRead) ? -1 : m_inner.ReadAt(fd, buffer, size, offset);
}

long CFaultFileSystem::WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
    return Fails(opWrite) ? -1 : m_inner.WriteAt(fd, buffer, size, offset);
}

int CFaultFileSystem::Sync(int fd) { return Fails(opSync) ? -1 : m_inner.Sync(fd); }

int CFaultFileSystem::Resize(int fd, std::uint64_t size) {
    return Fails(opResize) ? -1 : m_inner.Resize(fd, size);
}

int CFaultFileSystem::Reserve(int fd, std::uint64_t offset, std::uint64_t length) {
    return Fails(opReserve) ? -1 : m_inner.Reserve(fd, offset, length);
}

int CFaultFileSystem::StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) {
    return m_crashed ? 0 : m_inner.StartWriteBack(fd, offset, length);
}

int CFaultFileSystem::SetDirect(int fd, bool on) {
    if (m_crashed) {
        errno = EIO;
        return -1;
    }
    return m_inner.SetDirect(fd, on);
}

int CFaultFileSystem::Lock(int fd, bool exclusive) {
    return Fails(opLock) ? -1 : m_inner.Lock(fd, exclusive);
}

int CFaultFileSystem::StatFile(int fd, SFileInfo& info) {
    return Fails(opStat) ? -1 : m_inner.StatFile(fd, info);
}

int CFaultFileSystem::SetTimes(int fd, const SFileTimes& times) {
    return Fails(opSetTimes) ? -1 : m_inner.SetTimes(fd, times);
}

int CFaultFileSystem::SetMode(int fd, std::uint32_t mode) {
    return Fails(opSetMode) ? -1 : m_inner.SetMode(fd, mode);
}

int CFaultFileSystem::StatPath(const std::string& path, SFileInfo& info) {
    return Fails(opStat) ? -1 : m_inner.StatPath(path, info);
}

int CFaultFileSystem::Rename(const std::string& from, const std::string& to, bool replace) {
    return Fails(opRename) ? -1 : m_inner.Rename(from, to, replace);
}

int CFaultFileSystem::Link(const std::string& existing, const std::string& name) {
    return Fails(opLink) ? -1 : m_inner.Link(existing, name);
}

int CFaultFileSystem::Remove(const std::string& path) {
    return Fails(opRemove) ? -1 : m_inner.Remove(path);
}

int CFaultFileSystem::SyncFolder(const std::string& folder) {
    return Fails(opSyncFolder) ? -1 : m_inner.SyncFolder(folder);
}

void* CFaultFileSystem::AllocatePages(std::size_t size) {
    return Fails(opAllocate) ? nullptr : m_inner.AllocatePages(size);
}

}  // namespace XR2
