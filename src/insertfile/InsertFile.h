#pragma once
// TInsertFile32: a random-access file that can also insert and remove bytes in the middle
// without rewriting the rest. It works on a private working copy of the target (a file whose
// name begins "INS" in the temporary folder) kept as a linked list of blocks of at most 65536
// bytes, with a cache of 128 block buffers. Closing a changed store writes the content in
// order to a new file and puts it in place of the target by a staged, backed-up replace; the
// target holds the old or the new content in full at every moment, also across a crash (on a
// file system without hard links, a crash in the middle of the replace can leave the old
// content under the backup name "<target>.OVOLD" instead).
//
// Opened for reading only (access bits 0), the store makes no working copy: every block is read
// from the target, nothing is written anywhere, and a change raises. (Opening a 5 GiB file then
// fails at once with "File too large", and a full temporary folder does not matter.)
//
// The working copy and the new file of a save are named "INS??????.vantor" and held locked
// while in use (see TemporaryFiles.h). Opened for writing with an exclusive lock, the store
// first removes what an interrupted save of the target left beside it, and (unless it is to
// empty the target) brings back the target from its backup when that save left it missing.
//
// Failures other than those of Open raise library exceptions (CStructuredException carrying a
// COVFileException or the shared COVMemoryException, see OVException.h). A failed save leaves
// the store open with its changes, so the save can be tried again (or given up with Abort).
//
// One thread at a time; the owner serialises its users.

#include "insertfile/FilePath.h"
#include "insertfile/FileSystem.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace XR2 {

// Open flags of the file interface (access in bits 0-1, sharing in bits 4-6).
namespace FileMode {
constexpr std::uint32_t modeRead = 0x0000;
constexpr std::uint32_t modeWrite = 0x0001;
constexpr std::uint32_t modeReadWrite = 0x0002;
constexpr std::uint32_t shareExclusive = 0x0010;
constexpr std::uint32_t shareDenyWrite = 0x0020;
constexpr std::uint32_t shareDenyRead = 0x0030;
constexpr std::uint32_t shareDenyNone = 0x0040;
constexpr std::uint32_t modeNoInherit = 0x0080;
constexpr std::uint32_t modeCreate = 0x1000;
constexpr std::uint32_t modeNoTruncate = 0x2000;
}  // namespace FileMode

// What a failed Open reports: the cause (values of the file interface), the system's error
// and the path given.
struct CFileException {
    enum ECause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };
    static int CauseFromError(int error);

    int m_cause = none;
    int m_osError = 0;
    std::string m_fileName;
};

// Source lines that the reports of the store's raises carry.
enum EInsertFileLine : std::uint32_t {
    lineNoTemporaryFolder = 943,
    lineNoTemporaryName = 953,
    lineOutputNotCreatable = 965,
    lineOutputNotWritten = 975,    // the new file could not be written or made durable
    lineStagingFailed = 1229,
    lineReplaceFailed = 1235,
    lineReplaceNotDurable = 1240,  // the target's folder could not be synced after the replace
    lineReadOnly = 1645,           // a change of a store opened for reading
    lineTooLong = 1660,            // a change would pass the largest length
    lineTailBuffer = 1675,
    lineSeekBeyondEnd = 1972,
    lineReopenFailed = 2024,
    lineBlockRead = 2580,          // a block could not be read
    lineBlockWrite = 2590,         // a block could not be written to the working file
    lineSlotBuffer = 2616,
    lineTableEnlarge = 3010,
    lineWorkingFileGrow = 3015,    // the working file could not grow by a block
    lineTableAllocate = 3020,
};

constexpr const char* kInsertFileSource = "TInsertFile32";

template <class TSize>
class TInsertFile32 {
    static_assert(std::is_unsigned_v<TSize> && sizeof(TSize) == 4, "32-bit lengths only");

public:
    using Key = std::uint32_t;
    enum ESeek { begin = 0, current = 1, end = 2 };

    static constexpr std::uint32_t kBlockSize = 65536;
    static constexpr std::uint32_t kBalanceSize = 16384;  // shorter blocks are merged/rebalanced
    static constexpr std::uint32_t kIoGranularity = 4096;
    static constexpr int kCacheSlots = 128;
    static constexpr TSize kNoPosition = 0xFFFFFFFFu;     // a refused seek
    static constexpr TSize kFreeEntry = 0xFFFFFFFFu;      // start of a free table entry
    static constexpr TSize kMaxLength = 0xFFFFFFFEu;      // so no position reads as refused

    // One block table entry. Entry i lives in the working file at i * kBlockSize.
    struct SBlock {
        std::uint8_t inTarget = 0;  // the bytes are still only in the target
        TSize start = kFreeEntry;   // logical offset of the first byte
        std::int32_t previous = -1;
        std::int32_t next = -1;
    };

    explicit TInsertFile32(IFileSystem& fileSystem = SystemFileSystem());
    virtual ~TInsertFile32();
    TInsertFile32(const TInsertFile32&) = delete;
    TInsertFile32& operator=(const TInsertFile32&) = delete;

