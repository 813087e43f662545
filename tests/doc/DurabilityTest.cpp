// A crash or a full disk while a recording is appended to, while chunks are written, or
// while the file is saved, loses none of the samples already stored: what is on disk
// afterwards opens, and its sample stream is the stored one or a later complete state.

#include "DocTestSupport.h"

#include "insertfile/FaultFileSystem.h"

#include <cerrno>

namespace XR2::test {
namespace {

using CFault = CFaultFileSystem;
using EPending = CMemoryFileSystem::EPending;
constexpr const char* kPath = SMemoryFiles::kPath;

std::vector<CMemoryFileSystem::SCrashPolicy> AllPolicies() {
    std::vector<CMemoryFileSystem::SCrashPolicy> policies;
    for (EPending names : {EPending::lost, EPending::kept, EPending::alternate})
        for (EPending data : {EPending::lost, EPending::kept, EPending::alternate})
            policies.push_back({names, data});
    return policies;
}

// The sample stream of a recording as a fresh document opens it; none when it does not open.
std::optional<Bytes> OpenedStream(const Bytes& content) {
    SMemoryFiles files;
    files.Put(content);
    CXR2Doc doc(files.fs);
    if (!doc.OpenExisting(kPath) || !doc.IsHeaderPresent()) return std::nullopt;
    return StreamOf(content);
}

// What a crash left: the target, or where a save stopped after moving it aside, its backup.
std::optional<Bytes> RecoveredStream(const CMemoryFileSystem::CImage& image) {
    const auto target = image.find(kPath);
    if (target != image.end()) return OpenedStream(target->second);
    for (const auto& [path, content] : image)
        if (path.rfind(kPath, 0) == 0 && path.size() > 6 && path.compare(path.size() - 6, 6, ".OVOLD") == 0)
            return OpenedStream(content);
    return std::nullopt;
}

struct SScenario {
    // The stored part ends after a whole frame, where the writer's next block begins.
    SScenario() {
        rec = MakeRecording({.seconds = 120});
        const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
        stored = *std::lower_bound(ends.begin(), ends.end(), rec.stream.size() * 4 / 10);
        flushed = rec.stream.size() * 7 / 10;
    }
    SRecording rec;
    std::size_t stored, flushed;
    Bytes StoredFile() const { return Cat(rec.header, Slice(rec.stream, 0, stored)); }
};

// Appends [from, to) in blocks of 20000 bytes; the bytes of the blocks that were taken go to
// `taken`. Store failures pass through the document; the block is then not stored.
void AppendBlocks(CXR2Doc& doc, const Bytes& stream, std::size_t from, std::size_t to, Bytes* taken = nullptr) {
    for (std::size_t at = from; at < to; at += 20000) {
        const std::size_t end = std::min(to, at + 20000);
        bool ok = false;
        try {
            ok = doc.AppendRealtimeData(stream.data() + at, std::uint32_t(end - at));
        } catch (const std::exception&) {
        }
        if (ok && taken) taken->insert(taken->end(), stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(end));
    }
}

TEST(Durability, CrashAtAnyStepLeavesAStoredStateThatOpens) {
    const SScenario s;
    const auto policies = AllPolicies();
    int steps = 0;
    for (int n = 1; n < 2000; ++n) {
        SMemoryFiles files;
        files.Put(s.StoredFile());
        CFault fault(files.fs);
        std::vector<CMemoryFileSystem::CImage> images;
        fault.CrashAt(CFault::kSteps, n, [&] {
            for (const auto& policy : policies) images.push_back(files.fs.CrashImage(policy));
        });
        try {
            CXR2Doc doc(fault);
            if (doc.OpenExisting(kPath)) {
                AppendBlocks(doc, s.rec.stream, s.stored, s.flushed);
                doc.SetCurrentSettings(SettingsBlock(5).data());
                doc.Flush();
                AppendBlocks(doc, s.rec.stream, s.flushed, s.rec.stream.size());
                doc.Close();
            }
        } catch (const std::exception&) {
        }
        if (!fault.Crashed()) {
            steps = n - 1;
            EXPECT_EQ(StreamOf(files.Get()), s.rec.stream);
            EXPECT_EQ(ChunkOf(files.Get(), ChunkTag::keyboardSettings), SettingsBlock(5));
            break;
        }
        for (std::size_t i = 0; i < images.size(); ++i) {
            const std::optional<Bytes> stream = RecoveredStream(images[i]);
            ASSERT_TRUE(stream.has_value()) << "crash at step " << n << ", policy " << i;
            EXPECT_TRUE(*stream == Slice(s.rec.stream, 0, s.stored) || *stream == Slice(s.rec.stream, 0, s.flushed) ||
                        *stream == s.rec.stream)
                << "crash at step " << n << ", policy " << i << ": " << stream->size() << " stream bytes";
        }
    }
    EXPECT_GT(steps, 20) << "the sequence was not walked through";
}

TEST(Durability, FullDiskLosesNoStoredSample) {
    const SScenario s;
    int failures = 0;
    for (int n = 0; n < 500; ++n) {  // n = 0: the disk never fills
        SMemoryFiles files;
        files.Put(s.StoredFile());
        CFault fault(files.fs);
        if (n > 0) fault.FailAt(CFault::opWrite | CFault::opResize | CFault::opReserve, n, ENOSPC, true);
        Bytes expected = Slice(s.rec.stream, 0, s.stored);
        bool failed = false;
        {
            CXR2Doc doc(fault);
            bool opened = false;
            try {
                opened = doc.OpenExisting(kPath);
            } catch (const std::exception&) {
            }
            failed = !opened;
            if (opened) {
                AppendBlocks(doc, s.rec.stream, s.stored, s.rec.stream.size(), &expected);
                failed = expected.size() != s.rec.stream.size();
                try {
                    doc.SetCurrentSettings(SettingsBlock(6).data());
                    doc.Close();
                } catch (const std::exception&) {
                    failed = true;
                }
            }
            // Once there is room again, a save that failed succeeds.
            fault.Clear();
            if (doc.IsOpen()) doc.Close();
        }
        const std::optional<Bytes> stream = OpenedStream(files.Get());
        ASSERT_TRUE(stream.has_value()) << "disk full at write " << n;
        EXPECT_EQ(*stream, expected) << "disk full at write " << n;
        if (n == 0) ASSERT_FALSE(failed) << "without a full disk everything is stored";
        else if (!failed) break;
        else ++failures;
    }
    EXPECT_GT(failures, 5) << "no write ran into a full disk";
}

}  // namespace
}  // namespace XR2::test
