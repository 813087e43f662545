// Opening a recording without a window: the document, its companion found, created or
// reconciled with the stroke time table, the failures and their messages, and ending a
// session without losing strokes.

#include "session/RecordingFixture.h"
#include "xr2/doc/DocRecords.h"
#include "xr2/session/OpenSequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace XR2 {
namespace {

using testing_session::AddChunk;
using testing_session::AsSynth;
using testing_session::Bytes;
using testing_session::CFullDisk;
using testing_session::ReadBytes;
using testing_session::StrokesOnDisk;
using testing_session::StrokeTimeTable;
using testing_session::WriteBytes;
using testing_session::WriteSmallRecording;

// Counts only the reload notifications, since the other two callbacks do nothing; a test can then
// check that an open told its listeners exactly once and at which point.
class CCountingListener : public IXR2UpdateListener {
public:
    void OnDataAppended() override {}
    void OnDocumentReloaded() override { ++reloaded; }
    void OnDocumentClosing() override {}
    int reloaded = 0;
};

// A computation that hands out fixed strokes and notes what it saw of the document.
struct SFakeStrokes {
    // The three strokes have rising times, and tests compare the companion's records with this
    // vector as a whole, so any change here shows up in every test that uses the fake.
    std::vector<SStenoTime> strokes{{0x41, 360100}, {0x8004, 360150}, {0x300000, 360222}};
    int calls = 0;
    // Set on each call, and true only when the document was open with a non-empty index at that
    // moment; this shows whether the computation ran after the recording was loaded.
    bool documentHadIndex = false;
    StrokeComputation Computation()
    {
        // The lambda captures this, so the fake must outlive every open that uses its computation;
        // it takes the document's lock before reading IsOpen and GetIndex.
        return [this](CXR2Doc& doc) {
            ++calls;
            auto lock = doc.Lock();
            documentHadIndex = doc.IsOpen() && !doc.GetIndex().empty();
            return strokes;
        };
    }
};

// Every test works on rec.ovxr2 and its companion rec.ovstn in a private folder, and shares one
// doc and one stenoFile across its calls, so opening again over a session that is still running
// can be tested.
class OpenSequence : public testing_files::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        sample = Path("rec.ovxr2");
        companion = Path("rec.ovstn");
    }
    void TearDown() override
    {
        // Both are closed while their folder is still there.
        stenoFile.CloseStenoFile();
        doc.Close();
        TempFolder::TearDown();
    }
    // The recording with its companion as the synthetic writer left it.
    std::vector<SStenoTime> WriteGood()
    {
        // WriteSmallRecording leaves the companion beside the recording, and StrokesOnDisk fails
        // the test if that file does not open.
        WriteSmallRecording(sample);
        return StrokesOnDisk(companion);
    }
    // By default the strokes are detected from the samples; documentOpened is handed to OpenFile
    // unchanged, and the first test shows it is called once, after the document opens and before
    // the companion is looked at.
    SOpenResult Open(const StrokeComputation& computation = StrokesFromSamples(),
                     const std::function<void()>& documentOpened = {})
    {
        return OpenFile(doc, stenoFile, sample, computation, documentOpened);
    }

    std::string sample, companion;
    CXR2Doc doc;
    CStenoFile stenoFile;
};

