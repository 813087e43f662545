/*
 * Keeps a file's content as a doubly linked list of variable-length blocks, so bytes can be
 * inserted or removed in the middle without rewriting the file. Each table entry has a home at
 * kBlockSize times its index in a working file: a temporary copy filled at Open, or the target
 * itself in direct mode. m_order lists live entries in content order, m_rank is its inverse, and
 * each block's start gives its content offset. A few cache slots hold loaded blocks; CPin pins a
 * slot while an operation uses it, and a slot is written back when dirty or taken. Save writes
 * back every slot, writes the content in list order to a new temporary file and puts that file in
 * the target's place, while SaveAppended writes only the bytes behind the target's old end.
 */
#include "insertfile/InsertFile.h"

#include "insertfile/OVException.h"
#include "insertfile/StagedReplace.h"
#include "insertfile/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace XR2 {

// Maps an errno value to a CFileException cause. 0 gives none, and any value not listed gives
// genericException.
int CFileException::CauseFromError(int error) {
    switch (error) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case ENOSPC:
    case EDQUOT: return diskFull;
    case EIO: return hardIO;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return sharingViolation;
    default: return genericException;
    }
}

namespace {

constexpr std::uint32_t kRoundMask = 4096 - 1;
constexpr std::size_t kCopyChunk = 1u << 20;       // transfers of the open copy and the save
// With a 1 MiB chunk this is 16 blocks of 65536 bytes, the most WriteContent reads in one call.
constexpr int kRunBlocks = kCopyChunk / 65536;     // blocks read at once while saving
constexpr std::uint64_t kWriteBackStep = 8u << 20;  // start writing the new file every 8 MiB
constexpr int kReopenTries = 4;
constexpr unsigned kReopenWaitMs = 125;

const std::uint8_t kZeros[65536] = {};

// Rounds up to the next multiple of 4096: 1 gives 4096, 4096 stays 4096, 5000 gives 8192 and 0
// stays 0. Block reads, block writes and the open copy request the rounded size.
std::uint64_t RoundUp(std::uint64_t size) { return (size + kRoundMask) & ~std::uint64_t{kRoundMask}; }

// errno is saved and restored around CodeAddress, so the exception carries the error of the
// failing call rather than one set while finding the address.
[[noreturn]] OV_NOINLINE void RaiseFile(const std::string& file, std::uint32_t line,
                                        int cause = 0, int osError = 0) {
    const int error = errno;
    const std::uint32_t address = CodeAddress(OV_RETURN_ADDRESS());
    errno = error;
    RaiseFileException(file, cause, osError, kInsertFileSource, line, address);
}

[[noreturn]] OV_NOINLINE void RaiseMemory(std::uint64_t size, std::uint32_t line) {
    const int error = errno;
    const std::uint32_t address = CodeAddress(OV_RETURN_ADDRESS());
    errno = error;
    // The size is clamped to 32 bits: a request of 5 GiB is reported as 0xFFFFFFFF.
    RaiseMemoryException(static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu)),
                         kInsertFileSource, line, address);
}

// Page-aligned memory that goes back to the system at the end of a scope.
class CPages {
public:
    // A size of 0 allocates nothing and leaves get() null. Callers treat a null get() with a
    // nonzero size as out of memory.
    CPages(IFileSystem& fs, std::size_t size)
        : m_fs(fs),
          m_size(size),
          m_pages(size > 0 ? static_cast<std::uint8_t*>(fs.AllocatePages(size)) : nullptr) {}
    ~CPages() {
        if (m_pages != nullptr) m_fs.FreePages(m_pages, m_size);
    }
    CPages(const CPages&) = delete;
    CPages& operator=(const CPages&) = delete;
    std::uint8_t* get() const { return m_pages; }

private:
    IFileSystem& m_fs;
    std::size_t m_size;
    std::uint8_t* m_pages;
};

}  // namespace

// Keeps a block's cache slot from being taken while an operation uses it.
template <class TSize>
class TInsertFile32<TSize>::CPin {
public:
    // Only a block that is already cached gets pinned; pinning an uncached block does nothing, so
    // callers load the block first.
    CPin(TInsertFile32& file, int block) : m_file(file), m_block(block) {
        const int slot = m_file.SlotOf(block);
        if (slot >= 0) ++m_file.m_cache[slot].pinned;
    }
    ~CPin() {
        // The slot is looked up again because a swap in TryTakeSlot or TryLoadBlock may have moved
        // the block. The check on pinned covers Unlink having already reset the count to 0.
        const int slot = m_file.SlotOf(m_block);
        if (slot >= 0 && m_file.m_cache[slot].pinned > 0) --m_file.m_cache[slot].pinned;
    }
    CPin(const CPin&) = delete;
    CPin& operator=(const CPin&) = delete;

private:
    TInsertFile32& m_file;
    int m_block;
};

template <class TSize>
TInsertFile32<TSize>::TInsertFile32(IFileSystem& fileSystem) : m_fs(fileSystem) {}

template <class TSize>
TInsertFile32<TSize>::~TInsertFile32() {
    // An open store is saved and then released. A failing save is swallowed here, so a caller that
    // needs the error calls Close first.
    if (!IsOpen()) return;
    try {
        Save();
    } catch (...) {
        // A destructor cannot report; the target keeps its last saved content.
    }
    Release();
}

// ---------------------------------------------------------------------------------------------
// Names and position

template <class TSize>
TSize TInsertFile32<TSize>::GetPosition(Key key) const {
    return key == m_accessKey ? m_position : 0;
}

template <class TSize>
std::string TInsertFile32<TSize>::GetFileName() const {
    return m_targetPath.FileName();
}

template <class TSize>
std::string TInsertFile32<TSize>::GetFileTitle() const {
    return m_targetPath.FileTitle();
}

template <class TSize>
std::string TInsertFile32<TSize>::GetFilePath() const {
    return m_targetPath.Get();
}

template <class TSize>
TSize TInsertFile32<TSize>::GetLength(Key key) const {
    return key == m_accessKey ? m_length : 0;
}

