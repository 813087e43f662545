/*
 * Holds a steno file's two headers and its stroke records in memory, and moves them between memory
 * and disk. Opening reads both headers and every record after byte 640, taking the stroke count
 * from the file length, while creating builds fresh headers in memory only. SaveStenoFile writes
 * the whole image to a temporary file and renames it over the target. SaveAppended writes only the
 * records added since the last write, then the headers, into the open file. m_savedRecords links
 * the two: -1, or fewer records in memory than on disk, sends SaveAppended to the full save. The
 * writes, syncs and renames of both saves go through m_ops.
 */
#include "xr2/files/StenoFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "insertfile/FileSystem.h"
#include "xr2/files/FileOps.h"

namespace XR2 {

namespace {

constexpr char kMagic[8] = "OVCAT32";
// OpenExisting copies sizeof(SStenoLayout) bytes from here into m_layout, and both saves copy them
// back, so the layout has to end inside the 512-byte first header.
constexpr std::size_t kLayoutOffset = 290;  // in the first header
constexpr std::size_t kFormatOffset = 0;    // in the second header (file offset 512)
// Both saves write the count here, but OpenExisting ignores it and derives the count from the file
// length.
constexpr std::size_t kCountOffset = 4;     // in the second header (file offset 516)

// Reads the lowest byte first, whatever the host's byte order; for example, bytes 00 0B 00 00 give
// 0x0B00, which is 2816.
std::uint32_t GetLE32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void PutLE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Reads errno at the moment of the call, so callers build the text before any cleanup call could
// overwrite errno; abandon in SaveStenoFile receives the text before its close and unlink run.
std::string ErrnoText() { return std::strerror(errno); }

// Reads exactly size bytes at offset; false on an error or a short file.
bool ReadAt(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, offset);
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 is end of file before size bytes arrived, so a short file fails just as an
        // error does.
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Another program holding the file for writing keeps us out, as a share-deny-write open
// would. File systems without locks are let through.
bool LockForWriting(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Only EWOULDBLOCK, a lock held elsewhere, refuses; any other error, such as a file system
        // without locks, counts as locked.
        return errno != EWOULDBLOCK;
    }
    return true;
}

}  // namespace

CStenoFile::CStenoFile() : m_ops(&PosixFileOps()) {}

CStenoFile::~CStenoFile() { CloseStenoFile(); }

void CStenoFile::SetFileOps(IFileOps* ops) { m_ops = ops ? ops : &PosixFileOps(); }

bool CStenoFile::Fail(const std::string& why) {
    m_lastError = why;
    return false;
}

bool CStenoFile::Refuse(const std::string& why) {
    CloseStenoFile();
    return Fail(why);
}

// m_path, m_lastError, m_openFailure and the layout survive, so a caller can still report them
// after Refuse has closed everything.
void CStenoFile::CloseStenoFile() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_records.clear();
    m_records.shrink_to_fit();
    m_savedRecords = -1;
    m_open = false;
    m_readOnly = false;
}

bool CStenoFile::CreateStenoFile(const std::string& path, const SStenoLayout* layout,
                                 std::uint32_t formatValue) {
    CloseStenoFile();
    m_keepFileTimes = false;
    m_path = path;
    // There is no O_TRUNC here: the file is emptied only after the lock is taken, so one that
    // another program holds for writing is never emptied.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (m_fd < 0) return Fail(ErrnoText());
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return Refuse(ErrnoText());
    if (!S_ISREG(st.st_mode)) return Refuse("not a regular file");
    if (!LockForWriting(m_fd)) return Refuse("the file is in use by another program");
    if (::ftruncate(m_fd, 0) != 0) return Refuse(ErrnoText());
    // m_savedRecords stays at -1 from CloseStenoFile, so the first SaveAppended falls through to a
    // full SaveStenoFile.
    BuildHeader(layout, formatValue);
    m_open = true;
    return true;
}

// No descriptor is opened and m_fd stays -1; m_readOnly makes both saves fail unless
// keep-file-times is set, in which case they return true first.
bool CStenoFile::CreateInMemory(const std::string& path, const SStenoLayout* layout, std::uint32_t formatValue) {
    CloseStenoFile();
    m_keepFileTimes = false;
    m_path = path;
    BuildHeader(layout, formatValue);
    m_readOnly = true;
    m_open = true;
    return true;
}

