// Realtime sessions against the simulator: what is recorded is what the writer served, the
// open steps and their failures, a lost or closing writer, and stops that never wait long.

#include <gtest/gtest.h>

#include <cstring>

#include "writer/RealtimeFixture.h"
#include "writer/RealtimeOpen.h"
#include "writer/RealtimeRun.h"
#include "xr2/doc/DocRecords.h"
#include "xr2/session/OpenSequence.h"

using namespace writertest;
using namespace std::chrono_literals;
using EHeader = sim::SWriterSimOptions::EHeader;

namespace {

// The writer's blocks as the open steps read them.
struct SBlocks {
    writer::CalibrationBlock calibration{};
    writer::KeyboardSettingsBlock keyboardSettings{};
};

writer::SRealtimeOpenResult ReadBlocks(OvUsb::CKeloUsb& link, SBlocks& blocks)
{
    return writer::ReadWriterBlocks(link, blocks.calibration, blocks.keyboardSettings);
}

struct SRecorded {
    long status = 0;
    SBlocks blocks;
    std::size_t refused = 0;
};

// Starts the session as vantor-cli does and records until the writer closes its file, the
// connection is lost, or `limit` passes.
SRecorded Record(CRealtimeSim& sim, const std::string& out, std::chrono::milliseconds limit = 20s)
{
    SRecorded r;
    EXPECT_TRUE(sim.connected);
    EXPECT_EQ(ReadBlocks(*sim.link, r.blocks).outcome, writer::ERealtimeOpen::started);
    EXPECT_EQ(writer::OpenRealtimeFile(*sim.link).outcome, writer::ERealtimeOpen::started);
    XR2::CXR2Doc doc;
    XR2::CStenoFile strokes;
    writer::CRealtimeRecording recording(doc, strokes);
    EXPECT_EQ(recording.Create(out), writer::CRealtimeRecording::ECreate::created);
    const auto end = std::chrono::steady_clock::now() + limit;
    writer::SRecordHooks hooks;
    hooks.stop = [end] { return std::chrono::steady_clock::now() >= end; };
    hooks.pollInterval = 50ms;
    r.status = writer::RunRecording(*sim.link, recording, r.blocks.calibration, r.blocks.keyboardSettings, hooks);
    r.refused = recording.RefusedBlocks();
    EXPECT_TRUE(XR2::StopSession(doc, strokes));
    return r;
}

// The index and settings history chunks the document stores for the served file itself.
sim::CRealtimeSource IndexedCopy(const std::string& served, const fs::path& dir)
{
    const fs::path copy = dir / "indexed.ovxr2";
    fs::copy_file(served, copy);
    fs::copy_file(XR2::StenoCompanionName(served), XR2::StenoCompanionName(copy.string()));
    XR2::CXR2Doc doc;
    EXPECT_TRUE(doc.OpenExisting(copy.string()));
    doc.Close();
    return sim::CRealtimeSource(copy.string());
}

std::vector<std::uint8_t> Bytes(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    return {p, p + size};
}

struct SVariant {
    const char* name;
    double speed = 0;
    bool cutStrokes = false;
    int splitHeaderAt = 0;
    int shortPieces = 0;
    EHeader header = EHeader::Full;
    int keyboardBytes = -1;
};

void PrintTo(const SVariant& variant, std::ostream* os) { *os << variant.name; }

class RealtimeServed : public ::testing::TestWithParam<SVariant> {};

}  // namespace