template <class TSize>
TSize TInsertFile32<TSize>::Seek(TSize offset, int origin, Key key, bool forward) {
    // A wrong key returns 0 and a closed store returns kNoPosition. Moving forward adds the offset
    // to the origin and moving backward subtracts it; backward from begin, or back past position
    // 0, is refused.
    if (key != m_accessKey) return 0;
    if (!IsOpen()) return kNoPosition;
    std::uint64_t position = 0;
    switch (origin) {
    case begin:
        if (!forward) return kNoPosition;
        position = offset;
        break;
    case end:
        if (!forward && offset > m_length) return kNoPosition;
        position = forward ? std::uint64_t{m_length} + offset : m_length - offset;
        break;
    case current:
        if (!forward && offset > m_position) return kNoPosition;
        position = forward ? std::uint64_t{m_position} + offset : m_position - offset;
        break;
    default:
        return kNoPosition;
    }
    // Computed in 64 bits: a forward offset must not wrap round to a position inside.
    if (position > m_length) {
        // errno 0 marks the error as the store's own, with no system error. Position 90 of 100
        // moved forward 20 from current gives 110 and raises.
        errno = 0;
        RaiseFile(m_targetPath.Get(), lineSeekBeyondEnd);
    }
    m_position = static_cast<TSize>(position);
    return m_position;
}

// ---------------------------------------------------------------------------------------------
// Blocks and cache

template <class TSize>
TSize TInsertFile32<TSize>::BlockLength(int block) const {
    // A block's length is the gap to the next block's start, or to m_length for the last block.
    // Starts 0 and 65536 with a length of 70000 give the last block 4464 bytes.
    const SBlock& b = m_blocks[block];
    const TSize end = b.next >= 0 ? m_blocks[b.next].start : m_length;
    return end - b.start;
}

// The last block in list order whose start is not above the position.
template <class TSize>
int TInsertFile32<TSize>::FindBlock(TSize position) const {
    // Binary search over m_order, whose starts ascend. With starts 0, 40000 and 90000, position
    // 39999 finds the first block and 40000 the second, so a boundary belongs to the later block.
    // m_length itself finds the last block.
    if (m_order.empty() || position > m_length) return -1;
    const auto after = std::upper_bound(
        m_order.begin(), m_order.end(), position,
        [this](TSize p, std::int32_t block) { return p < m_blocks[block].start; });
    return after == m_order.begin() ? m_order.front() : *(after - 1);
}

// Moves the start of `from` and of every later block.
template <class TSize>
void TInsertFile32<TSize>::ShiftStarts(int from, TSize delta, bool add) {
    if (from < 0) return;
    for (std::size_t rank = static_cast<std::size_t>(m_rank[from]); rank < m_order.size(); ++rank) {
        if (add) m_blocks[m_order[rank]].start += delta;
        else m_blocks[m_order[rank]].start -= delta;
    }
}

template <class TSize>
void TInsertFile32<TSize>::ClearTable() {
    std::vector<SBlock>().swap(m_blocks);
    std::vector<std::int32_t>().swap(m_order);
    std::vector<std::int32_t>().swap(m_rank);
    m_freeEntries = 0;
    m_firstBlock = -1;
}

template <class TSize>
void TInsertFile32<TSize>::RankFrom(std::size_t rank) {
    for (; rank < m_order.size(); ++rank) m_rank[m_order[rank]] = static_cast<std::int32_t>(rank);
}

template <class TSize>
int TInsertFile32<TSize>::SlotOf(int block) const {
    if (block < 0) return -1;
    for (int slot = 0; slot < kCacheSlots; ++slot)
        if (m_cache[slot].block == block) return slot;
    return -1;
}

template <class TSize>
bool TInsertFile32<TSize>::ReadBlock(int block, std::uint8_t* buffer) {
    // The home is kBlockSize times the entry index: in the target while inTarget is set, otherwise
    // in the working file. The rounded size is requested, and any read of at least the block's
    // length counts as success.
    const TSize length = BlockLength(block);
    const int fd = m_blocks[block].inTarget ? m_targetFile : m_workingFile;
    long got;
    {
        std::lock_guard<std::mutex> lock(m_ioLock);
        got = m_fs.ReadAt(fd, buffer, RoundUp(length), std::uint64_t{kBlockSize} * block);
    }
    if (got >= 0 && static_cast<std::uint64_t>(got) >= length) return true;
    if (got >= 0) errno = EIO;  // the file ended inside the block
    return false;
}

template <class TSize>
bool TInsertFile32<TSize>::WriteBack(int slot, bool taking) {
    SCacheSlot& s = m_cache[slot];
    // There is nothing to write without a working file, as in a read-only store, or for an empty
    // slot.
    if (m_workingFile < 0 || s.block < 0) return true;
    SBlock& block = m_blocks[s.block];
    // A clean slot is still written when it is being taken while its block lives in the target
    // outside direct mode. That moves the block to its working-file home before its buffer is
    // reused.
    if (!s.dirty && !(taking && block.inTarget && !m_direct)) return true;
    const std::uint64_t size = RoundUp(BlockLength(s.block));
    long put;
    {
        std::lock_guard<std::mutex> lock(m_ioLock);
        put = m_fs.WriteAt(m_workingFile, s.buffer, size, std::uint64_t{kBlockSize} * s.block);
    }
    if (put < 0 || static_cast<std::uint64_t>(put) != size) {
        if (put >= 0) errno = ENOSPC;
        return false;
    }
    block.inTarget = 0;
    s.dirty = 0;
    return true;
}

template <class TSize>
int TInsertFile32<TSize>::TryTakeSlot(int wanted, ELoadFailure& failure) {
    int chosen = -1;
    for (int slot = 0; slot < kCacheSlots && chosen < 0; ++slot)
        if (!m_cache[slot].pinned && m_cache[slot].block < 0) chosen = slot;
    if (chosen < 0) {
        // Keep nearby blocks and delay writes: the clean block farthest from the position
        // goes first, a dirty one only when no clean one is left.
        int clean = -1, dirty = -1;
        std::uint64_t cleanDistance = 0, dirtyDistance = 0;
        for (int slot = 0; slot < kCacheSlots; ++slot) {
            const SCacheSlot& s = m_cache[slot];
            if (s.pinned) continue;
            // Distance is measured from the slot's home offset in the working file to the current
            // position.
            const std::uint64_t home = std::uint64_t{kBlockSize} * s.block;
            const std::uint64_t distance = home > m_position ? home - m_position : m_position - home;
            int& best = s.dirty ? dirty : clean;
            std::uint64_t& bestDistance = s.dirty ? dirtyDistance : cleanDistance;
            if (best < 0 || distance > bestDistance) {
                best = slot;
                bestDistance = distance;
            }
        }
        chosen = clean >= 0 ? clean : dirty;
    }
    if (chosen < 0) {  // every slot pinned: cannot happen with two blocks in use at a time
        errno = ENOMEM;
        failure = ELoadFailure::slotMemory;
        return -1;
    }
    // Callers can ask for a fixed slot index. The chosen slot's content swaps into that index, and
    // whatever was there moves to the chosen index, so it stays cached.
    if (wanted >= 0 && wanted != chosen) {
        std::swap(m_cache[wanted], m_cache[chosen]);
        chosen = wanted;
    }
    // A block that cannot be written back stays cached and dirty; nothing is lost.
    if (!WriteBack(chosen, true)) {
        failure = ELoadFailure::writeBack;
        return -1;
    }
    SCacheSlot& s = m_cache[chosen];
    s.block = -1;
    s.dirty = 0;
    // Slot buffers are allocated on first use and kept until Release.
    if (s.buffer == nullptr) {
        s.buffer = static_cast<std::uint8_t*>(m_fs.AllocatePages(kBlockSize));
        if (s.buffer == nullptr) {
            failure = ELoadFailure::slotMemory;
            return -1;
        }
    }
    return chosen;
}

