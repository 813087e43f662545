/*
 * Supplies helpers for the paged store tests: seeded random content, capture of library exceptions
 * raised as structured exceptions, an outside check of the block table and its working file, and
 * scratch folders on the real disk with whole-file read, write and listing. CatchRaise copies what
 * a raise carried into a plain SRaised value, so tests can compare fields after the exception
 * object is gone. BlocksConsistent walks the list from FirstBlock, then stats the working file
 * through the given IFileSystem.
 */
#include "StoreTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace XR2::test {

Bytes RandomBytes(std::mt19937_64& random, std::size_t size) {
    Bytes bytes(size);
    // Each 64-bit draw fills eight bytes, lowest byte first; a size of 13 takes two draws and
    // keeps only five bytes of the second, so one seed always yields the same bytes.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    return bytes;
}

SRaised CatchRaise(const std::function<void()>& call) {
    SRaised result;
    try {
        call();
    } catch (const CStructuredException& e) {
        result.raised = true;
        // A null result leaves raised set but recognised false, with every other field at its
        // default.
        COVException* object = RecognizeLibraryException(e.Code(), &e.Record());
        if (object == nullptr) return result;
        result.recognised = true;
        result.line = object->Line();
        result.error = object->Error();
        result.address = object->Address();
        result.sourceFile = object->SourceFile();
        if (auto* file = dynamic_cast<COVFileException*>(object)) {
            result.file = true;
            result.fileName = file->FileName();
            result.cause = file->Cause();
            result.osError = file->OsError();
        }
        // A memory exception is told apart by comparing its address with the shared instance, not
        // by its type.
        if (object == &COVMemoryException::Shared()) {
            result.memory = true;
            result.size = COVMemoryException::Shared().Size();
        }
    }
    return result;
}

::testing::AssertionResult BlocksConsistent(const Store& store, IFileSystem& fs) {
    const auto& table = store.BlockTable();
    const std::uint64_t length = store.GetLength();
    if (table.empty()) return ::testing::AssertionFailure() << "no block entries";
    // The seen flags catch a cycle or a block reached twice; the range test on the next step runs
    // first, so seen is never indexed out of range.
    std::vector<bool> seen(table.size(), false);
    std::uint64_t expectedStart = 0;
    int previous = -1;
    int blocks = 0;
    bool emptyBlock = false;
    for (int block = store.FirstBlock(); block >= 0; block = table[block].next) {
        if (block >= static_cast<int>(table.size()) || seen[block])
            return ::testing::AssertionFailure() << "block " << block << " out of range or seen twice";
        seen[block] = true;
        ++blocks;
        const auto& entry = table[block];
        if (entry.previous != previous)
            return ::testing::AssertionFailure() << "block " << block << " links back to "
                                                 << entry.previous << ", not " << previous;
        if (entry.start != expectedStart)
            return ::testing::AssertionFailure() << "block " << block << " starts at " << entry.start
                                                 << ", expected " << expectedStart;
        if (entry.inTarget) return ::testing::AssertionFailure() << "block " << block << " in target";
        // A block ends where the next one starts, or at the store length if it is last; end <
        // start is tested before the unsigned subtraction.
        const std::uint64_t end = entry.next >= 0 ? table[entry.next].start : length;
        if (end < entry.start || end - entry.start > 65536)
            return ::testing::AssertionFailure() << "block " << block << " has length "
                                                 << static_cast<std::int64_t>(end - entry.start);
        // An empty block passes only when it is the sole block, as in an empty store.
        if (end == entry.start) emptyBlock = true;
        expectedStart = end;
        previous = block;
    }
    if (expectedStart != length)
        return ::testing::AssertionFailure() << "blocks end at " << expectedStart << ", length " << length;
    if (blocks > 1 && emptyBlock)
        return ::testing::AssertionFailure() << "an empty block among " << blocks;
    // Entries off the list must carry the free marker in start.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!seen[i] && table[i].start != 0xFFFFFFFFu)
            return ::testing::AssertionFailure() << "entry " << i << " unlinked but not free";
    SFileInfo info;
    if (fs.StatPath(store.GetWorkingPath(), info) != 0)
        return ::testing::AssertionFailure() << "no working file " << store.GetWorkingPath();
    // Each entry owns a 65536-byte slot, so 3 entries need a working file of exactly 196608 bytes.
    if (info.size != table.size() * 65536u)
        return ::testing::AssertionFailure() << "working file has " << info.size << " bytes for "
                                             << table.size() << " entries";
    return ::testing::AssertionSuccess();
}

std::vector<unsigned> BlockLengths(const Store& store) {
    std::vector<unsigned> lengths;
    // One length per linked block, in list order.
    for (int block = store.FirstBlock(); block >= 0; block = store.BlockTable()[block].next)
        lengths.push_back(store.BlockLength(block));
    return lengths;
}

CScratchFolder::CScratchFolder() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable NUL-terminated copy; a
    // failure aborts the whole test run.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-store-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    m_path = name.data();
}

CScratchFolder::~CScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a failed removal goes
    // unreported.
    std::filesystem::remove_all(m_path, ignored);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives empty bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // Sorted so tests can compare against fixed lists whatever order the directory iterates in.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace XR2::test
