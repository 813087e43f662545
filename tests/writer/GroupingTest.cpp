// Writer names as paths, and the selection dialog's groups, rows and OK.

#include <gtest/gtest.h>

#include "writer/WriterImport.h"
#include "writer/WriterNames.h"

using namespace writer;

TEST(WriterNames, UnsafeNamesAreRefusedWithAReason)
{
    // Empty and dot names, separators, a drive prefix, embedded NUL, control and DEL bytes,
    // reserved device names with or without extension and in any case, a trailing dot or space,
    // 256 bytes, and malformed UTF-8 all need a reason.
    const std::string unsafe[] = {
        "", ".", "..", "a/b", "a\\b", "C:x", "/abs", "\\abs", std::string("a\0b", 3), "ctl\x01", "del\x7f",
        "CON", "con.txt", "Nul", "COM1.ovxr2", "lpt9", "trail.", "trail ", std::string(256, 'x'),
        "\xff\xfe.bin", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82",
    };
    // Failures print through `PrintableName`, since these names hold bytes a terminal would
    // mangle.
    for (const std::string& name : unsafe)
        EXPECT_TRUE(UnsafeNameReason(name).has_value()) << PrintableName(name);
    // These fix the edges: 255 bytes pass, a leading dot and an inner ".." pass, and COM10 and
    // CONSOLE are not device names.
    const std::string safe[] = {"JOB.ovxr2", "README", ".hidden", "a..b", "COM10", "CONSOLE.txt", "Ünïcode €.ovstn",
                                std::string(255, 'x'), "x y"};
    for (const std::string& name : safe)
        EXPECT_FALSE(UnsafeNameReason(name).has_value()) << name;
    // Bytes outside printable ASCII become `\x` with two uppercase hex digits.
    EXPECT_EQ(PrintableName(std::string("a\x01\xff", 3)), "a\\x01\\xFF");
}

TEST(WriterNames, SplitsWriterFolders)
{
    std::vector<std::string> parts;
    // The root `\` splits to no parts. A folder must begin and end with a backslash and have no
    // empty part.
    ASSERT_TRUE(SplitWriterFolder("\\", parts));
    EXPECT_TRUE(parts.empty());
    ASSERT_TRUE(SplitWriterFolder("\\A\\B\\", parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"A", "B"}));
    for (const char* bad : {"", "A\\", "\\A", "\\A\\\\B\\"})
        EXPECT_FALSE(SplitWriterFolder(bad, parts)) << bad;
}

namespace {

// Every entry gets the same time and default attributes, so only folder, name and size vary
// between them.
OvUsb::WriterFileInfo File(const std::string& folder, const std::string& name, std::uint32_t size,
                           std::uint8_t attributes = 0x20)
{
    OvUsb::WriterFileInfo f;
    f.folder = folder;
    f.name = name;
    f.size = size;
    f.attributes = attributes;
    f.time = 1700000000;
    return f;
}

}  // namespace

TEST(ImportGroups, NeighbouringFilesOfOneRecordingFormOneRow)
{
    std::vector<OvUsb::WriterFileInfo> list = {
        File("\\", "JOB.ovstn", 100),         File("\\", "JOB.ovxr2", 5000),
        File("\\", "README", 10),             File("\\", ".profile", 3),
        File("\\", "EMPTY.txt", 0),           File("\\support info files\\", "LOG.txt", 9),
        File("\\Jobs\\", "A.ovxr2", 1),       File("\\Jobs\\", "B.ovxr2", 2),
        File("\\Jobs\\", "A.ovstn", 4),       File("\\Jobs\\", "a.b.c", 1000000),
    };
    // `BuildGroups` also drops support-folder files from `list` itself. It groups neighbouring
    // files with the same folder and base name, the part before the last dot.
    const auto groups = BuildGroups(list);
    EXPECT_EQ(list.size(), 9u);  // the support file is gone
    ASSERT_EQ(groups.size(), 8u);
    EXPECT_EQ(groups[0].name, "JOB");
    // 100 + 5000 bytes.
    EXPECT_EQ(groups[0].size, 5100u);
    // README has no extension, so its base name is empty. `.profile` keeps its whole name because
    // a leading dot starts no extension.
    EXPECT_EQ(groups[1].name, "");
    EXPECT_EQ(groups[2].name, ".profile");
    EXPECT_EQ(groups[6].name, "A");  // not next to the first A: a group of its own
    EXPECT_EQ(groups[7].name, "a.b");

    // Rows run in reverse group order. EMPTY.txt's zero-byte group gets no row, which is why 8
    // groups give 7 rows.
    const auto rows = DialogRows(groups);
    std::vector<std::string> shown;
    for (const SDialogRow& r : rows)
        shown.push_back(r.path + r.name + "|" + r.size);
    EXPECT_EQ(shown, (std::vector<std::string>{"\\Jobs\\a.b|1m", "\\Jobs\\A|4", "\\Jobs\\B|2", "\\Jobs\\A|1",
                                               "\\.profile|3", "\\|10", "\\JOB|5.1k"}));
    // `group` maps a row back to its index in `groups`, and `selected` is indexed by that.
    EXPECT_EQ(rows[0].group, 7u);

    // OK with rows JOB and the first \Jobs\A picked: both A groups match (case-insensitive).
    std::vector<bool> selected(groups.size(), false);
    selected[0] = true;
    // Group 4 is the first `\Jobs\A`.
    selected[4] = true;
    auto picked = list;
    // Filters `picked` in place and keeps list order. Group 6 matches a selected name
    // case-insensitively, so `A.ovstn` stays too.
    KeepSelected(picked, groups, selected);
    std::vector<std::string> names;
    for (const auto& f : picked)
        names.push_back(f.folder + f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"\\JOB.ovstn", "\\JOB.ovxr2", "\\Jobs\\A.ovxr2", "\\Jobs\\A.ovstn"}));

    auto none = list;
    // With nothing selected, every file is dropped.
    KeepSelected(none, groups, std::vector<bool>(groups.size(), false));
    EXPECT_TRUE(none.empty());
}

TEST(ImportGroups, SizeAndDateTexts)
{
    // Below 900 bytes the size prints as plain bytes. From 900 it is scaled by 1000 to k, m or g
    // and shown to six significant digits, so 123456789 gives "123.457m".
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0"}, {899, "899"}, {900, "0.9k"}, {1234, "1.234k"}, {899999, "899.999k"}, {900000, "0.9m"},
        {123456789, "123.457m"}, {900000000, "0.9g"}, {4294967295u, "4.29497g"},
    };
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(SizeText(size), text);
    // No time gives an empty date text.
    EXPECT_EQ(DateText(std::nullopt), "");
    // A time prints as 19 characters, the YYYY-MM-DD HH:MM:SS shape the list output uses.
    EXPECT_EQ(DateText(0).size(), 19u);
}
