// The library exceptions: report texts, how they are raised and how a handler recognises them.
// Tests that raise append to the process report buffer, which is never cleared; the test that
// fills it comes last.

#include "insertfile/OVException.h"

#include <cstring>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>

namespace XR2 {
namespace {

// ReportOf renders one exception's report into its own zero-filled buffer of the given capacity,
// apart from the process report buffer, so expected texts can be compared without the process-wide
// state that the raise tests share.
std::string ReportOf(const COVException& e, std::size_t capacity = kReportBufferSize) {
    std::string storage(capacity, '\0');
    CReportBuffer buffer(storage.data(), capacity);
    e.AppendReport(buffer);
    return buffer.Text();
}

// This is the base line that follows the prefix in every report: error number, source file, line,
// and address in lower-case hex without leading zeros, ended by CR LF. It is what
// SetSource(0x1a2b, "TInsertFile32", 1972, 2) produces.
const char* const kBase = "Error 2 occured in source file \"TInsertFile32\" on line 1972 Address: 1a2b\r\n";

// The cases show how the prefix is chosen. An empty name gives "In an unknown file", and any other
// name is quoted after "While accessing file". A zero Cause or OSError is left out, and a negative
// OS error prints with its sign.
TEST(OVExceptionReport, FileExceptionTexts) {
    struct SCase {
        std::string name;
        int cause, osError;
        std::string expected;
    } cases[] = {
        {"", 0, 0, std::string("In an unknown file ") + kBase},
        {"/data/rec.ovxr2", 0, 0, std::string("While accessing file \"/data/rec.ovxr2\" ") + kBase},
        {"/data/rec.ovxr2", 5, 13,
         std::string("Cause: 5 OSError: 13 While accessing file \"/data/rec.ovxr2\" ") + kBase},
        {"", 0, -3, std::string("OSError: -3 In an unknown file ") + kBase},
    };
    for (const SCase& c : cases) {
        COVFileException e(c.name, c.cause, c.osError);
        // The argument order is address, source file, line, error. Traced against kBase, 0x1a2b
        // becomes "Address: 1a2b", 1972 the line and 2 the error number.
        e.SetSource(0x1a2b, "TInsertFile32", 1972, 2);
        EXPECT_EQ(ReportOf(e), c.expected);
    }
}

TEST(OVExceptionReport, FieldsAndLinesAreCutAtCharacterBoundaries) {
    // A name of 258 bytes and a two-byte character: the 259-byte field keeps the 258.
    const std::string name = std::string(258, 'a') + "\xC3\xA9";
    COVFileException e(name, 0, 0);
    // FileName returns the stored name after the cut. Comparing it with 258 'a' shows that neither
    // byte of the two-byte character survived, so no lone lead byte is left.
    EXPECT_EQ(std::string(e.FileName()), std::string(258, 'a'));

    // A base line longer than 324 bytes is cut to 324.
    COVException base;
    // Every number is at its maximum, and the source name has 300 bytes. The expected text shows
    // the name field cut to 259 bytes first. The 41 bytes of fixed text and error number plus
    // those 259 make 300, leaving 24 for the rest, so the line stops after "Add" and loses its CR
    // LF.
    base.SetSource(0xFFFFFFFFu, std::string(300, 's'), 4294967295u, 4294967295u);
    const std::string line = ReportOf(base);
    EXPECT_EQ(line.size(), kReportLineSize);
    EXPECT_EQ(line, ("Error 4294967295 occured in source file \"" + std::string(259, 's') +
                     "\" on line 4294967295 Address: ffffffff\r\n")
                        .substr(0, kReportLineSize));

    // A full buffer takes what fits, never half a character.
    char storage[6];
    // A 6-byte buffer holds 5 text bytes and a terminator. "abcd" plus the two-byte character
    // would need 6, so the character is dropped whole, leaving 4. "e" fills the fifth place. "f"
    // no longer fits and leaves the text unchanged.
    CReportBuffer small(storage, sizeof storage);
    small.Append("abcd\xC3\xA9", 6);
    EXPECT_STREQ(small.Text(), "abcd");
    small.Append("e", 1);
    EXPECT_STREQ(small.Text(), "abcde");
    small.Append("f", 1);
    EXPECT_STREQ(small.Text(), "abcde");
}

// Byte figures are shown divided by 1024 as hex Kbytes, padded to at least eight digits. 8 GiB is
// 8<<30 bytes, that is 8<<20 Kbytes, printed 0x00800000. 128 TiB gives 128<<30 Kbytes, printed
// 0x2000000000, which runs past eight digits and is not cut.
TEST(OVExceptionReport, MemoryStatusTexts) {
    SMemoryStatus status;
    status.memoryLoad = 37;
    status.totalPhysical = 8ull << 30;
    status.freePhysical = 5ull << 30;
    status.totalPagingFile = 2ull << 30;
    status.freePagingFile = 1ull << 30;
    status.totalVirtual = 128ull << 40;
    status.freeVirtual = (128ull << 40) - (64ull << 20);
    status.freeExtendedVirtual = 0;
    std::string storage(kReportBufferSize, '\0');
    CReportBuffer extended(storage.data(), storage.size());
    // With the extended flag set, the lines end in CR LF, name GlobalMemoryStatusEx and add the
    // extended-memory line, here zero. With it clear they end in a bare LF, name
    // GlobalMemoryStatus and stop after virtual memory.
    AppendMemoryStatusReport(extended, status, true);
    EXPECT_EQ(std::string(extended.Text()),
              "37 percent of memory is in use (GlobalMemoryStatusEx).\r\n"
              "There are 0x00800000 total Kbytes of physical memory.\r\n"
              "There are 0x00500000 free Kbytes of physical memory.\r\n"
              "There are 0x00200000 total Kbytes of paging file.\r\n"
              "There are 0x00100000 free Kbytes of paging file.\r\n"
              "There are 0x2000000000 total Kbytes of virtual memory.\r\n"
              "There are 0x1fffff0000 free Kbytes of virtual memory.\r\n"
              "There are 0x00000000 free Kbytes of extended memory.\r\n");
    // A second buffer is needed because the first still holds the extended text.
    std::string storage2(kReportBufferSize, '\0');
    CReportBuffer basic(storage2.data(), storage2.size());
    status.totalVirtual = 3ull << 30;
    status.freeVirtual = 1ull << 30;
    AppendMemoryStatusReport(basic, status, false);
    EXPECT_EQ(std::string(basic.Text()),
              "37 percent of memory is in use (GlobalMemoryStatus).\n"
              "There are 0x00800000 total Kbytes of physical memory.\n"
              "There are 0x00500000 free Kbytes of physical memory.\n"
              "There are 0x00200000 total Kbytes of paging file.\n"
              "There are 0x00100000 free Kbytes of paging file.\n"
              "There are 0x00300000 total Kbytes of virtual memory.\n"
              "There are 0x00100000 free Kbytes of virtual memory.\n");
}

// QueryMemoryStatus reads the figures from the running system. Its result must agree with
// ExtendedStatus on the shared memory exception. The bounds that follow hold on any working
// system.
TEST(OVExceptionReport, SystemMemoryFiguresAreRead) {
    SMemoryStatus status;
    const bool detailed = QueryMemoryStatus(status);
    EXPECT_EQ(detailed, COVMemoryException::Shared().ExtendedStatus());
    EXPECT_GT(status.totalPhysical, 0u);
    EXPECT_LE(status.freePhysical, status.totalPhysical);
    EXPECT_LE(status.memoryLoad, 100u);
    EXPECT_GT(status.totalVirtual, 0u);
    EXPECT_LT(status.freeVirtual, status.totalVirtual) << "this process uses some of it";
    EXPECT_LE(status.freePagingFile, status.totalPagingFile);
}

// ---------------------------------------------------------------------------------------------

class CBrokenCheck : public COVException {
public:
    // Each flag overwrites one of the two check fields that the base sets. One object per field
    // then shows that recognition refuses an object with either field altered.
    CBrokenCheck(bool first, bool second) {
        if (first) m_check1 = 0x12345678u;
        if (second) m_check2 = 0xDEB6DEB7u;
    }
};

// Recognition returns the object only when all of these hold: the code is kLibraryExceptionCode, a
// record is given, it has at least four parameters, information[3] points to an object, and both
// of that object's checks pass. Each refused case breaks exactly one condition.
TEST(OVExceptionRecognition, EveryCheckMustPass) {
    COVFileException good("", 0, 0);
    CBrokenCheck firstBroken(true, false), secondBroken(false, true);
    // The lambda fills only the code, the parameter count and the object address in
    // information[3]. The other slots keep their default values.
    const auto record = [](const COVException* object, std::uint32_t parameters) {
        SExceptionRecord r;
        r.code = kLibraryExceptionCode;
        r.numberParameters = parameters;
        r.information[3] = reinterpret_cast<std::uintptr_t>(object);
        return r;
    };
    const SExceptionRecord goodRecord = record(&good, 4);
    EXPECT_EQ(RecognizeLibraryException(kLibraryExceptionCode, &goodRecord), &good);
    // Six parameters also pass, because the count is a minimum, not an exact number.
    const SExceptionRecord moreParameters = record(&good, 6);
    EXPECT_EQ(RecognizeLibraryException(kLibraryExceptionCode, &moreParameters), &good);

    const SExceptionRecord threeParameters = record(&good, 3);
    const SExceptionRecord noObject = record(nullptr, 4);
    const SExceptionRecord firstCheck = record(&firstBroken, 4);
    const SExceptionRecord secondCheck = record(&secondBroken, 4);
    // A different code such as 0xE0000004 is refused even when the record itself is good.
    EXPECT_EQ(RecognizeLibraryException(0xE0000004u, &goodRecord), nullptr);
    EXPECT_EQ(RecognizeLibraryException(kLibraryExceptionCode, nullptr), nullptr);
    EXPECT_EQ(RecognizeLibraryException(kLibraryExceptionCode, &threeParameters), nullptr);
    EXPECT_EQ(RecognizeLibraryException(kLibraryExceptionCode, &noObject), nullptr);
    EXPECT_EQ(RecognizeLibraryException(kLibraryExceptionCode, &firstCheck), nullptr);
    EXPECT_EQ(RecognizeLibraryException(kLibraryExceptionCode, &secondCheck), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Raising: these append to the process report buffer.

std::string AppendedBy(const std::function<void()>& raise) {
    // Text is captured before and after the raise. The later text must begin with the earlier one,
    // which shows that raising only appends; the part added is returned.
    const std::string before = ProcessReportBuffer().Text();
    raise();
    const std::string after = ProcessReportBuffer().Text();
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the buffer was changed, not appended to";
    return after.substr(before.size());
}

TEST(OVExceptionRaise, AFileExceptionTravelsWithFourParameters) {
    std::string report;
    std::string told;
    report = AppendedBy([&told] {
        try {
            errno = ENOSPC;
            // errno is set right before the raise because the raise takes the error number from
            // it, as Error() shows below. The last argument becomes both the report address and
            // information[0].
            RaiseFileException("/data/rec.ovxr2", 0, 0, "TInsertFile32", 965, 0x4d2);
            ADD_FAILURE() << "nothing raised";
        } catch (const CStructuredException& e) {
            const SExceptionRecord& r = e.Record();
            EXPECT_EQ(e.Code(), 0xE0000003u);
            EXPECT_EQ(r.flags, kExceptionNoncontinuable);
            ASSERT_EQ(r.numberParameters, 4u);
            EXPECT_EQ(r.information[0], 0x4d2u);
            // information[1] is the start of the shared process report buffer, not this report
            // alone. information[2] is zero.
            EXPECT_EQ(r.information[1], reinterpret_cast<std::uintptr_t>(ProcessReportBuffer().Text()));
            EXPECT_EQ(r.information[2], 0u);
            // Recognition must return the very object stored in information[3], and that object
            // must be a COVFileException carrying the name, error, line and source given to the
            // raise.
            COVException* object = RecognizeLibraryException(e.Code(), &r);
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(r.information[3], reinterpret_cast<std::uintptr_t>(object));
            auto* file = dynamic_cast<COVFileException*>(object);
            ASSERT_NE(file, nullptr);
            EXPECT_STREQ(file->FileName(), "/data/rec.ovxr2");
            EXPECT_EQ(object->Error(), static_cast<std::uint32_t>(ENOSPC));
            EXPECT_EQ(object->Line(), 965u);
            EXPECT_STREQ(object->SourceFile(), "TInsertFile32");
            // what() is kept here and compared after the lambda. It must equal exactly the text
            // this raise appended to the shared buffer.
            told = e.what();
        }
    });
    EXPECT_EQ(told, report) << "what() tells the report this raise appended";
    EXPECT_EQ(report, "While accessing file \"/data/rec.ovxr2\" Error " + std::to_string(ENOSPC) +
                          " occured in source file \"TInsertFile32\" on line 965 Address: 4d2\r\n");
}

TEST(OVExceptionRaise, TwoRaisesLeaveBothReportsInOrder) {
    // Two raises inside one capture each append their own line, in call order. With errno cleared,
    // each line shows "Error 0".
    const std::string both = AppendedBy([] {
        for (std::uint32_t line : {943u, 953u}) {
            try {
                errno = 0;
                RaiseFileException("", 0, 0, "TInsertFile32", line, 1);
            } catch (const CStructuredException&) {
            }
        }
    });
    EXPECT_EQ(both,
              "In an unknown file Error 0 occured in source file \"TInsertFile32\" on line 943 Address: 1\r\n"
              "In an unknown file Error 0 occured in source file \"TInsertFile32\" on line 953 Address: 1\r\n");
}

TEST(OVExceptionRaise, AMemoryExceptionIsTheSharedOneWithItsSize) {
    const std::string report = AppendedBy([] {
        try {
            errno = ENOMEM;
            // The recognised object is the single shared COVMemoryException, and it records the
            // requested size.
            RaiseMemoryException(65536, "TInsertFile32", 2616, 0xabc);
        } catch (const CStructuredException& e) {
            COVException* object = RecognizeLibraryException(e.Code(), &e.Record());
            EXPECT_EQ(object, &COVMemoryException::Shared());
            EXPECT_TRUE(COVMemoryException::Shared().SizeKnown());
            EXPECT_EQ(COVMemoryException::Shared().Size(), 65536u);
        }
    });
    // This is checked outside the raise because the pattern below assumes the extended, CR LF
    // form.
    ASSERT_TRUE(COVMemoryException::Shared().ExtendedStatus()) << "this system offers /proc";
    // The report starts with the memory status block: the load line and seven figure lines. The
    // allocation prefix follows, giving the size in decimal and as eight-digit hex (65536 is
    // 0x00010000), and then the base line.
    const std::regex form(
        "[0-9]+ percent of memory is in use \\(GlobalMemoryStatusEx\\)\\.\r\n"
        "(There are 0x[0-9a-f]{8,} (total|free) Kbytes of "
        "(physical memory|paging file|virtual memory|extended memory)\\.\r\n){7}"
        "Allocating 65536 \\(0x00010000\\) bytes Error " + std::to_string(ENOMEM) +
        " occured in source file \"TInsertFile32\" on line 2616 Address: abc\r\n");
    EXPECT_TRUE(std::regex_match(report, form)) << report;
}

TEST(OVExceptionRaise, TheReportBufferStopsWhenFull) {
    // Names with two-byte characters, so the cut can fall inside one.
    const std::string name = "/data/r\xC3\xA9" "c.ovxr2";
    std::size_t length = 0;
    // Forty raises of a report with two-byte characters fill the shared buffer. The length must
    // never shrink from one raise to the next.
    for (int i = 0; i < 40; ++i) {
        try {
            RaiseFileException(name, 0, 0, "TInsertFile32", 1235, 2);
        } catch (const CStructuredException&) {
        }
        ASSERT_GE(ProcessReportBuffer().Length(), length);
        length = ProcessReportBuffer().Length();
    }
    // The buffer ends up full, within a few bytes of the room left after the terminator, because a
    // cut inside a character drops its partial bytes.
    EXPECT_LE(length, kReportBufferSize - 1);
    EXPECT_GE(length, kReportBufferSize - 4);
    const std::string text = ProcessReportBuffer().Text();
    EXPECT_EQ(text.size(), length);
    // The last byte must not be 0xC3, the lead byte of the two-byte character in the name.
    EXPECT_NE(static_cast<unsigned char>(text.back()), 0xC3) << "half a character at the end";
    // Once the buffer is full, a further raise leaves its text unchanged.
    try {
        RaiseFileException(name, 0, 0, "TInsertFile32", 1235, 2);
    } catch (const CStructuredException&) {
    }
    EXPECT_EQ(std::string(ProcessReportBuffer().Text()), text);
}

// The buffer is process-wide and never cleared, so an error box showing it would repeat old
// failures and, once it is full, miss the new one. What the exception tells is its own report.
TEST(OVExceptionRaise, WhatTellsThisFailureAloneEvenWithAFullBuffer) {
    // These raises fill the buffer with reports about an old file, whether or not earlier tests
    // had already filled it. Fewer than 330 bytes then remain, so the new report cannot fit whole.
    for (int i = 0; i < 40; ++i) {
        try {
            RaiseFileException("/data/old.ovxr2", 0, 0, "TInsertFile32", 943, 1);
        } catch (const CStructuredException&) {
        }
    }
    ASSERT_GE(ProcessReportBuffer().Length(), kReportBufferSize - 330) << "the buffer is full";
    try {
        errno = 0;
        RaiseFileException("/data/new.ovxr2", 0, 0, "TInsertFile32", 965, 2);
        ADD_FAILURE() << "nothing raised";
    } catch (const CStructuredException& e) {
        // what() still gives the complete new report on its own, while information[1] still points
        // at the shared buffer.
        EXPECT_STREQ(e.what(), "While accessing file \"/data/new.ovxr2\" Error 0 occured in source file "
                               "\"TInsertFile32\" on line 965 Address: 2\r\n");
        EXPECT_EQ(e.Record().information[1], reinterpret_cast<std::uintptr_t>(ProcessReportBuffer().Text()));
    }
}

}  // namespace
}  // namespace XR2