template <class TSize>
int TInsertFile32<TSize>::TryLoadBlock(int block, int wanted, ELoadFailure& failure) {
    int slot = SlotOf(block);
    if (slot >= 0) {
        if (wanted >= 0 && wanted != slot) {
            std::swap(m_cache[wanted], m_cache[slot]);
            slot = wanted;
        }
        return slot;
    }
    slot = TryTakeSlot(wanted, failure);
    if (slot < 0) return -1;
    if (BlockLength(block) > 0 && !ReadBlock(block, m_cache[slot].buffer)) {
        failure = ELoadFailure::read;
        return -1;
    }
    m_cache[slot].block = block;
    m_cache[slot].dirty = 0;
    return slot;
}

template <class TSize>
void TInsertFile32<TSize>::RaiseLoadFailure(ELoadFailure failure, int block) {
    // RaiseMemory and RaiseFile never return, so the cases need no break. A read failure falls
    // through to a read error on the target when the block still lives there, and on the working
    // file otherwise.
    switch (failure) {
    case ELoadFailure::slotMemory: RaiseMemory(kBlockSize, lineSlotBuffer);
    case ELoadFailure::writeBack: RaiseFile(m_workingPath.Get(), lineBlockWrite);
    case ELoadFailure::read:
    case ELoadFailure::none: break;
    }
    const bool fromTarget = block >= 0 && m_blocks[block].inTarget;
    RaiseFile(fromTarget ? m_targetPath.Get() : m_workingPath.Get(), lineBlockRead);
}

template <class TSize>
int TInsertFile32<TSize>::LoadBlock(int block, int wanted) {
    ELoadFailure failure = ELoadFailure::none;
    const int slot = TryLoadBlock(block, wanted, failure);
    if (slot < 0) RaiseLoadFailure(failure, block);
    return slot;
}

template <class TSize>
void TInsertFile32<TSize>::Unlink(int block) {
    // Removes an entry from the list and from m_order, and counts it as free for ReserveEntries.
    // Starts are not touched: callers first empty the block or give its bytes to a neighbour, so
    // the list still covers the content exactly.
    SBlock& b = m_blocks[block];
    if (b.previous >= 0) m_blocks[b.previous].next = b.next;
    else m_firstBlock = b.next;
    if (b.next >= 0) m_blocks[b.next].previous = b.previous;
    b = SBlock{};
    const std::size_t rank = static_cast<std::size_t>(m_rank[block]);
    m_order.erase(m_order.begin() + static_cast<std::ptrdiff_t>(rank));
    m_rank[block] = -1;
    RankFrom(rank);
    ++m_freeEntries;
    const int slot = SlotOf(block);
    // The cached bytes are dropped unwritten and the pin is cleared, since the entry no longer
    // stands for any content.
    if (slot >= 0) {
        m_cache[slot].block = -1;
        m_cache[slot].dirty = 0;
        m_cache[slot].pinned = 0;
    }
}

template <class TSize>
std::vector<int> TInsertFile32<TSize>::ReserveEntries(int count) {
    std::vector<int> entries;
    try {
        entries.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        RaiseMemory(sizeof(int) * static_cast<std::uint64_t>(count), lineTableEnlarge);
    }
    for (std::size_t i = 0; i < m_blocks.size() && m_freeEntries > 0 &&
                            static_cast<int>(entries.size()) < count;
         ++i)
        if (m_blocks[i].start == kFreeEntry) entries.push_back(static_cast<int>(i));
    const std::size_t missing = static_cast<std::size_t>(count) - entries.size();
    if (missing == 0) return entries;

    const std::size_t old = m_blocks.size();
    const std::size_t now = old + missing;
    try {
        m_blocks.resize(now);
        m_rank.resize(now, -1);
        // m_order only reserves space. Its capacity then covers every entry, so InsertSpread's
        // commit can insert without allocating.
        m_order.reserve(now);
    } catch (const std::bad_alloc&) {
        m_blocks.resize(old);
        m_rank.resize(old);
        RaiseMemory(sizeof(SBlock) * static_cast<std::uint64_t>(now), lineTableEnlarge);
    }
    // The working file keeps one home per entry; its space is reserved now so that writing
    // the new blocks later cannot run out of it.
    if (m_fs.Resize(m_workingFile, std::uint64_t{kBlockSize} * now) != 0 ||
        m_fs.Reserve(m_workingFile, std::uint64_t{kBlockSize} * old,
                     std::uint64_t{kBlockSize} * missing) != 0) {
        const int error = errno;
        m_blocks.resize(old);
        m_rank.resize(old);
        m_fs.Resize(m_workingFile, std::uint64_t{kBlockSize} * old);
        errno = error;
        RaiseFile(m_workingPath.Get(), lineWorkingFileGrow);
    }
    m_freeEntries += static_cast<int>(missing);
    for (std::size_t i = old; i < now; ++i) entries.push_back(static_cast<int>(i));
    return entries;
}