TEST_F(OpenSequence, OpensTheRecordingAndItsCompanionAndTellsTheListeners)
{
    // Must not be empty, or the later comparison with stenoFile.Records() would prove nothing.
    const std::vector<SStenoTime> written = WriteGood();
    ASSERT_FALSE(written.empty());
    // A byte snapshot taken before the open, compared after StopSession to show that the save
    // rewrote nothing.
    const Bytes companionBytes = ReadBytes(companion);
    CCountingListener listener;
    doc.AddListener(&listener);
    int openedCalls = 0;
    SFakeStrokes fake;

    const SOpenResult result = Open(fake.Computation(), [&] {
        // The document is open and told before the companion is looked at.
        ++openedCalls;
        EXPECT_TRUE(doc.IsOpen());
        EXPECT_EQ(listener.reloaded, 1);
        EXPECT_FALSE(stenoFile.IsOpen());
    });
    // On failure, the user message and the raw reason are both printed to show why the open was
    // refused.
    ASSERT_TRUE(result.Opened()) << OpenFailureMessage(result) << " " << result.reason;
    EXPECT_EQ(OpenFailureMessage(result), "");
    EXPECT_EQ(openedCalls, 1);
    EXPECT_EQ(result.companionPath, companion);
    EXPECT_FALSE(result.companionCreated);
    // False because WriteGood adds no stroke time chunk to the recording.
    EXPECT_FALSE(result.strokeTimesFound);
    EXPECT_EQ(fake.calls, 0) << "an existing companion is not computed again";
    EXPECT_TRUE(doc.IsOpen());
    EXPECT_FALSE(doc.GetIndex().empty());
    ASSERT_TRUE(stenoFile.IsOpen());
    EXPECT_EQ(stenoFile.Records(), written);

    // Ending the session saves the companion unchanged and closes both.
    ASSERT_TRUE(StopSession(doc, stenoFile));
    EXPECT_FALSE(stenoFile.IsOpen());
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_EQ(ReadBytes(companion), companionBytes);
    doc.RemoveListener(&listener);
}

// A missing or damaged companion is made afresh from the strokes the samples hold.
TEST_F(OpenSequence, AMissingOrDamagedCompanionIsCreatedFromTheSamples)
{
    // Each case puts the companion into a state the open must not use, so a new companion has to
    // be made from the samples.
    const struct {
        const char* what;
        void (*damage)(const std::string& path);
    } cases[] = {
        {"missing", [](const std::string& path) { std::filesystem::remove(path); }},
        {"three bytes too many",
         [](const std::string& path) {
             Bytes b = ReadBytes(path);
             // Three bytes after the last record make the length disagree with the records, and
             // the open replaces the file, as companionReplaced below requires.
             b.resize(b.size() + 3, 0xAA);
             WriteBytes(path, b);
         }},
        {"shorter than its header", [](const std::string& path) { WriteBytes(path, Bytes(600, 0)); }},
    };
    // The strokes as written: a made companion times them at their first key frame.
    const std::vector<sim::SynthStroke> intended = WriteSmallRecording(sample);
    // The recording stays the same for every pass; StopSession at the end of each pass closes both
    // files before the next damage is applied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage(companion);
        const SOpenResult result = Open();
        ASSERT_TRUE(result.Opened()) << OpenFailureMessage(result) << " " << result.reason;
        EXPECT_TRUE(result.companionCreated);
        // Replaced is expected only when a file was there to replace, that is, in the two damaged
        // cases.
        EXPECT_EQ(result.companionReplaced, std::string(c.what) != "missing");
        // Already on disk, with the strokes the detector finds in the samples.
        const std::vector<SStenoTime> created = StrokesOnDisk(companion);
        // The made companion is already written to disk at open time, not only at the save, and
        // matches what is held in memory.
        EXPECT_EQ(created, stenoFile.Records());
        const sim::SStrokeMatch match = sim::MatchStrokes(intended, AsSynth(created));
        // Detection is allowed to miss at most 1% of the intended strokes and to add at most 1%
        // extra.
        EXPECT_GE(match.Recovered(), 0.99);
        EXPECT_LE(match.Extra(), 0.01);
        // The little-endian 32-bit word at byte 512 of the new file holds the steno file format
        // value.
        EXPECT_EQ(testing_files::LE32(ReadBytes(companion), 512), CStenoFile::kFormatValue);
        // memcmp compares the whole layout struct byte for byte with the default layout.
        EXPECT_EQ(std::memcmp(&stenoFile.Layout(), &DefaultStenoLayout(), sizeof(SStenoLayout)), 0)
            << "the recording's layout chunk";
        ASSERT_TRUE(StopSession(doc, stenoFile));
    }
}

