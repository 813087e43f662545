// Behaviour of the store on its own: opening, seeking, reading, the block layout after
// inserts and removals, what closing leaves behind, and failures inside operations.

#include "StoreTestSupport.h"

#include "insertfile/FaultFileSystem.h"
#include "insertfile/MemoryFileSystem.h"
#include "insertfile/StagedReplace.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace XR2::test {
namespace {

// Tests the store on its own: InsertFileTest runs it on real files with a fresh temporary folder
// per test, and InsertFileOnMemoryTest runs it on a memory file system behind a fault-injecting
// layer, keeping a byte vector of what the target should become. The tests cover open failures and
// their error fields, seek and read rules, how blocks of 65536 bytes split, merge and rebalance,
// that closing an unchanged store leaves bytes, times and inode alone, how staging names are
// chosen and shortened, and that a failed allocation, read, write or reopen raises with a known
// line while the store stays consistent and savable.
constexpr std::uint32_t kCreateNoTruncate = FileMode::modeCreate | FileMode::modeNoTruncate |
                                            FileMode::modeReadWrite;  // 0x3002
// Without modeNoTruncate an existing target opens at length 0, unless another store holds it.
constexpr std::uint32_t kCreate = FileMode::modeCreate | FileMode::modeReadWrite;  // 0x1002

Bytes Sequence(std::size_t size) {
    Bytes bytes(size);
    // The i / 251 term breaks the 256-byte period of i * 7, so bytes 0 and 256 differ (0 and 1)
    // and a misplaced block shows in a comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

class InsertFileTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder so working copies can be counted and must be gone
    // after closing.
    void SetUp() override {
        m_temporary = m_folder.File("tmp");
        std::filesystem::create_directory(m_temporary);
        m_store.SetTemporaryFolder(m_temporary);
    }
    std::string Target() const { return m_folder.File("rec.ovxr2"); }
    void OpenWith(const Bytes& content) {
        WriteFile(Target(), content);
        CFileException error;
        ASSERT_TRUE(m_store.Open(Target(), kCreateNoTruncate, &error)) << error.m_osError;
    }
    Bytes ReadAll() {
        Bytes all(m_store.GetLength());
        // Leaves the position at the end, which tests relying on it must undo.
        m_store.Seek(0, Store::begin);
        EXPECT_EQ(m_store.Read(all.data(), static_cast<std::uint32_t>(all.size())), all.size());
        return all;
    }

    CScratchFolder m_folder;
    std::string m_temporary;
    Store m_store;
};

TEST_F(InsertFileTest, OpeningAMissingFileWithCreateMakesAnEmptyStore) {
    CFileException error;
    // Create makes an empty store that still has one block, of length 0.
    ASSERT_TRUE(m_store.Open(Target(), kCreateNoTruncate, &error));
    EXPECT_EQ(m_store.GetLength(), 0u);
    EXPECT_EQ(BlockLengths(m_store), std::vector<unsigned>{0});
    EXPECT_TRUE(BlocksConsistent(m_store, SystemFileSystem()));
    EXPECT_EQ(m_store.GetFilePath(), Target());
    EXPECT_EQ(m_store.GetFileName(), "rec.ovxr2");
    EXPECT_EQ(m_store.GetFileTitle(), "rec");
    const std::string working = m_store.GetWorkingPath();
    EXPECT_EQ(FolderOf(working), m_temporary);
    // Working copies are made in the temporary folder under names starting "INS".
    EXPECT_EQ(working.substr(m_temporary.size() + 1, 3), "INS");
    m_store.Close();
    EXPECT_FALSE(std::filesystem::exists(working));
    EXPECT_TRUE(std::filesystem::exists(Target()));
    // Closing creates the target with no bytes.
    EXPECT_EQ(std::filesystem::file_size(Target()), 0u);
}

TEST_F(InsertFileTest, FailedOpensReportCauseErrorAndPath) {
    const std::string folderAsTarget = m_folder.Path();
    const std::string missing = m_folder.File("missing.ovxr2");
    Store holder;
    holder.SetTemporaryFolder(m_temporary);
    WriteFile(Target(), Bytes(100, 1));
    // The holder keeps the target, so the third case below meets a sharing violation.
    ASSERT_TRUE(holder.Open(Target(), kCreateNoTruncate));

    struct SCase {
        const char* what;
        std::string path;
        std::uint32_t flags;
        int cause;
        int osError;
    } cases[] = {
        {"missing without create", missing, FileMode::modeReadWrite, CFileException::fileNotFound, ENOENT},
        {"a folder", folderAsTarget, FileMode::modeRead, CFileException::accessDenied, EISDIR},
        {"held by another store", Target(), kCreateNoTruncate, CFileException::sharingViolation,
         EWOULDBLOCK},
        {"missing folder", m_folder.File("no/such.ovxr2"), kCreate, CFileException::fileNotFound, ENOENT},
    };
    for (const SCase& c : cases) {
        CFileException error;
        Store store;
        store.SetTemporaryFolder(m_temporary);
        EXPECT_FALSE(store.Open(c.path, c.flags, &error)) << c.what;
        EXPECT_EQ(error.m_cause, c.cause) << c.what;
        EXPECT_EQ(error.m_osError, c.osError) << c.what;
        // Every failure reports the path as given and leaves the store closed.
        EXPECT_EQ(error.m_fileName, c.path) << c.what;
        EXPECT_FALSE(store.IsOpen()) << c.what;
    }
    // Failed opens leave no working copy of their own.
    EXPECT_EQ(ListFolder(m_temporary).size(), 1u) << "only the holder's working copy";

    // Sharing for reading and writing lets a second store in.
    Store shared1, shared2;
    shared1.SetTemporaryFolder(m_temporary);
    shared2.SetTemporaryFolder(m_temporary);
    const std::string other = m_folder.File("shared.ovxr2");
    // With shareDenyNone on both, two stores may hold one file at once.
    EXPECT_TRUE(shared1.Open(other, kCreateNoTruncate | FileMode::shareDenyNone));
    EXPECT_TRUE(shared2.Open(other, kCreateNoTruncate | FileMode::shareDenyNone));
}

TEST_F(InsertFileTest, CreateAlwaysCutsTheFileButNotOneInUse) {
    WriteFile(Target(), Bytes(5000, 9));
    {
        Store holder;
        holder.SetTemporaryFolder(m_temporary);
        ASSERT_TRUE(holder.Open(Target(), kCreateNoTruncate));
        // The target is not cut while another store holds it: it keeps its 5000 bytes.
        EXPECT_FALSE(m_store.Open(Target(), kCreate));
        EXPECT_EQ(std::filesystem::file_size(Target()), 5000u);
    }
    // The holder's scope has ended, so the cutting open now succeeds and gives an empty store.
    ASSERT_TRUE(m_store.Open(Target(), kCreate));
    EXPECT_EQ(m_store.GetLength(), 0u);
}

// Lengths are 32-bit, so a file of 5 GiB is refused with EFBIG whether opened for writing or
// reading, and no working copy is made.
TEST_F(InsertFileTest, AFileOfFourGiBOrMoreIsRefused) {
    {
        const int fd = ::open(Target().c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, (5ll << 30)), 0);  // sparse: takes no space
        ::close(fd);
    }
    for (std::uint32_t flags : {kCreateNoTruncate, FileMode::modeRead | FileMode::shareDenyNone}) {
        CFileException error;
        EXPECT_FALSE(m_store.Open(Target(), flags, &error));
        EXPECT_EQ(error.m_osError, EFBIG);
        EXPECT_EQ(error.m_cause, CFileException::genericException);
        EXPECT_TRUE(ListFolder(m_temporary).empty());
    }
}

