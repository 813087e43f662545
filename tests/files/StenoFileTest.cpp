/*
 * Tests CStenoFile against exact on-disk bytes: a 640-byte header followed by 8-byte records,
 * built by Image for comparison. The disk tests run in a per-test temporary folder and cover
 * create, open, save, locking and the keep-times flag. The search and name tests touch no files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/StenoFileFixture.h"
#include "xr2/files/StenoFile.h"

namespace XR2 {
namespace {

using testing_files::Bytes;
using testing_files::LE32;
using testing_files::ReadBytes;
using testing_files::WriteBytes;

class StenoFileTest : public testing_files::TempFolder {};

// A valid file image: header with the default layout, then the records.
Bytes Image(const std::vector<SStenoTime>& records) {
    // Header fields as the tests read them back: the magic with its NUL at 0, a 1 at 288, the
    // layout at 290, the format value at 512, the record count at 516 and a 1 at 520, with every
    // other byte zero. Records follow at 640, stroke then time, little-endian, so two records make
    // 656 bytes.
    Bytes bytes(640 + 8 * records.size(), 0);
    std::memcpy(bytes.data(), "OVCAT32", 8);
    bytes[288] = 1;
    std::memcpy(&bytes[290], &DefaultStenoLayout(), sizeof(SStenoLayout));
    testing_files::PutLE32(bytes, 512, 2816);
    testing_files::PutLE32(bytes, 516, static_cast<std::uint32_t>(records.size()));
    bytes[520] = 1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        testing_files::PutLE32(bytes, 640 + 8 * i, records[i].stroke);
        testing_files::PutLE32(bytes, 644 + 8 * i, records[i].time);
    }
    return bytes;
}

TEST_F(StenoFileTest, CreateWritesNothingUntilTheSaveThenTheExactLayout) {
    SStenoLayout layout = DefaultStenoLayout();
    layout.letters[0] = 'Z';
    layout.right = 9;
    const std::string path = Path("new.ovstn");
    CStenoFile file;
    ASSERT_TRUE(file.CreateStenoFile(path, &layout, CStenoFile::kFormatValue));
    EXPECT_TRUE(file.IsOpen());
    // Create writes no header until the first save, so the file stays empty until then.
    EXPECT_EQ(ReadBytes(path).size(), 0u);

    file.Records().push_back({0x00200081, 4765575});
    file.Records().push_back({0x80000000, kNoTime});
    ASSERT_TRUE(file.SaveStenoFile());

    const Bytes bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 656u);
    EXPECT_EQ(std::memcmp(bytes.data(), "OVCAT32\0", 8), 0);
    EXPECT_EQ(bytes[288], 1);
    EXPECT_EQ(bytes[520], 1);
    EXPECT_EQ(std::memcmp(&bytes[290], &layout, 68), 0);
    EXPECT_EQ(LE32(bytes, 512), 2816u);
    EXPECT_EQ(LE32(bytes, 516), 2u);
    EXPECT_EQ(LE32(bytes, 640), 0x00200081u);
    EXPECT_EQ(LE32(bytes, 644), 4765575u);
    EXPECT_EQ(LE32(bytes, 648), 0x80000000u);
    EXPECT_EQ(LE32(bytes, 652), kNoTime);
    for (std::size_t i : {8u, 100u, 287u, 289u, 358u, 511u, 521u, 639u}) EXPECT_EQ(bytes[i], 0) << i;

    // Without a layout the default goes in.
    CStenoFile other;
    // The third argument lands at offset 512, so 7 takes the place of the 2816 that Image writes.
    ASSERT_TRUE(other.CreateStenoFile(Path("default.ovstn"), nullptr, 7));
    ASSERT_TRUE(other.SaveStenoFile());
    EXPECT_EQ(ReadBytes(Path("default.ovstn")), [] {
        Bytes b = Image({});
        testing_files::PutLE32(b, 512, 7);
        return b;
    }());
}

TEST_F(StenoFileTest, CreateEmptiesAnExistingFile) {
    const std::string path = Path("old.ovstn");
    WriteBytes(path, Image({{1, 2}}));
    CStenoFile file;
    // Create truncates an existing file at once and loads none of its records.
    ASSERT_TRUE(file.CreateStenoFile(path, nullptr, CStenoFile::kFormatValue));
    EXPECT_TRUE(file.Records().empty());
    EXPECT_EQ(ReadBytes(path).size(), 0u);
}

// Open takes the record count from the file length, (length - 640) / 8, not from offset 516, and
// accepts any magic. The save writes the counted 3 back and keeps every other header byte as it
// was read.
TEST_F(StenoFileTest, OpenReadsTheRecordsAndLayoutAndSaveRoundTrips) {
    const std::string path = Path("rec.ovstn");
    const std::vector<SStenoTime> records = {{0x00002000, 100}, {0x00200081, 200}, {0x00020000, 200}};
    Bytes image = Image(records);
    image[290] = 'Q';                       // a layout of its own
    testing_files::PutLE32(image, 516, 99);  // the stored count is not trusted
    std::memcpy(image.data(), "NOTMAGI", 8);  // nor the magic
    WriteBytes(path, image);

    CStenoFile file;
    ASSERT_TRUE(file.OpenStenoFile(path));
    EXPECT_EQ(file.Records(), records);
    EXPECT_EQ(file.Layout().letters[0], 'Q');
    EXPECT_EQ(std::memcmp(file.Layout().letters + 1, DefaultStenoLayout().letters + 1, 31), 0);

    ASSERT_TRUE(file.SaveStenoFile());
    testing_files::PutLE32(image, 516, 3);  // the save writes the real count, the rest as read
    EXPECT_EQ(ReadBytes(path), image);
}

// A stored count of 5 with no record bytes opens as zero records and saves back as the plain
// Image({}) bytes.
TEST_F(StenoFileTest, HeaderOnlyFileOpensEmptyAndSavesCountZero) {
    const std::string path = Path("empty.ovstn");
    Bytes image = Image({});
    testing_files::PutLE32(image, 516, 5);
    WriteBytes(path, image);
    CStenoFile file;
    ASSERT_TRUE(file.OpenStenoFile(path));
    EXPECT_EQ(file.Count(), 0);
    ASSERT_TRUE(file.SaveStenoFile());
    EXPECT_EQ(ReadBytes(path), Image({}));
}

// A length below 640, or 640 plus only part of a record, is refused: 652 is 640 + 12, one record
// and a half.
TEST_F(StenoFileTest, DamagedFilesDoNotOpen) {
    const struct {
        const char* what;
        std::size_t length;
    } lengths[] = {{"empty", 0}, {"one byte", 1}, {"half a header", 512}, {"header less one", 639},
                   {"a partial record", 641}, {"a record and a half", 652}};
    for (const auto& c : lengths) {
        const std::string path = Path("damaged.ovstn");
        Bytes bytes = Image({{1, 1}, {2, 2}});
        bytes.resize(c.length, 0xEE);
        WriteBytes(path, bytes);
        CStenoFile file;
        EXPECT_FALSE(file.OpenStenoFile(path)) << c.what;
        EXPECT_FALSE(file.IsOpen()) << c.what;
        EXPECT_TRUE(file.Records().empty()) << c.what;
        EXPECT_FALSE(file.LastError().empty()) << c.what;
        EXPECT_FALSE(file.SaveStenoFile()) << c.what;
        EXPECT_EQ(ReadBytes(path), bytes) << c.what;  // a failed open changes nothing
    }

    CStenoFile file;
    EXPECT_FALSE(file.OpenStenoFile(Path("missing.ovstn")));
    EXPECT_FALSE(file.OpenStenoFile(folder_));  // a folder
    // Paths that are not regular files are refused: the folder, the fifo whichever way it is
    // opened, and /dev/zero.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(file.OpenStenoFile(Path("fifo")));  // must not block waiting for a writer
    EXPECT_FALSE(file.OpenStenoFileReadOnly(Path("fifo")));
    EXPECT_FALSE(file.CreateStenoFile(Path("fifo"), nullptr, 1));
    EXPECT_FALSE(file.OpenStenoFile("/dev/zero"));
}

TEST_F(StenoFileTest, AHugeLengthIsRefusedWithoutAllocatingIt) {
    // A sparse file whose length claims one stroke more than the limit.
    const std::string path = Path("huge.ovstn");
    WriteBytes(path, Image({}));
    // truncate extends the file without writing data, so its length claims kMaxRecords + 1 records
    // and the open must refuse it on length alone.
    ASSERT_EQ(::truncate(path.c_str(), 640 + 8 * (off_t{CStenoFile::kMaxRecords} + 1)), 0);
    CStenoFile file;
    EXPECT_FALSE(file.OpenStenoFile(path));
    EXPECT_NE(file.LastError().find("too many"), std::string::npos);
}

TEST_F(StenoFileTest, OneWriterAtATimeAndReadersAlongside) {
    const std::string path = Path("shared.ovstn");
    WriteBytes(path, Image({{5, 6}}));
    CStenoFile writer;
    ASSERT_TRUE(writer.OpenStenoFile(path));
    CStenoFile second;
    // While the writer holds the file, a second writable open and a create are both refused, and
    // the create must not truncate the file first.
    EXPECT_FALSE(second.OpenStenoFile(path));
    EXPECT_FALSE(second.CreateStenoFile(path, nullptr, 1));
    EXPECT_EQ(ReadBytes(path), Image({{5, 6}}));  // the refused create did not empty it

    CStenoFile reader;
    // A read-only open is allowed alongside the writer, but its save fails even after its records
    // change.
    ASSERT_TRUE(reader.OpenStenoFileReadOnly(path));
    EXPECT_EQ(reader.Records(), (std::vector<SStenoTime>{{5, 6}}));
    reader.Records().push_back({7, 8});
    EXPECT_FALSE(reader.SaveStenoFile());  // inspection never writes

    // The lock follows the file through a save, and goes with the close.
    writer.Records().push_back({9, 10});
    ASSERT_TRUE(writer.SaveStenoFile());
    EXPECT_FALSE(second.OpenStenoFile(path));
    writer.CloseStenoFile();
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_TRUE(writer.Records().empty());
    // Once the writer has closed, the second object gets in and sees the saved record after the
    // original one.
    ASSERT_TRUE(second.OpenStenoFile(path));
    EXPECT_EQ(second.Records(), (std::vector<SStenoTime>{{5, 6}, {9, 10}}));
}

TEST_F(StenoFileTest, KeepFileTimesSavesNothingAndReportsSuccess) {
    const std::string path = Path("keep.ovstn");
    WriteBytes(path, Image({{1, 100}}));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    CStenoFile file;
    ASSERT_TRUE(file.OpenStenoFile(path));
    file.Records()[0].time = 555;
    file.SetKeepFileTimes(true);
    // With the flag set, the save reports success yet writes nothing: the bytes, the inode and the
    // nanosecond part of the modification time are unchanged, and the new time 555 is never
    // stored.
    EXPECT_TRUE(file.SaveStenoFile());
    EXPECT_EQ(ReadBytes(path), Image({{1, 100}}));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Opening again clears the flag.
    ASSERT_TRUE(file.OpenStenoFile(path));
    EXPECT_FALSE(file.KeepFileTimes());
    CStenoFile closed;
    EXPECT_FALSE(closed.SaveStenoFile());
}

// FindByTime gives the first index whose time is at or after t, or -1 if there is none. With times
// 100, 200, 200, 200, 300, kNoTime, t = 200 gives 1, the first of the equal times, t = 201 gives
// 4, and any t above 300 lands on kNoTime at index 5.
TEST(StenoFileSearch, FindByTimeFindsTheFirstStrokeAtOrAfter) {
    CStenoFile file;
    EXPECT_EQ(file.FindByTime(0), -1);  // no strokes: nothing is found
    file.Records() = {{1, 100}, {2, 200}, {3, 200}, {4, 200}, {5, 300}, {6, kNoTime}};
    const struct {
        std::uint32_t t;
        int index;
    } cases[] = {{0, 0}, {100, 0}, {101, 1}, {200, 1}, {201, 4}, {300, 4}, {301, 5}, {kNoTime, 5}};
    for (const auto& c : cases) EXPECT_EQ(file.FindByTime(c.t), c.index) << c.t;
    file.Records().pop_back();
    EXPECT_EQ(file.FindByTime(301), -1);
}

// FindSequence gives the first index at or after start where the pattern's strokes match
// consecutive records; times are not compared. From start 1, eSat matches at 3, where 0x2000 is
// followed by 0x200081.
TEST(StenoFileSearch, FindSequenceComparesKeyBitsInOrder) {
    CStenoFile file;
    file.Records() = {{0x2000, 1}, {0x200081, 2}, {0x200001, 3}, {0x2000, 4}, {0x200081, 5}, {0x220081, 6}};
    using P = std::vector<SStenoTime>;
    const P sat = {{0x200081, 0}};
    const P eSat = {{0x2000, 9}, {0x200081, 9}};  // times are not compared
    const struct {
        int start;
        P pattern;
        int index;
    } cases[] = {
        {0, eSat, 0}, {1, eSat, 3}, {4, eSat, -1},
        {0, sat, 1}, {2, sat, 4}, {5, sat, -1},          // the number bar must match too
        {0, {{0x220081, 0}}, 5},
        {0, {}, 0}, {5, {}, 5}, {6, {}, -1}, {7, {}, -1},  // empty pattern: start while start < n
        {7, sat, -1}, {-1, sat, -1},
        {0, P(7, {0x2000, 0}), -1},                       // longer than the file
        {0, {{0x2000, 0}, {0x200081, 0}, {0x200001, 0}, {0x2000, 0}, {0x200081, 0}, {0x220081, 0}}, 0},
    };
    // A negative start, a start past the end and a pattern longer than the records all give -1.
    for (const auto& c : cases) EXPECT_EQ(file.FindSequence(c.start, c.pattern), c.index) << c.start;

    CStenoFile empty;
    EXPECT_EQ(empty.FindSequence(0, {}), -1);
    EXPECT_EQ(empty.FindSequence(0, sat), -1);
}

// CopyRange returns the records in [a, b) after clamping both bounds to 0..n: -5..2 gives indexes
// 0 and 1, 2..99 gives 2 and 3, and a >= b or a range wholly outside gives none.
TEST(StenoFileSearch, CopyRangeClampsBothBounds) {
    CStenoFile file;
    EXPECT_TRUE(file.CopyRange(0, 5).empty());
    file.Records() = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    const struct {
        int a, b;
        std::vector<std::uint32_t> strokes;
    } cases[] = {{0, 4, {0, 1, 2, 3}}, {1, 3, {1, 2}}, {-5, 2, {0, 1}}, {2, 99, {2, 3}},
                 {3, 3, {}},          {3, 1, {}},     {-2, -1, {}},     {4, 9, {}}};
    for (const auto& c : cases) {
        std::vector<std::uint32_t> got;
        for (const SStenoTime& s : file.CopyRange(c.a, c.b)) got.push_back(s.stroke);
        EXPECT_EQ(got, c.strokes) << c.a << ".." << c.b;
    }
}

// Every lowercase .ovxr2 becomes .ovstn. Only when there is none is an uppercase .OVXR2 replaced
// by .OVSTN, and a name with neither, including a mixed-case or empty one, gets .ovstn appended.
TEST(StenoFileNames, CompanionReplacesTheExtensionOrAppendsOne) {
    const struct {
        const char* sample;
        const char* steno;
    } cases[] = {
        {"/data/rec.ovxr2", "/data/rec.ovstn"},
        {"/data/REC.OVXR2", "/data/REC.OVSTN"},
        {"/data/rec.Ovxr2", "/data/rec.Ovxr2.ovstn"},
        {"/a.ovxr2/rec.ovxr2", "/a.ovstn/rec.ovstn"},      // every occurrence
        {"/a.ovxr2/REC.OVXR2", "/a.ovstn/REC.OVXR2"},      // lower case wins when present
        {"rec", "rec.ovstn"},
        {"", ".ovstn"},
        {".ovxr2.ovxr2", ".ovstn.ovstn"},
    };
    for (const auto& c : cases) EXPECT_EQ(StenoCompanionName(c.sample), c.steno) << c.sample;
}

}  // namespace
}  // namespace XR2
