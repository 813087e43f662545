// The viewer as a process: a signal that asks it to stop closes it in order (the recording
// gains its index, the working copy goes), and a working copy that a killed viewer left in
// the temporary folder is removed when the next one starts.

#include "insertfile/TemporaryFiles.h"
#include "session/RecordingFixture.h"
#include "xr2/doc/XR2Doc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using XR2::testing_files::TempFolder;

// Collects the names in the folder that the store's temporary-name check accepts, so a count of
// them shows whether a working copy exists.
std::vector<std::string> StoreFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (XR2::IsStoreTemporaryName(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    return names;
}

// Polls the condition every 20 ms for up to 30 seconds and returns false on timeout, leaving the
// caller to decide whether that failure is fatal.
template <typename Condition>
bool WaitFor(Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ViewerProcess : public TempFolder {
protected:
    // Starts the viewer on a file, with its own temporary folder, drawing nowhere.
    pid_t Start(const std::string& file)
    {
        const std::string binary = VANTOR_BIN_DIR "/vantor";
        const pid_t child = ::fork();
        // The child points TMPDIR at this fixture's folder so the viewer's working copy lands
        // where the test looks; if exec fails, _exit(127) keeps the child from running test code.
        if (child == 0) {
            ::setenv("TMPDIR", Temporary().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(binary.c_str(), binary.c_str(), file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return child;
    }
    std::string Temporary() const { return Path("tmp"); }
    void SetUp() override
    {
        TempFolder::SetUp();
        // The folder must exist before the test writes the stale copy into it.
        fs::create_directory(Temporary());
    }
};

TEST_F(ViewerProcess, ASignalClosesItInOrderAndAStaleWorkingCopyGoesAtTheStart)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string recording = Path("rec.ovxr2");
        XR2::testing_session::WriteSmallRecording(recording);
        const std::string stale = Temporary() + "/INSab12cd.vantor";  // a killed viewer's
        XR2::testing_session::WriteBytes(stale, XR2::testing_session::Bytes(65536, 1));

        const pid_t viewer = Start(recording);
        ASSERT_GT(viewer, 0);
        EXPECT_TRUE(WaitFor([&] { return !fs::exists(stale); })) << "the stale working copy stays";
        // Signalling only once the stale copy is gone and exactly one working copy exists makes
        // sure the viewer has finished starting.
        ASSERT_TRUE(WaitFor([&] { return StoreFiles(Temporary()).size() == 1; })) << "no working copy appeared";
        ::kill(viewer, signal);
        int status = 0;
        // WNOHANG makes waitpid a poll; on timeout the child is killed and reaped with a blocking
        // wait, so no process outlives the test.
        const bool ended = WaitFor([&] { return ::waitpid(viewer, &status, WNOHANG) == viewer; });
        if (!ended) {
            ::kill(viewer, SIGKILL);
            ::waitpid(viewer, &status, 0);
        }
        ASSERT_TRUE(ended) << "the viewer did not end";
        // WIFEXITED holds only for a normal exit, not for termination by the signal itself.
        EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal, not in order";
        EXPECT_TRUE(StoreFiles(Temporary()).empty()) << "the working copy stays";
        XR2::CXR2Doc doc;
        ASSERT_TRUE(doc.OpenReadOnly(recording, nullptr, false));
        EXPECT_NE(doc.FindChunk(XR2::ChunkTag::timeIndex), nullptr) << "the normal close stores the index";
        doc.Close();
        // Removing both files lets the next signal start from a fresh recording.
        fs::remove(recording);
        fs::remove(Path("rec.ovstn"));
    }
}

}  // namespace