TEST_F(InsertFileTest, OpenedForReadingItMakesNoCopyReadsInPlaceAndRefusesChanges) {
    // 200000 bytes are three full blocks of 65536 and one of 3392.
    const Bytes content = Sequence(200000);  // four blocks
    WriteFile(Target(), content);
    const timespec past[2] = {{1500000000, 0}, {1400000000, 0}};
    // Times put in the past would reveal any rewrite through a changed modification or change
    // time.
    ASSERT_EQ(::utimensat(AT_FDCWD, Target().c_str(), past, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(Target().c_str(), &before), 0);
    // Nothing is made in the temporary folder, so even a missing one does not matter.
    m_store.SetTemporaryFolder(m_folder.File("missing"));
    CFileException error;
    ASSERT_TRUE(m_store.Open(Target(), FileMode::modeRead | FileMode::shareDenyNone, &error)) << error.m_osError;
    EXPECT_TRUE(m_store.IsReadOnly());
    EXPECT_TRUE(m_store.GetWorkingPath().empty());
    EXPECT_EQ(ReadAll(), content);
    Bytes piece(3000);
    m_store.Seek(64000, Store::begin);
    ASSERT_EQ(m_store.Read(piece.data(), 3000), 3000u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), content.begin() + 64000));

    const Bytes bytes(10, 1);
    const std::function<void()> changes[] = {
        [&] { m_store.Insert(bytes.data(), 10); }, [&] { m_store.Write(bytes.data(), 10); },
        [&] { m_store.Remove(10); }, [&] { m_store.SetLength(10); },
        [&] { m_store.Replace(5, bytes.data(), 10); }};
    // Every kind of change raises lineReadOnly naming the target, and the content is still intact
    // afterwards.
    for (const auto& change : changes) {
        m_store.Seek(100, Store::begin);
        const SRaised raised = CatchRaise(change);
        EXPECT_TRUE(raised.recognised && raised.file);
        EXPECT_EQ(raised.line, lineReadOnly);
        EXPECT_EQ(raised.fileName, Target());
    }
    EXPECT_EQ(ReadAll(), content);
    m_store.Close();

    struct stat after {};
    ASSERT_EQ(::stat(Target().c_str(), &after), 0);
    EXPECT_EQ(ReadFile(Target()), content);
    // The same inode shows the target was not replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(ListFolder(m_folder.Path()), (std::vector<std::string>{"rec.ovxr2", "tmp"}));
}