template <class TSize>
void TInsertFile32<TSize>::Balance(int block) {
    if (block < 0 || m_blocks[block].start == kFreeEntry) return;
    const TSize length = BlockLength(block);
    if (length >= kBalanceSize) return;
    const int previous = m_blocks[block].previous;
    const int next = m_blocks[block].next;
    if (previous < 0 && next < 0) return;
    const int neighbour = (previous < 0 || (next >= 0 && BlockLength(previous) > BlockLength(next)))
                              ? next
                              : previous;
    // Balancing only keeps the table short: when a block cannot be loaded it is left as is.
    ELoadFailure failure = ELoadFailure::none;
    // The block goes into slot 0 and its neighbour into slot 1, each pinned, so loading the second
    // cannot evict the first.
    const int ownSlot = TryLoadBlock(block, 0, failure);
    if (ownSlot < 0) return;
    CPin pinBlock(*this, block);
    const int otherSlot = TryLoadBlock(neighbour, 1, failure);  // leaves slot 0 as it is
    if (otherSlot < 0) return;
    CPin pinNeighbour(*this, neighbour);

    std::uint8_t* own = m_cache[ownSlot].buffer;
    std::uint8_t* other = m_cache[otherSlot].buffer;
    const TSize otherLength = BlockLength(neighbour);
    if (std::uint64_t{length} + otherLength > kBlockSize) {
        const TSize moved = (length + otherLength) / 2 - length;
        if (neighbour == next) {
            // Taking from the next block: its first bytes are appended here, and its start moves
            // forward by the same amount.
            std::memcpy(own + length, other, moved);
            std::memmove(other, other + moved, otherLength - moved);
            m_blocks[next].start += moved;
        } else {
            // Taking from the previous block: this block's bytes move right, the previous block's
            // last bytes fill the gap, and this block's start moves back.
            std::memmove(own + moved, own, length);
            std::memcpy(own, other + (otherLength - moved), moved);
            m_blocks[block].start -= moved;
        }
        m_cache[ownSlot].dirty = 1;
        m_cache[otherSlot].dirty = 1;
    } else if (neighbour == next) {
        // Once next is unlinked, this block's next is the following block, so its length grows by
        // otherLength without shifting any start.
        std::memcpy(own + length, other, otherLength);
        m_cache[ownSlot].dirty = 1;
        Unlink(next);
    } else {
        // Once this block is unlinked, the previous block's length reaches this block's old end.
        std::memcpy(other + otherLength, own, length);
        m_cache[otherSlot].dirty = 1;
        Unlink(block);
    }
    m_modified = true;
}

// ---------------------------------------------------------------------------------------------
// Changes

template <class TSize>
TSize TInsertFile32<TSize>::Read(void* buffer, TSize count, Key key) {
    // Copies from the position up to the content's end, advancing the position, and zero-fills
    // whatever the content cannot supply; returns the bytes copied. A wrong key, a zero count or a
    // null buffer returns 0 and leaves the buffer untouched.
    if (key != m_accessKey || count == 0 || buffer == nullptr) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (m_position > m_length || m_firstBlock < 0) {
        std::memset(out, 0, count);
        return 0;
    }
    TSize copied = 0;
    for (int block = FindBlock(m_position); block >= 0 && copied < count;
         block = m_blocks[block].next) {
        const TSize length = BlockLength(block);
        const TSize offset = m_position - m_blocks[block].start;
        // A position at a block's end, or an empty block, adds nothing, and the loop moves on to
        // the next block.
        if (offset >= length) continue;
        const int slot = LoadBlock(block);
        CPin pin(*this, block);
        const TSize piece = std::min<TSize>(length - offset, count - copied);
        std::memcpy(out + copied, m_cache[slot].buffer + offset, piece);
        copied += piece;
        m_position += piece;
    }
    std::memset(out + copied, 0, count - copied);
    return copied;
}

template <class TSize>
void TInsertFile32<TSize>::Write(const void* buffer, TSize count, Key key) {
    // Overwrites in place up to the content's end and inserts the rest. Length 100, position 90
    // and count 30 overwrite 10 bytes and insert 20 at the end.
    if (key != m_accessKey || count == 0 || buffer == nullptr || !IsOpen()) return;
    if (m_readOnly) RaiseReadOnly();
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // Records the lowest changed offset, which decides whether SaveAppended may be used.
    NoteChangeAt(m_position);
    TSize done = 0;
    while (m_position < m_length && done < count) {
        const int block = FindBlock(m_position);
        const int slot = LoadBlock(block);
        CPin pin(*this, block);
        const TSize offset = m_position - m_blocks[block].start;
        const TSize piece = std::min<TSize>(BlockLength(block) - offset, count - done);
        std::memcpy(m_cache[slot].buffer + offset, in + done, piece);
        m_cache[slot].dirty = 1;
        m_modified = true;
        done += piece;
        m_position += piece;
    }
    if (done < count) Insert(in + done, count - done, key);
}

