// The save of a store that only grew at its end (a recording): only the added bytes are
// written, into the target itself, and a crash at any step leaves the target holding at
// least what it held before, in full.

#include "StoreTestSupport.h"

#include "insertfile/FaultFileSystem.h"
#include "insertfile/MemoryFileSystem.h"

namespace XR2::test {
namespace {

constexpr const char* kTarget = "/data/rec.ovxr2";
using CFault = CFaultFileSystem;
using EPending = CMemoryFileSystem::EPending;

// A 2 MiB target opened for writing.
struct SRecording {
    SRecording() {
        memory.MakeFolder("/data");
        content = RandomBytes(random, 2u << 20);
        memory.PutFile(kTarget, content);
        if (!store.Open(kTarget, 0x3002)) std::abort();
    }
    void Append(std::size_t n) {
        const Bytes more = RandomBytes(random, n);
        store.Seek(0, Store::end);
        store.Write(more.data(), static_cast<unsigned>(n));
        content.insert(content.end(), more.begin(), more.end());
    }

    std::mt19937_64 random{11};
    CMemoryFileSystem memory;
    CFault fault{memory};
    Store store{fault};
    Bytes content;
};

TEST(InsertFileAppendSave, WritesOnlyTheAddedBytesDurablyIntoTheTarget) {
    SRecording r;
    for (std::size_t added : {1000u, 1u, 70000u}) {
        r.Append(added);
        const int writes = r.fault.Calls(CFault::opWrite);
        const int newFiles = r.fault.Calls(CFault::opRename | CFault::opMakeTemporary);
        ASSERT_TRUE(r.store.SaveAppended());
        EXPECT_LE(r.fault.Calls(CFault::opWrite) - writes, 1) << added;  // not the 2 MiB again
        EXPECT_EQ(r.fault.Calls(CFault::opRename | CFault::opMakeTemporary), newFiles) << added;
        EXPECT_EQ(r.memory.CrashImage({EPending::lost, EPending::lost})[kTarget], r.content) << added;
    }
    // Nothing changed since: the close has nothing to save either.
    r.store.Close();
    EXPECT_EQ(r.fault.Calls(CFault::opRename), 0);
    EXPECT_EQ(r.memory.Content(kTarget), r.content);
}

TEST(InsertFileAppendSave, AChangeBeforeTheSavedEndTakesAFullSave) {
    SRecording r;
    r.Append(100);
    ASSERT_TRUE(r.store.SaveAppended());
    for (const bool insert : {false, true}) {
        const Bytes front = {1, 2, 3, 4};
        r.store.Seek(50, Store::begin);
        if (insert) {
            r.store.Insert(front.data(), 4);
            r.content.insert(r.content.begin() + 50, front.begin(), front.end());
        } else {
            r.store.Write(front.data(), 4);
            std::copy(front.begin(), front.end(), r.content.begin() + 50);
        }
        r.Append(10);
        const int writes = r.fault.Calls(CFault::opWrite);
        EXPECT_FALSE(r.store.SaveAppended()) << insert;
        EXPECT_EQ(r.fault.Calls(CFault::opWrite), writes) << insert;
        r.store.Flush();  // the full, staged save
        EXPECT_EQ(r.memory.Content(kTarget), r.content) << insert;
        r.Append(10);
        EXPECT_TRUE(r.store.SaveAppended()) << insert;
        EXPECT_EQ(r.memory.Content(kTarget), r.content) << insert;
    }
}

TEST(InsertFileAppendSave, ACrashAtAnyStepKeepsWhatTheTargetHeld) {
    const std::vector<CMemoryFileSystem::SCrashPolicy> policies = {
        {EPending::lost, EPending::lost}, {EPending::kept, EPending::kept}, {EPending::lost, EPending::alternate}};
    int steps = 0;
    for (int n = 1; n < 100; ++n) {
        // Made before the recording: a crash step the save did not reach can still come in
        // the store's close, and its images must have somewhere to go.
        std::vector<CMemoryFileSystem::CImage> images;
        SRecording r;
        r.Append(5000);
        ASSERT_TRUE(r.store.SaveAppended());
        const Bytes saved = r.content;
        r.Append(100000);
        r.fault.CrashAt(CFault::kSteps, n, [&] {
            for (const auto& policy : policies) images.push_back(r.memory.CrashImage(policy));
        });
        CatchRaise([&] { r.store.SaveAppended(); });
        if (!r.fault.Crashed()) {
            steps = n - 1;
            break;
        }
        for (auto& image : images) {
            const Bytes& target = image[kTarget];
            ASSERT_GE(target.size(), saved.size()) << "crash at step " << n;
            EXPECT_TRUE(std::equal(saved.begin(), saved.end(), target.begin())) << "crash at step " << n;
        }
    }
    EXPECT_GE(steps, 2) << "the save was not walked through";
}

}  // namespace
}  // namespace XR2::test