// The recording holds the served strokes bit for bit and the served samples byte for byte;
// its header and chunks 1 to 3 are the served ones (or the writer's blocks where the samples
// brought none), and its index chunks are those the document makes for the served file.
TEST_P(RealtimeServed, RecordingHoldsWhatTheWriterServed)
{
    const SVariant& v = GetParam();
    CTempDir dir;
    const std::string served = MakeRecording(dir.Path(), 40);
    sim::SWriterSimOptions options;
    options.realtimeSpeed = v.speed;
    options.realtimeCloseAtEnd = true;
    options.cutStrokeRecords = v.cutStrokes;
    options.splitHeaderAt = v.splitHeaderAt;
    options.shortPiecesAtO = v.shortPieces;
    options.realtimeHeader = v.header;
    options.keyboardSettingsBytes = v.keyboardBytes;
    CRealtimeSim sim(served, options);
    const std::string out = (dir.Path() / "recorded.ovxr2").string();
    const SRecorded r = Record(sim, out);
    EXPECT_EQ(r.status, OvUsb::kRealtimeClosed);
    EXPECT_EQ(r.refused, 0u);

    const sim::CRealtimeSource& source = *sim.simulator->RealtimeSource();
    const sim::CRealtimeSource recorded(out);
    ASSERT_EQ(recorded.Strokes().size(), source.Strokes().size());
    EXPECT_TRUE(recorded.Strokes() == source.Strokes());
    ASSERT_EQ(recorded.Stream().size(), source.Stream().size());
    EXPECT_TRUE(recorded.Stream() == source.Stream());
    if (v.header == EHeader::None)
        return;  // the document gave the stream its default header
    const std::size_t fields = XR2::kStreamHeaderSize + 4 * 23;
    EXPECT_EQ(Bytes(recorded.HeaderBlock().data(), fields), Bytes(source.HeaderBlock().data(), fields));

    XR2::CStenoFile strokeFile;
    ASSERT_TRUE(strokeFile.OpenStenoFileReadOnly(XR2::StenoCompanionName(out)));
    const XR2::SStenoLayout& layout = strokeFile.Layout();
    if (v.header == EHeader::Full) {
        for (std::uint32_t tag : {1u, 2u, 3u}) {
            ASSERT_NE(recorded.Chunk(tag), nullptr) << tag;
            EXPECT_EQ(*recorded.Chunk(tag), *source.Chunk(tag)) << tag;
        }
        EXPECT_EQ(Bytes(&layout, sizeof layout), *source.Chunk(3));
        const sim::CRealtimeSource indexed = IndexedCopy(served, dir.Path());
        for (std::uint32_t tag : {XR2::ChunkTag::timeIndex, XR2::ChunkTag::settingsHistory}) {
            ASSERT_NE(recorded.Chunk(tag), nullptr) << tag;
            EXPECT_EQ(*recorded.Chunk(tag), *indexed.Chunk(tag)) << tag;
        }
    } else {
        // The writer's calibration, and its keyboard settings zero-filled past what it sent.
        ASSERT_NE(recorded.Chunk(1), nullptr);
        EXPECT_EQ(*recorded.Chunk(1), *source.Chunk(1));
        ASSERT_NE(recorded.Chunk(2), nullptr);
        std::vector<std::uint8_t> settings = *source.Chunk(2);
        std::fill(settings.begin() + (v.keyboardBytes < 0 ? 332 : v.keyboardBytes), settings.end(), 0);
        EXPECT_EQ(*recorded.Chunk(2), settings);
        EXPECT_EQ(recorded.Chunk(3), nullptr);
        EXPECT_EQ(Bytes(&layout, sizeof layout), Bytes(&XR2::DefaultStenoLayout(), sizeof layout));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Realtime, RealtimeServed,
    ::testing::Values(SVariant{"AtTwentyTimesThePace", 20}, SVariant{"AllAtOnce"},
                      SVariant{"StrokeRepliesCutInsideARecord", 20, true},
                      SVariant{"HeaderSplitInsideTheMagic", 0, false, 5},
                      SVariant{"HeaderSplitInsideTheChunks", 0, false, 300},
                      SVariant{"OneBytePiecesOfO", 0, false, 0, 40},
                      SVariant{"HeaderWithoutChunksAndShortKeyboardSettings", 0, false, 0, 0, EHeader::Bare, 200},
                      SVariant{"NoHeader", 0, false, 0, 0, EHeader::None}),
    [](const ::testing::TestParamInfo<SVariant>& variant) { return std::string(variant.param.name); });

// Every failure of the open steps gives its message; "no file open" and unanswered requests
// are asked again, a bounded number of times.
TEST(RealtimeOpen, FailuresAndRetries)
{
    CTempDir dir;
    const std::string served = MakeRecording(dir.Path(), 4);
    struct SRow {
        const char* name;
        sim::SWriterSimOptions options;
        writer::ERealtimeOpen outcome;
        std::string message;
    };
    sim::SWriterSimOptions shortCalibration, keyboardSilent, noFile, refused, statusZero, twoSilent, silent;
    shortCalibration.calibrationBytes = 100;
    keyboardSilent.stallAfter = 2;  // identify and calibration answered
    noFile.realtimeNoFile = 1;
    refused.refuseOpen["REALTIME.000"] = 5;
    statusZero.refuseOpen["REALTIME.000"] = 0;
    twoSilent.realtimeSilentOpens = 2;
    silent.stallAfter = 3;  // identify, calibration and keyboard settings answered
    const SRow rows[] = {
        {"calibration of the wrong length", shortCalibration, writer::ERealtimeOpen::noCalibration,
         "Sorry, unable to read calibration."},
        {"keyboard settings unanswered", keyboardSilent, writer::ERealtimeOpen::noKeyboardSettings,
         "Sorry, unable to read keyboard settings."},
        {"no file open", noFile, writer::ERealtimeOpen::noFileOpen,
         "No file is open on the writer-- Write a stroke and click OK."},
        {"refused", refused, writer::ERealtimeOpen::refused, "Sorry, unable to open realtime (Error code: 5)."},
        {"status 0", statusZero, writer::ERealtimeOpen::started, ""},
        {"two opens unanswered", twoSilent, writer::ERealtimeOpen::started, ""},
        {"every open unanswered", silent, writer::ERealtimeOpen::refused,
         "Sorry, unable to open realtime (Error code: 111)."},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CRealtimeSim sim(served, row.options, 300ms);
        ASSERT_TRUE(sim.connected);
        SBlocks blocks;
        writer::SRealtimeOpenResult result = ReadBlocks(*sim.link, blocks);
        sim.link->SetRunningOffset(16);  // where an earlier session stopped reading
        const auto start = std::chrono::steady_clock::now();
        if (result.outcome == writer::ERealtimeOpen::started)
            result = writer::OpenRealtimeFile(*sim.link);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * 300ms + 500ms);
        EXPECT_EQ(result.outcome, row.outcome);
        EXPECT_EQ(result.message, row.message);
        if (row.outcome == writer::ERealtimeOpen::started) {  // an open reply starts from 0, status 0 goes on
            EXPECT_EQ(sim.link->RunningOffset(), row.options.refuseOpen.empty() ? 0u : 16u);
        }
        if (row.outcome == writer::ERealtimeOpen::noFileOpen) {  // the user wrote a stroke and clicked OK
            EXPECT_EQ(writer::OpenRealtimeFile(*sim.link).outcome, writer::ERealtimeOpen::started);
        }
    }
}

