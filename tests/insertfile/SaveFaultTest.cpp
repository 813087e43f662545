// Saving a changed store when the file system fails or the system crashes at any step of the
// save. Afterwards the target holds the old or the new content in full (or, where the save
// stopped after moving the target aside, its backup holds the old content), never neither and
// never a mix, and the next open finds it whole and clears away what the save left; a failed save raises a file exception and keeps the changes, so that saving
// again later succeeds.

#include "StoreTestSupport.h"

#include "insertfile/FaultFileSystem.h"
#include "insertfile/MemoryFileSystem.h"
#include "insertfile/TemporaryFiles.h"

#include <cerrno>
#include <memory>

namespace XR2::test {
namespace {

// Backups are made beside this path with ".OVOLD" added, as rec.ovxr2.OVOLD shows below.
constexpr const char* kTarget = "/data/rec.ovxr2";
using CFault = CFaultFileSystem;
using EPending = CMemoryFileSystem::EPending;

// A memory file system with an old target, and a store opened on it and changed.
struct SSave {
    // Seed 5 makes the old content and the edits repeat identically in every round. newContent
    // mirrors each edit: 5000 bytes inserted at 1000, 300 removed at 70000, then 100 overwritten
    // at 150000, each position counted after the earlier edits. A save's result can then be
    // compared byte for byte. A failed Open aborts, because every test depends on it.
    explicit SSave(bool temporaryOnOtherDevice) {
        memory.MakeFolder("/data");
        if (temporaryOnOtherDevice) memory.MakeFolder("/tmp", 1);
        std::mt19937_64 random(5);
        oldContent = RandomBytes(random, 200000);
        memory.PutFile(kTarget, oldContent, 0640);
        newContent = oldContent;
        if (!store.Open(kTarget, 0x3002)) std::abort();
        const Bytes inserted = RandomBytes(random, 5000);
        store.Seek(1000, Store::begin);
        store.Insert(inserted.data(), 5000);
        newContent.insert(newContent.begin() + 1000, inserted.begin(), inserted.end());
        store.Seek(70000, Store::begin);
        store.Remove(300);
        newContent.erase(newContent.begin() + 70000, newContent.begin() + 70300);
        const Bytes written = RandomBytes(random, 100);
        store.Seek(150000, Store::begin);
        store.Write(written.data(), 100);
        std::copy(written.begin(), written.end(), newContent.begin() + 150000);
    }