void CStenoFile::BuildHeader(const SStenoLayout* layout, std::uint32_t formatValue) {
    m_header.fill(0);
    std::memcpy(m_header.data(), kMagic, sizeof kMagic);
    m_header[288] = 1;
    m_layout = layout ? *layout : DefaultStenoLayout();
    m_secondHeader.fill(0);
    PutLE32(&m_secondHeader[kFormatOffset], formatValue);
    PutLE32(&m_secondHeader[kCountOffset], 0);
    m_secondHeader[8] = 1;
}

bool CStenoFile::OpenStenoFile(const std::string& path) { return OpenExisting(path, false); }

bool CStenoFile::OpenStenoFileReadOnly(const std::string& path) { return OpenExisting(path, true); }

bool CStenoFile::OpenExisting(const std::string& path, bool readOnly) {
    CloseStenoFile();
    m_keepFileTimes = false;
    m_path = path;
    // O_NONBLOCK keeps a FIFO from blocking the open; a regular file ignores it.
    m_openFailure = EOpenFailure::unusable;
    m_fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        if (errno == ENOENT) m_openFailure = EOpenFailure::missing;
        return Fail(ErrnoText());
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return Refuse(ErrnoText());
    if (!S_ISREG(st.st_mode)) return Refuse("not a regular file");
    if (!readOnly && !LockForWriting(m_fd)) return Refuse("the file is in use by another program");

    const auto length = static_cast<std::uint64_t>(st.st_size);
    // A 100-byte file, for example, cannot hold both headers and is damaged, which lets OpenFile
    // make it afresh.
    if (length < kRecordsOffset) {
        m_openFailure = EOpenFailure::damaged;
        return Refuse("too short for a steno file header");
    }
    // For example, 669 bytes leaves 29 bytes after the headers, and 29 % 8 = 5, so the file is
    // damaged.
    if ((length - kRecordsOffset) % sizeof(SStenoTime) != 0) {
        m_openFailure = EOpenFailure::damaged;
        return Refuse("damaged: the length is not a header plus whole stroke records");
    }
    if (!ReadAt(m_fd, m_header.data(), kHeaderSize, 0) ||
        !ReadAt(m_fd, m_secondHeader.data(), kSecondHeaderSize, kHeaderSize)) {
        return Refuse("the steno file header could not be read");
    }
    // For example, 1440 bytes gives (1440 - 640) / 8 = 100 records.
    const std::uint64_t count = (length - kRecordsOffset) / sizeof(SStenoTime);
    if (count > kMaxRecords) return Refuse("too many strokes for a steno file");

    std::vector<std::uint8_t> bytes;
    // A count just under kMaxRecords still asks for 512 MiB twice, so an allocation failure is
    // turned into a refusal.
    try {
        bytes.resize(static_cast<std::size_t>(count) * sizeof(SStenoTime));
        m_records.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return Refuse("not enough memory for the strokes");
    }
    if (!ReadAt(m_fd, bytes.data(), bytes.size(), kRecordsOffset)) {
        return Refuse("the stroke records could not be read in full");
    }
    // Each record holds the stroke bits at offset 0 and the time at offset 4, both little-endian.
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        m_records[i].stroke = GetLE32(&bytes[8 * i]);
        m_records[i].time = GetLE32(&bytes[8 * i + 4]);
    }
    std::memcpy(&m_layout, &m_header[kLayoutOffset], sizeof m_layout);
    // The disk now holds exactly what is in memory, so a following SaveAppended can write only
    // what is added after this point.
    m_savedRecords = static_cast<std::int64_t>(m_records.size());
    m_readOnly = readOnly;
    m_open = true;
    m_openFailure = EOpenFailure::none;
    return true;
}