TEST_F(OpenSequence, ACreatedCompanionHoldsWhatTheComputationGives)
{
    WriteGood();
    std::filesystem::remove(companion);
    SFakeStrokes fake;
    const SOpenResult result = Open(fake.Computation());
    ASSERT_TRUE(result.Opened());
    EXPECT_EQ(fake.calls, 1);
    // The computation is handed the document with its index already loaded.
    EXPECT_TRUE(fake.documentHadIndex);
    EXPECT_EQ(stenoFile.Records(), fake.strokes);
    EXPECT_EQ(StrokesOnDisk(companion), fake.strokes);
}

// Cancel while the strokes of a new companion are found: nothing is open, and a damaged
// companion is left as it was, a missing one missing.
TEST_F(OpenSequence, ACancelledComputationOpensNothingAndMakesNoCompanion)
{
    WriteGood();
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "missing");
        std::filesystem::remove(companion);
        // 600 bytes of 0x5A stand for a companion that is damaged but present.
        if (damaged)
            WriteBytes(companion, Bytes(600, 0x5A));
        bool computed = false;
        // Returning nullopt instead of a vector is how a computation reports that it was
        // cancelled.
        const SOpenResult result = Open([&](CXR2Doc&) -> std::optional<std::vector<SStenoTime>> {
            computed = true;
            return std::nullopt;
        });
        EXPECT_TRUE(computed);
        EXPECT_EQ(result.outcome, EOpenOutcome::cancelled);
        // A cancelled open gives an empty message, so nothing is shown to the user.
        EXPECT_EQ(OpenFailureMessage(result), "");
        EXPECT_FALSE(doc.IsOpen());
        EXPECT_FALSE(stenoFile.IsOpen());
        // A missing companion stays missing, and a damaged one is kept byte for byte, so
        // cancelling destroys nothing.
        EXPECT_EQ(std::filesystem::exists(companion), damaged);
        if (damaged) {
            EXPECT_EQ(ReadBytes(companion), Bytes(600, 0x5A));
        }
    }
    // The next open finds the strokes.
    ASSERT_TRUE(Open().Opened());
    EXPECT_FALSE(stenoFile.Records().empty());
}

TEST_F(OpenSequence, APathThatDoesNotExistOpensAnEmptyDocumentWithAnEmptyCompanion)
{
    SFakeStrokes fake;
    const SOpenResult result = Open(fake.Computation());
    ASSERT_TRUE(result.Opened()) << result.reason;
    EXPECT_TRUE(result.companionCreated);
    EXPECT_EQ(fake.calls, 0) << "an empty document has no index to compute from";
    EXPECT_TRUE(doc.IsOpen());
    EXPECT_FALSE(doc.IsHeaderPresent());
    // Opening a path that does not exist creates an empty sample file there.
    EXPECT_TRUE(std::filesystem::exists(sample));
    EXPECT_EQ(std::filesystem::file_size(sample), 0u);
    EXPECT_TRUE(stenoFile.IsOpen());
    EXPECT_TRUE(stenoFile.Records().empty());
    ASSERT_TRUE(StopSession(doc, stenoFile));
    // A size of exactly kRecordsOffset means the companion holds its header and no records.
    EXPECT_EQ(std::filesystem::file_size(companion), CStenoFile::kRecordsOffset) << "written at the save";
}

TEST_F(OpenSequence, ARefusedSampleFileLeavesNothingOpen)
{
    WriteGood();
    ASSERT_TRUE(Open().Opened());
    // The added record marks the first session, so the check below can show it was saved before
    // the refused open closed it.
    stenoFile.Records().push_back({0x1234, 999999});

    const std::string bad = Path("bad.ovxr2");
    // 200 bytes of 0x5A are not a recording the document accepts.
    WriteBytes(bad, Bytes(200, 0x5A));
    const SOpenResult result = OpenFile(doc, stenoFile, bad, StrokesFromSamples());
    EXPECT_EQ(result.outcome, EOpenOutcome::unableToOpen);
    EXPECT_FALSE(result.reason.empty());
    // The message is the path followed by the reason in parentheses.
    EXPECT_EQ(OpenFailureMessage(result), "Unable to open file " + bad + ". (" + result.reason + ")");
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_FALSE(stenoFile.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(Path("bad.ovstn"))) << "no companion for a refused file";
    EXPECT_EQ(StrokesOnDisk(companion).back(), (SStenoTime{0x1234, 999999})) << "the previous session was saved";

    // A folder cannot be opened either.
    const SOpenResult folder = OpenFile(doc, stenoFile, folder_, StrokesFromSamples());
    EXPECT_EQ(folder.outcome, EOpenOutcome::unableToOpen);
}