template <class TSize>
void TInsertFile32<TSize>::Insert(const void* buffer, TSize count, Key key) {
    // Inserts count bytes at the position, which ends up after them. The block holding the
    // position is loaded into slot 0 and pinned; at the content's end, FindBlock gives the last
    // block.
    if (key != m_accessKey || count == 0 || buffer == nullptr || !IsOpen()) return;
    if (m_readOnly) RaiseReadOnly();
    // Written as a subtraction so the check cannot overflow m_length + count.
    if (count > kMaxLength - m_length) {
        errno = EFBIG;
        RaiseFile(m_targetPath.Get(), lineTooLong);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    NoteChangeAt(m_position);
    const int block = FindBlock(m_position);
    const int slot = LoadBlock(block, 0);
    CPin pin(*this, block);
    const TSize length = BlockLength(block);
    const TSize offset = m_position - m_blocks[block].start;
    // Counts the blocks that the block's bytes plus the new ones fill. kBlockSize - 10 bytes plus
    // 10 more give 1, so the insert happens in place; plus 11 more they give 2, and InsertSpread
    // takes over.
    const std::uint32_t needed =
        static_cast<std::uint32_t>((std::uint64_t{length} + count - 1) / kBlockSize + 1);
    if (needed == 1) {
        std::uint8_t* data = m_cache[slot].buffer;
        std::memmove(data + offset + count, data + offset, length - offset);
        std::memcpy(data + offset, bytes, count);
        m_cache[slot].dirty = 1;
        ShiftStarts(m_blocks[block].next, count, true);
        m_length += count;
    } else {
        InsertSpread(block, offset, bytes, count, needed);
    }
    m_modified = true;
    m_position += count;
}

// Spreads a block's bytes and the inserted ones over the block and new blocks of nearly equal
// size. The new blocks are written to their homes before anything is linked, so a failure
// leaves the store as it was.
template <class TSize>
void TInsertFile32<TSize>::InsertSpread(int block, TSize offset, const std::uint8_t* bytes,
                                        TSize count, std::uint32_t blocksNeeded) {
    const TSize length = BlockLength(block);
    const TSize tailSize = length - offset;
    const std::uint64_t total = std::uint64_t{length} + count;
    // share is the even size over blocksNeeded blocks. When it reaches offset, the block keeps its
    // head and tops up to share with inserted bytes, then tail bytes. Length 1000, offset 400,
    // count 200000 and blocksNeeded 4 give share 50250, fromNew 49850 and rest 150750, so 3 new
    // blocks.
    std::uint64_t share = (total + blocksNeeded - 1) / blocksNeeded;
    TSize fromNew = 0, fromTail = 0;
    // The head alone exceeds share, so the block keeps it unchanged, and the inserted bytes with
    // the tail spread over blocksNeeded - 1 new blocks. Appending 10000 at offset 60000 of 60000
    // with blocksNeeded 2 gives share 10000 and one new block.
    if (share < offset) {
        share = (std::uint64_t{count} + tailSize + blocksNeeded - 2) / (blocksNeeded - 1);
    } else {
        fromNew = static_cast<TSize>(std::min<std::uint64_t>(count, share - offset));
        fromTail = static_cast<TSize>(share - offset - fromNew);
    }
    const std::uint64_t rest = std::uint64_t{count} - fromNew + (tailSize - fromTail);
    const int newBlocks = static_cast<int>((rest + share - 1) / share);

    // The tail is copied out because the commit writes new bytes over it in the block's buffer,
    // while the new blocks still read from it.
    CPages tail(m_fs, tailSize);
    if (tailSize > 0 && tail.get() == nullptr) RaiseMemory(tailSize, lineTailBuffer);
    const std::vector<int> entries = ReserveEntries(newBlocks);
    if (tailSize > 0) std::memcpy(tail.get(), m_cache[SlotOf(block)].buffer + offset, tailSize);

    std::vector<TSize> lengths(static_cast<std::size_t>(newBlocks));
    try {
        TSize newAt = fromNew, tailAt = fromTail;
        for (int j = 0; j < newBlocks; ++j) {
            ELoadFailure failure = ELoadFailure::none;
            // Each new block is built in slot 1 and written to its home before anything is linked;
            // the own block stays pinned in slot 0.
            const int slot = TryTakeSlot(1, failure);
            if (slot < 0) RaiseLoadFailure(failure, -1);
            std::uint8_t* out = m_cache[slot].buffer;
            const TSize takeNew = static_cast<TSize>(std::min<std::uint64_t>(share, count - newAt));
            std::memcpy(out, bytes + newAt, takeNew);
            newAt += takeNew;
            const TSize takeTail =
                static_cast<TSize>(std::min<std::uint64_t>(share - takeNew, tailSize - tailAt));
            if (takeTail > 0) std::memcpy(out + takeNew, tail.get() + tailAt, takeTail);
            tailAt += takeTail;
            lengths[j] = takeNew + takeTail;
            const std::uint64_t size = RoundUp(lengths[j]);
            long put;
            {
                std::lock_guard<std::mutex> lock(m_ioLock);
                put = m_fs.WriteAt(m_workingFile, out, size, std::uint64_t{kBlockSize} * entries[j]);
            }
            if (put < 0 || static_cast<std::uint64_t>(put) != size) {
                if (put >= 0) errno = ENOSPC;
                RaiseFile(m_workingPath.Get(), lineBlockWrite);
            }
            m_cache[slot].block = entries[j];
            m_cache[slot].dirty = 0;
        }
    } catch (...) {
        // The entries were never linked, so their cached copies are dropped and the entries stay
        // free.
        for (int entry : entries) {
            const int slot = SlotOf(entry);
            if (slot >= 0) m_cache[slot].block = -1;
        }
        throw;
    }

    // Commit: nothing below can fail.
    SCacheSlot& own = m_cache[SlotOf(block)];
    if (fromNew > 0) std::memcpy(own.buffer + offset, bytes, fromNew);
    if (fromTail > 0) std::memcpy(own.buffer + offset + fromNew, tail.get(), fromTail);
    if (fromNew > 0 || fromTail > 0) own.dirty = 1;
    const int oldNext = m_blocks[block].next;
    TSize start = m_blocks[block].start + offset + fromNew + fromTail;
    int previous = block;
    for (int j = 0; j < newBlocks; ++j) {
        SBlock& entry = m_blocks[entries[j]];
        entry.inTarget = 0;
        entry.start = start;
        entry.previous = previous;
        entry.next = -1;
        m_blocks[previous].next = entries[j];
        start += lengths[j];
        previous = entries[j];
    }
    m_blocks[previous].next = oldNext;
    if (oldNext >= 0) m_blocks[oldNext].previous = previous;
    const std::size_t rank = static_cast<std::size_t>(m_rank[block]) + 1;
    m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(rank), entries.begin(), entries.end());
    RankFrom(rank);
    m_freeEntries -= newBlocks;
    ShiftStarts(oldNext, count, true);
    m_length += count;
    // The last new block holds whatever was left over, so it may be short.
    Balance(previous);
}

template <class TSize>
void TInsertFile32<TSize>::Remove(TSize count, Key key) {
    if (key != m_accessKey || !IsOpen() || m_position >= m_length) return;
    count = std::min<TSize>(count, m_length - m_position);
    if (count == 0) return;
    if (m_readOnly) RaiseReadOnly();
    NoteChangeAt(m_position);
    const std::uint64_t removalEnd = std::uint64_t{m_position} + count;
    int block = FindBlock(m_position);
    // Every block before the one where the removal ends is cut or dropped without I/O; that
    // one is loaded first, so a failed read changes nothing.
    int last = block;
    // Finds the block where the removal ends. With blocks [0,100) and [100,250), position 50 and
    // count 100 give an end of 150, which lies in the second block.
    while (std::uint64_t{m_blocks[last].start} + BlockLength(last) < removalEnd)
        last = m_blocks[last].next;
    LoadBlock(last);
    CPin pin(*this, last);

    int remembered = -1;
    for (;;) {
        const TSize length = BlockLength(block);
        const TSize offset = m_position - m_blocks[block].start;
        const int next = m_blocks[block].next;
        if (count <= length - offset) {
            // This is the pinned last block, so LoadBlock finds it cached.
            const int slot = LoadBlock(block);
            std::uint8_t* data = m_cache[slot].buffer;
            std::memmove(data + offset, data + offset + count, length - offset - count);
            m_cache[slot].dirty = 1;
            ShiftStarts(next, count, false);
            m_length -= count;
            Balance(block);
            break;
        }
        const TSize cut = length - offset;
        // The rest of this block goes: later starts move back by cut. A block entered at offset 0
        // is left empty before Unlink; otherwise the block is just shortened to its head.
        ShiftStarts(next, cut, false);
        m_length -= cut;
        count -= cut;
        if (offset == 0) Unlink(block);
        else remembered = block;
        block = next;
    }
    // The first block, cut to its head, may be short, so it is balanced once the walk is done.
    if (remembered >= 0) Balance(remembered);
    m_modified = true;
}

