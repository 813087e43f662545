// The writer link over loopback, against the writer simulator.
//
// BM_ImportVsPlainTcp: one 64 MiB file imported (65536-byte reads, one request and one reply
// each, written to /tmp) and, in the same iteration, the same bytes sent over a plain TCP
// connection and written to /tmp with 65536-byte reads. Its time is the import's;
// `ratio` = plain copy time / import time (1 = as fast as a plain copy).
// BM_List10000: the listing walk of 10 000 files in 100 folders.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/WriterSim.h"
#include "usb/KeloUsb.h"
#include "usb/TcpTransport.h"
#include "writer/WriterConnect.h"
#include "writer/WriterImport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 64 << 20 = 67,108,864 bytes, written below as 8,388,608 random 64-bit words.
constexpr std::size_t kFileBytes = 64u << 20;
// Both copies read in pieces of this size. The import is skipped unless the link's negotiated
// chunk size equals it, so the two copies move data in the same piece size.
constexpr std::size_t kReadSize = 65536;

// mkdtemp replaces the trailing XXXXXX in the string's own buffer, which gives each call a fresh
// folder. Any failure aborts the program rather than running a benchmark without a folder.
fs::path MakeTempDir(const char* tag)
{
    std::string pattern = (fs::temp_directory_path() / (std::string("writer-bench-") + tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

// Ignores every report and never asks to cancel, so the import runs to its end with no work done
// in callbacks.
struct SNoObserver : writer::IImportObserver {
    void Warning(const std::string&) override {}
    void FileStarted(const OvUsb::WriterFileInfo&, std::size_t, std::size_t) override {}
    void Progress(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override {}
    bool CancelRequested() override { return false; }
};

// A server on 127.0.0.1 that sends the file to each connection; the client writes it out.
double PlainTcpCopy(const fs::path& source, const fs::path& target)
{
    // The listener is bound to port 0 on loopback; getsockname then writes the port the kernel
    // chose back into `address`, which the client connects to.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    // The clock starts before the server thread exists, so the result includes thread start,
    // accept, and the file reads and writes on both sides.
    const auto start = Clock::now();
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::ifstream in(source, std::ios::binary);
        std::vector<char> buffer(kReadSize);
        // A short last read fails the stream but leaves its bytes in gcount, so the tail is still
        // sent: 2 * 65536 + 10 bytes take three passes.
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
            const std::size_t n = std::size_t(in.gcount());
            for (std::size_t sent = 0; sent < n;) {
                // send may take fewer bytes than asked, so the rest is sent again. MSG_NOSIGNAL
                // makes a closed peer an error return instead of SIGPIPE, and any error aborts.
                const ssize_t w = ::send(fd, buffer.data() + sent, n - sent, MSG_NOSIGNAL);
                if (w <= 0)
                    std::abort();
                sent += std::size_t(w);
            }
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(kReadSize);
    for (;;) {
        // recv returns 0 once the server closes its end after the last byte, which ends the copy.
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        out.write(buffer.data(), n);
    }
    // Closing flushes the output, so the last write falls inside the measured time.
    out.close();
    ::close(fd);
    // A std::thread still joinable at destruction calls std::terminate, so it is joined before
    // returning.
    server.join();
    ::close(listener);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ImportVsPlainTcp(benchmark::State& state)
{
    const fs::path root = MakeTempDir("root");
    const fs::path dest = MakeTempDir("dest");
    {
        // The fixed seed gives the same file contents on every run.
        std::mt19937_64 rng(11);
        std::vector<std::uint64_t> words(kFileBytes / 8);
        for (auto& w : words)
            w = rng();
        std::ofstream(root / "JOB.ovxr2", std::ios::binary)
            .write(reinterpret_cast<const char*>(words.data()), std::streamsize(kFileBytes));
    }
    sim::SWriterSimOptions options;
    options.root = root.string();
    sim::CWriterSim simulator(options);
    // Port 0 lets the simulator pick a free port, which Listen returns for the link.
    const std::uint16_t port = simulator.Listen("127.0.0.1", 0);
    simulator.Start();
    OvUsb::CKeloUsb link(std::make_unique<OvUsb::CTcpTransport>("127.0.0.1", port));
    if (!writer::ConnectWriter(link).connected || link.ChunkSize() != kReadSize) {
        state.SkipWithError("the simulator did not answer");
        return;
    }
    std::vector<OvUsb::WriterFileInfo> list;
    // The file list is read once; every iteration copies the same list into `dest`.
    writer::ListForImport(link, list, {});
    double importSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        SNoObserver observer;
        const auto start = Clock::now();
        // Only the import is timed for the iteration; the plain copy below adds only to the
        // counters.
        const auto result = writer::CopyWriterFiles(link, list, dest.string(), observer);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (result.end != writer::EImportEnd::Complete)
            state.SkipWithError(result.message.c_str());
        state.SetIterationTime(seconds);
        importSeconds += seconds;
        plainSeconds += PlainTcpCopy(root / "JOB.ovxr2", dest / "plain.bin");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileBytes));
    state.counters["import_MBps"] = double(kFileBytes) * double(state.iterations()) / importSeconds / 1e6;
    state.counters["plain_MBps"] = double(kFileBytes) * double(state.iterations()) / plainSeconds / 1e6;
    // Plain time over import time: a plain total of 0.5 s and an import total of 0.625 s give 0.8.
    state.counters["ratio"] = plainSeconds / importSeconds;
    simulator.Stop();
    fs::remove_all(root);
    fs::remove_all(dest);
}
BENCHMARK(BM_ImportVsPlainTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_List10000(benchmark::State& state)
{
    const fs::path root = MakeTempDir("list");
    // 100 folders of 100 one-byte files give the 10 000 entries the check below expects.
    for (int folder = 0; folder < 100; ++folder) {
        const fs::path dir = root / ("Job folder " + std::to_string(folder));
        fs::create_directories(dir);
        for (int file = 0; file < 100; ++file)
            std::ofstream(dir / ("Recording " + std::to_string(file) + ".ovxr2")) << "x";
    }
    sim::SWriterSimOptions options;
    options.root = root.string();
    sim::CWriterSim simulator(options);
    const std::uint16_t port = simulator.Listen("127.0.0.1", 0);
    simulator.Start();
    OvUsb::CKeloUsb link(std::make_unique<OvUsb::CTcpTransport>("127.0.0.1", port));
    if (!writer::ConnectWriter(link).connected) {
        state.SkipWithError("the simulator did not answer");
        return;
    }
    for (auto _ : state) {
        std::vector<OvUsb::WriterFileInfo> list;
        const auto start = Clock::now();
        // The walk starts at the root "\\". Any nonzero return or a count other than 10 000 marks
        // the run as an error, though its time is still recorded.
        const int rc = writer::ListWriterFiles(link, "\\", list, {});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (rc != 0 || list.size() != 10000)
            state.SkipWithError("the listing did not give 10 000 files");
    }
    state.counters["files"] = 10000;
    simulator.Stop();
    fs::remove_all(root);
}
// Manual time holds only the listing, not the folder setup or the connection.
BENCHMARK(BM_List10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
