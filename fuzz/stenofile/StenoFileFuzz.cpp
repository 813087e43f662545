// A steno file of any bytes: open it, read its strokes, search it, save and reopen it.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../steno/FuzzSupport.h"
#include "steno/StenoNotation.h"
#include "xr2/files/StenoFile.h"

namespace {

// One scratch file per process, on a memory file system when there is one.
const std::string& ScratchPath() {
    static const std::string path = [] {
        std::string name = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        name += "/vantor-fuzz-" + std::to_string(::getpid()) + ".ovstn";
        return name;
    }();
    static const bool removedAtExit = [] {
        std::atexit([] { ::unlink(ScratchPath().c_str()); });
        return true;
    }();
    (void)removedAtExit;
    return path;
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    while (size > 0 && ok) {
        const ssize_t done = ::write(fd, data, size);
        ok = done > 0;
        if (ok) data += done, size -= static_cast<std::size_t>(done);
    }
    ::close(fd);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = ScratchPath();
    if (!WriteFile(path, data, size)) return 0;
    XR2::CStenoFile file;
    if (!file.OpenStenoFile(path)) {
        FuzzCheck(!file.IsOpen() && file.Records().empty() && !file.LastError().empty());
        FuzzCheck(size < 640 || (size - 640) % 8 != 0);
        return 0;
    }
    const auto& records = file.Records();
    FuzzCheck(records.size() == (size - 640) / 8);
    const int n = file.Count();

    const XR2::CStenoNotation notation(&file.Layout());
    for (std::size_t i = 0; i < records.size() && i < 64; ++i) notation.StrokeText(records[i].stroke);

    // Time lookups with times of the file and the extremes.
    for (std::uint32_t t : {0u, 1u, XR2::kNoTime, n ? records[n / 2].time : 5u}) {
        const int at = file.FindByTime(t);
        FuzzCheck(at >= -1 && at < n);
    }
    // Sequences taken from the file are found at or before where they were taken.
    for (int start : {0, n / 3, n - 1, n, n + 1}) {
        const auto pattern = file.CopyRange(start, start + 3);
        const int found = file.FindSequence(0, pattern);
        if (!pattern.empty()) FuzzCheck(found >= 0 && found <= start);
        FuzzCheck(file.FindSequence(start, {}) == (start >= 0 && start < n ? start : -1));
    }
    FuzzCheck(file.CopyRange(-5, n + 5).size() == records.size());

    // A save writes the same records back.
    FuzzCheck(file.SaveStenoFile());
    const std::vector<XR2::SStenoTime> saved = records;
    file.CloseStenoFile();
    XR2::CStenoFile again;
    FuzzCheck(again.OpenStenoFileReadOnly(path) && again.Records() == saved);
    return 0;
}