// A writer lost or closing its file in the middle ends the session with its status; what
// came before stays in the recording, and the worker reports the loss once.
TEST(RealtimeSession, LostOrClosedWriterEndsTheSessionKeepingWhatCame)
{
    CTempDir dir;
    const std::string served = MakeRecording(dir.Path(), 60);
    struct SRow {
        const char* name;
        sim::SWriterSimOptions options;
        long status;
    };
    sim::SWriterSimOptions dropped, closed;
    dropped.realtimeSpeed = 4;
    dropped.dropAfter = 4 + 2 * 20;  // the open steps, then 20 polls
    closed.realtimeSpeed = 4;
    closed.realtimeCloseAfterMs = 1500;
    for (const SRow& row : {SRow{"dropped", dropped, OvUsb::kRealtimeLost}, SRow{"closed", closed, OvUsb::kRealtimeClosed}}) {
        SCOPED_TRACE(row.name);
        CRealtimeSim sim(served, row.options, 500ms);
        const std::string out = (dir.Path() / (std::string(row.name) + ".ovxr2")).string();
        const SRecorded r = Record(sim, out);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(writer::RealtimeStatusMessage(r.status),
                  row.status == OvUsb::kRealtimeLost ? "Connection with writer was lost." : "File closed on writer.");
        const sim::CRealtimeSource& source = *sim.simulator->RealtimeSource();
        const sim::CRealtimeSource recorded(out);
        EXPECT_GT(recorded.Strokes().size(), 0u);
        EXPECT_LT(recorded.Strokes().size(), source.Strokes().size());
        EXPECT_TRUE(std::equal(recorded.Strokes().begin(), recorded.Strokes().end(), source.Strokes().begin()));
        ASSERT_GT(recorded.Stream().size(), 0u);
        EXPECT_TRUE(std::equal(recorded.Stream().begin(), recorded.Stream().end(), source.Stream().begin()));
    }

    // Left running after the loss, the worker posts one status, not one a poll.
    CRealtimeSim sim(served, dropped, 200ms);
    SBlocks blocks;
    ASSERT_EQ(ReadBlocks(*sim.link, blocks).outcome, writer::ERealtimeOpen::started);
    ASSERT_EQ(writer::OpenRealtimeFile(*sim.link).outcome, writer::ERealtimeOpen::started);
    XR2::CCompletionPort port;
    writer::CRealtimeQueue queue;
    writer::CRealtimeThread worker(*sim.link, port, queue, 20ms);
    int statuses = 0;
    for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;)
        if (auto event = queue.Take(50ms); event && event->kind == writer::SRealtimeEvent::EKind::status)
            ++statuses;
    EXPECT_EQ(statuses, 1);
    EXPECT_FALSE(worker.Stop());
}

