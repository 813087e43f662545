/*
 * Builds the text reports for the library's exceptions and the path that throws them. Each report
 * is written into fixed storage (field arrays, a shared process buffer, or an exception's own
 * array) by CReportBuffer, which cuts text at UTF-8 character boundaries. The Raise functions
 * capture errno, stamp the exception object with its source, render its report, and pack the
 * address, report pointer, detail and object pointer into an SExceptionRecord carried by a thrown
 * CStructuredException. RecognizeLibraryException reads the object back out of that record. Memory
 * exceptions reuse one instance made at start-up, while file exceptions are allocated with nothrow
 * new and fall back to a memory exception.
 */
#include "insertfile/OVException.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace XR2 {

namespace {

// Length of the longest prefix of text[0, length) that does not end inside a UTF-8 sequence.
std::size_t Utf8Prefix(const char* text, std::size_t length) {
    // Steps back over at most four trailing continuation bytes. For example, "a\xE2\x82" (length
    // 3) gives cut 2 and back 1, and the lead 0xE2 needs 3 bytes, so 1 is returned; "\xE2\x82\xAC"
    // gives back 2, which is complete, so 3 is returned.
    std::size_t cut = length;
    std::size_t back = 0;
    while (cut > 0 && back < 4 && (static_cast<unsigned char>(text[cut - 1]) & 0xC0) == 0x80) {
        --cut;
        ++back;
    }
    // Text made only of continuation bytes has no lead to check and is kept whole.
    if (cut == 0) return length;
    const unsigned char lead = static_cast<unsigned char>(text[cut - 1]);
    std::size_t need = 1;
    if ((lead & 0xE0) == 0xC0) need = 2;
    else if ((lead & 0xF0) == 0xE0) need = 3;
    else if ((lead & 0xF8) == 0xF0) need = 4;
    // need 1 covers ASCII and any byte that is not a valid lead; such bytes are kept.
    if (need == 1 || back + 1 >= need) return length;
    return cut - 1;  // drop the incomplete sequence with its lead byte
}

// Copies text into a fixed field, cut at a character boundary and zero-terminated.
void CopyField(char (&field)[kExceptionTextSize], std::string_view text) {
    // One byte is reserved for the terminator, and a character boundary is sought only when the
    // text was actually shortened.
    std::size_t length = std::min(text.size(), kExceptionTextSize - 1);
    if (length < text.size()) length = Utf8Prefix(text.data(), length);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

char g_reportText[kReportBufferSize];

}  // namespace

CReportBuffer::CReportBuffer(char* data, std::size_t capacity) : m_data(data), m_capacity(capacity) {
    m_data[0] = '\0';
}

void CReportBuffer::Append(const char* text, std::size_t length) {
    // Room excludes the terminator, so the buffer always stays zero-terminated; this relies on
    // m_length never exceeding m_capacity - 1.
    const std::size_t room = m_capacity - 1 - m_length;
    // On overflow, only the part that ends on a whole character is copied, and later appends find
    // no room left.
    if (length > room) length = Utf8Prefix(text, room);
    std::memcpy(m_data + m_length, text, length);
    m_length += length;
    m_data[m_length] = '\0';
}

void CReportBuffer::AppendLine(const char* format, ...) {
    // One extra byte holds the terminator. vsnprintf returns the length the full line would have
    // had, so a value above kReportLineSize means the line was cut and must be trimmed within the
    // bytes actually stored.
    char line[kReportLineSize + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (written < 0) return;
    std::size_t length = static_cast<std::size_t>(written);
    if (length > kReportLineSize) length = Utf8Prefix(line, kReportLineSize);
    Append(line, length);
}

// Every GetReport call writes into this one static buffer over g_reportText, so returned pointers
// all refer to the same storage.
CReportBuffer& ProcessReportBuffer() {
    static CReportBuffer buffer(g_reportText, kReportBufferSize);
    return buffer;
}

// ---------------------------------------------------------------------------------------------

COVException::COVException() = default;

// The report is appended after whatever the shared buffer already holds.
const char* COVException::GetReport() {
    CReportBuffer& buffer = ProcessReportBuffer();
    AppendReport(buffer);
    return buffer.Text();
}

void COVException::AppendReport(CReportBuffer& out) const {
    out.AppendLine("Error %u occured in source file \"%s\" on line %u Address: %x\r\n", m_error,
                   m_sourceFile, m_line, m_address);
}

std::uintptr_t COVException::GetDetail() const { return 0; }

void COVException::SetSource(std::uint32_t address, std::string_view sourceFile,
                             std::uint32_t line, std::uint32_t error) {
    m_address = address;
    CopyField(m_sourceFile, sourceFile);
    m_line = line;
    m_error = error;
}

// ---------------------------------------------------------------------------------------------

COVFileException* COVFileException::Create(std::string_view fileName, int cause, int osError) {
    // Returns null instead of throwing when allocation fails; RaiseFileException handles that
    // case.
    return new (std::nothrow) COVFileException(fileName, cause, osError);
}

COVFileException::COVFileException(std::string_view fileName, int cause, int osError)
    : m_cause(cause), m_osError(osError) {
    CopyField(m_fileName, fileName);
}

// Derived lines come first, followed by the base line with the error, source file, line and
// address.
void COVFileException::AppendReport(CReportBuffer& out) const {
    if (m_cause != 0) out.AppendLine("Cause: %d ", m_cause);
    if (m_osError != 0) out.AppendLine("OSError: %d ", m_osError);
    if (m_fileName[0] != '\0') out.AppendLine("While accessing file \"%s\" ", m_fileName);
    else out.AppendLine("In an unknown file ");
    COVException::AppendReport(out);
}

// ---------------------------------------------------------------------------------------------

namespace {

#if defined(__unix__) || defined(__APPLE__)
// Reads a small /proc file into buffer without the heap; returns the bytes read or 0.
std::size_t ReadProcFile(const char* path, char* buffer, std::size_t size) {
    // Retries reads interrupted by EINTR and stops at end of file or when size - 1 bytes are
    // filled. It returns 0 when the open fails or the file is empty.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t used = 0;
    while (used + 1 < size) {
        const ssize_t got = ::read(fd, buffer + used, size - 1 - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    buffer[used] = '\0';
    return used;
}

// Value of a "Name:   1234 kB" line, in bytes; false when the line is absent.
bool ProcValue(const char* text, const char* name, std::uint64_t& bytes) {
    // A name matches only at the start of a line and only when directly followed by a colon. For
    // example, "MemTotal:  16384 kB" yields 16384 * 1024 = 16777216 bytes, while a value without
    // "kB" is taken as it stands.
    const std::size_t nameLength = std::strlen(name);
    for (const char* line = text; *line != '\0';) {
        if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == ':') {
            unsigned long long value = 0;
            char unit[4] = {};
            const int fields = std::sscanf(line + nameLength + 1, "%llu %3s", &value, unit);
            // A matching line with no number ends the search as absent.
            if (fields < 1) return false;
            bytes = (fields == 2 && std::strcmp(unit, "kB") == 0) ? value * 1024u : value;
            return true;
        }
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) break;
        line = end + 1;
    }
    return false;
}

// Size of the process's address space: its limit when one is set, otherwise the span up to
// the stack (which lives at the top of the user address space), rounded up to a power of two.
std::uint64_t AddressSpaceSize() {
    // A finite RLIMIT_AS is returned as it stands; otherwise the address of a local stack variable
    // stands for the top of the address space.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<std::uint64_t>(limit.rlim_cur);
    int local = 0;
    std::uint64_t top = reinterpret_cast<std::uintptr_t>(&local);
    std::uint64_t span = 1;
    while (span != 0 && span < top) span <<= 1;
    return span;
}
#endif

}  // namespace

bool QueryMemoryStatus(SMemoryStatus& status) {
    // Fields that no source fills remain zero.
    status = SMemoryStatus{};
#if defined(__unix__) || defined(__APPLE__)
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const long physPages = ::sysconf(_SC_PHYS_PAGES);
    if (pageSize > 0 && physPages > 0)
        status.totalPhysical = static_cast<std::uint64_t>(physPages) * pageSize;
#if defined(_SC_AVPHYS_PAGES)
    const long freePages = ::sysconf(_SC_AVPHYS_PAGES);
    if (pageSize > 0 && freePages > 0)
        status.freePhysical = static_cast<std::uint64_t>(freePages) * pageSize;
#endif
    status.totalVirtual = AddressSpaceSize();
    // Starts as fully free, then reduced by VmSize below.
    status.freeVirtual = status.totalVirtual;

    char text[8192];
    bool detailed = false;
    // Figures from /proc/meminfo replace the sysconf ones, and the function reports success only
    // when both MemTotal and MemAvailable are found.
    if (ReadProcFile("/proc/meminfo", text, sizeof text) > 0) {
        std::uint64_t total = 0, available = 0;
        if (ProcValue(text, "MemTotal", total) && ProcValue(text, "MemAvailable", available)) {
            status.totalPhysical = total;
            // Clamped so that memoryLoad's subtraction cannot go negative.
            status.freePhysical = std::min(available, total);
            detailed = true;
        }
        ProcValue(text, "SwapTotal", status.totalPagingFile);
        ProcValue(text, "SwapFree", status.freePagingFile);
    }
    if (ReadProcFile("/proc/self/status", text, sizeof text) > 0) {
        std::uint64_t used = 0;
        if (ProcValue(text, "VmSize", used))
            status.freeVirtual = used < status.totalVirtual ? status.totalVirtual - used : 0;
    }
    // Example: total 16 GiB and free 4 GiB give (16 - 4) * 100 / 16 = 75 percent.
    if (status.totalPhysical > 0)
        status.memoryLoad = static_cast<std::uint32_t>(
            (status.totalPhysical - status.freePhysical) * 100 / status.totalPhysical);
    return detailed;
#else
    return false;
#endif
}

void AppendMemoryStatusReport(CReportBuffer& out, const SMemoryStatus& s, bool extended) {
    // The extended form prints 64-bit hex values ending in \r\n and includes extended memory. The
    // basic form truncates to unsigned long, ends in \n and omits that line.
    if (extended) {
        out.AppendLine("%ld percent of memory is in use (GlobalMemoryStatusEx).\r\n",
                   static_cast<long>(s.memoryLoad));
        out.AppendLine("There are 0x%08" PRIx64 " total Kbytes of physical memory.\r\n",
                   s.totalPhysical / 1024);
        out.AppendLine("There are 0x%08" PRIx64 " free Kbytes of physical memory.\r\n",
                   s.freePhysical / 1024);
        out.AppendLine("There are 0x%08" PRIx64 " total Kbytes of paging file.\r\n",
                   s.totalPagingFile / 1024);
        out.AppendLine("There are 0x%08" PRIx64 " free Kbytes of paging file.\r\n",
                   s.freePagingFile / 1024);
        out.AppendLine("There are 0x%08" PRIx64 " total Kbytes of virtual memory.\r\n",
                   s.totalVirtual / 1024);
        out.AppendLine("There are 0x%08" PRIx64 " free Kbytes of virtual memory.\r\n",
                   s.freeVirtual / 1024);
        out.AppendLine("There are 0x%08" PRIx64 " free Kbytes of extended memory.\r\n",
                   s.freeExtendedVirtual / 1024);
        return;
    }
    const auto kb = [](std::uint64_t bytes) { return static_cast<unsigned long>(bytes / 1024); };
    out.AppendLine("%ld percent of memory is in use (GlobalMemoryStatus).\n",
               static_cast<long>(s.memoryLoad));
    out.AppendLine("There are 0x%08lx total Kbytes of physical memory.\n", kb(s.totalPhysical));
    out.AppendLine("There are 0x%08lx free Kbytes of physical memory.\n", kb(s.freePhysical));
    out.AppendLine("There are 0x%08lx total Kbytes of paging file.\n", kb(s.totalPagingFile));
    out.AppendLine("There are 0x%08lx free Kbytes of paging file.\n", kb(s.freePagingFile));
    out.AppendLine("There are 0x%08lx total Kbytes of virtual memory.\n", kb(s.totalVirtual));
    out.AppendLine("There are 0x%08lx free Kbytes of virtual memory.\n", kb(s.freeVirtual));
}

// The shared instance is a namespace-scope object, so it is made during start-up.
namespace {
// Taking this address during static initialisation runs Shared(), so the constructor's memory
// query happens at start-up instead of at the first raise.
[[maybe_unused]] COVMemoryException* const g_sharedMemoryException = &COVMemoryException::Shared();
}

COVMemoryException& COVMemoryException::Shared() {
    static COVMemoryException instance;
    return instance;
}

COVMemoryException::COVMemoryException() {
    // The detailed figures are what the extended report shows; without /proc only the basic
    // figures exist.
    SMemoryStatus status;
    // The result fixes which report form every later report of this instance uses.
    m_extendedStatus = QueryMemoryStatus(status);
}

void COVMemoryException::AppendReport(CReportBuffer& out) const {
    SMemoryStatus status;
    // The figures are queried fresh each time a report is rendered.
    QueryMemoryStatus(status);
    AppendMemoryStatusReport(out, status, m_extendedStatus);
    if (m_sizeKnown)
        out.AppendLine("Allocating %u (0x%08lx) bytes ", m_size, static_cast<unsigned long>(m_size));
    COVException::AppendReport(out);
}

// ---------------------------------------------------------------------------------------------

CStructuredException::CStructuredException(const SExceptionRecord& record,
                                           std::shared_ptr<COVException> owned,
                                           const COVException* object)
    : m_record(record), m_owned(std::move(owned)) {
    // The report is copied into the exception's own array, so what() is unaffected when the shared
    // process buffer is later reused.
    if (object != nullptr) {
        CReportBuffer own(m_report, sizeof m_report);
        object->AppendReport(own);
    }
}

const char* CStructuredException::what() const noexcept {
    // Falls back first to the report pointer stored in the record, then to fixed text.
    if (m_report[0] != '\0') return m_report;
    if (m_record.numberParameters >= 2 && m_record.information[1] != 0)
        return reinterpret_cast<const char*>(m_record.information[1]);
    return "structured exception";
}

COVException* RecognizeLibraryException(std::uint32_t code, const SExceptionRecord* record) {
    // Only records carrying the library code and all four parameters can hold an object pointer.
    if (code != kLibraryExceptionCode || record == nullptr || record->numberParameters < 4)
        return nullptr;
    auto* object = reinterpret_cast<COVException*>(record->information[3]);
    // The pointer read from the record is accepted only if the object passes its own checks.
    if (object == nullptr || !object->HasValidChecks()) return nullptr;
    return object;
}

std::uint32_t CodeAddress(const void* returnAddress) {
    auto address = reinterpret_cast<std::uintptr_t>(returnAddress);
#if defined(__unix__) || defined(__APPLE__)
    Dl_info info{};
    // Subtracting the load base of the containing module turns the address into an offset within
    // that image, which is then truncated to 32 bits.
    if (::dladdr(returnAddress, &info) != 0 && info.dli_fbase != nullptr)
        address -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
#endif
    return static_cast<std::uint32_t>(address);
}

namespace {

[[noreturn]] void Throw(COVException& object, std::shared_ptr<COVException> owned,
                        std::string_view sourceFile, std::uint32_t line, std::uint32_t address,
                        int lastError) {
    // The source must be set before GetReport, or the report would lack it. owned keeps a
    // heap-allocated file exception alive as long as the thrown exception; the shared memory
    // exception is passed with no owner.
    object.SetSource(address, sourceFile, line, static_cast<std::uint32_t>(lastError));
    const char* report = object.GetReport();
    SExceptionRecord record;
    record.code = kLibraryExceptionCode;
    record.flags = kExceptionNoncontinuable;
    record.numberParameters = 4;
    record.information[0] = address;
    record.information[1] = reinterpret_cast<std::uintptr_t>(report);
    record.information[2] = object.GetDetail();
    record.information[3] = reinterpret_cast<std::uintptr_t>(&object);
    throw CStructuredException(record, std::move(owned), &object);
}

}  // namespace

void RaiseFileException(std::string_view fileName, int cause, int osError,
                        std::string_view sourceFile, std::uint32_t line, std::uint32_t address) {
    // errno is read first because the allocation below may change it.
    const int lastError = errno;
    COVFileException* object = COVFileException::Create(fileName, cause, osError);
    // RaiseMemoryException always ends in a throw, so a null object is never dereferenced below.
    if (object == nullptr)
        RaiseMemoryException(sizeof(COVFileException), sourceFile, line, address);
    Throw(*object, std::shared_ptr<COVException>(object), sourceFile, line, address, lastError);
}

void RaiseMemoryException(std::uint32_t size, std::string_view sourceFile, std::uint32_t line,
                          std::uint32_t address) {
    const int lastError = errno;
    COVMemoryException& shared = COVMemoryException::Shared();
    // The size is stored on the single shared instance, so each raise overwrites the previous
    // one's size and source.
    shared.SetSize(size);
    Throw(shared, nullptr, sourceFile, line, address, lastError);
}

}  // namespace XR2
