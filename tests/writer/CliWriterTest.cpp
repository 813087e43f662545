// vantor-cli writer and writer-sim: the command-line contracts, against a simulator process
// on 127.0.0.1 that the test stops itself.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "steno/CliRunner.h"
#include "writer/SimFixture.h"

using namespace writertest;
using testing_cli::RunCli;

namespace {

// `vantor-cli writer-sim` in a child process; its address from the first line it prints.
class CSimProcess {
public:
    // Forks a child whose stdout goes into a pipe, execs the simulator in it, and blocks until the
    // child prints its first line or closes its output. If `pipe` fails, `m_pid` stays -1 and
    // `m_firstLine` stays empty.
    explicit CSimProcess(const std::vector<std::string>& extra)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        // Port 0 lets the system pick a free port, which the simulator reports in its first line.
        // The caller's `extra` arguments are appended after these fixed ones.
        std::vector<std::string> args = {VANTOR_BIN_DIR "/vantor-cli", "writer-sim", "--listen", "tcp://127.0.0.1:0",
                                         "--exit-after", "120"};
        args.insert(args.end(), extra.begin(), extra.end());
        // `fork` returns 0 in the child, which rewires stdout to the pipe's write end and replaces
        // itself with vantor-cli.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // `execv` needs a null-terminated array of `char*`. The forked child has its own copy
            // of `args`, so these pointers stay valid until the exec.
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has already closed its write end. So if the child exits without printing,
        // `fgets` sees end of file instead of waiting forever.
        FILE* in = ::fdopen(out[0], "r");
        // `fgets` keeps the trailing newline, and the address regex in the test requires it.
        char line[256] = {};
        if (in && std::fgets(line, sizeof line, in))
            m_firstLine = line;
        if (in)
            std::fclose(in);
    }
    // Sends SIGTERM and reaps the child, so each simulator is gone before the next one starts.
    // Nothing is signalled when `fork` never produced a child.
    ~CSimProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    const std::string& FirstLine() const { return m_firstLine; }
    std::string Address() const
    {
        std::string a = m_firstLine.substr(std::string("listening on ").size());
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r'))
            a.pop_back();
        return a;
    }

private:
    pid_t m_pid = -1;
    std::string m_firstLine;
};

}  // namespace

TEST(CliWriter, IdentifyListAndImportAgainstTheSimulator)
{
    CTempDir root, dest;
    // The root holds a JOB pair, a second JOB inside Jobs, and README, which has no dot.
    WriteFile(root.Path() / "JOB.ovstn", RandomBytes(100, 1));
    WriteFile(root.Path() / "JOB.ovxr2", RandomBytes(2000, 2));
    WriteFile(root.Path() / "Jobs" / "JOB.ovxr2", RandomBytes(300, 3));
    WriteFile(root.Path() / "README", "r");
    CSimProcess sim({"--root", root.Path().string(), "--model", "7", "--revision", "513"});
    // `[1-9][0-9]*` rejects port 0, so a real bound port was reported.
    ASSERT_TRUE(std::regex_match(sim.FirstLine(), std::regex("listening on tcp://127\\.0\\.0\\.1:[1-9][0-9]*\n")))
        << sim.FirstLine();

    auto r = RunCli({"writer", "identify", sim.Address()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Model and revision echo the `--model` and `--revision` given to the simulator.
    EXPECT_EQ(r.out, "{\"model\":7,\"revision\":513,\"variant\":0,\"extension\":0,\"chunk_size\":8192}\n");

    r = RunCli({"writer", "list", sim.Address()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Rows are tab-separated: name, writer folder, size text, date. README shows as the unnamed
    // root row of 1 byte, and the root JOB shows 100 + 2000 = 2100 bytes as "2.1k".
    const std::regex rows("\t\\\\\t1\t[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
                          "JOB\t\\\\Jobs\\\\\t300\t[0-9: -]{19}\n"
                          "JOB\t\\\\\t2.1k\t[0-9: -]{19}\n");
    EXPECT_TRUE(std::regex_match(r.out, rows)) << r.out;

    // Rows by writer folder and base name: the root's JOB and the root's unnamed row.
    r = RunCli({"writer", "import", sim.Address(), dest.Path().string(), "JOB", "\\"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Import Complete."), std::string::npos);
    // Progress counts the file's place among the three copied files and gives its own byte size.
    EXPECT_NE(r.err.find("copying \\JOB.ovxr2 (2 of 3, 2000 bytes)"), std::string::npos) << r.err;
    // Only the root rows land in dest, flat; `\Jobs\JOB` is not picked.
    EXPECT_EQ(Tree(dest.Path()), (std::map<std::string, std::string>{{"JOB.ovstn", RandomBytes(100, 1)},
                                                                       {"JOB.ovxr2", RandomBytes(2000, 2)},
                                                                       {"README", "r"}}));
    // A single argument can carry folder and base name together; the file lands under Jobs/ in
    // dest.
    r = RunCli({"writer", "import", sim.Address(), dest.Path().string(), "\\Jobs\\JOB"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Tree(dest.Path()).count("Jobs/JOB.ovxr2"), 1u);

    // An unknown row fails with exit code 1 and names the row it could not find.
    r = RunCli({"writer", "import", sim.Address(), dest.Path().string(), "\\Nope\\JOB"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no row \\Nope\\JOB"), std::string::npos);
}

TEST(CliWriter, FailuresExitWithTheImportsMessage)
{
    CTempDir root, dest;
    WriteFile(root.Path() / "A.ovxr2", "a");
    {
        // The code after `=` is the refusal status, and it reappears in the message.
        CSimProcess sim({"--root", root.Path().string(), "--refuse-open", "\\A.ovxr2=6"});
        const auto r = RunCli({"writer", "import", sim.Address(), dest.Path().string(), "--all"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Sorry, couldn't open A.ovxr2 on the writer (6)."), std::string::npos) << r.err;
    }
    {
        // The simulator answers only the identification. `--timeout 300` keeps the wait for the
        // list short, and the timeout surfaces as code 111.
        CSimProcess sim({"--root", root.Path().string(), "--stall-after", "1"});
        const auto r = RunCli({"writer", "list", sim.Address(), "--timeout", "300"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Sorry, couldn't read directory list (111)."), std::string::npos) << r.err;
    }
    // Import with no rows and no `--all` is a usage error, exit 2, unlike the exit 1 of failed
    // operations.
    const auto usage = RunCli({"writer", "import", "tcp://127.0.0.1:9", dest.Path().string()});
    EXPECT_EQ(usage.exitCode, 2);
    const auto badAddress = RunCli({"writer", "identify", "serial:1"});
    EXPECT_EQ(badAddress.exitCode, 2);
}