template <class TSize>
void TInsertFile32<TSize>::Replace(TSize oldCount, const void* buffer, TSize newCount, Key key) {
    if (key != m_accessKey || (oldCount == 0 && newCount == 0)) return;
    const TSize common = std::min(oldCount, newCount);
    Write(buffer, common, key);
    if (newCount < oldCount) Remove(oldCount - newCount, key);
    else if (newCount > oldCount && buffer != nullptr)
        Insert(static_cast<const std::uint8_t*>(buffer) + oldCount, newCount - oldCount, key);
}

template <class TSize>
void TInsertFile32<TSize>::SetLength(TSize length, Key key) {
    if (key != m_accessKey || !IsOpen()) return;
    // A read-only store raises only when the length would change.
    if (m_readOnly && length != m_length) RaiseReadOnly();
    if (length < m_length) {
        Seek(length, begin, key);
        Remove(m_length - length, key);
    } else if (length > m_length) {
        if (length > kMaxLength) {
            errno = EFBIG;
            RaiseFile(m_targetPath.Get(), lineTooLong);
        }
        Seek(0, end, key);
        while (m_length < length)
            Insert(kZeros, std::min<TSize>(kBlockSize, length - m_length), key);
    }
}

// ---------------------------------------------------------------------------------------------
// Open, save, close

template <class TSize>
void TInsertFile32<TSize>::RaiseReadOnly() {
    errno = EBADF;
    RaiseFile(m_targetPath.Get(), lineReadOnly);
}

template <class TSize>
int TInsertFile32<TSize>::MakeTemporaryFile(const std::string& folder, std::string& path, int& token) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        path = folder + (folder.back() == '/' ? "" : "/") + m_temporaryPrefix + "XXXXXX" +
               std::string(kTemporarySuffix);
        const int fd = m_fs.MakeTemporary(path);
        if (fd < 0) return -1;
        // Locked while in use, so that the clean-up of another process leaves it alone; once
        // locked, the name must still stand for it (such a clean-up may have come in between).
        SFileInfo opened, named;
        if (m_fs.Lock(fd, true) == 0 && m_fs.StatFile(fd, opened) == 0 && m_fs.StatPath(path, named) == 0 &&
            opened.device == named.device && opened.inode == named.inode) {
            token = m_fs.TrackTemporary(path);
            return fd;
        }
        m_fs.Close(fd);
    }
    errno = EEXIST;
    return -1;
}

template <class TSize>
bool TInsertFile32<TSize>::CopyTargetToWorking(int& error) {
    CPages buffer(m_fs, kCopyChunk);
    if (buffer.get() == nullptr) {
        error = ENOMEM;
        return false;
    }
    for (std::uint64_t at = 0; at < m_length; at += kCopyChunk) {
        const std::uint64_t need = std::min<std::uint64_t>(kCopyChunk, m_length - at);
        const std::uint64_t size = RoundUp(need);
        std::lock_guard<std::mutex> lock(m_ioLock);
        const long got = m_fs.ReadAt(m_targetFile, buffer.get(), size, at);
        // A read shorter than needed means the target is shorter than the length read at open, and
        // it is reported as EIO.
        if (got < 0 || static_cast<std::uint64_t>(got) < need) {
            error = got < 0 ? errno : EIO;
            return false;
        }
        const long put = m_fs.WriteAt(m_workingFile, buffer.get(), size, at);
        if (put < 0 || static_cast<std::uint64_t>(put) != size) {
            error = put < 0 ? errno : ENOSPC;
            return false;
        }
    }
    for (SBlock& block : m_blocks) block.inTarget = 0;
    return true;
}