TEST_F(InsertFileTest, ANameTooLongForTheStagingSuffixesIsStagedUnderAShorterOne) {
    // 250 bytes: the name fits a folder, the name with ".OVBAK" does not.
    const std::string name = std::string(244, 'r') + ".ovxr2";
    const std::string target = m_folder.File(name);
    const Bytes content = Sequence(100000);
    WriteFile(target, content);
    ASSERT_TRUE(m_store.Open(target, kCreateNoTruncate));
    const Bytes inserted(5000, 4);
    m_store.Seek(10, Store::begin);
    m_store.Insert(inserted.data(), 5000);
    const SRaised raised = CatchRaise([&] { m_store.Close(); });
    // The save must succeed despite the long name, and the shortened staging names must all be
    // gone afterwards.
    EXPECT_FALSE(raised.raised) << "line " << raised.line;
    Bytes expected = content;
    expected.insert(expected.begin() + 10, inserted.begin(), inserted.end());
    EXPECT_EQ(ReadFile(target), expected);
    EXPECT_EQ(ListFolder(m_folder.Path()), (std::vector<std::string>{name, "tmp"}));
}

TEST_F(InsertFileTest, SeekRules) {
    OpenWith(Sequence(100));
    struct SCase {
        std::uint32_t from;
        std::uint32_t offset;
        int origin;
        bool forward;
        std::uint32_t expected;  // 0xFFFFFFFF: refused; 0xFFFFFFFE: raises
    } cases[] = {
        {5, 10, Store::current, false, 0xFFFFFFFFu},
        {5, 5, Store::current, false, 0},
        {5, 95, Store::current, true, 100},
        {5, 96, Store::current, true, 0xFFFFFFFEu},
        {5, 100, Store::begin, true, 100},
        {5, 101, Store::begin, true, 0xFFFFFFFEu},
        {5, 1, Store::begin, false, 0xFFFFFFFFu},
        {5, 0, Store::end, true, 100},
        {5, 30, Store::end, false, 70},
        {5, 101, Store::end, false, 0xFFFFFFFFu},
        {5, 0xFFFFFFF0u, Store::end, true, 0xFFFFFFFEu},  // would wrap round in 32 bits
        {5, 0xFFFFFFFFu, Store::current, true, 0xFFFFFFFEu},
        {5, 1, 7, true, 0xFFFFFFFFu},  // no such origin
    };
    for (const SCase& c : cases) {
        // Each case starts from position 5.
        ASSERT_EQ(m_store.Seek(c.from, Store::begin), c.from);
        const std::string what = "offset " + std::to_string(c.offset) + " origin " +
                                 std::to_string(c.origin) + (c.forward ? " forward" : " backward");
        if (c.expected == 0xFFFFFFFEu) {
            const SRaised raised = CatchRaise([&] { m_store.Seek(c.offset, c.origin, 0, c.forward); });
            EXPECT_TRUE(raised.recognised && raised.file) << what;
            EXPECT_EQ(raised.line, lineSeekBeyondEnd) << what;
            EXPECT_EQ(raised.fileName, Target()) << what;
            EXPECT_EQ(m_store.GetPosition(), c.from) << what;
        } else {
            EXPECT_EQ(m_store.Seek(c.offset, c.origin, 0, c.forward), c.expected) << what;
            // Refused seeks keep the old position; successful ones return the new one.
            EXPECT_EQ(m_store.GetPosition(), c.expected == 0xFFFFFFFFu ? c.from : c.expected) << what;
        }
    }
    m_store.Close();
    // A closed store refuses every seek with 0xFFFFFFFF.
    EXPECT_EQ(m_store.Seek(0, Store::begin), 0xFFFFFFFFu) << "a closed store refuses";
}

TEST_F(InsertFileTest, ReadsAtAndAcrossTheEndFillWithZeros) {
    const Bytes content = Sequence(70000);
    // 70000 bytes span two blocks.
    OpenWith(content);
    Bytes buffer(300, 0xAA);
    m_store.Seek(0, Store::end);
    EXPECT_EQ(m_store.Read(buffer.data(), 300), 0u);
    // A read at the end returns 0 yet still zeroes all 300 requested bytes.
    EXPECT_EQ(buffer, Bytes(300, 0));
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    m_store.Seek(100, Store::end, 0, false);
    // From 100 before the end, 100 bytes are real, the other 200 are zero-filled, and the position
    // stops at the end.
    EXPECT_EQ(m_store.Read(buffer.data(), 300), 100u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, content.end() - 100));
    EXPECT_EQ(Bytes(buffer.begin() + 100, buffer.end()), Bytes(200, 0));
    EXPECT_EQ(m_store.GetPosition(), 70000u);
}

TEST_F(InsertFileTest, InsertingIntoAFullBlockSplitsItEvenly) {
    Bytes content = Sequence(65536);
    OpenWith(content);
    const Bytes ten(10, 0xEE);
    m_store.Insert(ten.data(), 10);
    // The full block of 65536 plus the 10 inserted bytes, 65546, is split into two halves of
    // 32773.
    EXPECT_EQ(BlockLengths(m_store), (std::vector<unsigned>{32773, 32773}));
    EXPECT_EQ(m_store.GetPosition(), 10u);
    content.insert(content.begin(), ten.begin(), ten.end());
    EXPECT_EQ(ReadAll(), content);
    EXPECT_TRUE(BlocksConsistent(m_store, SystemFileSystem()));
}

