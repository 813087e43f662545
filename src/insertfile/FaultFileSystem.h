#pragma once
// A file system that passes calls to another one and makes chosen calls fail: the N-th call
// of some operations fails with an error (once, or from then on), or the system "crashes"
// there: that call and every later one fail with EIO and change nothing, as if the process
// had died at that point (a callback can take the crash image of a CMemoryFileSystem).
// Waits are recorded, not slept.

#include "insertfile/FileSystem.h"

#include <functional>
#include <vector>

namespace XR2 {

class CFaultFileSystem final : public IFileSystem {
public:
    enum EOperation : unsigned {
        opOpen = 1u << 0,
        opMakeTemporary = 1u << 1,
        opClose = 1u << 2,
        opRead = 1u << 3,
        opWrite = 1u << 4,
        opSync = 1u << 5,
        opResize = 1u << 6,
        opReserve = 1u << 7,
        opLock = 1u << 8,
        opStat = 1u << 9,
        opSetTimes = 1u << 10,
        opSetMode = 1u << 11,
        opRename = 1u << 12,
        opLink = 1u << 13,
        opRemove = 1u << 14,
        opSyncFolder = 1u << 15,
        opAllocate = 1u << 16,
    };
    // The calls that change what is on disk: the steps a crash can fall between.
    static constexpr unsigned kSteps = opOpen | opMakeTemporary | opWrite | opSync | opResize |
                                       opReserve | opSetTimes | opSetMode | opRename | opLink |
                                       opRemove | opSyncFolder;

    explicit CFaultFileSystem(IFileSystem& inner) : m_inner(inner) {}

    // The nth call (1-based, counted from now) of any of `operations` fails with `error`;
    // with `persistent`, every later one too.
    void FailAt(unsigned operations, int nth, int error, bool persistent = false);
    // The nth call of any of `operations` crashes the system; onCrash runs first.
    void CrashAt(unsigned operations, int nth, std::function<void()> onCrash = {});
    void Clear() { m_rules.clear(); }
    bool Crashed() const { return m_crashed; }
    // Calls of the given operations since construction, and the time they took.
    int Calls(unsigned operations) const;
    double Seconds(unsigned operations) const;
    unsigned WaitedMilliseconds() const { return m_waited; }
    // Memory handed out by AllocatePages and not yet given back, now and at most.
    std::size_t AllocatedBytes() const { return m_allocated; }
    std::size_t PeakAllocatedBytes() const { return m_peakAllocated; }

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
    int ListFolder(const std::string& folder, std::vector<std::string>& names) override {
        return m_inner.ListFolder(folder, names);
    }
    int CheckFolderWritable(const std::string& folder) override { return m_inner.CheckFolderWritable(folder); }
    std::string TemporaryFolder() override { return m_inner.TemporaryFolder(); }
    std::string FullPath(const std::string& path) override { return m_inner.FullPath(path); }
    void Wait(unsigned milliseconds) override { m_waited += milliseconds; }
    void* AllocatePages(std::size_t size) override;
    void FreePages(void* pages, std::size_t size) override;

private:
    struct SRule {
        unsigned operations = 0;
        int nth = 0;
        int seen = 0;
        int error = 0;
        bool persistent = false;
        bool crash = false;
        std::function<void()> onCrash;
    };

    class CTimed;
    // True when the call must fail (errno set).
    bool Fails(EOperation operation);

    IFileSystem& m_inner;
    std::vector<SRule> m_rules;
    std::vector<int> m_calls = std::vector<int>(17, 0);
    std::vector<double> m_seconds = std::vector<double>(17, 0.0);
    bool m_crashed = false;
    unsigned m_waited = 0;
    std::size_t m_allocated = 0;
    std::size_t m_peakAllocated = 0;
};

}  // namespace XR2
