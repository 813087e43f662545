// vantor-cli companion: the recording opened as the viewer opens it, its companion made or
// kept, the index chunks written back, and the summary line.

#include "session/RecordingFixture.h"
#include "steno/CliRunner.h"
#include "xr2/doc/DocRecords.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/files/StenoFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace XR2 {
namespace {

using testing_cli::RunCli;
using testing_session::StrokesOnDisk;
using testing_session::WriteSmallRecording;

class CliCompanion : public testing_files::TempFolder {};

TEST_F(CliCompanion, AMissingCompanionIsMadeFromTheSamplesAndTheIndexIsStored)
{
    const std::string sample = Path("rec.ovxr2");
    const std::string companion = Path("rec.ovstn");
    const std::vector<sim::SynthStroke> intended = WriteSmallRecording(sample);
    const std::vector<SStenoTime> written = StrokesOnDisk(companion);
    std::filesystem::remove(companion);

    const auto result = RunCli({"companion", sample});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::to_string(written.size()) + " strokes -> " + companion + "\n");

    const std::vector<SStenoTime> made = StrokesOnDisk(companion);
    ASSERT_EQ(made.size(), written.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].stroke, written[i].stroke) << i;
        // Made from the samples: timed at the stroke's first key frame, near when its first key
        // went half way down, and no later than the writer's stamp.
        EXPECT_NEAR(double(made[i].time), double(intended[i].time), 10.0) << i;
        EXPECT_LE(made[i].time, written[i].time) << i;
    }

    CXR2Doc doc;
    ASSERT_TRUE(doc.OpenExisting(sample, nullptr, false));
    EXPECT_NE(doc.FindChunk(ChunkTag::timeIndex), nullptr);
    EXPECT_NE(doc.FindChunk(ChunkTag::indexMarker), nullptr);
}

TEST_F(CliCompanion, AnExistingCompanionIsKeptAsItIs)
{
    const std::string sample = Path("rec.ovxr2");
    const std::string companion = Path("rec.ovstn");
    WriteSmallRecording(sample);
    const std::vector<SStenoTime> written = StrokesOnDisk(companion);

    const auto result = RunCli({"companion", sample});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(StrokesOnDisk(companion), written);
}

// A damaged companion is replaced, and the user is told so and why; one that exists but cannot
// be opened because it holds more strokes than a steno file may is never replaced.
TEST_F(CliCompanion, ADamagedCompanionIsReplacedWithANoticeAndAnUnusableOneIsKept)
{
    const std::string sample = Path("rec.ovxr2");
    const std::string companion = Path("rec.ovstn");
    WriteSmallRecording(sample);
    const std::vector<SStenoTime> written = StrokesOnDisk(companion);
    std::filesystem::resize_file(companion, std::filesystem::file_size(companion) + 3);

    auto result = RunCli({"companion", sample});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "vantor-cli companion: " + companion +
                              " could not be opened (damaged: the length is not a header plus whole stroke records)"
                              " and was replaced by the strokes computed from the samples\n");
    EXPECT_EQ(StrokesOnDisk(companion).size(), written.size());

    // A sparse file of one stroke more than the limit.
    const std::uintmax_t huge = CStenoFile::kRecordsOffset + 8 * (std::uintmax_t(CStenoFile::kMaxRecords) + 1);
    std::filesystem::resize_file(companion, huge);
    result = RunCli({"companion", sample});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vantor-cli companion: Unable to open file " + companion +
                              ". (too many strokes for a steno file; it was left as it is)\n");
    EXPECT_EQ(std::filesystem::file_size(companion), huge);
}

TEST_F(CliCompanion, FailuresAreReported)
{
    std::filesystem::create_directory(Path("folder.ovxr2"));
    const auto refused = RunCli({"companion", Path("folder.ovxr2")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Unable to open file " + Path("folder.ovxr2") + "."), std::string::npos)
        << refused.err;

    EXPECT_EQ(RunCli({"companion"}).exitCode, 2);
    EXPECT_EQ(RunCli({"companion", "a.ovxr2", "b.ovxr2"}).exitCode, 2);
}

}  // namespace
}  // namespace XR2
