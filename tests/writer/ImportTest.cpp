// Importing from the writer simulator over loopback: the whole copy, its failures, and a
// writer that misbehaves or sends hostile names.

#include "writer/SimFixture.h"

using namespace writertest;
using writer::EImportEnd;

namespace {

// A writer's storage: recordings in several folders, a file without a dot, an empty file,
// support files, a folder that holds only a sub-folder.
std::map<std::string, std::string> FillWriter(const fs::path& root)
{
    // `expected` holds only what an import must produce. EMPTY.txt and the support folder are
    // written separately because the import skips them.
    std::map<std::string, std::string> expected = {
        {"JOB1.ovxr2", RandomBytes(200000, 1)},
        {"JOB1.ovstn", RandomBytes(800, 2)},
        {"README", "read me\n"},
        {"Jobs/Court day.ovxr2", RandomBytes(70000, 3)},
        {"Jobs/Court day.ovstn", RandomBytes(65536, 4)},
        {"Deep/Er/Still/JOB9.ovxr2", RandomBytes(9000, 5)},
    };
    for (const auto& [path, content] : expected)
        WriteFile(root / path, content);
    WriteFile(root / "EMPTY.txt", "");
    // The folder's case differs from the support folder in GroupingTest, so skipping it does not
    // depend on case.
    WriteFile(root / "Support Info Files" / "LOG.TXT", "support");
    return expected;
}

}  // namespace

TEST_F(SimTest, ImportsEveryRecordingByteForByteIntoSubFoldersAtEveryLevel)
{
    const auto expected = FillWriter(root.Path());
    Start();
    SObserver observer;
    // Lists, groups, selects every row and copies, reporting through `observer`.
    const auto result = ImportAll(observer);
    EXPECT_EQ(result.end, EImportEnd::Complete);
    EXPECT_EQ(result.message, "Import Complete.");
    // The whole tree is compared byte for byte, including Deep/Er/Still three levels down.
    EXPECT_EQ(Tree(dest.Path()), expected);  // no EMPTY.txt, no support files
    EXPECT_TRUE(observer.warnings.empty());
    // The sizes of the six expected files sum to 345344 bytes, README's "read me\n" being 8 of
    // them.
    EXPECT_EQ(observer.lastAll, 200000u + 800 + 8 + 70000 + 65536 + 9000);
}

TEST_F(SimTest, SelectedRowsCopyOnlyTheirFiles)
{
    FillWriter(root.Path());
    Start();
    std::vector<OvUsb::WriterFileInfo> list;
    // Passing no warning callback is allowed. An empty message means the listing succeeded.
    ASSERT_EQ(writer::ListForImport(*link, list, {}).message, "");
    const auto groups = writer::BuildGroups(list);
    std::vector<bool> selected(groups.size(), false);
    // Selects by dialog row and stores the choice under the row's group index.
    for (const auto& row : writer::DialogRows(groups))
        selected[row.group] = row.path == "\\Jobs\\" && row.name == "Court day";
    writer::KeepSelected(list, groups, selected);
    SObserver observer;
    EXPECT_EQ(writer::CopyWriterFiles(*link, list, dest.Path().string(), observer).end, EImportEnd::Complete);
    const auto tree = Tree(dest.Path());
    // Exactly the two Court day files arrive, and nothing from the other folders.
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.count("Jobs/Court day.ovxr2"), 1u);
    EXPECT_EQ(tree.count("Jobs/Court day.ovstn"), 1u);
}