TEST_F(InsertFileTest, ShortBlocksAreMergedOrRebalanced) {
    struct SCase {
        const char* what;
        std::size_t size;
        std::uint32_t position;
        std::uint32_t count;
        std::vector<unsigned> blocks;
    } cases[] = {
        // The middle block falls to 10000 bytes: both neighbours are full, the previous one is
        // taken and the two are rebalanced.
        {"rebalance with previous", 3 * 65536, 65536 + 5000, 55536, {37768, 37768, 65536}},
        // The middle block falls to 15536 bytes: the shorter next one (30000) takes it in.
        {"merge with shorter next", 2 * 65536 + 30000, 65536 + 1000, 50000, {65536, 45536}},
        // The middle block falls to 10000 bytes; with the shorter next one it makes exactly
        // 65536 bytes: merged.
        {"merge at exactly 65536", 2 * 65536 + 55536, 65536 + 100, 55536, {65536, 65536}},
        {"first block merges with next", 65536 + 30000, 100, 60000, {35536}},
    };
    // First case traced: the middle block keeps 65536 - 55536 = 10000 bytes, and with the full
    // previous block makes 75536, split into two blocks of 37768.
    for (const SCase& c : cases) {
        Store store;
        store.SetTemporaryFolder(m_temporary);
        Bytes content = Sequence(c.size);
        WriteFile(Target(), content);
        ASSERT_TRUE(store.Open(Target(), kCreateNoTruncate)) << c.what;
        store.Seek(c.position, Store::begin);
        store.Remove(c.count);
        content.erase(content.begin() + c.position, content.begin() + c.position + c.count);
        EXPECT_EQ(BlockLengths(store), c.blocks) << c.what;
        EXPECT_TRUE(BlocksConsistent(store, SystemFileSystem())) << c.what;
        Bytes all(store.GetLength());
        store.Seek(0, Store::begin);
        store.Read(all.data(), static_cast<std::uint32_t>(all.size()));
        EXPECT_EQ(all, content) << c.what;
        // Closes the store before the next case rewrites the target.
        store.Abort();
    }
}

TEST_F(InsertFileTest, OperationsWithAnotherKeyDoNothing) {
    OpenWith(Sequence(1000));
    m_store.Seek(10, Store::begin);
    const Bytes bytes(50, 1);
    Bytes buffer(20, 0xAA);
    // Every call below passes 1 as the last argument; each must do nothing, return 0 or false, and
    // leave the store as opened.
    m_store.Insert(bytes.data(), 50, 1);
    m_store.Write(bytes.data(), 50, 1);
    m_store.Remove(50, 1);
    m_store.Replace(5, bytes.data(), 50, 1);
    m_store.SetLength(5, 1);
    EXPECT_EQ(m_store.Read(buffer.data(), 20, 1), 0u);
    // The read with key 1 does not even zero the buffer.
    EXPECT_EQ(buffer, Bytes(20, 0xAA));
    EXPECT_EQ(m_store.Seek(3, Store::begin, 1), 0u);
    EXPECT_EQ(m_store.GetLength(1), 0u);
    EXPECT_EQ(m_store.GetPosition(1), 0u);
    m_store.Close(1);
    m_store.Flush(1);
    m_store.Abort(1);
    EXPECT_FALSE(m_store.Open(Target(), kCreateNoTruncate, nullptr, false, 1));
    EXPECT_TRUE(m_store.IsOpen());
    EXPECT_FALSE(m_store.IsModified());
    EXPECT_EQ(m_store.GetLength(), 1000u);
    EXPECT_EQ(m_store.GetPosition(), 10u);
}

