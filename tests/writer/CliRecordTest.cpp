// vantor-cli writer record: the command-line contract against a simulator on 127.0.0.1, and a
// recording killed in the middle that opens afterwards with what reached the disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "steno/CliRunner.h"
#include "steno/StenoNotation.h"
#include "steno/WideText.h"
#include "writer/RealtimeFixture.h"
#include "xr2/doc/DocRecords.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/files/StenoFile.h"

using namespace writertest;
using namespace std::chrono_literals;
using testing_cli::RunCli;

namespace {

// vantor-cli in a child process, its output read as it comes.
class CChild {
public:
    explicit CChild(const std::vector<std::string>& args)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        std::vector<std::string> all = {VANTOR_BIN_DIR "/vantor-cli"};
        all.insert(all.end(), args.begin(), args.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~CChild()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    // Reads until `lines` lines have come or `limit` passed.
    std::size_t ReadLines(std::size_t lines, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Lines() < lines && std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(m_out, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_text.append(buffer, std::size_t(got));
        }
        return Lines();
    }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // The exit code, or -signal.
    int Wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

private:
    std::size_t Lines() const { return std::size_t(std::count(m_text.begin(), m_text.end(), '\n')); }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

bool HasLine(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

}  // namespace

// Ends with the writer's file: exit 0, every stroke printed as `vantor-cli strokes` prints
// them, the pair of files saved. A writer that has no file open is asked every second until
// --wait runs out (exit 4); a lost one gives exit 3.
TEST(CliRecord, EndsAsTheContractSays)
{
    CTempDir dir;
    const std::string served = MakeRecording(dir.Path(), 30);
    const std::string out = (dir.Path() / "out.ovxr2").string();
    {
        sim::SWriterSimOptions options;
        options.realtimeSpeed = 0;
        options.realtimeCloseAtEnd = true;
        options.realtimeNoFile = 1;  // the first open finds no file: asked again a second later
        CRealtimeSim sim(served, options, 1s, false);
        const auto r = RunCli({"writer", "record", sim.Address(), out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(HasLine(r.err, "File closed on writer.")) << r.err;
        std::string expected;
        const XR2::CStenoNotation notation;
        for (const XR2::SStenoTime& s : sim.simulator->RealtimeSource()->Strokes()) {
            char head[32];
            std::snprintf(head, sizeof head, "%u 0x%08X ", s.time, s.stroke);
            expected += head + XR2::WideToUtf8(notation.StrokeText(s.stroke)) + "\n";
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(sim::CRealtimeSource(out).Stream(), sim.simulator->RealtimeSource()->Stream());
    }
    struct SRow {
        const char* name;
        sim::SWriterSimOptions options;
        std::vector<std::string> extra;
        int exitCode;
        std::string message;
        std::chrono::seconds within;
    };
    sim::SWriterSimOptions noFile, dropped, paced;
    noFile.realtimeNoFile = 1000;
    dropped.dropAfter = 4 + 2 * 5;
    paced.realtimeSpeed = 1;
    const SRow rows[] = {
        {"no file open", noFile, {"--wait", "2"}, 4, "No file is open on the writer-- Write a stroke and click OK.", 5s},
        {"connection lost", dropped, {"--timeout", "500"}, 3, "Connection with writer was lost.", 10s},
        {"seconds", paced, {"--seconds", "2"}, 0, "", 5s},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CRealtimeSim sim(served, row.options, 1s, false);
        std::vector<std::string> args = {"writer", "record", sim.Address(), out};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const auto start = std::chrono::steady_clock::now();
        const auto r = RunCli(args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, row.within);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        if (!row.message.empty()) {
            EXPECT_TRUE(HasLine(r.err, row.message)) << r.err;
        }
        if (row.exitCode != 4) {  // a recording was made, and closed in order: its index is stored
            const sim::CRealtimeSource recorded(out);
            EXPECT_NE(recorded.Chunk(XR2::ChunkTag::timeIndex), nullptr);
        }
    }
}

// SIGTERM ends the recording in order (exit 0, index stored); SIGKILL leaves the files as the
// last regular flush left them, and they open with everything up to it.
TEST(CliRecord, SignalsEndTheRecordingAndAKilledOneOpens)
{
    CTempDir dir;
    const std::string served = MakeRecording(dir.Path(), 120);
    sim::SWriterSimOptions options;
    options.realtimeSpeed = 4;
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        CRealtimeSim sim(served, options, 1s, false);
        const std::string out = (dir.Path() / (signal == SIGTERM ? "term.ovxr2" : "kill.ovxr2")).string();
        CChild child({"writer", "record", sim.Address(), out});
        ASSERT_GE(child.ReadLines(30, 20s), 30u);  // strokes are coming
        // Until a regular flush has put 20 strokes into the companion (the samples are flushed
        // before the strokes).
        const std::string companion = XR2::StenoCompanionName(out);
        const auto flushed = [&] {
            std::error_code error;
            return fs::file_size(companion, error) >= XR2::CStenoFile::kRecordsOffset + 20 * 8 && !error;
        };
        for (auto end = std::chrono::steady_clock::now() + 20s; !flushed() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(flushed());
        child.Signal(signal);
        EXPECT_EQ(child.Wait(), signal == SIGTERM ? 0 : -SIGKILL);

        const sim::CRealtimeSource& source = *sim.simulator->RealtimeSource();
        const sim::CRealtimeSource recorded(out);
        EXPECT_EQ(recorded.Chunk(XR2::ChunkTag::timeIndex) != nullptr, signal == SIGTERM);
        EXPECT_GE(recorded.Strokes().size(), 20u);
        EXPECT_TRUE(std::equal(recorded.Strokes().begin(), recorded.Strokes().end(), source.Strokes().begin()));
        EXPECT_GT(recorded.Stream().size(), source.Stream().size() / 10);
        EXPECT_TRUE(std::equal(recorded.Stream().begin(), recorded.Stream().end(), source.Stream().begin()));
        // The viewer's open: the header is read and the index built from the samples.
        XR2::CXR2Doc doc;
        std::string why;
        ASSERT_TRUE(doc.OpenExisting(out, &why)) << why;
        auto lock = doc.Lock();
        EXPECT_TRUE(doc.IsHeaderPresent());
        EXPECT_GT(doc.GetIndex().size(), 5u);
    }
}