bool CStenoFile::WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = m_ops->Write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A write that makes no progress would loop forever, so it fails with ENOSPC, which
            // gives ErrnoText a meaningful reason.
            if (done == 0) errno = ENOSPC;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool CStenoFile::WriteImage(int fd) {
    // The layout and the count are written into the headers first, so the image always matches
    // m_layout and m_records.
    std::memcpy(&m_header[kLayoutOffset], &m_layout, sizeof m_layout);
    PutLE32(&m_secondHeader[kCountOffset], static_cast<std::uint32_t>(m_records.size()));
    if (!WriteAll(fd, m_header.data(), m_header.size()) ||
        !WriteAll(fd, m_secondHeader.data(), m_secondHeader.size())) {
        return false;
    }
    constexpr std::size_t kChunkRecords = 8192;
    std::vector<std::uint8_t> chunk(kChunkRecords * sizeof(SStenoTime));
    // A 64 KiB buffer bounds memory for any count; 20000 records, for example, go out as 8192,
    // 8192 and 3616.
    for (std::size_t first = 0; first < m_records.size(); first += kChunkRecords) {
        const std::size_t n = std::min(kChunkRecords, m_records.size() - first);
        for (std::size_t i = 0; i < n; ++i) {
            PutLE32(&chunk[8 * i], m_records[first + i].stroke);
            PutLE32(&chunk[8 * i + 4], m_records[first + i].time);
        }
        if (!WriteAll(fd, chunk.data(), n * sizeof(SStenoTime))) return false;
    }
    return true;
}

// The new content goes to a temporary file beside the target, is synced, and then renamed
// over the target, so a crash or a full disk at any point leaves the old file or the new one
// in full, never a truncated mix.
bool CStenoFile::SaveStenoFile() {
    if (!m_open) return Fail("no steno file is open");
    if (m_keepFileTimes) return true;
    if (m_readOnly) return Fail("the steno file was opened for reading only");
    // The count field is 32 bits wide. (More than kMaxRecords is still written: the strokes
    // are the user's, and a file that is too large to reopen here beats losing them.)
    if (m_records.size() > 0xFFFFFFFFu) return Fail("too many strokes for a steno file");

    struct stat st {};
    // The target's mode is needed so that the temporary file can take on the same permission bits.
    if (::fstat(m_fd, &st) != 0) return Fail(ErrnoText());
    // Beside the target, under a shorter name when the target's name leaves no room.
    std::string temp = PathWithRoom(m_path, 7) + ".XXXXXX";
    // mkostemp rewrites the six X's in temp, so temp then names the created file for the later
    // unlink and rename.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Fail("cannot create a temporary file beside it: " + ErrnoText());
    auto abandon = [&](const std::string& why) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Fail(why);
    };
    // mkostemp creates the file with mode 0600; copying the target's bits means the renamed file
    // keeps the target's permissions.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon(ErrnoText());
    LockForWriting(fd);  // a fresh private file: nobody else can hold it
    if (!WriteImage(fd)) return abandon("writing failed: " + ErrnoText());
    if (m_ops->Sync(fd) != 0) return abandon("flushing to disk failed: " + ErrnoText());
    // rename replaces the target in one step, so a reader sees either the old file or the new one.
    if (m_ops->Rename(temp.c_str(), m_path.c_str()) != 0) {
        return abandon("replacing the file failed: " + ErrnoText());
    }
    // From here the target is the new file: keep working on it.
    ::close(m_fd);
    m_fd = fd;
    // This is set before the folder sync, so a failing folder sync still records that the file
    // holds every record.
    m_savedRecords = static_cast<std::int64_t>(m_records.size());
    const std::string folder = FolderOf(m_path);
    // Folders that cannot be synced (EINVAL, ENOTSUP) count as success; any other error is
    // reported, although the new file is already in place.
    if (m_ops->SyncFolder(folder.c_str()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        return Fail("flushing the folder to disk failed: " + ErrnoText());
    }
    return true;
}

bool CStenoFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    // Positions the shared offset of m_fd, so each write of SaveAppended lands where it is meant
    // to.
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    return WriteAll(m_fd, data, size);
}

