/*
 * Runs the command-line stenofile listing on files made in a per-test temporary folder and checks
 * its output, error text and exit code. Each file is first written with CStenoFile, and the
 * listing must leave its bytes and modification time alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "files/StenoFileFixture.h"
#include "steno/CliRunner.h"
#include "xr2/files/StenoFile.h"

namespace XR2 {
namespace {

using testing_cli::RunCli;
using testing_files::Bytes;
using testing_files::ReadBytes;

class CliStenoFileTest : public testing_files::TempFolder {};

TEST_F(CliStenoFileTest, ListsTheStrokesWithTheFilesOwnLayout) {
    const std::string path = Path("rec.ovstn");
    SStenoLayout layout = DefaultStenoLayout();
    layout.letters[7] = static_cast<char>(0xC4);  // "Ä" in place of "A"
    {
        CStenoFile file;
        ASSERT_TRUE(file.CreateStenoFile(path, &layout, CStenoFile::kFormatValue));
        // Times count hundredths of a second: 4765575 prints as 13:14:15.75, kOneDay + 100 prints
        // as 24:00:01.00 without wrapping to zero, and kNoTime prints its raw 4294967295 with a
        // zero clock.
        file.Records() = {{0x00200081, 4765575}, {0x00220080, kOneDay + 100}, {0x80000000, kNoTime}};
        ASSERT_TRUE(file.SaveStenoFile());
    }
    const Bytes before = ReadBytes(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);

    const auto result = RunCli({"stenofile", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The layout byte 0xC4 comes out in the stroke text as the UTF-8 pair C3 84.
    EXPECT_EQ(result.out,
              "4765575 0x00200081 13:14:15.75 /S\xC3\x84T\n"
              "8640100 0x00220080 24:00:01.00 /#1-9\n"
              "4294967295 0x80000000 00:00:00.00 /-!\n");
    EXPECT_EQ(ReadBytes(path), before);  // never changed
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);

    // A read-only file lists just the same.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(RunCli({"stenofile", path}).out, result.out);
}

TEST_F(CliStenoFileTest, AFileThatDoesNotOpenIsReported) {
    testing_files::WriteBytes(Path("short.ovstn"), Bytes(641, 0));
    testing_files::WriteBytes(Path("empty.ovstn"), Bytes(640, 0));
    // A 641-byte file holds a partial record, so it fails the same way as a missing path or a
    // folder.
    for (const std::string& path : {Path("short.ovstn"), Path("missing.ovstn"), folder_}) {
        const auto result = RunCli({"stenofile", path});
        EXPECT_EQ(result.exitCode, 1) << path;
        EXPECT_EQ(result.out, "") << path;
        EXPECT_NE(result.err.find("cannot open " + path), std::string::npos) << result.err;
    }
    // Exactly 640 bytes is a header with no records, so nothing is listed and the exit code is 0;
    // a wrong number of arguments exits 2.
    const auto empty = RunCli({"stenofile", Path("empty.ovstn")});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(RunCli({"stenofile"}).exitCode, 2);
    EXPECT_EQ(RunCli({"stenofile", Path("empty.ovstn"), Path("empty.ovstn")}).exitCode, 2);
}

}  // namespace
}  // namespace XR2
