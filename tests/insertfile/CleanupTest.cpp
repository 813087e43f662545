// What stores leave behind and who removes it: leftovers of an interrupted save beside the
// target (removed when the target is opened for writing), working copies that a killed
// process left in the temporary folder (removed at the next start), and the files of a
// process that a signal ends (removed by the signal).

#include "StoreTestSupport.h"

#include "insertfile/MemoryFileSystem.h"
#include "insertfile/TemporaryFiles.h"

#include <algorithm>
#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace XR2::test {
namespace {

constexpr const char* kTarget = "/data/rec.ovxr2";
constexpr std::uint32_t kReadWrite = 0x3002;
constexpr std::uint32_t kReadOnly = FileMode::modeRead | FileMode::shareDenyNone;
using Names = std::vector<std::string>;

class SaveLeftovers : public ::testing::Test {
protected:
    void SetUp() override { fs.MakeFolder("/data"); }
    Bytes Open(std::uint32_t flags) {
        Store store(fs);
        EXPECT_TRUE(store.Open(kTarget, flags));
        Bytes content(store.GetLength());
        store.Read(content.data(), store.GetLength());
        store.Close();
        return content;
    }
    CMemoryFileSystem fs;
};

TEST_F(SaveLeftovers, OpeningForWritingRemovesThoseOfTheTargetAndNothingElse) {
    fs.PutFile(kTarget, {1, 2, 3});
    for (const char* name : {"rec.ovxr2.OVBAK", "rec.ovxr2.OVOLD", "rec.ovxr2(2).OVOLD", "rec.ovxr2(13).OVBAK"})
        fs.PutFile(std::string("/data/") + name, {9});
    const Names others{"other.ovxr2.OVBAK", "rec.ovxr2(x).OVOLD", "rec.ovxr2.OVOLD.txt", "rec.ovxr2().OVBAK"};
    for (const std::string& name : others) fs.PutFile("/data/" + name, {9});

    EXPECT_EQ(Open(kReadOnly), (Bytes{1, 2, 3}));
    EXPECT_EQ(fs.List("/data").size(), 9u) << "reading only removes nothing";

    EXPECT_EQ(Open(kReadWrite), (Bytes{1, 2, 3}));
    Names expected = others;
    expected.push_back("rec.ovxr2");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fs.List("/data"), expected);
}

TEST_F(SaveLeftovers, OneThatAnotherProcessHoldsIsKept) {
    fs.PutFile(kTarget, {1});
    fs.PutFile("/data/rec.ovxr2.OVOLD", {2});
    // The backup of a save still running elsewhere: the saving store holds the old target,
    // which the backup is another name of.
    const int held = fs.Open("/data/rec.ovxr2.OVOLD", IFileSystem::openRead, 0);
    ASSERT_EQ(fs.Lock(held, true), 0);
    Open(kReadWrite);
    EXPECT_EQ(fs.List("/data"), (Names{"rec.ovxr2", "rec.ovxr2.OVOLD"}));
    fs.Close(held);
    Open(kReadWrite);
    EXPECT_EQ(fs.List("/data"), Names{"rec.ovxr2"});
}

TEST_F(SaveLeftovers, AMissingTargetComesBackFromItsOnlyBackup) {
    fs.PutFile("/data/rec.ovxr2.OVOLD", {7, 7});  // moved aside ...
    fs.PutFile("/data/rec.ovxr2.OVBAK", {8, 8, 8});  // ... and the new content not yet in place
    EXPECT_EQ(Open(kReadWrite), (Bytes{7, 7}));
    EXPECT_EQ(fs.List("/data"), Names{"rec.ovxr2"});
}

TEST_F(SaveLeftovers, AFileCreatedAfreshTakesNoBackup) {
    fs.PutFile("/data/rec.ovxr2.OVOLD", {7});
    EXPECT_TRUE(Open(FileMode::modeCreate | FileMode::modeReadWrite).empty());
    EXPECT_EQ(fs.List("/data"), (Names{"rec.ovxr2", "rec.ovxr2.OVOLD"}));
}

TEST_F(SaveLeftovers, WithTwoBackupsNeitherIsTakenNorRemoved) {
    fs.PutFile("/data/rec.ovxr2.OVOLD", {7});
    fs.PutFile("/data/rec.ovxr2(1).OVOLD", {8});
    EXPECT_TRUE(Open(kReadWrite).empty()) << "a missing file opens empty, as ever";
    EXPECT_EQ(fs.List("/data"), (Names{"rec.ovxr2", "rec.ovxr2(1).OVOLD", "rec.ovxr2.OVOLD"}));
}

TEST(StaleTemporaryFiles, OnlyOursThatNoLiveStoreHoldsAreRemoved) {
    CMemoryFileSystem fs;
    fs.MakeFolder("/data");
    fs.PutFile(kTarget, Bytes(1000, 5));
    Store live(fs);
    ASSERT_TRUE(live.Open(kTarget, kReadWrite));
    const std::string working = live.GetWorkingPath();
    const std::string liveName = working.substr(working.find_last_of('/') + 1);
    EXPECT_TRUE(IsStoreTemporaryName(liveName)) << liveName;

    const Names others{"INSab-1cd.vantor", "INSab12cd.vantor.keep", "INSabc", "XINSab12cd.vantor", "notes.txt"};
    for (const std::string& name : others) fs.PutFile("/tmp/" + name, {1});
    fs.PutFile("/tmp/INSzz9zz9.vantor", Bytes(65536, 0));  // a killed process's working copy

    EXPECT_EQ(RemoveStaleTemporaryFiles(fs, "/tmp"), 1);
    Names expected = others;
    expected.push_back(liveName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fs.List("/tmp"), expected);
    live.Close();
    EXPECT_EQ(fs.List("/tmp"), others);
}

// A child process opens a changed store on the real file system and is then ended by a
// signal: the files it had in the temporary folder go with it, and the target is untouched.
TEST(SignalCleanup, ASignalRemovesTheWorkingCopyAndLeavesTheTarget) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signal);
        CScratchFolder folder;
        const std::string temporary = folder.File("tmp");
        ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
        const Bytes content(300000, 6);
        WriteFile(folder.File("rec.ovxr2"), content);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            CTemporaryFiles::RemoveOnSignals();
            Store store;
            store.SetTemporaryFolder(temporary);
            if (!store.Open(folder.File("rec.ovxr2"), kReadWrite)) ::_exit(3);
            const Bytes more(1000, 1);
            store.Insert(more.data(), 1000);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(ListFolder(temporary).size(), 1u) << "the working copy";
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the signal still ends it";
        EXPECT_TRUE(ListFolder(temporary).empty());
        EXPECT_EQ(ReadFile(folder.File("rec.ovxr2")), content);
    }
}

}  // namespace
}  // namespace XR2::test
