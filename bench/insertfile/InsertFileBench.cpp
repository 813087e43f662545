// Figures of the paged store on large files: random inserts and removes against rewriting
// the file, saving against `cp`, and the memory the store takes. Files live in a private
// folder under the temporary folder and are deleted afterwards.
//
// Run: build/bench/insertfile_bench --benchmark_counters_tabular=true

#include "insertfile/FaultFileSystem.h"
#include "insertfile/InsertFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

// Heap in use by the process, now and at most (for the store's memory figure). The global
// operators below replace the library's, so memory from new is released with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<std::size_t> g_heap{0};
std::atomic<std::size_t> g_heapPeak{0};
void CountAllocation(void* p) {
    if (p == nullptr) return;
    const std::size_t now = g_heap += malloc_usable_size(p);
    std::size_t peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    CountAllocation(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p != nullptr) g_heap -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace XR2 {
namespace {

using Store = TInsertFile32<unsigned int>;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kOpenFlags = 0x3002;
constexpr int kChanges = 10000;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A private folder for the benchmark's files, removed with them.
struct SScratch {
    SScratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantor-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~SScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string File(const char* name) const { return path + "/" + name; }
    std::string path;
};

void MakeFile(const std::string& path, std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> chunk(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < size;) {
        for (auto& word : chunk) word = random();
        const std::size_t n = std::min(size - done, chunk.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// A store opened on a new file of random bytes in a private folder, through a file system
// that counts and times the calls.
struct SOpenStore {
    SOpenStore(std::size_t size, std::uint64_t seed, bool unbuffered) : target(scratch.File("big.ovxr2")) {
        MakeFile(target, size, seed);
        store.SetTemporaryFolder(scratch.path);
        store.SetUnbufferedIo(unbuffered);
        opened = store.Open(target, kOpenFlags);
    }
    SScratch scratch;
    std::string target;
    CFaultFileSystem fs{SystemFileSystem()};
    Store store{fs};
    bool opened = false;
};

// One random change: an insert or a remove of 1 to 4096 bytes at a random position.
void RandomChange(Store& store, std::mt19937_64& random, const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t count = static_cast<std::uint32_t>(random() % 4096 + 1);
    const std::uint32_t position = static_cast<std::uint32_t>(random() % (store.GetLength() + 1ull));
    store.Seek(position, Store::begin);
    if (random() % 2 == 0) store.Insert(bytes.data(), count);
    else store.Remove(count);
}

// Lengths of the table's entries (-1 for free ones), to see which blocks a change touched.
std::vector<std::int64_t> EntryLengths(const Store& store) {
    std::vector<std::int64_t> lengths(store.BlockTable().size(), -1);
    for (int block = store.FirstBlock(); block >= 0; block = store.BlockTable()[block].next)
        lengths[block] = store.BlockLength(block);
    return lengths;
}

// Rewriting the whole file for one insert: read it, insert in memory, write it back.
double RewriteOnce(const std::string& path, std::mt19937_64& random) {
    const auto start = Clock::now();
    std::vector<char> content(std::filesystem::file_size(path));
    {
        std::ifstream in(path, std::ios::binary);
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
    }
    const std::size_t count = random() % 4096 + 1;
    content.insert(content.begin() + static_cast<std::ptrdiff_t>(random() % content.size()), count, 'x');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    return Seconds(start);
}

// 10 000 random inserts and removes on a 256 MiB store. Argument: 1 for uncached block I/O
// (the default), 0 for block I/O through the system's cache.
void BM_RandomChanges256MiB(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes(4096, 0x5A);
    for (auto _ : state) {
        SOpenStore open(256u << 20, 1, state.range(0) != 0);
        if (!open.opened) state.SkipWithError("open failed");
        Store& store = open.store;
        CFaultFileSystem& counting = open.fs;
        std::mt19937_64 random(42);
        const int transfersBefore = counting.Calls(CFaultFileSystem::opRead | CFaultFileSystem::opWrite);
        const auto start = Clock::now();
        for (int i = 0; i < kChanges; ++i) RandomChange(store, random, bytes);
        const double total = Seconds(start);
        state.SetIterationTime(total);
        state.counters["total_s"] = total;
        state.counters["us_per_change"] = total * 1e6 / kChanges;
        state.counters["block_io_per_change"] =
            double(counting.Calls(CFaultFileSystem::opRead | CFaultFileSystem::opWrite) - transfersBefore) /
            kChanges;

        // Blocks touched per change (lengths changed, made or freed), on 10 000 more changes.
        int most = 0;
        long sum = 0;
        std::vector<int> histogram(8, 0);
        for (int i = 0; i < kChanges; ++i) {
            const auto before = EntryLengths(store);
            RandomChange(store, random, bytes);
            const auto after = EntryLengths(store);
            int touched = 0;
            for (std::size_t e = 0; e < after.size(); ++e)
                if (e >= before.size() ? after[e] >= 0 : before[e] != after[e]) ++touched;
            most = std::max(most, touched);
            sum += touched;
            ++histogram[std::min(touched, 7)];
        }
        state.counters["touched_max"] = most;
        state.counters["touched_mean"] = double(sum) / kChanges;
        state.counters["changes_touching_3+"] = double(kChanges - histogram[0] - histogram[1] - histogram[2]);

        // Rewriting the file for each change, measured on a sample and extrapolated.
        store.Abort();
        constexpr int kSamples = 3;
        double rewrite = 0;
        for (int i = 0; i < kSamples; ++i) rewrite += RewriteOnce(open.target, random);
        const double perRewrite = rewrite / kSamples;
        state.counters["rewrite_s_each"] = perRewrite;
        state.counters["rewrite_all_s_extrapolated"] = perRewrite * kChanges;
        state.counters["speedup_vs_rewrite"] = perRewrite * kChanges / total;
    }
}
BENCHMARK(BM_RandomChanges256MiB)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double RunCp(const std::string& from, const std::string& to, bool sync) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (sync) {
        const int fd = ::open(to.c_str(), O_RDONLY);
        ::fsync(fd);
        ::close(fd);
    }
    return Seconds(start);
}

// Saving a changed 256 MiB store, against `cp` of the same file in the same run. Argument:
// 1 for uncached block I/O (the default), 0 for block I/O through the system's cache.
// Closing also gives the working copy and the old content back to the file system; that
// part is reported apart (release_s) from the save proper (save_s).
void BM_Save256MiB(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes(4096, 0x5A);
    for (auto _ : state) {
        using CFault = CFaultFileSystem;
        SOpenStore open(256u << 20, 2, state.range(0) != 0);
        if (!open.opened) state.SkipWithError("open failed");
        Store& store = open.store;
        CFault& timed = open.fs;
        std::mt19937_64 random(7);
        for (int i = 0; i < 200; ++i) RandomChange(store, random, bytes);
        const std::uint64_t size = store.GetLength();
        ::sync();  // start from a quiet disk
        const double readBefore = timed.Seconds(CFault::opRead);
        const double writeBefore = timed.Seconds(CFault::opWrite);
        const auto start = Clock::now();
        store.Close();
        const double close = Seconds(start);
        const double release = timed.Seconds(CFault::opRemove | CFault::opClose);
        const double save = close - release;
        state.SetIterationTime(save);

        const std::string copy = open.scratch.File("copy.ovxr2");
        const double cp = RunCp(open.target, copy, false);
        std::filesystem::remove(copy);
        ::sync();
        const double cpSync = RunCp(open.target, copy, true);
        std::filesystem::remove(copy);

        const double mib = double(size) / (1 << 20);
        state.counters["close_s"] = close;
        state.counters["release_s"] = release;
        state.counters["save_s"] = save;
        state.counters["read_s"] = timed.Seconds(CFault::opRead) - readBefore;
        state.counters["write_s"] = timed.Seconds(CFault::opWrite) - writeBefore;
        state.counters["fsync_s"] = timed.Seconds(CFault::opSync | CFault::opSyncFolder);
        state.counters["save_MiB_per_s"] = mib / save;
        state.counters["cp_s"] = cp;
        state.counters["ratio_to_cp"] = cp / save;
        state.counters["cp_fsync_s"] = cpSync;
        state.counters["ratio_to_cp_fsync"] = cpSync / save;
    }
}
BENCHMARK(BM_Save256MiB)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

std::size_t StatusField(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::stoul(line.substr(std::strlen(name) + 1)) * 1024;
    return 0;
}

// The store's memory over a whole session (open, changes, reads, save and close), for
// several file sizes: peak resident memory over the start, the store's page buffers and the
// heap.
void BM_StoreMemory(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    SScratch scratch;
    const std::string target = scratch.File("mem.ovxr2");
    MakeFile(target, size, 3);
    const std::vector<std::uint8_t> bytes(4096, 0x5A);
    std::vector<std::uint8_t> readBuffer(1 << 20);
    for (auto _ : state) {
        CFaultFileSystem counting(SystemFileSystem());
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";  // the peak resident size starts again from the current one
        }
        const std::size_t residentBefore = StatusField("VmRSS:");
        const std::size_t heapBefore = g_heap;
        g_heapPeak = heapBefore;
        const auto start = Clock::now();
        {
            Store store(counting);
            store.SetTemporaryFolder(scratch.path);
            if (!store.Open(target, kOpenFlags)) state.SkipWithError("open failed");
            std::mt19937_64 random(9);
            for (int i = 0; i < 3000; ++i) RandomChange(store, random, bytes);
            store.Seek(0, Store::begin);
            while (store.Read(readBuffer.data(), static_cast<std::uint32_t>(readBuffer.size())) > 0) {
            }
            store.Close();
        }
        state.SetIterationTime(Seconds(start));
        const std::size_t residentPeak = StatusField("VmHWM:");
        state.counters["rss_peak_delta_MiB"] = double(residentPeak - residentBefore) / (1 << 20);
        state.counters["pages_peak_MiB"] = double(counting.PeakAllocatedBytes()) / (1 << 20);
        state.counters["heap_peak_delta_MiB"] = double(g_heapPeak - heapBefore) / (1 << 20);
    }
}
BENCHMARK(BM_StoreMemory)->Arg(16)->Arg(64)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace XR2

BENCHMARK_MAIN();
