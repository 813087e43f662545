/*
 * Passes each call to an inner file system and can make chosen calls fail or simulate a crash.
 * Most wrappers build a CTimed to add their elapsed time to a per-operation total, then ask Fails
 * whether to refuse the call before reaching m_inner. Fails keeps per-operation call counts, steps
 * each rule registered by FailAt or CrashAt, and sets m_crashed, which from then on makes every
 * checked call fail. Allocation byte totals are kept alongside these counters.
 */
#include "insertfile/FaultFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace XR2 {

// The rule's seen counter starts at zero, so nth counts from this call onward; with nth 3 and
// persistent, calls 1 and 2 pass and call 3 and every later one fail with error.
void CFaultFileSystem::FailAt(unsigned operations, int nth, int error, bool persistent) {
    SRule rule;
    rule.operations = operations;
    rule.nth = nth;
    rule.error = error;
    rule.persistent = persistent;
    m_rules.push_back(std::move(rule));
}

// The crash rule carries EIO so the crashing call itself reports EIO, like the calls that follow
// once m_crashed is set.
void CFaultFileSystem::CrashAt(unsigned operations, int nth, std::function<void()> onCrash) {
    SRule rule;
    rule.operations = operations;
    rule.nth = nth;
    rule.error = EIO;
    rule.crash = true;
    rule.onCrash = std::move(onCrash);
    m_rules.push_back(std::move(rule));
}

// Each set bit selects one counter by its index; for example, opRead|opWrite adds m_calls[3] and
// m_calls[4].
int CFaultFileSystem::Calls(unsigned operations) const {
    int total = 0;
    for (std::size_t bit = 0; bit < m_calls.size(); ++bit)
        if (operations & (1u << bit)) total += m_calls[bit];
    return total;
}

// Adds the time a call takes to its operation's total.
class CFaultFileSystem::CTimed {
public:
    // The timer starts here, so the recorded time covers both Fails and the inner call made by the
    // method that holds this object.
    CTimed(CFaultFileSystem& fs, EOperation operation)
        : m_fs(fs), m_operation(operation), m_start(std::chrono::steady_clock::now()) {}
    // Runs when the wrapping method returns and adds the time to the one counter whose single bit
    // equals the operation.
    ~CTimed() {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - m_start;
        for (std::size_t bit = 0; bit < m_fs.m_seconds.size(); ++bit)
            if (m_operation == (1u << bit)) m_fs.m_seconds[bit] += spent.count();
    }

private:
    CFaultFileSystem& m_fs;
    EOperation m_operation;
    std::chrono::steady_clock::time_point m_start;
};

double CFaultFileSystem::Seconds(unsigned operations) const {
    double total = 0;
    for (std::size_t bit = 0; bit < m_seconds.size(); ++bit)
        if (operations & (1u << bit)) total += m_seconds[bit];
    return total;
}

// The call is counted before the crash check, so Calls also includes calls refused after a crash.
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
        // Without persistent, only seen == nth triggers: with nth 2, seen 1 and 3 pass and seen 2
        // fails; with persistent, every seen from 2 on fails.
        if (rule.seen != rule.nth && !(rule.persistent && rule.seen > rule.nth)) continue;
        // The loop does not stop at the first match, so every matching rule still advances seen;
        // an earlier failure rule loses only to a crash rule.
        if (triggered == nullptr || (rule.crash && !triggered->crash)) triggered = &rule;
    }
    if (triggered != nullptr) {
        if (triggered->crash) {
            // The callback runs before m_crashed is set and before anything reaches the inner
            // system, so it sees the state as of the previous call.
            if (triggered->onCrash) triggered->onCrash();
            m_crashed = true;
        }
        errno = triggered->error;
        return true;
    }
    return false;
}

int CFaultFileSystem::Open(const std::string& path, unsigned flags, std::uint32_t mode) {
    const CTimed timed(*this, opOpen);
    // When Fails is true the inner system is never called, so a refused call changes nothing.
    return Fails(opOpen) ? -1 : m_inner.Open(path, flags, mode);
}

int CFaultFileSystem::MakeTemporary(std::string& pathTemplate) {
    const CTimed timed(*this, opMakeTemporary);
    return Fails(opMakeTemporary) ? -1 : m_inner.MakeTemporary(pathTemplate);
}