template <class TSize>
bool TInsertFile32<TSize>::Open(const std::string& path, std::uint32_t openFlags,
                                CFileException* error, bool direct, Key key) {
    if (key != m_accessKey) return false;
    if (IsOpen()) Close(key);
    m_targetPath.Clear();
    m_workingPath.Clear();
    m_position = 0;
    m_length = 0;
    ClearTable();
    // modeCreate is dropped from the kept flags, so Flush's reopen never creates or truncates.
    m_openFlags = openFlags & ~FileMode::modeCreate;
    m_direct = direct;
    m_readOnly = (openFlags & 3) == 0 && !direct;

    const auto fail = [&](int osError) {
        if (error != nullptr) {
            error->m_cause = CFileException::CauseFromError(osError);
            error->m_osError = osError;
            error->m_fileName = path;
        }
        // The working file is removed only outside direct mode; in direct mode it is the target
        // itself.
        if (m_workingFile >= 0) {
            m_fs.Close(m_workingFile);
            if (!m_direct) {
                m_fs.UntrackTemporary(m_workingToken);
                m_fs.Remove(m_workingPath.Get());
            }
            m_workingFile = -1;
        }
        m_workingToken = -1;
        if (m_targetFile >= 0) m_fs.Close(m_targetFile);
        m_targetFile = -1;
        m_targetPath.Clear();
        m_workingPath.Clear();
        ClearTable();
        m_length = 0;
        errno = osError;
        return false;
    };

    const std::string full = m_fs.FullPath(path);
    if (full.empty()) return fail(errno != 0 ? errno : ENOENT);
    m_targetPath.Set(full);

    const bool create = (openFlags & FileMode::modeCreate) != 0;
    const bool truncate = create && (openFlags & FileMode::modeNoTruncate) == 0;
    unsigned how = (openFlags & 3) != 0 ? IFileSystem::openReadWrite : IFileSystem::openRead;
    if (create) how |= IFileSystem::openCreate;
    if (m_unbuffered) how |= IFileSystem::openDirect;
    if (!direct) how |= IFileSystem::openNoAccessTime;
    const std::uint32_t share = openFlags & 0x70;

    // Saving puts a new file in the target's place: a folder whose names cannot change (a
    // read-only folder or medium) can take no save, so such a target cannot be opened for writing.
    if (!direct && !m_readOnly && m_fs.CheckFolderWritable(FolderOf(full)) != 0) return fail(errno);

    // A missing target that a save was replacing when it was interrupted comes back from its
    // backup rather than being created empty.
    SFileInfo before;
    bool existed = m_fs.StatPath(full, before) == 0;
    if (!existed && create && !truncate && !m_readOnly) existed = RestoreInterruptedSave(m_fs, full);

    // Sharing is an advisory lock held as long as the file is open: none when others may
    // read and write, shared when they may only read, exclusive otherwise. It is taken before
    // a create-always open cuts the file, so a file in use is never cut.
    const int fd = m_fs.Open(full, how, 0666);
    if (fd < 0) return fail(errno);
    (direct ? m_workingFile : m_targetFile) = fd;
    if (direct) m_workingPath.Set(full);
    // shareDenyNone takes no lock, shareDenyWrite takes a shared one, and any other share value an
    // exclusive one.
    const bool exclusive = share != FileMode::shareDenyNone && share != FileMode::shareDenyWrite;
    if (share != FileMode::shareDenyNone && m_fs.Lock(fd, exclusive) != 0) return fail(errno);
    // Held exclusively, the target is whole and no save of it runs: what an interrupted save
    // left beside it can go.
    if (existed && exclusive && !direct && !m_readOnly) RemoveSaveLeftovers(m_fs, full);
    if (truncate && m_fs.Resize(fd, 0) != 0) return fail(errno);
    SFileInfo info;
    if (m_fs.StatFile(fd, info) != 0) return fail(errno);
    if (!info.regular) return fail(info.directory ? EISDIR : EINVAL);
    if (info.size > kMaxLength) return fail(EFBIG);
    m_targetTimes = info.times;
    m_length = static_cast<TSize>(info.size);

    if (!direct && !m_readOnly) {
        const std::string folder =
            m_temporaryFolder.empty() ? m_fs.TemporaryFolder() : m_temporaryFolder;
        if (folder.empty()) return fail(ENOENT);
        std::string working;
        const int workingFd = MakeTemporaryFile(folder, working, m_workingToken);
        if (workingFd < 0) return fail(errno);
        m_workingFile = workingFd;
        m_workingPath.Set(working);
        if (m_unbuffered) m_fs.SetDirect(workingFd, true);  // refused: cached transfers
    }

    // One block per kBlockSize of content, with at least one so an empty file has a block to
    // insert into. kBlockSize + 1 bytes give 2 blocks.
    const std::size_t count = m_length > 0 ? (m_length - 1) / kBlockSize + 1 : 1;
    try {
        m_blocks.resize(count);
        m_rank.resize(count);
        m_order.resize(count);
    } catch (const std::bad_alloc&) {
        fail(ENOMEM);
        RaiseMemory(sizeof(SBlock) * static_cast<std::uint64_t>(count), lineTableAllocate);
    }
    const std::uint64_t workingSize = std::uint64_t{kBlockSize} * count;
    // Every entry's home is sized and reserved. In direct mode this grows the target to a whole
    // number of blocks, which a save without changes trims back to the length.
    if (!m_readOnly && (m_fs.Resize(m_workingFile, workingSize) != 0 ||
                        m_fs.Reserve(m_workingFile, 0, workingSize) != 0))
        return fail(errno);
    for (std::size_t i = 0; i < count; ++i) {
        SBlock& block = m_blocks[i];
        block.inTarget = direct ? 0 : 1;
        block.start = static_cast<TSize>(i * kBlockSize);
        block.previous = static_cast<int>(i) - 1;
        block.next = i + 1 < count ? static_cast<int>(i) + 1 : -1;
        m_order[i] = m_rank[i] = static_cast<std::int32_t>(i);
    }
    m_firstBlock = 0;
    int copyError = 0;
    if (!direct && !m_readOnly && !CopyTargetToWorking(copyError)) return fail(copyError);
    m_position = 0;
    m_modified = false;
    m_savedLength = m_unchangedLength = m_length;
    return true;
}

template <class TSize>
void TInsertFile32<TSize>::WriteContent(int fd, const std::string& path) {
    CPages piece(m_fs, kBlockSize);
    CPages run(m_fs, kCopyChunk);
    if (piece.get() == nullptr || run.get() == nullptr)
        RaiseMemory(kBlockSize + kCopyChunk, lineSlotBuffer);
    std::size_t filled = 0;
    std::uint64_t written = 0;
    const auto flush = [&] {
        const long put = m_fs.WriteAt(fd, piece.get(), filled, written);
        if (put < 0 || static_cast<std::size_t>(put) != filled) {
            if (put >= 0) errno = ENOSPC;
            RaiseFile(path, lineOutputNotWritten);
        }
        written += filled;
        filled = 0;
        // When the written total lands on a multiple of kWriteBackStep, the last 8 MiB are handed
        // to StartWriteBack.
        if (written % kWriteBackStep == 0)
            m_fs.StartWriteBack(fd, written - kWriteBackStep, kWriteBackStep);
    };
    const auto emit = [&](const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const std::size_t take = std::min<std::size_t>(kBlockSize - filled, size);
            std::memcpy(piece.get() + filled, data, take);
            filled += take;
            data += take;
            size -= take;
            if (filled == kBlockSize) flush();
        }
    };
    for (int block = m_firstBlock; block >= 0;) {
        const int slot = SlotOf(block);
        if (slot >= 0 || BlockLength(block) == 0) {
            if (slot >= 0) emit(m_cache[slot].buffer, BlockLength(block));
            block = m_blocks[block].next;
            continue;
        }
        // Blocks that follow each other in the working file as in the content: one read.
        int count = 1;
        while (count < kRunBlocks) {
            const int next = m_blocks[block + count - 1].next;
            if (next != block + count || SlotOf(next) >= 0) break;
            ++count;
        }
        const int last = block + count - 1;
        const std::uint64_t need = std::uint64_t{kBlockSize} * (count - 1) + BlockLength(last);
        long got;
        {
            std::lock_guard<std::mutex> lock(m_ioLock);
            got = m_fs.ReadAt(m_workingFile, run.get(), RoundUp(need),
                              std::uint64_t{kBlockSize} * block);
        }
        if (got < 0 || static_cast<std::uint64_t>(got) < need) {
            if (got >= 0) errno = EIO;
            RaiseFile(m_workingPath.Get(), lineBlockRead);
        }
        for (int k = 0; k < count; ++k)
            emit(run.get() + std::size_t{kBlockSize} * k, BlockLength(block + k));
        block = m_blocks[last].next;
    }
    if (filled > 0) flush();
}