    // Members are initialised in declaration order, so memory exists before fault wraps it and
    // before the store works through fault. The constructor body runs only after all three, which
    // lets failures and crashes be injected between the store and the memory file system.
    CMemoryFileSystem memory;
    CFault fault{memory};
    Store store{fault};
    Bytes oldContent, newContent;
};

bool IsBackupName(const std::string& path) {
    const std::string prefix = std::string(kTarget);
    // The name must start with the target path and end in ".OVOLD".
    return path.compare(0, prefix.size(), prefix) == 0 && path.size() > 6 &&
           path.compare(path.size() - 6, 6, ".OVOLD") == 0;
}

::testing::AssertionResult HoldsOldOrNew(const CMemoryFileSystem::CImage& image, const SSave& save) {
    // An existing target must equal one content in full. Only when the target is missing may a
    // backup holding the old content count instead.
    const auto target = image.find(kTarget);
    if (target != image.end()) {
        if (target->second == save.oldContent || target->second == save.newContent)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the target holds neither content (" << target->second.size() << " bytes)";
    }
    for (const auto& [path, content] : image)
        if (IsBackupName(path) && content == save.oldContent) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no target and no backup with the old content";
}

// The next start after a crash: a store opened on the target again has the old or the new
// content in full, and once it is closed nothing of the interrupted save is left beside the
// target, nor (after the start's clean-up) in the temporary folder.
::testing::AssertionResult ReopensWhole(const CMemoryFileSystem::CImage& image, const SSave& save,
                                        bool temporaryOnOtherDevice) {
    // The crash image is copied into a fresh file system with the same folders, and the start-up
    // clean-up of "/tmp" runs before the store opens, as on a restart.
    CMemoryFileSystem fs;
    fs.MakeFolder("/data");
    if (temporaryOnOtherDevice) fs.MakeFolder("/tmp", 1);
    for (const auto& [path, content] : image) fs.PutFile(path, content);
    RemoveStaleTemporaryFiles(fs, "/tmp");
    Store store(fs);
    if (!store.Open(kTarget, 0x3002)) return ::testing::AssertionFailure() << "the target does not open";
    Bytes content(store.GetLength());
    store.Read(content.data(), store.GetLength());
    store.Close();
    if (content != save.oldContent && content != save.newContent)
        return ::testing::AssertionFailure() << "reopened with neither content (" << content.size() << " bytes)";
    // After the reopened store is closed, only the target may remain in "/data".
    if (fs.List("/data") != std::vector<std::string>{"rec.ovxr2"})
        return ::testing::AssertionFailure() << "left beside the target: " << ::testing::PrintToString(fs.List("/data"));
    if (!fs.List("/tmp").empty())
        return ::testing::AssertionFailure() << "left in the temporary folder: " << ::testing::PrintToString(fs.List("/tmp"));
    return ::testing::AssertionSuccess();
}

// Every pairing of the three EPending outcomes for pending names and pending data is listed, nine
// in all.
std::vector<CMemoryFileSystem::SCrashPolicy> AllPolicies() {
    std::vector<CMemoryFileSystem::SCrashPolicy> policies;
    for (EPending names : {EPending::lost, EPending::kept, EPending::alternate})
        for (EPending data : {EPending::lost, EPending::kept, EPending::alternate})
            policies.push_back({names, data});
    return policies;
}

struct SVariant {
    const char* name;
    bool temporaryOnOtherDevice;
    bool noHardLinks;
};

void PrintTo(const SVariant& value, std::ostream* out) { *out << value.name; }

class InsertFileSaveCrashTest : public ::testing::TestWithParam<SVariant> {};

TEST_P(InsertFileSaveCrashTest, ACrashAtAnyStepLeavesOldOrNewContent) {
    const SVariant& variant = GetParam();
    const auto policies = AllPolicies();
    int steps = 0;
    // Each round rebuilds the same save and crashes it at step n. The callback records one crash
    // image per policy at that moment. The first round that runs without a crash shows the save
    // has n - 1 steps; that round checks the finished result and ends the loop.
    for (int n = 1; n < 1000; ++n) {
        SSave save(variant.temporaryOnOtherDevice);
        // With noHardLinks set, link calls fail with EPERM from the first one on.
        if (variant.noHardLinks) save.fault.FailAt(CFault::opLink, 1, EPERM, true);
        std::vector<CMemoryFileSystem::CImage> images;
        save.fault.CrashAt(CFault::kSteps, n, [&] {
            for (const auto& policy : policies) images.push_back(save.memory.CrashImage(policy));
        });
        // CatchRaise runs Close and catches what it raises. A crash cuts the save short, so the
        // raise is not examined here.
        CatchRaise([&] { save.store.Close(); });
        if (!save.fault.Crashed()) {
            steps = n - 1;
            EXPECT_EQ(save.memory.Content(kTarget), save.newContent);
            EXPECT_EQ(save.memory.List("/data"), std::vector<std::string>{"rec.ovxr2"});
            EXPECT_TRUE(save.memory.List("/tmp").empty());
            // A finished save survives a crash right after it.
            for (const auto& policy : policies)
                EXPECT_EQ(save.memory.CrashImage(policy)[kTarget], save.newContent)
                    << "names " << static_cast<int>(policy.names) << ", data "
                    << static_cast<int>(policy.data);
            break;
        }
        // Every image recorded at the crash must hold whole content, and a restart from it must
        // reopen whole and leave nothing behind.
        for (std::size_t i = 0; i < images.size(); ++i) {
            ASSERT_TRUE(HoldsOldOrNew(images[i], save))
                << "crash at step " << n << ", names " << static_cast<int>(policies[i].names)
                << ", data " << static_cast<int>(policies[i].data);
            ASSERT_TRUE(ReopensWhole(images[i], save, variant.temporaryOnOtherDevice))
                << "crash at step " << n << ", names " << static_cast<int>(policies[i].names)
                << ", data " << static_cast<int>(policies[i].data);
        }
    }
    // More than ten steps shows that the loop really crashed the save at many points.
    EXPECT_GT(steps, 10) << "the save was not walked through";
}

INSTANTIATE_TEST_SUITE_P(
    Variants, InsertFileSaveCrashTest,
    ::testing::Values(SVariant{"SameDevice", false, false},
                      SVariant{"TemporaryFolderOnAnotherDevice", true, false},
                      SVariant{"NoHardLinks", false, true}),
    [](const ::testing::TestParamInfo<SVariant>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------

struct SFailure {
    const char* name;
    // operations is a mask of CFault operations to fail, and error is the errno the failing call
    // reports.
    unsigned operations;
    int error;
    bool persistent;
    bool temporaryOnOtherDevice;
    unsigned waitedWhenFirstFails;  // milliseconds of retries when the first call fails
};

void PrintTo(const SFailure& value, std::ostream* out) { *out << value.name; }

class InsertFileSaveFailureTest : public ::testing::TestWithParam<SFailure> {};

TEST_P(InsertFileSaveFailureTest, AFailedSaveRaisesKeepsTheTargetAndCanBeRepeated) {
    const SFailure& failure = GetParam();
    int failedSaves = 0;
    // Each round fails the n-th matching call. The first n with no raise means fewer matching
    // calls exist, so the save went through and the loop ends.
    for (int n = 1; n < 1000; ++n) {
        SSave save(failure.temporaryOnOtherDevice);
        save.fault.FailAt(failure.operations, n, failure.error, failure.persistent);
        const SRaised raised = CatchRaise([&] { save.store.Close(); });
        if (!raised.raised) {
            // The n-th call does not exist: the save went through.
            EXPECT_EQ(save.memory.Content(kTarget), save.newContent);
            break;
        }
        ++failedSaves;
        const std::string at = std::string(failure.name) + ", call " + std::to_string(n);
        // The raise must be a recognised file exception that names a file and carries the injected
        // errno.
        ASSERT_TRUE(raised.recognised && raised.file) << at;
        EXPECT_FALSE(raised.fileName.empty()) << at;
        EXPECT_EQ(raised.error, static_cast<std::uint32_t>(failure.error)) << at;
        // Even a crash image in which all pending names and data are kept must hold the old or the
        // new content.
        EXPECT_TRUE(HoldsOldOrNew(save.memory.CrashImage({EPending::kept, EPending::kept}), save)) << at;
        // Only a raise from lineReplaceNotDurable may leave the new content in place, since the
        // replace already happened. Any other failure must leave the target holding the old
        // content.
        const bool replacedButNotDurable = raised.line == lineReplaceNotDurable;
        if (!replacedButNotDurable) {
            EXPECT_EQ(save.memory.Content(kTarget), save.oldContent) << at;
        }
        // The waiting is checked only when the very first call fails, since later failures start
        // partway through the save.
        if (n == 1 && failure.waitedWhenFirstFails > 0) {
            EXPECT_EQ(save.fault.WaitedMilliseconds(), failure.waitedWhenFirstFails) << at;
        }

        // The changes are still there: once the file system works again, the save succeeds.
        EXPECT_TRUE(save.store.IsOpen() && save.store.IsModified()) << at;
        // Clear removes the injected failures. The second Close must then save the still-modified
        // store, leave "/tmp" empty and close every descriptor.
        save.fault.Clear();
        save.store.Close();
        EXPECT_EQ(save.memory.Content(kTarget), save.newContent) << at;
        EXPECT_TRUE(save.memory.List("/tmp").empty()) << at;
        const auto names = save.memory.List("/data");
        // After a replace that was not durable, the backup holding the old content stays beside
        // the target, so two names remain.
        EXPECT_EQ(names.size(), replacedButNotDurable ? 2u : 1u) << at;
        if (replacedButNotDurable) {
            EXPECT_EQ(save.memory.Content("/data/rec.ovxr2.OVOLD"), save.oldContent) << at;
        }
        EXPECT_EQ(save.memory.OpenDescriptors(), 0) << at;
    }
    EXPECT_GT(failedSaves, 0) << "no call failed";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, InsertFileSaveFailureTest,
    ::testing::Values(
        SFailure{"NoSpaceOnce", CFault::opWrite, ENOSPC, false, false, 0},
        SFailure{"DiskFull", CFault::opWrite | CFault::opReserve, ENOSPC, true, false, 0},
        SFailure{"NoSpaceWhileCopyingToAnotherDevice", CFault::opWrite, ENOSPC, false, true, 0},
        SFailure{"SyncFails", CFault::opSync, EIO, false, true, 0},
        SFailure{"NoPermissionToCreate", CFault::opMakeTemporary | CFault::opOpen, EACCES, true, true, 0},
        // Every rename fails: 10 waits while staging (then a copy), 20 in the replace attempts.
        SFailure{"RenamesFail", CFault::opRename, EIO, true, false, 30 * 300},
        SFailure{"RenamesAndLinksFail", CFault::opRename | CFault::opLink, EACCES, true, false, 30 * 300},
        SFailure{"FolderSyncFails", CFault::opSyncFolder, EIO, true, false, 0}),
    [](const ::testing::TestParamInfo<SFailure>& param) { return std::string(param.param.name); });

TEST(InsertFileSave, AMissingTemporaryFolderRaisesAndKeepsTheChanges) {
    SSave save(false);
    // With a missing temporary folder, Close raises from lineNoTemporaryFolder and names that
    // folder, and the target keeps its old content. After the folder is set to the empty string,
    // the next Close saves.
    save.store.SetTemporaryFolder("/no/such/folder");
    const SRaised raised = CatchRaise([&] { save.store.Close(); });
    EXPECT_TRUE(raised.recognised && raised.file);
    EXPECT_EQ(raised.line, lineNoTemporaryFolder);
    EXPECT_EQ(raised.fileName, "/no/such/folder");
    EXPECT_EQ(save.memory.Content(kTarget), save.oldContent);
    save.store.SetTemporaryFolder("");
    save.store.Close();
    EXPECT_EQ(save.memory.Content(kTarget), save.newContent);
}

// A save that replaces the file must still leave the 0640 bits that the old file was given in
// SSave.
TEST(InsertFileSave, ASavedTargetKeepsItsPermissionBits) {
    SSave save(false);
    save.store.Close();
    SFileInfo info;
    ASSERT_EQ(save.memory.StatPath(kTarget, info), 0);
    EXPECT_EQ(info.mode, 0640u);
}

}  // namespace
}  // namespace XR2::test