int CFaultFileSystem::Close(int fd) {
    const CTimed timed(*this, opClose);
    // Closing changes nothing on disk; descriptors are given back even after a crash.
    const bool fails = Fails(opClose);
    // errno is saved because the inner Close runs next and may overwrite it.
    const int error = errno;
    const int result = m_inner.Close(fd);
    if (fails) {
        errno = error;
        return -1;
    }
    return result;
}

long CFaultFileSystem::ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    const CTimed timed(*this, opRead);
    return Fails(opRead) ? -1 : m_inner.ReadAt(fd, buffer, size, offset);
}

long CFaultFileSystem::WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
    const CTimed timed(*this, opWrite);
    return Fails(opWrite) ? -1 : m_inner.WriteAt(fd, buffer, size, offset);
}

int CFaultFileSystem::Sync(int fd) { return Fails(opSync) ? -1 : m_inner.Sync(fd); }

int CFaultFileSystem::Resize(int fd, std::uint64_t size) {
    const CTimed timed(*this, opResize);
    return Fails(opResize) ? -1 : m_inner.Resize(fd, size);
}

int CFaultFileSystem::Reserve(int fd, std::uint64_t offset, std::uint64_t length) {
    const CTimed timed(*this, opReserve);
    return Fails(opReserve) ? -1 : m_inner.Reserve(fd, offset, length);
}

int CFaultFileSystem::StartWriteBack(int fd, std::uint64_t offset, std::uint64_t length) {
    // After a crash this reports success and does nothing; it is neither counted nor subject to
    // rules.
    return m_crashed ? 0 : m_inner.StartWriteBack(fd, offset, length);
}

// Only the crash state can make this fail; it is not counted, timed or matched against rules.
int CFaultFileSystem::SetDirect(int fd, bool on) {
    if (m_crashed) {
        errno = EIO;
        return -1;
    }
    return m_inner.SetDirect(fd, on);
}

int CFaultFileSystem::Lock(int fd, bool exclusive) {
    const CTimed timed(*this, opLock);
    return Fails(opLock) ? -1 : m_inner.Lock(fd, exclusive);
}

int CFaultFileSystem::StatFile(int fd, SFileInfo& info) {
    const CTimed timed(*this, opStat);
    return Fails(opStat) ? -1 : m_inner.StatFile(fd, info);
}

int CFaultFileSystem::SetTimes(int fd, const SFileTimes& times) {
    const CTimed timed(*this, opSetTimes);
    return Fails(opSetTimes) ? -1 : m_inner.SetTimes(fd, times);
}

int CFaultFileSystem::SetMode(int fd, std::uint32_t mode) {
    const CTimed timed(*this, opSetMode);
    return Fails(opSetMode) ? -1 : m_inner.SetMode(fd, mode);
}

int CFaultFileSystem::StatPath(const std::string& path, SFileInfo& info) {
    const CTimed timed(*this, opStat);
    return Fails(opStat) ? -1 : m_inner.StatPath(path, info);
}

int CFaultFileSystem::Rename(const std::string& from, const std::string& to, bool replace) {
    const CTimed timed(*this, opRename);
    return Fails(opRename) ? -1 : m_inner.Rename(from, to, replace);
}

int CFaultFileSystem::Link(const std::string& existing, const std::string& name) {
    const CTimed timed(*this, opLink);
    return Fails(opLink) ? -1 : m_inner.Link(existing, name);
}

int CFaultFileSystem::Remove(const std::string& path) {
    const CTimed timed(*this, opRemove);
    return Fails(opRemove) ? -1 : m_inner.Remove(path);
}

int CFaultFileSystem::SyncFolder(const std::string& folder) {
    const CTimed timed(*this, opSyncFolder);
    return Fails(opSyncFolder) ? -1 : m_inner.SyncFolder(folder);
}

void* CFaultFileSystem::AllocatePages(std::size_t size) {
    const CTimed timed(*this, opAllocate);
    if (Fails(opAllocate)) return nullptr;
    void* pages = m_inner.AllocatePages(size);
    // Only allocations that succeed are added to the total, and the peak follows the running
    // total.
    if (pages != nullptr) {
        m_allocated += size;
        m_peakAllocated = std::max(m_peakAllocated, m_allocated);
    }
    return pages;
}

void CFaultFileSystem::FreePages(void* pages, std::size_t size) {
    // A null pointer is not subtracted, which matches AllocatePages only adding non-null results.
    if (pages != nullptr) m_allocated -= size;
    m_inner.FreePages(pages, size);
}

}  // namespace XR2