TEST_F(InsertFileTest, ClosingAnUnchangedStoreLeavesBytesAndTimesAlone) {
    const Bytes content = Sequence(200000);
    WriteFile(Target(), content);
    // Nanosecond parts are set too, so that any touching of the times shows.
    const timespec past[2] = {{1500000000, 123456789}, {1400000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Target().c_str(), past, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(Target().c_str(), &before), 0);

    ASSERT_TRUE(m_store.Open(Target(), kCreateNoTruncate));
    const std::string working = m_store.GetWorkingPath();
    Bytes buffer(100000);
    m_store.Seek(50000, Store::begin);
    m_store.Read(buffer.data(), 100000);
    m_store.Close();

    struct stat after {};
    ASSERT_EQ(::stat(Target().c_str(), &after), 0);
    EXPECT_EQ(ReadFile(Target()), content);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Even the access time must survive the reads made while open.
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the target was not replaced";
    EXPECT_FALSE(std::filesystem::exists(working));
    EXPECT_EQ(ListFolder(m_folder.Path()), (std::vector<std::string>{"rec.ovxr2", "tmp"}));
}

// The write at 64000 crosses from the first block into the second; a change without inserts or
// removals must still be saved, and the target keeps mode 0640.
TEST_F(InsertFileTest, AnOverwriteAloneIsSavedWithThePermissionBits) {
    Bytes content = Sequence(100000);
    WriteFile(Target(), content);
    ASSERT_EQ(::chmod(Target().c_str(), 0640), 0);
    ASSERT_TRUE(m_store.Open(Target(), kCreateNoTruncate));
    const Bytes bytes(3000, 0x5A);
    m_store.Seek(64000, Store::begin);
    m_store.Write(bytes.data(), 3000);
    EXPECT_TRUE(m_store.IsModified());
    m_store.Close();
    std::copy(bytes.begin(), bytes.end(), content.begin() + 64000);
    EXPECT_EQ(ReadFile(Target()), content);
    struct stat st {};
    ASSERT_EQ(::stat(Target().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(InsertFileTest, SavingBesideAnExistingStagingNameUsesNumberedNamesAndLeavesNoneBehind) {
    OpenWith(Sequence(1000));
    // A staging name taken after opening must push the save onto numbered names and stay
    // unchanged.
    WriteFile(Target() + ".OVBAK", Bytes{'x'});  // made while the store is open
    const Bytes bytes(10, 3);
    m_store.Insert(bytes.data(), 10);
    m_store.Close();
    Bytes expected = Sequence(1000);
    expected.insert(expected.begin(), bytes.begin(), bytes.end());
    EXPECT_EQ(ReadFile(Target()), expected);
    EXPECT_EQ(ReadFile(Target() + ".OVBAK"), Bytes{'x'});
    EXPECT_EQ(ListFolder(m_folder.Path()),
              (std::vector<std::string>{"rec.ovxr2", "rec.ovxr2.OVBAK", "tmp"}));
}

// The staging and backup names share a number, and the first number for which neither name exists
// wins: in the last case the unnumbered staging name and the (1) backup name are taken, so (2) is
// chosen.
TEST(InsertFileReplaceNames, FirstPairOfWhichNeitherExists) {
    struct SCase {
        std::vector<std::string> existing;
        std::string staging, backup;
    } cases[] = {
        {{}, "/d/t.ovxr2.OVBAK", "/d/t.ovxr2.OVOLD"},
        {{"/d/t.ovxr2.OVBAK"}, "/d/t.ovxr2(1).OVBAK", "/d/t.ovxr2(1).OVOLD"},
        {{"/d/t.ovxr2.OVOLD"}, "/d/t.ovxr2(1).OVBAK", "/d/t.ovxr2(1).OVOLD"},
        {{"/d/t.ovxr2.OVBAK", "/d/t.ovxr2(1).OVOLD"}, "/d/t.ovxr2(2).OVBAK", "/d/t.ovxr2(2).OVOLD"},
    };
    for (const SCase& c : cases) {
        CMemoryFileSystem fs;
        fs.MakeFolder("/d");
        for (const std::string& name : c.existing) fs.PutFile(name, {});
        const SReplaceNames names = ChooseReplaceNames(fs, "/d/t.ovxr2");
        EXPECT_EQ(names.staging, c.staging);
        EXPECT_EQ(names.backup, c.backup);
    }
}

// PathWithRoom shortens a name so that it plus the given room fits kMaxNameBytes and marks the cut
// with '~'; the result depends only on the name, and names differing only at the end still give
// different bases.
TEST(InsertFileReplaceNames, LongNamesMakeRoomForTheSuffixesAndStayApart) {
    const std::string folder = "/d/";
    const std::string shortName = std::string(239, 'a');  // 239 + "(n).OVBAK" fits
    EXPECT_EQ(PathWithRoom(folder + shortName, 16), folder + shortName);
    const std::string one = std::string(250, 'a') + "1";
    const std::string two = std::string(250, 'a') + "2";
    std::string accented;  // two-byte characters: a cut must not split one
    while (accented.size() < 250) accented += "\xC3\xA9";
    for (const std::string& name : {one, two, accented}) {
        const std::string path = PathWithRoom(folder + name, 16);
        ASSERT_EQ(path.compare(0, folder.size(), folder), 0);
        const std::string shortened = path.substr(folder.size());
        EXPECT_LE(shortened.size() + 16, kMaxNameBytes) << shortened;
        EXPECT_EQ(path, PathWithRoom(folder + name, 16)) << "the same name gives the same base";
        const std::size_t tilde = shortened.rfind('~');
        ASSERT_NE(tilde, std::string::npos);
        // The byte before '~' must not be 0xC3, the lead byte of the two-byte sequences used, or a
        // character was split.
        EXPECT_NE(static_cast<unsigned char>(shortened[tilde - 1]), 0xC3) << "a character was cut";
    }
    EXPECT_NE(PathWithRoom(folder + one, 16), PathWithRoom(folder + two, 16));
}

TEST_F(InsertFileTest, FlushSavesAndReopensWithANewWorkingCopy) {
    OpenWith(Sequence(5000));
    const std::string firstWorking = m_store.GetWorkingPath();
    m_store.Seek(0, Store::end);
    const Bytes bytes(700, 4);
    m_store.Insert(bytes.data(), 700);
    // Flush saves the target and reopens it with a fresh working copy, unmodified and at position
    // 0.
    m_store.Flush();
    Bytes expected = Sequence(5000);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(ReadFile(Target()), expected);
    ASSERT_TRUE(m_store.IsOpen());
    EXPECT_FALSE(m_store.IsModified());
    EXPECT_EQ(m_store.GetLength(), 5700u);
    EXPECT_EQ(m_store.GetPosition(), 0u);
    EXPECT_FALSE(std::filesystem::exists(firstWorking));
    EXPECT_EQ(ListFolder(m_temporary).size(), 1u);
    // The reopened target is held again.
    Store other;
    other.SetTemporaryFolder(m_temporary);
    // After the reopen the target is held again, so another store is refused.
    EXPECT_FALSE(other.Open(Target(), kCreateNoTruncate));
}

TEST_F(InsertFileTest, TheDestructorSavesAnOpenStore) {
    {
        Store store;
        store.SetTemporaryFolder(m_temporary);
        WriteFile(Target(), Sequence(100));
        ASSERT_TRUE(store.Open(Target(), kCreateNoTruncate));
        // The store goes out of scope while changed; its destructor saves the first 50 bytes.
        store.SetLength(50);
    }
    const Bytes content = Sequence(100);
    EXPECT_EQ(ReadFile(Target()), Bytes(content.begin(), content.begin() + 50));
    EXPECT_TRUE(ListFolder(m_temporary).empty());
}

TEST_F(InsertFileTest, ChangesPastTheLargestLengthAreRefused) {
    OpenWith(Sequence(100));
    const Bytes bytes(16, 1);
    // The length is checked before the buffer is touched.
    const SRaised insert = CatchRaise([&] { m_store.Insert(bytes.data(), 0xFFFFFFF0u); });
    EXPECT_TRUE(insert.recognised && insert.file);
    EXPECT_EQ(insert.line, lineTooLong);
    const SRaised grow = CatchRaise([&] { m_store.SetLength(0xFFFFFFFFu); });
    EXPECT_EQ(grow.line, lineTooLong);
    EXPECT_EQ(m_store.GetLength(), 100u);
    // A refused change leaves the store unmodified.
    EXPECT_FALSE(m_store.IsModified());
}

TEST_F(InsertFileTest, RaisesNameTheirModuleAndPlace) {
    OpenWith(Sequence(100));
    const Bytes bytes(16, 1);
    const auto seek = [&] { m_store.Seek(101, Store::begin); };
    const SRaised first = CatchRaise(seek);
    const SRaised again = CatchRaise(seek);
    const SRaised other = CatchRaise([&] { m_store.Insert(bytes.data(), 0xFFFFFFF0u); });
    // Raises carry the module name "TInsertFile32" and an address tied to the raising place: the
    // same seek twice gives the same address, another place gives another.
    EXPECT_EQ(first.sourceFile, "TInsertFile32");
    EXPECT_NE(first.address, 0u);
    EXPECT_EQ(first.address, again.address) << "one place, one address";
    EXPECT_NE(first.address, other.address);
}

TEST_F(InsertFileTest, DirectModeWorksOnTheTargetItself) {
    const Bytes content = Sequence(70000);
    WriteFile(Target(), content);
    const timespec past[2] = {{1500000000, 0}, {1400000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Target().c_str(), past, 0), 0);
    {
        // Unchanged: the target holds whole blocks while open and its length again after.
        Store store;
        // The fourth argument true opens in direct mode: the working path is the target itself.
        ASSERT_TRUE(store.Open(Target(), kCreateNoTruncate, nullptr, true));
        EXPECT_EQ(store.GetWorkingPath(), Target());
        // While open, the 70000-byte target is padded to two whole blocks, 131072 bytes.
        EXPECT_EQ(std::filesystem::file_size(Target()), 2u * 65536);
        Bytes buffer(1000);
        store.Seek(69000, Store::begin);
        EXPECT_EQ(store.Read(buffer.data(), 1000), 1000u);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin() + 69000));
        store.Close();
    }
    EXPECT_EQ(ReadFile(Target()), content);
    struct stat st {};
    ASSERT_EQ(::stat(Target().c_str(), &st), 0);
    // Closing unchanged cuts the target back and keeps its modification time.
    EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec);
    {
        // Changed: saved through a new file, like any store.
        Store store;
        store.SetTemporaryFolder(m_temporary);
        ASSERT_TRUE(store.Open(Target(), kCreateNoTruncate, nullptr, true));
        const Bytes bytes(100, 9);
        store.Seek(100, Store::begin);
        store.Insert(bytes.data(), 100);
        store.Close();
    }
    Bytes expected = content;
    expected.insert(expected.begin() + 100, 100, 9);
    EXPECT_EQ(ReadFile(Target()), expected);
    // A changed direct-mode store is saved like any other, leaving only the target and the
    // temporary folder.
    EXPECT_EQ(ListFolder(m_folder.Path()), (std::vector<std::string>{"rec.ovxr2", "tmp"}));
    EXPECT_TRUE(ListFolder(m_temporary).empty());
}

// ---------------------------------------------------------------------------------------------
// Failures inside operations, on a memory file system.

class InsertFileOnMemoryTest : public ::testing::Test {
protected:
    void OpenWith(const Bytes& content) {
        m_memory.MakeFolder("/data");
        m_memory.PutFile(kTarget, content);
        m_model = content;
        // The store reaches the memory file system only through m_fault, so faults set later
        // affect it.
        ASSERT_TRUE(m_store.Open(kTarget, kCreateNoTruncate));
    }
    Bytes ReadAll() {
        Bytes all(m_store.GetLength());
        m_store.Seek(0, Store::begin);
        m_store.Read(all.data(), static_cast<std::uint32_t>(all.size()));
        return all;
    }
    // A failed operation leaves the store as it was and the store can still be saved.
    void ExpectUnchangedAndSavable() {
        // Faults are cleared first so the checks below cannot fail on them.
        m_fault.Clear();
        EXPECT_EQ(ReadAll(), m_model);
        EXPECT_TRUE(BlocksConsistent(m_store, m_memory));
        m_store.Close();
        // Closing must save exactly the model: the failed operation left nothing half done.
        EXPECT_EQ(m_memory.Content(kTarget), m_model);
    }

    static constexpr const char* kTarget = "/data/rec.ovxr2";
    CMemoryFileSystem m_memory;
    // Members start in declaration order, so the memory file system exists before the layer
    // wrapping it and that before the store using it.
    CFaultFileSystem m_fault{m_memory};
    Store m_store{m_fault};
    Bytes m_model;
};

TEST_F(InsertFileOnMemoryTest, EvictionTakesTheCleanBlockFarthestFromThePosition) {
    OpenWith(Sequence(200 * 65536));
    std::uint8_t byte = 0;
    const auto touch = [&](std::uint32_t block) {
        m_store.Seek(block * 65536 + 1, Store::begin);
        m_store.Read(&byte, 1);
    };
    const auto reads = [&] { return m_fault.Calls(CFaultFileSystem::opRead); };
    // 64 changed blocks and 64 clean ones fill the cache with 128 blocks.
    for (std::uint32_t block = 0; block < 64; ++block) {  // 64 changed blocks
        m_store.Seek(block * 65536 + 1, Store::begin);
        m_store.Write(&byte, 1);
    }
    for (std::uint32_t block = 64; block < 128; ++block) touch(block);  // and 64 clean ones
    const int writes = m_fault.Calls(CFaultFileSystem::opWrite);
    // Caching block 199 evicts one; no write shows a clean block was taken.
    touch(199);
    EXPECT_EQ(m_fault.Calls(CFaultFileSystem::opWrite), writes) << "a changed block was taken";
    int before = reads();
    touch(65);
    touch(0);
    EXPECT_EQ(reads(), before) << "nearer clean blocks and changed blocks stay";
    // Seen from block 199, clean block 64 is the farthest, so it alone needs reading again.
    touch(64);
    EXPECT_EQ(reads(), before + 1) << "the clean block farthest from the position went";
}

TEST_F(InsertFileOnMemoryTest, MissingMemoryRaisesTheSharedMemoryException) {
    OpenWith(Sequence(3 * 65536));
    const Bytes bytes(40000, 7);
    const auto insert = [&] {
        m_store.Seek(100, Store::begin);
        return CatchRaise([&] { m_store.Insert(bytes.data(), 40000); });
    };
    // Nothing is cached yet: the first allocation is the buffer of a cache slot.
    m_fault.FailAt(CFaultFileSystem::opAllocate, 1, ENOMEM);
    const SRaised slot = insert();
    EXPECT_TRUE(slot.recognised && slot.memory);
    EXPECT_EQ(slot.line, lineSlotBuffer);
    // The slot buffer is one whole block.
    EXPECT_EQ(slot.size, 65536u);
    m_fault.Clear();
    EXPECT_EQ(ReadAll(), m_model);

    // Now the block is cached: the first allocation is the one for the block's tail.
    m_fault.FailAt(CFaultFileSystem::opAllocate, 1, ENOMEM);
    const SRaised tail = insert();
    EXPECT_TRUE(tail.recognised && tail.memory);
    EXPECT_EQ(tail.line, lineTailBuffer);
    // The tail is the 65436 bytes of block 0 after position 100.
    EXPECT_EQ(tail.size, 65536u - 100);
    ExpectUnchangedAndSavable();
}

TEST_F(InsertFileOnMemoryTest, AWorkingFileThatCannotGrowChangesNothing) {
    OpenWith(Sequence(65536));
    const Bytes bytes(1000, 7);
    m_fault.FailAt(CFaultFileSystem::opReserve, 1, ENOSPC);
    m_store.Seek(0, Store::end);
    const SRaised raised = CatchRaise([&] { m_store.Insert(bytes.data(), 1000); });
    EXPECT_TRUE(raised.recognised && raised.file);
    EXPECT_EQ(raised.line, lineWorkingFileGrow);
    EXPECT_EQ(raised.error, static_cast<std::uint32_t>(ENOSPC));
    // Growth failures name the working file, not the target.
    EXPECT_EQ(raised.fileName, m_store.GetWorkingPath());
    ExpectUnchangedAndSavable();
}

TEST_F(InsertFileOnMemoryTest, AFailedWriteOfANewBlockChangesNothing) {
    // 85536 bytes: one full block and one of 20000.
    OpenWith(Sequence(65536 + 20000));
    const Bytes bytes(200000, 7);
    m_fault.FailAt(CFaultFileSystem::opWrite, 2, EIO);  // the second of four new blocks
    m_store.Seek(30000, Store::begin);
    const SRaised raised = CatchRaise([&] { m_store.Insert(bytes.data(), 200000); });
    EXPECT_EQ(raised.line, lineBlockWrite);
    EXPECT_EQ(raised.error, static_cast<std::uint32_t>(EIO));
    // The failed insert keeps the position.
    EXPECT_EQ(m_store.GetPosition(), 30000u);
    ExpectUnchangedAndSavable();
}

TEST_F(InsertFileOnMemoryTest, ABlockThatCannotBeWrittenBackStaysCachedAndIsNotLost) {
    // 130 blocks, every one changed: the 129th change must evict a changed block.
    OpenWith(Sequence(130 * 65536));
    const Bytes bytes(16, 0x77);
    for (std::uint32_t block = 0; block < 128; ++block) {
        m_store.Seek(block * 65536 + 5, Store::begin);
        m_store.Write(bytes.data(), 16);
        std::copy(bytes.begin(), bytes.end(), m_model.begin() + block * 65536 + 5);
    }
    // Fails the write-back of the changed block evicted to make room for block 128.
    m_fault.FailAt(CFaultFileSystem::opWrite, 1, EIO);
    m_store.Seek(128 * 65536 + 5, Store::begin);
    const SRaised raised = CatchRaise([&] { m_store.Write(bytes.data(), 16); });
    EXPECT_EQ(raised.line, lineBlockWrite);
    EXPECT_EQ(raised.fileName, m_store.GetWorkingPath());
    ExpectUnchangedAndSavable();
}

TEST_F(InsertFileOnMemoryTest, ABlockThatCannotBeReadRaisesAndRemovesNothing) {
    OpenWith(Sequence(200 * 65536));
    // Nothing is cached after opening: the first read is that of the block where the removal
    // ends, before anything is removed.
    m_fault.FailAt(CFaultFileSystem::opRead, 1, EIO);
    // The removal runs from block 150 into block 151.
    m_store.Seek(150 * 65536 + 100, Store::begin);
    const SRaised raised = CatchRaise([&] { m_store.Remove(70000); });
    EXPECT_EQ(raised.line, lineBlockRead);
    EXPECT_EQ(raised.error, static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(raised.fileName, m_store.GetWorkingPath());
    // The length is unchanged, so nothing was removed before the failure.
    EXPECT_EQ(m_store.GetLength(), 200u * 65536);
    ExpectUnchangedAndSavable();
}

TEST_F(InsertFileOnMemoryTest, FlushRaisesAfterFourFailedReopens) {
    OpenWith(Sequence(1000));
    const Bytes bytes(10, 1);
    m_store.Insert(bytes.data(), 10);
    // The last argument true keeps every open failing, not just the first.
    m_fault.FailAt(CFaultFileSystem::opOpen, 1, EACCES, true);
    const int opensBefore = m_fault.Calls(CFaultFileSystem::opOpen);
    const SRaised raised = CatchRaise([&] { m_store.Flush(); });
    EXPECT_TRUE(raised.recognised && raised.file);
    EXPECT_EQ(raised.line, lineReopenFailed);
    EXPECT_EQ(raised.cause, CFileException::accessDenied);
    EXPECT_EQ(raised.osError, EACCES);
    EXPECT_EQ(raised.fileName, kTarget);
    EXPECT_EQ(m_fault.Calls(CFaultFileSystem::opOpen) - opensBefore, 4);
    // Four attempts with three waits of 125 ms between them, 375 ms in all.
    EXPECT_EQ(m_fault.WaitedMilliseconds(), 3u * 125);
    // After the last failed reopen the store is closed, but the save made before stands.
    EXPECT_FALSE(m_store.IsOpen());
    Bytes expected = bytes;
    const Bytes content = Sequence(1000);
    expected.insert(expected.end(), content.begin(), content.end());
    EXPECT_EQ(m_memory.Content(kTarget), expected) << "the save before the reopen stands";
}

TEST_F(InsertFileOnMemoryTest, AbortClosesAndSwallowsAFailedSave) {
    OpenWith(Sequence(1000));
    const Bytes bytes(10, 1);
    m_store.Insert(bytes.data(), 10);
    // Making the temporary file fails, so the save inside Abort cannot complete.
    m_fault.FailAt(CFaultFileSystem::opMakeTemporary, 1, EACCES, true);
    EXPECT_NO_THROW(m_store.Abort());
    EXPECT_FALSE(m_store.IsOpen());
    EXPECT_EQ(m_memory.Content(kTarget), Sequence(1000));
    EXPECT_TRUE(m_memory.List("/tmp").empty());
    // Abort leaves no open descriptors and no allocated memory behind.
    EXPECT_EQ(m_memory.OpenDescriptors(), 0);
    EXPECT_EQ(m_memory.AllocatedBytes(), 0u);
}

}  // namespace
}  // namespace XR2::test
