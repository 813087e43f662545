#pragma once
// The steno file (".ovstn"): a 640-byte header that carries the key layout, then the strokes
// as 8-byte records. The records live in memory between open and close and reach the disk
// only through SaveStenoFile, which replaces the whole file.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "steno/StenoTypes.h"

namespace XR2 {

class IFileOps;

class CStenoFile {
public:
    static constexpr std::uint32_t kHeaderSize = 512;
    static constexpr std::uint32_t kSecondHeaderSize = 128;
    static constexpr std::uint32_t kRecordsOffset = kHeaderSize + kSecondHeaderSize;  // 640
    static constexpr std::uint32_t kFormatValue = 2816;  // what this program writes at creation
    // A file is outside input: more strokes than this (a 512 MiB file) is refused at open
    // rather than allocated. A day of writing is under a million strokes.
    static constexpr std::uint32_t kMaxRecords = 1u << 26;

    CStenoFile();
    ~CStenoFile();
    CStenoFile(const CStenoFile&) = delete;
    CStenoFile& operator=(const CStenoFile&) = delete;

    // Creates (or empties) the file and builds a header in memory with the layout (the
    // default when null) and the format value. Nothing is written until the first save.
    bool CreateStenoFile(const std::string& path, const SStenoLayout* layout,
                         std::uint32_t formatValue);
    // A steno file that lives in memory only (for a recording whose folder cannot be written):
    // as CreateStenoFile, but nothing is created and SaveStenoFile refuses, as for a file
    // opened read-only. The path only names it.
    bool CreateInMemory(const std::string& path, const SStenoLayout* layout, std::uint32_t formatValue);
    // Opens an existing file for reading and writing; other programs may read it but not
    // open it for writing. The stroke count comes from the length; magic and stored count
    // are not checked.
    bool OpenStenoFile(const std::string& path);
    // The same checks, for inspection only: takes no lock, and SaveStenoFile refuses.
    bool OpenStenoFileReadOnly(const std::string& path);
    // Replaces the file on disk with the header and every record (nothing is written and
    // true is returned while keep-file-times is set). On failure the old file stays intact.
    bool SaveStenoFile();
    // The regular flush of a recording that only appends strokes: writes the strokes added
    // since the file was last written behind those it holds, then the header with the new
    // count and the layout, and syncs; the cost follows what was added. A file that does not
    // hold what this object last wrote (the records were cut, or the file was never written)
    // is saved in full by SaveStenoFile.
    bool SaveAppended();
    void CloseStenoFile();

    // Index of the first record whose time is not below t (records in ascending time
    // order), or -1 when every record is earlier.
    int FindByTime(std::uint32_t t) const;
    // First index at or after start where the pattern's key bits occur in order, or -1.
    int FindSequence(int start, const std::vector<SStenoTime>& pattern) const;
    // Records [clamp(a, 0, n), clamp(b, 0, n)); empty when b is not above a.
    std::vector<SStenoTime> CopyRange(int a, int b) const;

    bool IsOpen() const { return m_open; }
    // Opened for reading only, or in memory only: nothing is ever written.
    bool IsReadOnly() const { return m_readOnly; }
    const std::string& Path() const { return m_path; }
    std::vector<SStenoTime>& Records() { return m_records; }
    const std::vector<SStenoTime>& Records() const { return m_records; }
    int Count() const { return static_cast<int>(m_records.size()); }

    // The key layout stored in the header (bytes 290 to 357); a recording copies the
    // writer's layout in here.
    const SStenoLayout& Layout() const { return m_layout; }
    void SetLayout(const SStenoLayout& layout) { m_layout = layout; }

    // Set after the records' times were replaced from a key-sample file; the file on disk
    // then keeps its own times.
    bool KeepFileTimes() const { return m_keepFileTimes; }
    void SetKeepFileTimes(bool keep) { m_keepFileTimes = keep; }

    // Why the last create, open or save failed, for messages.
    const std::string& LastError() const { return m_lastError; }
    // What kind of failure the last open met: the file is missing; it is damaged (too short
    // for the header, or not a header plus whole stroke records), which making it afresh
    // mends; or it cannot be used as it is (too many strokes, no permission, in use, not a
    // regular file, a read error), which making it afresh would destroy.
    enum class EOpenFailure { none, missing, damaged, unusable };
    EOpenFailure LastOpenFailure() const { return m_openFailure; }

    // Tests replace the file calls of the save to inject failures; null restores them.
    void SetFileOps(IFileOps* ops);

private:
    bool OpenExisting(const std::string& path, bool readOnly);
    void BuildHeader(const SStenoLayout* layout, std::uint32_t formatValue);
    bool Fail(const std::string& why);
    bool Refuse(const std::string& why);  // Fail, and close what was opened
    bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);
    bool WriteImage(int fd);
    bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);

    std::string m_path;
    int m_fd = -1;
    bool m_open = false;
    bool m_readOnly = false;
    bool m_keepFileTimes = false;
    std::vector<SStenoTime> m_records;
    // Records the file on disk holds as they are in memory; -1 while it holds no whole image.
    std::int64_t m_savedRecords = -1;
    std::array<std::uint8_t, kHeaderSize> m_header{};
    std::array<std::uint8_t, kSecondHeaderSize> m_secondHeader{};
    SStenoLayout m_layout{};
    std::string m_lastError;
    EOpenFailure m_openFailure = EOpenFailure::none;
    IFileOps* m_ops;
};

// The steno file that pairs with a key-sample file: every ".ovxr2" in the path becomes
// ".ovstn"; failing that every ".OVXR2" becomes ".OVSTN"; failing that ".ovstn" is appended.
std::string StenoCompanionName(const std::string& samplePath);

}  // namespace XR2