    virtual TSize GetPosition(Key key = 0) const;
    virtual std::string GetFileName() const;
    virtual std::string GetFileTitle() const;
    virtual std::string GetFilePath() const;
    virtual bool Open(const std::string& path, std::uint32_t openFlags,
                      CFileException* error = nullptr, bool direct = false, Key key = 0);
    // Origin begin/current/end; the offset is unsigned and `forward` gives its sign.
    // A refused seek returns kNoPosition; a position beyond the length raises.
    virtual TSize Seek(TSize offset, int origin, Key key = 0, bool forward = true);
    virtual void SetLength(TSize length, Key key = 0);
    virtual TSize GetLength(Key key = 0) const;
    virtual TSize Read(void* buffer, TSize count, Key key = 0);
    virtual void Write(const void* buffer, TSize count, Key key = 0);
    virtual void Insert(const void* buffer, TSize count, Key key = 0);
    virtual void Remove(TSize count, Key key = 0);
    virtual void Replace(TSize oldCount, const void* buffer, TSize newCount, Key key = 0);
    virtual void Flush(Key key = 0);
    // Makes the target hold the content, durably, when the content only grew at its end since
    // the target was last written (a recording): the bytes behind the target's old end are
    // written there and synced, at a cost that follows what was added, not the length. False,
    // with nothing done, when something before that end changed; Flush then saves in full.
    // Raises as a save does when the target cannot be written.
    bool SaveAppended(Key key = 0);
    virtual void Close(Key key = 0);
    virtual void Abort(Key key = 0);

    bool IsOpen() const { return m_workingFile >= 0 || m_targetFile >= 0; }
    bool IsReadOnly() const { return m_readOnly; }
    bool IsModified() const { return m_modified; }
    // Folder of the working copy and of the new file while saving; empty: the system's.
    void SetTemporaryFolder(std::string folder) { m_temporaryFolder = std::move(folder); }
    // Uncached block transfers (the default) or transfers through the system's cache.
    void SetUnbufferedIo(bool on) { m_unbuffered = on; }

    // Inspection, for diagnostics and tests.
    const std::string& GetWorkingPath() const { return m_workingPath.Get(); }
    const std::vector<SBlock>& BlockTable() const { return m_blocks; }
    int FirstBlock() const { return m_firstBlock; }
    TSize BlockLength(int block) const;

private:
    struct SCacheSlot {
        std::int32_t block = -1;  // -1: free
        std::uint8_t dirty = 0;
        std::uint8_t* buffer = nullptr;
        std::uint8_t pinned = 0;
    };
    class CPin;
    enum class ELoadFailure { none, slotMemory, writeBack, read };

    int FindBlock(TSize position) const;
    void ShiftStarts(int from, TSize delta, bool add);
    void RankFrom(std::size_t rank);
    void ClearTable();
    int SlotOf(int block) const;
    int TryTakeSlot(int wanted, ELoadFailure& failure);
    int TryLoadBlock(int block, int wanted, ELoadFailure& failure);
    int LoadBlock(int block, int wanted = -1);
    bool WriteBack(int slot, bool taking);
    bool ReadBlock(int block, std::uint8_t* buffer);
    [[noreturn]] void RaiseLoadFailure(ELoadFailure failure, int block);
    void Unlink(int block);
    std::vector<int> ReserveEntries(int count);
    void InsertSpread(int block, TSize offset, const std::uint8_t* bytes, TSize count,
                      std::uint32_t blocksNeeded);
    void Balance(int block);
    bool CopyTargetToWorking(int& error);
    // A new locked temporary file in folder; -1 with errno on failure.
    int MakeTemporaryFile(const std::string& folder, std::string& path, int& token);
    [[noreturn]] void RaiseReadOnly();
    void Save();
    void SaveModified();
    void WriteContent(int fd, const std::string& path);
    void RestoreTimes();
    void Release();
    void NoteChangeAt(TSize position);

    IFileSystem& m_fs;
    std::uint32_t m_accessKey = 0;
    SFileTimes m_targetTimes;
    int m_workingFile = -1;
    int m_targetFile = -1;
    std::uint32_t m_openFlags = 0;
    CFilePath m_targetPath;
    bool m_direct = false;
    bool m_readOnly = false;
    bool m_unbuffered = true;
    int m_workingToken = -1;  // the working copy's entry among the files a signal removes
    std::array<SCacheSlot, kCacheSlots> m_cache;
    std::string m_temporaryFolder;
    std::string m_temporaryPrefix = "INS";
    CFilePath m_workingPath;
    TSize m_position = 0;
    TSize m_length = 0;
    std::vector<SBlock> m_blocks;
    // The linked blocks in list order, and each entry's place in it (-1 when free): lookups
    // by position search it instead of walking the list.
    std::vector<std::int32_t> m_order;
    std::vector<std::int32_t> m_rank;
    int m_freeEntries = 0;
    int m_firstBlock = -1;
    bool m_modified = false;
    // The target's length when it was last written, and how much of the content has stayed
    // as it was since then.
    TSize m_savedLength = 0;
    TSize m_unchangedLength = 0;
    std::mutex m_ioLock;
};

extern template class TInsertFile32<unsigned int>;

}  // namespace XR2