template <class TSize>
void TInsertFile32<TSize>::SaveModified() {
    const std::string& target = m_targetPath.Get();
    const std::string folder = m_fs.FullPath(
        m_temporaryFolder.empty() ? m_fs.TemporaryFolder() : m_temporaryFolder);
    SFileInfo info;
    if (folder.empty() || m_fs.StatPath(folder, info) != 0 || !info.directory) {
        if (errno == 0) errno = ENOTDIR;
        RaiseFile(folder.empty() ? target : folder, lineNoTemporaryFolder);
    }
    if (folder.size() + 1 + m_temporaryPrefix.size() + 6 + kTemporarySuffix.size() >= 4096) {
        errno = ENAMETOOLONG;
        RaiseFile(folder, lineNoTemporaryName);
    }
    std::string path;
    int token = -1;
    int fd = MakeTemporaryFile(folder, path, token);
    if (fd < 0) RaiseFile(path, lineOutputNotCreatable);

    // Until it is handed over, a failure removes the new file; the store keeps its changes.
    // Once handed over it is gone from the temporary folder in any case.
    struct CNewFile {
        IFileSystem& fs;
        // A reference, so the close below sets it to -1 and the guard does not close it again.
        int& fd;
        const std::string& path;
        int token;
        bool keep = false;
        ~CNewFile() {
            const int error = errno;
            fs.UntrackTemporary(token);
            if (!keep) {
                if (fd >= 0) fs.Close(fd);
                fs.Remove(path);
            }
            errno = error;
        }
    } newFile{m_fs, fd, path, token};

    WriteContent(fd, path);
    // The target's permission bits carry over to its new content.
    if (m_fs.StatFile(m_direct ? m_workingFile : m_targetFile, info) == 0) m_fs.SetMode(fd, info.mode);
    // The content must be on disk before any rename can make it the target.
    if (m_fs.Sync(fd) != 0) RaiseFile(path, lineOutputNotWritten);
    const int closed = m_fs.Close(fd);
    fd = -1;
    if (closed != 0) RaiseFile(path, lineOutputNotWritten);
    newFile.keep = true;
    ReplaceWithNewFile(m_fs, path, target);
}

template <class TSize>
void TInsertFile32<TSize>::RestoreTimes() {
    const int fd = m_direct ? m_workingFile : m_targetFile;
    SFileInfo info;
    // Only when they changed: setting times also changes the file's status time.
    if (m_fs.StatFile(fd, info) == 0 && !(info.times == m_targetTimes))
        m_fs.SetTimes(fd, m_targetTimes);
}

template <class TSize>
void TInsertFile32<TSize>::Save() {
    if (!IsOpen()) return;
    for (int slot = 0; slot < kCacheSlots; ++slot)
        if (!WriteBack(slot, false)) RaiseFile(m_workingPath.Get(), lineBlockWrite);
    if (m_modified) {
        SaveModified();
        return;
    }
    if (m_readOnly) return;  // nothing of the target is touched, its times neither
    // Uncached block writes are rounded up; the target itself must end at the length.
    if (m_direct) m_fs.Resize(m_workingFile, m_length);
    RestoreTimes();
}

template <class TSize>
void TInsertFile32<TSize>::Release() {
    for (SCacheSlot& slot : m_cache) {
        if (slot.buffer != nullptr) m_fs.FreePages(slot.buffer, kBlockSize);
        slot = SCacheSlot{};
    }
    if (m_workingFile >= 0) m_fs.Close(m_workingFile);
    m_workingFile = -1;
    if (m_targetFile >= 0) {
        m_fs.UntrackTemporary(m_workingToken);
        if (!m_readOnly) m_fs.Remove(m_workingPath.Get());
        m_fs.Close(m_targetFile);
    }
    m_workingToken = -1;
    m_targetFile = -1;
    m_targetPath.Clear();
    m_workingPath.Clear();
    m_position = 0;
    m_length = 0;
    ClearTable();
    m_modified = false;
}

template <class TSize>
void TInsertFile32<TSize>::Close(Key key) {
    if (key != m_accessKey || !IsOpen()) return;
    Save();
    Release();
}

template <class TSize>
void TInsertFile32<TSize>::Abort(Key key) {
    if (key != m_accessKey || !IsOpen()) return;
    try {
        Save();
    } catch (const CStructuredException& e) {
        if (RecognizeLibraryException(e.Code(), &e.Record()) == nullptr) {
            Release();
            throw;
        }
    } catch (...) {
        Release();
        throw;
    }
    Release();
}

template <class TSize>
void TInsertFile32<TSize>::NoteChangeAt(TSize position) {
    m_unchangedLength = std::min(m_unchangedLength, position);
}

template <class TSize>
bool TInsertFile32<TSize>::SaveAppended(Key key) {
    if (key != m_accessKey || !IsOpen() || m_direct || m_readOnly) return false;
    if (!m_modified) return true;
    if (m_unchangedLength < m_savedLength) return false;  // bytes the target holds changed

    // The target holds the content up to its old end: only what lies behind it is written,
    // through the system's cache (the old end is rarely on a block boundary), then synced.
    CPages buffer(m_fs, kCopyChunk);
    if (buffer.get() == nullptr) RaiseMemory(kCopyChunk, lineSlotBuffer);
    m_fs.SetDirect(m_targetFile, false);
    const TSize position = m_position;
    for (TSize at = m_savedLength; at < m_length;) {
        const TSize piece = std::min<TSize>(m_length - at, static_cast<TSize>(kCopyChunk));
        m_position = at;
        // Read moves m_position, which is restored afterwards and on failure.
        const TSize got = Read(buffer.get(), piece, key);
        const long put = got == piece ? m_fs.WriteAt(m_targetFile, buffer.get(), piece, at) : -1;
        if (put < 0 || static_cast<TSize>(put) != piece) {
            m_position = position;
            if (put >= 0) errno = ENOSPC;
            RaiseFile(m_targetPath.Get(), lineOutputNotWritten);
        }
        at += piece;
    }
    m_position = position;
    if (m_fs.Sync(m_targetFile) != 0) RaiseFile(m_targetPath.Get(), lineOutputNotWritten);
    // A target that was empty may be new: its name must be on disk too.
    if (m_savedLength == 0 && m_fs.SyncFolder(FolderOf(m_targetPath.Get())) != 0 && errno != EINVAL &&
        errno != ENOTSUP)
        RaiseFile(m_targetPath.Get(), lineReplaceNotDurable);
    SFileInfo info;
    if (m_fs.StatFile(m_targetFile, info) == 0) m_targetTimes = info.times;  // kept at close
    m_savedLength = m_unchangedLength = m_length;
    m_modified = false;
    return true;
}

template <class TSize>
void TInsertFile32<TSize>::Flush(Key key) {
    if (key != m_accessKey || !IsOpen()) return;
    const std::string path = m_targetPath.Get();
    const std::uint32_t flags = m_openFlags;
    const bool direct = m_direct;
    Close(key);
    CFileException error;
    for (int attempt = 0; attempt < kReopenTries; ++attempt) {
        if (Open(path, flags, &error, direct, key)) return;
        if (attempt + 1 < kReopenTries) m_fs.Wait(kReopenWaitMs);
    }
    errno = error.m_osError;
    RaiseFile(path, lineReopenFailed, error.m_cause, error.m_osError);
}

template class TInsertFile32<unsigned int>;

}  // namespace XR2