bool CStenoFile::SaveAppended() {
    if (!m_open) return Fail("no steno file is open");
    if (m_keepFileTimes) return true;
    if (m_readOnly) return Fail("the steno file was opened for reading only");
    // A full save is needed when the file was never written whole (-1), when records were cut
    // below the saved count, or when the count cannot fit in 32 bits.
    if (m_savedRecords < 0 || static_cast<std::uint64_t>(m_savedRecords) > m_records.size() ||
        m_records.size() > 0xFFFFFFFFu)
        return SaveStenoFile();
    // The new records first, then the header that counts them: a crash between the two
    // leaves whole records behind an older count, which nothing trusts over the length.
    const std::size_t from = static_cast<std::size_t>(m_savedRecords);
    // For example, with 100 records saved and 130 in memory, 240 bytes go to offset 640 + 800 =
    // 1440.
    std::vector<std::uint8_t> bytes((m_records.size() - from) * sizeof(SStenoTime));
    for (std::size_t i = from; i < m_records.size(); ++i) {
        PutLE32(&bytes[8 * (i - from)], m_records[i].stroke);
        PutLE32(&bytes[8 * (i - from) + 4], m_records[i].time);
    }
    std::memcpy(&m_header[kLayoutOffset], &m_layout, sizeof m_layout);
    PutLE32(&m_secondHeader[kCountOffset], static_cast<std::uint32_t>(m_records.size()));
    if (!WriteAt(kRecordsOffset + 8 * std::uint64_t{from}, bytes.data(), bytes.size()) ||
        !WriteAt(0, m_header.data(), m_header.size()) ||
        !WriteAt(kHeaderSize, m_secondHeader.data(), m_secondHeader.size())) {
        m_savedRecords = -1;  // the file holds part of it: the next save writes it whole
        return Fail("writing failed: " + ErrnoText());
    }
    // A failed sync leaves m_savedRecords as it was, so the next call writes the same records
    // again at the same offsets.
    if (m_ops->Sync(m_fd) != 0) return Fail("flushing to disk failed: " + ErrnoText());
    m_savedRecords = static_cast<std::int64_t>(m_records.size());
    return true;
}

// This is a lower-bound binary search. With times 10, 20, 30: t = 20 returns 1, and t = 35 runs
// off the end and returns -1.
int CStenoFile::FindByTime(std::uint32_t t) const {
    std::size_t first = 0;
    std::size_t count = m_records.size();
    while (count > 0) {
        const std::size_t half = count / 2;
        if (m_records[first + half].time < t) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first == m_records.size() ? -1 : static_cast<int>(first);
}

// Only the stroke bits are compared; times are ignored.
int CStenoFile::FindSequence(int start, const std::vector<SStenoTime>& pattern) const {
    const std::size_t n = m_records.size();
    const std::size_t m = pattern.size();
    if (start < 0) return -1;
    const auto s = static_cast<std::size_t>(start);
    // An empty pattern matches at every record, so there is no match at or past the end.
    if (s >= n || n - s < m) return -1;
    for (std::size_t i = s; i + m <= n; ++i) {
        bool match = true;
        for (std::size_t k = 0; k < m && match; ++k) match = m_records[i + k].stroke == pattern[k].stroke;
        if (match) return static_cast<int>(i);
    }
    return -1;
}

// For example, with n = 10, a = -2 and b = 4 gives [0, 4), while a = 8 and b = 20 gives [8, 10).
std::vector<SStenoTime> CStenoFile::CopyRange(int a, int b) const {
    const int n = Count();
    const int first = std::clamp(a, 0, n);
    const int last = std::clamp(b, 0, n);
    if (last <= first) return {};
    return {m_records.begin() + first, m_records.begin() + last};
}

std::string StenoCompanionName(const std::string& samplePath) {
    // out is reset to samplePath on each call, so the uppercase attempt starts from the unchanged
    // path.
    auto replaceAll = [&](const std::string& from, const std::string& to, std::string& out) {
        out = samplePath;
        bool found = false;
        // The search resumes after the inserted text, so "a.ovxr2.ovxr2" becomes "a.ovstn.ovstn".
        // Mixed case such as "x.Ovxr2" matches neither search and becomes "x.Ovxr2.ovstn".
        for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
            out.replace(at, from.size(), to);
            found = true;
        }
        return found;
    };
    std::string name;
    if (replaceAll(".ovxr2", ".ovstn", name) || replaceAll(".OVXR2", ".OVSTN", name)) return name;
    return samplePath + ".ovstn";
}

}  // namespace XR2