TEST_F(OpenSequence, ACompanionThatCannotBeCreatedLeavesTheDocumentOpen)
{
    WriteGood();
    std::filesystem::remove(companion);
    std::filesystem::create_directory(companion);  // nothing can open it, and it is not replaced
    const SOpenResult result = Open();
    EXPECT_EQ(result.outcome, EOpenOutcome::companionUnusable);
    // The reason names why the companion was refused and says the directory was left in place.
    EXPECT_EQ(OpenFailureMessage(result),
              "Unable to open file " + companion + ". (not a regular file; it was left as it is)");
    EXPECT_TRUE(std::filesystem::is_directory(companion));
    EXPECT_TRUE(doc.IsOpen());
    EXPECT_FALSE(stenoFile.IsOpen());

    // Nor one whose strokes cannot be written: it is closed, to be made again next time.
    std::filesystem::remove(companion);
    // CFullDisk fails every write with ENOSPC and passes sync and rename through to PosixFileOps.
    CFullDisk fullDisk;
    // The failing operations go only to the steno file, so the document still opens.
    stenoFile.SetFileOps(&fullDisk);
    const SOpenResult full = Open();
    EXPECT_EQ(full.outcome, EOpenOutcome::unableToCreate);
    EXPECT_FALSE(full.reason.empty());
    EXPECT_TRUE(doc.IsOpen());
    EXPECT_FALSE(stenoFile.IsOpen());
    // With nullptr the ordinary file operations apply again, and the next open succeeds.
    stenoFile.SetFileOps(nullptr);
    ASSERT_TRUE(Open().Opened());
    // This second open runs over a session that is already open; it finds the companion the
    // previous open made, so nothing is created.
    EXPECT_FALSE(Open().companionCreated);
    EXPECT_FALSE(stenoFile.Records().empty());
}