TEST_F(SimTest, ListingFailuresGiveTheirMessages)
{
    struct Case {
        const char* what;
        sim::SWriterSimOptions options;
        bool empty;
        std::string message;
    };
    // `plain` keeps the defaults; its case differs only in leaving the root empty.
    sim::SWriterSimOptions open, silent, plain;
    open.fileOpen = true;
    silent.stallAfter = 1;  // answers the identification, then nothing
    const Case cases[] = {
        {"file open", open, false, "File is open on writer.  Please close file and try again."},
        {"silent", silent, false, "Sorry, couldn't read directory list (111)."},
        {"empty", plain, true, "No files are currently stored on the writer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one root, so A.ovxr2 is written before each start and removed after each
        // case.
        if (!c.empty)
            WriteFile(root.Path() / "A.ovxr2", "a");
        // The 300 ms keeps the silent case's wait short.
        Start(c.options, std::chrono::milliseconds(300));
        SObserver observer;
        std::string message;
        // The listing's message comes back through the pointer even though no copy starts.
        ImportAll(observer, &message);
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(Tree(dest.Path()).empty());
        // Torn down by hand so the next case's `Start` gets a fresh simulator with its own
        // options.
        TearDown();
        fs::remove_all(root.Path() / "A.ovxr2");
    }
}

TEST_F(SimTest, CopyFailuresStopTheImportAndKeepWhatWasCopied)
{
    struct Case {
        const char* what;
        std::function<void(sim::SWriterSimOptions&)> setup;
        std::string message;
        std::size_t kept;  // files of dest afterwards (the first whole, the failing one in part)
    };
    // A is copied before B. A failure on B leaves all of A and part of B (2 files); a failure on A
    // leaves only its part (1 file).
    const Case cases[] = {
        {"refused open", [](auto& o) { o.refuseOpen["\\B.ovxr2"] = 12; }, "Sorry, couldn't open B.ovxr2 on the writer (12).", 2},
        {"failed read", [](auto& o) { o.failRead["\\B.ovxr2"] = 9; }, "Sorry, failed reading file B.ovxr2 (9).", 2},
        {"lying length", [](auto& o) { o.lieLength = sim::SWriterSimOptions::ELie::Extra; }, "Sorry, failed reading file A.ovxr2 (111).", 1},
        {"huge length", [](auto& o) { o.lieLength = sim::SWriterSimOptions::ELie::Huge; }, "Sorry, failed reading file A.ovxr2 (111).", 1},
        {"dropped", [](auto& o) { o.dropAfter = 7; }, "Sorry, failed reading file B.ovxr2 (111).", 2},
        {"endless file", [](auto& o) { o.endlessFiles = true; }, "Sorry, file A.ovxr2 goes on past its listed size of 10 bytes.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A's 10 bytes are the listed size the endless case quotes.
        WriteFile(root.Path() / "A.ovxr2", "0123456789");
        WriteFile(root.Path() / "B.ovxr2", RandomBytes(100, 7));
        sim::SWriterSimOptions options;
        c.setup(options);
        Start(options, std::chrono::milliseconds(300));
        SObserver observer;
        const auto result = ImportAll(observer);
        EXPECT_EQ(result.end, EImportEnd::Failed);
        EXPECT_EQ(result.message, c.message);
        const auto tree = Tree(dest.Path());
        EXPECT_EQ(tree.size(), c.kept);
        if (c.kept == 2) {
            // When the failure came on B, A must already be complete and exact.
            EXPECT_EQ(tree.at("A.ovxr2"), "0123456789");
        }
        TearDown();
        // Dest is cleared so the next case's file count starts from zero.
        fs::remove_all(dest.Path() / "A.ovxr2");
        fs::remove_all(dest.Path() / "B.ovxr2");
    }
}

TEST_F(SimTest, TargetThatCannotBeCreatedStopsTheImport)
{
    WriteFile(root.Path() / "Jobs" / "A.ovxr2", "a");
    // A plain file named Jobs blocks creating the Jobs folder. The message then names the full
    // target path.
    WriteFile(dest.Path() / "Jobs", "a file where the folder should be");
    Start();
    SObserver observer;
    const auto result = ImportAll(observer);
    EXPECT_EQ(result.end, EImportEnd::Failed);
    EXPECT_EQ(result.message, "Sorry, couldn't open " + (dest.Path() / "Jobs" / "A.ovxr2").string() + " for writing.");
}

TEST_F(SimTest, CancelKeepsWhatWasCopiedAndSaysSo)
{
    WriteFile(root.Path() / "A.ovxr2", RandomBytes(300000, 8));
    WriteFile(root.Path() / "B.ovxr2", RandomBytes(300000, 9));
    Start();
    SObserver observer;
    // Each progress report is one 65536-byte read. A's 300000 bytes take 5 reads (4 × 65536 =
    // 262144, then 37856), so the sixth report is B's first read.
    observer.cancelAfterProgress = 6;  // 65536-byte reads: within B
    const auto result = ImportAll(observer);
    EXPECT_EQ(result.end, EImportEnd::Cancelled);
    EXPECT_EQ(result.filesCopied, 1u);
    // The message counts the whole files kept and names the one kept in part.
    EXPECT_EQ(result.message, "Import cancelled. 1 of 2 files were copied and kept, and the part of B.ovxr2 copied so far.");
    const auto tree = Tree(dest.Path());
    EXPECT_EQ(tree.at("A.ovxr2"), ReadFile(root.Path() / "A.ovxr2"));
    // B holds exactly the one read that came before the cancel.
    EXPECT_EQ(tree.at("B.ovxr2").size(), 65536u);
}

TEST_F(SimTest, HostileNamesAreSkippedWithWarningsAndNothingLandsOutsideTheFolder)
{
    WriteFile(root.Path() / "GOOD.ovxr2", "good");
    // The import targets `inner`, while `outer` is checked, so a name that climbs one level would
    // show up in the tree.
    const fs::path outer = dest.Path() / "outer";
    const fs::path inner = outer / "inner";
    fs::create_directories(inner);
    sim::SWriterSimOptions options;
    options.hostileNames = true;
    Start(options);
    std::vector<OvUsb::WriterFileInfo> list;
    SObserver observer;
    // Listing warnings go to the same observer the copy uses, so every warning is counted
    // together.
    const auto listing = writer::ListForImport(*link, list, [&](const std::string& w) { observer.Warning(w); });
    ASSERT_EQ(listing.message, "");
    const auto groups = writer::BuildGroups(list);
    // Every row is selected, so only the name checks can keep hostile files out.
    std::vector<bool> selected(groups.size(), true);
    writer::KeepSelected(list, groups, selected);
    EXPECT_EQ(writer::CopyWriterFiles(*link, list, inner.string(), observer).end, EImportEnd::Complete);

    EXPECT_EQ(Tree(outer), (std::map<std::string, std::string>{{"inner/GOOD.ovxr2", "good"}}));
    // One warning for each hostile file, the "../up" folder and the NUL inside an 8.3 name.
    EXPECT_EQ(observer.warnings.size(), sim::HostileNames().size() + 2);
    // Names appear in warnings as `PrintableName` writes them, with bytes escaped as `\x` and hex.
    for (const char* named : {"..\\evil.txt", "../evil.txt", "a/b.txt", "C:evil.txt", "CON", "trail.", "ctl\\x01.txt",
                              "\\xFF\\xFE.bin", "AB\\x00CD.TXT", "../up"}) {
        EXPECT_TRUE(std::any_of(observer.warnings.begin(), observer.warnings.end(),
                                [&](const std::string& w) { return w.find(named) != std::string::npos; }))
            << named;
    }
}

TEST_F(SimTest, WriterBoundsEndlessListingsLoopsAndDepth)
{
    WriteFile(root.Path() / "A.ovxr2", "a");
    {
        sim::SWriterSimOptions options;
        // A listing that never ends is cut off with a "never ends" warning and then fails as a
        // read error, code 111.
        options.endlessListing = true;
        options.entriesPerReply = 4096;
        Start(options);
        SObserver observer;
        std::string message;
        ImportAll(observer, &message);
        EXPECT_EQ(message, "Sorry, couldn't read directory list (111).");
        ASSERT_FALSE(observer.warnings.empty());
        EXPECT_NE(observer.warnings[0].find("never ends"), std::string::npos);
        TearDown();
    }
    {
        sim::SWriterSimOptions options;
        // A folder that lists itself is skipped with one warning naming it, and the real file is
        // still copied.
        options.loopFolder = true;
        Start(options);
        SObserver observer;
        EXPECT_EQ(ImportAll(observer).end, EImportEnd::Complete);
        EXPECT_EQ(Tree(dest.Path()), (std::map<std::string, std::string>{{"A.ovxr2", "a"}}));
        ASSERT_EQ(observer.warnings.size(), 1u);
        EXPECT_NE(observer.warnings[0].find("\\LOOP\\"), std::string::npos);
        TearDown();
    }
    {
        fs::path deep = root.Path();
        // 18 nested folders put TOO.ovxr2 past the 16-level limit. The walk warns once and still
        // copies OK.ovxr2 two levels down.
        for (int i = 0; i < 18; ++i)
            deep /= "D" + std::to_string(i);
        WriteFile(deep / "TOO.ovxr2", "deep");
        WriteFile(root.Path() / "D0" / "D1" / "OK.ovxr2", "ok");
        Start();
        SObserver observer;
        EXPECT_EQ(ImportAll(observer).end, EImportEnd::Complete);
        EXPECT_EQ(Tree(dest.Path()).count("D0/D1/OK.ovxr2"), 1u);
        ASSERT_EQ(observer.warnings.size(), 1u);
        EXPECT_NE(observer.warnings[0].find("16 levels"), std::string::npos);
    }
}

TEST_F(SimTest, StaleAndDuplicatedRepliesDoNotCorruptTheCopy)
{
    const auto expected = FillWriter(root.Path());
    // Runs once with stale replies and once with duplicated ones. Each run must still produce the
    // exact expected tree.
    for (bool stale : {true, false}) {
        SCOPED_TRACE(stale ? "stale" : "duplicated");
        sim::SWriterSimOptions options;
        options.staleReplies = stale;
        options.duplicateReplies = !stale;
        Start(options);
        SObserver observer;
        EXPECT_EQ(ImportAll(observer).end, EImportEnd::Complete);
        EXPECT_EQ(Tree(dest.Path()), expected);
        TearDown();
        // Dest is emptied and recreated so the second run's tree is compared on its own.
        fs::remove_all(dest.Path());
        fs::create_directories(dest.Path());
    }
}

TEST(ImportRows, InvalidFatDatesShowAsAnEmptyDate)
{
    // Month 13.
    std::vector<OvUsb::WriterFileInfo> out;
    // A 32-byte FAT directory entry: name padded with spaces to 8 bytes, then a 3-byte extension.
    std::uint8_t entry[32] = {'B', 'A', 'D', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
    // A FAT date packs years since 1980 from bit 9, month from bit 5 and day in the low bits. 44,
    // 13, 1 therefore reads as the first of month 13 in 2024.
    OvUsb::StoreLE16(entry + 24, std::uint16_t(44 << 9 | 13 << 5 | 1));
    // A file size of 5 bytes, so the entry yields a row instead of the empty-file case.
    OvUsb::StoreLE32(entry + 28, 5);
    OvUsb::ParseListing(entry, sizeof entry, 0, "\\", out);
    ASSERT_EQ(out.size(), 1u);
    const auto groups = writer::BuildGroups(out);
    const auto rows = writer::DialogRows(groups);
    ASSERT_EQ(rows.size(), 1u);
    // The impossible date shows as an empty text instead of a made-up date.
    EXPECT_EQ(rows[0].date, "");
}
