#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/StenoFileFixture.h"
#include "xr2/files/FileOps.h"
#include "xr2/files/StenoFile.h"

namespace XR2 {
namespace {

using testing_files::Bytes;
using testing_files::ReadBytes;

// Passes calls through to the real ones until the chosen call, which fails as a full disk,
// a failing sync or rename would. Writes may also be cut short to test partial writes.
class CFailingOps final : public IFileOps {
public:
    explicit CFailingOps(int failAt, std::size_t maxWrite = 0) : m_failAt(failAt), m_maxWrite(maxWrite) {}

    ssize_t Write(int fd, const void* data, std::size_t size) override {
        if (Fails(ENOSPC)) return -1;
        if (m_maxWrite && size > m_maxWrite) size = m_maxWrite;
        return PosixFileOps().Write(fd, data, size);
    }
    int Sync(int fd) override { return Fails(EIO) ? -1 : PosixFileOps().Sync(fd); }
    int Rename(const char* from, const char* to) override {
        return Fails(EACCES) ? -1 : PosixFileOps().Rename(from, to);
    }
    int SyncFolder(const char* folder) override { return Fails(EIO) ? -1 : PosixFileOps().SyncFolder(folder); }

    int calls() const { return m_calls; }
    bool failed() const { return m_failed; }

private:
    bool Fails(int error) {
        if (++m_calls != m_failAt) return false;
        m_failed = true;
        errno = error;
        return true;
    }
    int m_failAt;
    std::size_t m_maxWrite;
    int m_calls = 0;
    bool m_failed = false;
};

class StenoFileSaveTest : public testing_files::TempFolder {
protected:
    // A saved file with some strokes, open in `file`; returns its bytes.
    Bytes MakeSaved(CStenoFile& file, const std::string& path, int strokes) {
        EXPECT_TRUE(file.CreateStenoFile(path, nullptr, CStenoFile::kFormatValue));
        for (int i = 0; i < strokes; ++i) file.Records().push_back({0x200081u + i, 100u * i});
        EXPECT_TRUE(file.SaveStenoFile());
        return ReadBytes(path);
    }
    // What a fresh reader finds in the file.
    static std::vector<SStenoTime> OnDisk(const std::string& path) {
        CStenoFile check;
        EXPECT_TRUE(check.OpenStenoFileReadOnly(path)) << check.LastError();
        return check.Records();
    }
};

// Every call of the save fails in turn: before the rename the old file stays whole and the
// temporary file is gone; the folder sync comes after the rename, so then the new file is
// already whole. Never a mix, never a truncated file.
TEST_F(StenoFileSaveTest, AFailureAtAnyStepLeavesTheOldOrTheNewFileWhole) {
    const std::string path = Path("rec.ovstn");
    CStenoFile file;
    const Bytes oldBytes = MakeSaved(file, path, 3);
    for (int i = 0; i < 20000; ++i) file.Records().push_back({0x2000u, 1000u + i});  // several chunks
    const int records = file.Count();

    // Count the calls of a full save on a copy of the same content.
    CFailingOps counting(0);
    {
        CStenoFile probe;
        probe.CreateStenoFile(Path("probe.ovstn"), nullptr, CStenoFile::kFormatValue);
        probe.Records() = file.Records();
        probe.SetFileOps(&counting);
        ASSERT_TRUE(probe.SaveStenoFile());
    }
    const Bytes newBytes = ReadBytes(Path("probe.ovstn"));
    ASSERT_EQ(newBytes.size(), 640u + 8u * records);
    ::unlink(Path("probe.ovstn").c_str());
    ASSERT_GE(counting.calls(), 6);  // header, second header, records..., sync, rename, folder sync

    for (int failAt = 1; failAt <= counting.calls(); ++failAt) {
        CFailingOps ops(failAt);
        file.SetFileOps(&ops);
        const bool saved = file.SaveStenoFile();
        ASSERT_TRUE(ops.failed()) << failAt;
        EXPECT_FALSE(saved) << failAt;
        EXPECT_FALSE(file.LastError().empty()) << failAt;
        const Bytes now = ReadBytes(path);
        const bool renamed = failAt == counting.calls();  // only the folder sync failed
        EXPECT_EQ(now, renamed ? newBytes : oldBytes) << "failure at call " << failAt;
        EXPECT_EQ(Entries(), std::vector<std::string>{"rec.ovstn"}) << failAt;  // no temporary left
        EXPECT_EQ(file.Count(), records);  // the strokes in memory are kept for a retry
        if (renamed) {
            // Put the old content back for the next round.
            file.SetFileOps(nullptr);
            testing_files::WriteBytes(path, oldBytes);
        }
    }

    // A retry after the failures saves everything, and the file keeps working afterwards.
    file.SetFileOps(nullptr);
    ASSERT_TRUE(file.SaveStenoFile());
    EXPECT_EQ(ReadBytes(path), newBytes);
    EXPECT_EQ(OnDisk(path), file.Records());
}

TEST_F(StenoFileSaveTest, ShortWritesAreContinued) {
    const std::string path = Path("rec.ovstn");
    CStenoFile file;
    MakeSaved(file, path, 0);
    for (int i = 0; i < 100; ++i) file.Records().push_back({static_cast<std::uint32_t>(i), 7u * i});
    CFailingOps ops(0, 5);  // at most 5 bytes per call
    file.SetFileOps(&ops);
    ASSERT_TRUE(file.SaveStenoFile());
    EXPECT_EQ(OnDisk(path), file.Records());
}

TEST_F(StenoFileSaveTest, SaveKeepsThePermissionBitsAndWorksOnTheNewFile) {
    const std::string path = Path("rec.ovstn");
    CStenoFile file;
    MakeSaved(file, path, 1);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    file.Records().push_back({2, 2});
    ASSERT_TRUE(file.SaveStenoFile());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Later saves go on replacing the file under the same name.
    file.Records().push_back({3, 3});
    ASSERT_TRUE(file.SaveStenoFile());
    EXPECT_EQ(OnDisk(path).size(), 3u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"rec.ovstn"});
}

TEST_F(StenoFileSaveTest, AFolderThatRefusesNewFilesFailsTheSaveAndKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    const std::string path = Path("rec.ovstn");
    CStenoFile file;
    const Bytes oldBytes = MakeSaved(file, path, 2);
    ASSERT_EQ(::chmod(folder_.c_str(), 0500), 0);
    file.Records().clear();
    EXPECT_FALSE(file.SaveStenoFile());
    EXPECT_NE(file.LastError().find("temporary"), std::string::npos);
    ::chmod(folder_.c_str(), 0700);
    EXPECT_EQ(ReadBytes(path), oldBytes);
}


// Counts the bytes written.
class CCountingOps final : public IFileOps {
public:
    ssize_t Write(int fd, const void* data, std::size_t size) override {
        const ssize_t done = m_failWrites ? (errno = ENOSPC, -1) : PosixFileOps().Write(fd, data, size);
        if (done > 0) m_bytes += static_cast<std::size_t>(done);
        return done;
    }
    int Sync(int fd) override { return PosixFileOps().Sync(fd); }
    int Rename(const char* from, const char* to) override {
        ++m_renames;
        return PosixFileOps().Rename(from, to);
    }
    int SyncFolder(const char* folder) override { return PosixFileOps().SyncFolder(folder); }
    std::size_t m_bytes = 0;
    int m_renames = 0;
    bool m_failWrites = false;
};

// A recording's flush writes the new strokes and the header, not the strokes already there,
// and leaves the file a full save would write.
TEST_F(StenoFileSaveTest, SaveAppendedWritesOnlyTheNewStrokes) {
    const std::string path = Path("rec.ovstn");
    CStenoFile file;
    CCountingOps ops;
    file.SetFileOps(&ops);
    ASSERT_TRUE(file.CreateStenoFile(path, nullptr, CStenoFile::kFormatValue));
    for (int i = 0; i < 20000; ++i) file.Records().push_back({0x2000u + i, 100u * i});
    ASSERT_TRUE(file.SaveAppended());  // never written yet: a full save
    EXPECT_EQ(ops.m_renames, 1);
    SStenoLayout layout = DefaultStenoLayout();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i) file.Records().push_back({0x40u + i, 3000000u + 10u * i});
        if (round == 1) {
            layout.letters[0] = 'X';  // the first samples brought the writer's layout
            file.SetLayout(layout);
        }
        if (round == 2) ops.m_failWrites = true;
        ops.m_bytes = 0;
        const bool saved = file.SaveAppended();
        EXPECT_EQ(saved, round != 2) << round;
        EXPECT_LE(ops.m_bytes, 640u + 80u) << round;
        EXPECT_EQ(ops.m_renames, 1) << round;
        if (!saved) {
            ops.m_failWrites = false;
            ASSERT_TRUE(file.SaveAppended());  // whatever the failure left, the file is right again
        }
        CStenoFile probe;
        ASSERT_TRUE(probe.CreateStenoFile(Path("probe.ovstn"), &layout, CStenoFile::kFormatValue));
        probe.Records() = file.Records();
        ASSERT_TRUE(probe.SaveStenoFile());
        EXPECT_EQ(ReadBytes(path), ReadBytes(Path("probe.ovstn"))) << round;
    }
}

}  // namespace
}  // namespace XR2