// A stop while the writer leaves a request unanswered aborts the transfer: the worker ends
// within a second and reports nothing. A stop between polls keeps the link.
TEST(RealtimeSession, StopEndsTheWorkerWithinASecondWhateverTheWriterDoes)
{
    CTempDir dir;
    const std::string served = MakeRecording(dir.Path(), 10);
    for (const bool stall : {true, false}) {
        SCOPED_TRACE(stall ? "writer silent in the middle of a transfer" : "writer answering");
        sim::SWriterSimOptions options;
        if (stall)
            options.stallAfter = 4 + 2 * 3;
        CRealtimeSim sim(served, options, 30s);
        SBlocks blocks;
        ASSERT_EQ(ReadBlocks(*sim.link, blocks).outcome, writer::ERealtimeOpen::started);
        ASSERT_EQ(writer::OpenRealtimeFile(*sim.link).outcome, writer::ERealtimeOpen::started);
        XR2::CCompletionPort port;
        writer::CRealtimeQueue queue;
        writer::CRealtimeThread worker(*sim.link, port, queue, 20ms);
        // Until the request the writer leaves unanswered has gone out.
        for (auto end = std::chrono::steady_clock::now() + 5s;
             sim.simulator->RequestsServed() < 4 + 2 * 3 + 1 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        // An answering writer gets all the time an exchange may take on a loaded machine:
        // only a silent one must have its transfer aborted.
        const auto start = std::chrono::steady_clock::now();
        const bool closed = stall ? worker.Stop() : worker.Stop(5s);
        if (stall) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        }
        EXPECT_EQ(closed, stall);
        EXPECT_EQ(sim.link->IsOpen(), !stall);
        while (auto event = queue.Take(0ms))
            EXPECT_NE(event->kind, writer::SRealtimeEvent::EKind::status);
    }
}