// A stroke time table stored in the recording gives the companion's strokes their times
// while the keys agree; the companion on disk keeps its own.
TEST_F(OpenSequence, TheStrokeTimeTableGivesTheStrokesItsTimes)
{
    const std::vector<SStenoTime> written = WriteGood();
    // At least ten strokes, so that entry 4 and the five-entry table both lie well inside the
    // list.
    ASSERT_GE(written.size(), 10u);
    const Bytes companionBytes = ReadBytes(companion);
    std::vector<SStenoTime> shifted = written;
    // Every time is moved by 7, so times taken from the table differ from the companion's own.
    for (SStenoTime& s : shifted)
        s.time += 7;
    std::vector<SStenoTime> mismatch = shifted;
    // Flipping the lowest key bit of entry 4 makes that entry's keys disagree with the companion.
    mismatch[4].stroke ^= 1;
    const std::vector<SStenoTime> shorter(shifted.begin(), shifted.begin() + 5);

    // prefix(n) gives the first n strokes the shifted times and keeps the written times after
    // them; for example, prefix(4) moves entries 0 to 3 by 7 and leaves entry 4 onward as written.
    const auto prefix = [&](std::size_t n) {
        std::vector<SStenoTime> out = shifted;
        std::copy(written.begin() + std::ptrdiff_t(n), written.end(), out.begin() + std::ptrdiff_t(n));
        return out;
    };
    // taken says whether the table as a whole was accepted, expected is the records after the
    // open, and keepFileTimes is whether the steno file keeps its own times on disk.
    const struct {
        const char* what;
        Bytes table;
        bool taken;
        std::vector<SStenoTime> expected;
        bool keepFileTimes;
    } cases[] = {
        {"matching", StrokeTimeTable(shifted), true, shifted, true},
        {"keys differ at entry 4", StrokeTimeTable(mismatch), false, prefix(4), true},
        {"fewer entries than strokes", StrokeTimeTable(shorter), true, prefix(5), true},
        {"not whole entries", Bytes(StrokeTimeTable(shifted).size() - 5, 0), false, written, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Writing the recording again on each pass removes the chunk added in the previous pass.
        WriteGood();
        AddChunk(sample, ChunkTag::strokeTimes, c.table);
        const SOpenResult result = Open();
        ASSERT_TRUE(result.Opened());
        EXPECT_TRUE(result.strokeTimesFound);
        EXPECT_EQ(result.strokeTimesTaken, c.taken);
        EXPECT_EQ(stenoFile.Records(), c.expected);
        EXPECT_EQ(stenoFile.KeepFileTimes(), c.keepFileTimes);
        ASSERT_TRUE(StopSession(doc, stenoFile));
        // Whatever the table did to the times in memory, the companion on disk is saved unchanged.
        EXPECT_EQ(ReadBytes(companion), companionBytes);
    }

    // A companion made afresh keeps the computed times.
    WriteGood();
    AddChunk(sample, ChunkTag::strokeTimes, StrokeTimeTable(shifted));
    std::filesystem::remove(companion);
    SFakeStrokes fake;
    const SOpenResult created = Open(fake.Computation());
    ASSERT_TRUE(created.Opened());
    // A companion made afresh does not consult the table at all, so none was reported found.
    EXPECT_FALSE(created.strokeTimesFound);
    EXPECT_EQ(stenoFile.Records(), fake.strokes);
}

TEST_F(OpenSequence, OpeningTheSameFileTwiceSavesAndReopensTheCompanion)
{
    WriteGood();
    ASSERT_TRUE(Open().Opened());
    const std::size_t before = stenoFile.Records().size();
    stenoFile.Records().push_back({0x2A, 8000000});
    // Opening the same file again saves the companion first, so the added record is read back.
    ASSERT_TRUE(Open().Opened());
    ASSERT_EQ(stenoFile.Records().size(), before + 1);
    EXPECT_EQ(stenoFile.Records().back(), (SStenoTime{0x2A, 8000000}));
    EXPECT_TRUE(doc.IsOpen());
    EXPECT_FALSE(doc.GetIndex().empty());
}

TEST_F(OpenSequence, AStrokeFileThatCannotBeSavedKeepsTheSessionOpen)
{
    WriteGood();
    ASSERT_TRUE(Open().Opened());
    stenoFile.Records().push_back({0x2A, 8000000});
    CFullDisk fullDisk;
    stenoFile.SetFileOps(&fullDisk);

    std::string reason;
    // The save fails, and the reason is reported through the out-parameter.
    EXPECT_FALSE(StopSession(doc, stenoFile, &reason));
    EXPECT_FALSE(reason.empty());
    // Opening another file is refused while the current companion cannot be saved, and the current
    // session is kept.
    const SOpenResult result = OpenFile(doc, stenoFile, Path("other.ovxr2"), StrokesFromSamples());
    EXPECT_EQ(result.outcome, EOpenOutcome::notSaved);
    EXPECT_EQ(OpenFailureMessage(result), "Unable to save file " + companion + ". (" + reason + ")");
    EXPECT_TRUE(stenoFile.IsOpen());
    EXPECT_EQ(doc.GetFilePath(), sample);
    // The refused open did not create the other recording.
    EXPECT_FALSE(std::filesystem::exists(Path("other.ovxr2")));

    stenoFile.SetFileOps(nullptr);
    // Once writes work again, the kept session saves, and the added record reaches the disk.
    ASSERT_TRUE(StopSession(doc, stenoFile));
    EXPECT_EQ(StrokesOnDisk(companion).back(), (SStenoTime{0x2A, 8000000}));
}

TEST(SampleStrokes, NothingIsComputedFromAClosedDocument)
{
    CXR2Doc doc;
    // A closed document gives an empty list and does not fail.
    EXPECT_EQ(StrokesFromSamples()(doc), std::vector<SStenoTime>{});
}

}  // namespace
}  // namespace XR2
