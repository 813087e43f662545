#pragma once
// Exceptions of the paged store library. A failure is described by a COVException object
// that records where it happened and the system error current at that moment, and builds a
// plain-text report. It travels as a CStructuredException: a C++ exception that carries an
// exception code, a non-continuable flag and four parameters (address, report buffer,
// detail, exception object), so that a handler can tell a library exception from anything
// else with RecognizeLibraryException.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#if defined(_MSC_VER)
#include <intrin.h>
#define OV_RETURN_ADDRESS() _ReturnAddress()
#define OV_NOINLINE __declspec(noinline)
#else
#define OV_RETURN_ADDRESS() __builtin_return_address(0)
#define OV_NOINLINE __attribute__((noinline))
#endif

namespace XR2 {

constexpr std::uint32_t kLibraryExceptionCode = 0xE0000003u;
constexpr std::uint32_t kExceptionCheckValue = 0xDEB6DEB6u;
constexpr std::uint32_t kExceptionNoncontinuable = 0x1u;
constexpr std::size_t kReportBufferSize = 2048;  // characters, terminating zero included
constexpr std::size_t kReportLineSize = 324;     // bytes of one formatted report text
constexpr std::size_t kExceptionTextSize = 260;  // bytes of the source and file name fields

// A fixed buffer that reports are appended to: text is added until it is full (cut at a
// character boundary), never cleared, always zero-terminated.
class CReportBuffer {
public:
    CReportBuffer(char* data, std::size_t capacity);
    void Append(const char* text, std::size_t length);
    // Formats one report text into a line of at most kReportLineSize bytes and appends it.
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void AppendLine(const char* format, ...);
    const char* Text() const { return m_data; }
    std::size_t Length() const { return m_length; }

private:
    char* m_data;
    std::size_t m_capacity;
    std::size_t m_length = 0;
};

// The process-wide report buffer of kReportBufferSize characters.
CReportBuffer& ProcessReportBuffer();

class COVException {
public:
    COVException();
    virtual ~COVException() = default;
    COVException(const COVException&) = default;
    COVException& operator=(const COVException&) = default;

    // Appends this exception's report to the process report buffer and returns the buffer.
    virtual const char* GetReport();
    virtual std::uintptr_t GetDetail() const;
    // Records the place of the raise; the name is cut to what the field holds.
    virtual void SetSource(std::uint32_t address, std::string_view sourceFile, std::uint32_t line,
                           std::uint32_t error);

    std::uint32_t Address() const { return m_address; }
    const char* SourceFile() const { return m_sourceFile; }
    std::uint32_t Line() const { return m_line; }
    std::uint32_t Error() const { return m_error; }
    bool HasValidChecks() const {
        return m_check1 == kExceptionCheckValue && m_check2 == kExceptionCheckValue;
    }

    // This exception's report, appended to `out` (what GetReport appends).
    virtual void AppendReport(CReportBuffer& out) const;

protected:

    std::uint32_t m_check1 = kExceptionCheckValue;
    std::uint32_t m_address = 0;
    char m_sourceFile[kExceptionTextSize] = {};
    std::uint32_t m_line = 0;
    std::uint32_t m_error = 0;
    std::uint32_t m_check2 = kExceptionCheckValue;
};

class COVFileException : public COVException {
public:
    // Heap factory (nullptr when memory is short); the name is UTF-8 and cut to what the
    // field holds.
    static COVFileException* Create(std::string_view fileName, int cause, int osError);

    COVFileException(std::string_view fileName, int cause, int osError);
    void AppendReport(CReportBuffer& out) const override;

    const char* FileName() const { return m_fileName; }
    int Cause() const { return m_cause; }
    int OsError() const { return m_osError; }

private:
    char m_fileName[kExceptionTextSize] = {};
    int m_cause = 0;
    int m_osError = 0;
};

// Figures of the system's memory status, in bytes (load in percent).
struct SMemoryStatus {
    std::uint32_t memoryLoad = 0;
    std::uint64_t totalPhysical = 0;
    std::uint64_t freePhysical = 0;
    std::uint64_t totalPagingFile = 0;
    std::uint64_t freePagingFile = 0;
    std::uint64_t totalVirtual = 0;
    std::uint64_t freeVirtual = 0;
    std::uint64_t freeExtendedVirtual = 0;
};

// Reads the memory status without using the heap. Returns false when the detailed figures
// (/proc) are not available; the basic ones from sysconf are filled in either way.
bool QueryMemoryStatus(SMemoryStatus& status);

// Appends the memory status lines of a memory report (extended or basic form).
void AppendMemoryStatusReport(CReportBuffer& out, const SMemoryStatus& status, bool extended);

class COVMemoryException : public COVException {
public:
    // The one instance of the process, made at start-up so that it exists when memory is short.
    static COVMemoryException& Shared();

    void AppendReport(CReportBuffer& out) const override;
    void SetSize(std::uint32_t size) {
        m_size = size;
        m_sizeKnown = true;
    }
    bool ExtendedStatus() const { return m_extendedStatus; }
    bool SizeKnown() const { return m_sizeKnown; }
    std::uint32_t Size() const { return m_size; }

private:
    COVMemoryException();

    bool m_extendedStatus = false;
    bool m_sizeKnown = false;
    std::uint32_t m_size = 0;
};

// The exception record of a structured exception.
struct SExceptionRecord {
    std::uint32_t code = 0;
    std::uint32_t flags = 0;
    const SExceptionRecord* nested = nullptr;
    void* address = nullptr;
    std::uint32_t numberParameters = 0;
    std::uintptr_t information[15] = {};
};

// A structured exception raised as a C++ exception. A file exception object travels owned by
// it (so a handler frees it by letting the exception go); the shared memory exception is
// never owned.
class CStructuredException : public std::exception {
public:
    // `object`, when given, is the library exception raised; its own report is kept apart
    // from the process-wide buffer, which is never cleared and stops taking text when full.
    CStructuredException(const SExceptionRecord& record, std::shared_ptr<COVException> owned,
                         const COVException* object = nullptr);

    std::uint32_t Code() const { return m_record.code; }
    const SExceptionRecord& Record() const { return m_record; }
    // The report of this failure alone, so that a message box shows what just went wrong
    // rather than every earlier report; without one, the report buffer the record carries.
    const char* what() const noexcept override;

private:
    SExceptionRecord m_record;
    std::shared_ptr<COVException> m_owned;
    char m_report[kReportBufferSize] = {};
};

// The library exception carried by a structured exception: the code is kLibraryExceptionCode,
// the record has at least four parameters and the object named by the fourth has both check
// values. Otherwise nullptr.
COVException* RecognizeLibraryException(std::uint32_t code, const SExceptionRecord* record);

// Identifies a code address as its offset inside the loaded module (stable across runs).
std::uint32_t CodeAddress(const void* returnAddress);

// Raise a library exception: SetSource (with errno as the last error), GetReport, then throw
// a CStructuredException with the four parameters.
[[noreturn]] void RaiseFileException(std::string_view fileName, int cause, int osError,
                                     std::string_view sourceFile, std::uint32_t line,
                                     std::uint32_t address);
[[noreturn]] void RaiseMemoryException(std::uint32_t size, std::string_view sourceFile,
                                       std::uint32_t line, std::uint32_t address);

}  // namespace XR2
