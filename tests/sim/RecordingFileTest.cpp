#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/RecordingWriter.h"
#include "sim/SimFileSupport.h"
#include "steno/StenoTypes.h"
#include "xr2/files/StenoFile.h"

namespace sim {
namespace {

using testing_sim::Bytes;
using testing_sim::ReadRecording;
using testing_sim::SDecodedRecording;
using XR2::testing_files::ReadBytes;

class SynthFileTest : public XR2::testing_files::TempFolder {};

SynthOptions Options(double wpm, std::size_t words, std::uint64_t seed, bool calibration = true,
                     std::uint32_t start = 9 * 360000) {
    SynthOptions o;
    o.strokes = RandomWords(words, seed);
    o.wordsPerMinute = wpm;
    o.seed = seed;
    o.calibration = calibration;
    o.startTime = start;
    return o;
}

// The model's rows as the frame encoder quantises them, in 28-row frames.
std::vector<std::array<std::uint16_t, kSynthKeys>> QuantisedModelRows(CKeySignalModel& model,
                                                                      std::vector<SynthRow>& raw) {
    std::vector<std::array<std::uint16_t, kSynthKeys>> out;
    XR2::CKeyEncoder encoder(RecordingFormat(2, 0), [](const std::uint8_t*, std::size_t) {});
    encoder.SetRowObserver([&out](const std::uint16_t* v) {
        std::array<std::uint16_t, kSynthKeys> row;
        std::copy(v, v + kSynthKeys, row.begin());
        out.push_back(row);
    });
    model.Rewind();
    raw.resize(RecordingRows(model));
    EXPECT_EQ(model.ReadRows(raw.data(), raw.size()), raw.size());
    for (const SynthRow& r : raw) encoder.AddRow(r.values);
    encoder.Finish();
    return out;
}

// Header, chunks, rows and time marks of files of both versions, with and without
// calibration, one of them crossing midnight.
TEST_F(SynthFileTest, FileDecodesToTheModelsRowsWithAMarkEverySecond) {
    struct SCase {
        int version;
        bool calibration;
        std::uint32_t start;
    };
    const SCase cases[] = {
        {2, true, 9 * 360000},
        {1, false, kDayCs - 1500},  // 23:59:45
        {1, true, 12345},
        {2, false, kDayCs - 2200},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " calibration " << c.calibration << " start "
                                        << c.start);
        SynthOptions o = Options(200, 60, 7, c.calibration, c.start);
        o.leadInSeconds = 3;
        CKeySignalModel model(o);
        const std::string path = Path("rec.ovxr2");
        const SRecordingInfo info = WriteRecording(model, path, c.version);
        const SDecodedRecording rec = ReadRecording(path);

        ASSERT_TRUE(rec.headerParsed);
        EXPECT_EQ(rec.version, c.version);
        EXPECT_EQ(rec.channelCount, 23);
        EXPECT_EQ(rec.samplePeriod, 2000);
        EXPECT_EQ(rec.samplesPerFrame, 28);
        EXPECT_EQ(rec.quantShift, 4);
        EXPECT_EQ(rec.initialTime, c.start);
        for (std::uint32_t k = 0; k < 23; ++k) EXPECT_EQ(rec.channelTable[k], k);

        // Chunks 1 (unless left out), 2, 3 and nothing else: the viewer adds the index.
        std::vector<std::uint32_t> tags;
        for (const auto& chunk : rec.chunks) tags.push_back(chunk.tag);
        const std::vector<std::uint32_t> expected = c.calibration ? std::vector<std::uint32_t>{1, 2, 3} : std::vector<std::uint32_t>{2, 3};
        EXPECT_EQ(tags, expected);
        if (c.calibration) {
            const auto calibration = model.CalibrationChunk();
            EXPECT_EQ(rec.Chunk(1)->bytes, Bytes(calibration.begin(), calibration.end()));
        }
        const auto settings = model.SettingsChunk();
        EXPECT_EQ(rec.Chunk(2)->bytes, Bytes(settings.begin(), settings.end()));
        ASSERT_EQ(rec.Chunk(3)->bytes.size(), 68u);
        EXPECT_EQ(std::memcmp(rec.Chunk(3)->bytes.data(), &XR2::DefaultStenoLayout(), 68), 0);

        // Every row: the model's value after quantisation, within half a step of the raw value.
        EXPECT_FALSE(rec.decodeFailed);
        EXPECT_TRUE(rec.endReached);
        std::vector<SynthRow> raw;
        const auto quantised = QuantisedModelRows(model, raw);
        ASSERT_EQ(rec.rows.size(), quantised.size());
        EXPECT_EQ(info.rows, rec.rows.size());
        EXPECT_EQ(info.sampleFileBytes, ReadBytes(path).size());
        for (std::size_t r = 0; r < rec.rows.size(); ++r) {
            for (int k = 0; k < kSynthKeys; ++k) {
                ASSERT_EQ(rec.Value(r, k), quantised[r][std::size_t(k)]) << "row " << r << " key " << k;
                ASSERT_LE(std::abs(int(rec.Value(r, k)) - int(raw[r].values[k])), 8) << "row " << r << " key " << k;
            }
            // A mark on each second's first row, wrapped to the time of day; the row's time
            // unwrapped is the model's.
            ASSERT_EQ(rec.timeBases[r], TimeOfDay(c.start + std::uint32_t(r / 500) * 100)) << r;
            ASSERT_EQ(rec.rowOffsets[r], std::int32_t(r % 500)) << r;
            ASSERT_EQ(rec.rows[r].time, raw[r].time) << r;
        }
        if (c.start > kDayCs - 3000) {
            EXPECT_GT(rec.rows.back().time, kDayCs) << "the recording crosses midnight";
            EXPECT_LT(rec.timeBases.back(), 1000u) << "marks fell back to the new day";
        }
    }
}

// The rows a recording holds, where a last partial frame would need a second time mark.
TEST_F(SynthFileTest, LastPartialFrameIsKeptUnlessItHoldsAMark) {
    for (bool wantMark : {false, true}) {
        SCOPED_TRACE(wantMark);
        // Stretch the tail row by row until the last partial frame does (or does not) hold a
        // second's first row.
        SynthOptions o = Options(180, 3, 5);
        o.leadInSeconds = 1;
        std::unique_ptr<CKeySignalModel> model;
        for (int extra = 0; extra < 1000; ++extra) {
            o.tailSeconds = 1 + extra / 500.0;
            model = std::make_unique<CKeySignalModel>(o);
            const std::uint64_t rows = model->RowCount();
            const std::uint64_t partialFrom = rows - rows % 28;
            const bool holdsMark = rows % 28 != 0 && (rows - 1) / 500 * 500 >= partialFrom;
            if (holdsMark == wantMark && rows % 28 != 0) break;
        }
        const std::uint64_t rows = model->RowCount();
        EXPECT_EQ(RecordingRows(*model), wantMark ? rows - rows % 28 : rows);
        WriteRecording(*model, Path("r.ovxr2"));
        const SDecodedRecording rec = ReadRecording(Path("r.ovxr2"));
        EXPECT_TRUE(rec.endReached);
        EXPECT_EQ(rec.rows.size(), RecordingRows(*model));
    }
}

TEST_F(SynthFileTest, CompanionHoldsTheIntendedStrokesInAscendingTime) {
    CKeySignalModel model(Options(180, 120, 3, true, kDayCs - 3000));  // 23:59:30, about 62 s
    const std::string path = Path("late.ovxr2");
    const SRecordingInfo info = WriteRecording(model, path);
    EXPECT_EQ(info.companionPath, Path("late.ovstn"));
    EXPECT_EQ(info.strokes, 120u);

    const Bytes raw = ReadBytes(info.companionPath);
    ASSERT_EQ(raw.size(), 640u + 8 * 120);
    EXPECT_EQ(XR2::testing_files::LE32(raw, 512), 2816u);
    EXPECT_EQ(XR2::testing_files::LE32(raw, 516), 120u);
    XR2::CStenoFile file;
    ASSERT_TRUE(file.OpenStenoFileReadOnly(info.companionPath));
    EXPECT_EQ(std::memcmp(&file.Layout(), &XR2::DefaultStenoLayout(), sizeof(XR2::SStenoLayout)), 0);
    const auto& intended = model.IntendedStrokes();
    ASSERT_EQ(file.Records().size(), intended.size());
    for (std::size_t i = 0; i < intended.size(); ++i) {
        EXPECT_EQ(file.Records()[i].stroke, intended[i].keys) << i;
        EXPECT_EQ(file.Records()[i].time, intended[i].stamp) << i << ": stamped when complete";
        if (i) {
            EXPECT_GT(file.Records()[i].time, file.Records()[i - 1].time) << i;
        }
    }
    // Times past midnight are unwrapped, so a search by time finds them.
    ASSERT_GT(intended.back().stamp, kDayCs);
    const auto firstAfter = std::find_if(intended.begin(), intended.end(), [](const SynthStroke& s) { return s.stamp >= kDayCs; });
    EXPECT_EQ(file.FindByTime(kDayCs), int(firstAfter - intended.begin()));
    EXPECT_EQ(file.FindByTime(intended.back().stamp + 1), -1);
}

TEST_F(SynthFileTest, SameOptionsWriteTheSameBytes) {
    const auto write = [this](const std::string& name, std::uint64_t seed) {
        CKeySignalModel model(Options(220, 80, seed));
        WriteRecording(model, Path(name + ".ovxr2"), 1);
        return std::make_pair(ReadBytes(Path(name + ".ovxr2")), ReadBytes(Path(name + ".ovstn")));
    };
    const auto a = write("a", 42), b = write("b", 42), c = write("c", 43);
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second, b.second);
    EXPECT_NE(a.first, c.first);
    EXPECT_NE(a.second, c.second);
}

TEST_F(SynthFileTest, FailedWritesLeaveNoFiles) {
    CKeySignalModel model(Options(180, 10, 1));
    // A folder that does not exist: nothing can be made.
    EXPECT_THROW(WriteRecording(model, Path("none/rec.ovxr2")), std::runtime_error);
    // The companion cannot be made (a folder holds its name): the key-sample file goes again.
    ASSERT_TRUE(std::filesystem::create_directory(Path("rec.ovstn")));
    try {
        WriteRecording(model, Path("rec.ovxr2"));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("rec.ovstn"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(Path("rec.ovxr2")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("rec.ovstn")));
    // A sample file that cannot be opened for writing is someone else's: it stays.
    const std::string locked = Path("locked.ovxr2");
    XR2::testing_files::WriteBytes(locked, Bytes{1, 2, 3});
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    if (::geteuid() != 0) {
        EXPECT_THROW(WriteRecording(model, locked), std::runtime_error);
        EXPECT_EQ(ReadBytes(locked), (Bytes{1, 2, 3}));
    }
    // A full disk: the failure is seen, and a device named as the output is left alone.
    if (std::filesystem::is_character_file("/dev/full")) {
        try {
            WriteRecording(model, "/dev/full");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("cannot write /dev/full: ", 0), 0u) << e.what();
        }
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
        EXPECT_FALSE(std::filesystem::exists("/dev/full.ovstn"));
    }
    EXPECT_THROW(WriteRecording(model, Path("v.ovxr2"), 3), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(Path("v.ovxr2")));
}

// The detector, run over the rows decoded from the file as the viewer runs it, finds the
// intended strokes at 120 to 240 words a minute, with and without calibration.
TEST_F(SynthFileTest, DetectorRecoversTheStrokesFromTheFile) {
    std::string table = "wpm  calibration  intended  recovered  extra  worst-cs\n";
    for (double wpm : {120.0, 180.0, 240.0}) {
        for (bool calibration : {true, false}) {
            CKeySignalModel model(Options(wpm, std::size_t(2 * wpm), 31, calibration));  // two minutes
            WriteRecording(model, Path("d.ovxr2"));
            const SDecodedRecording rec = ReadRecording(Path("d.ovxr2"));
            const SStrokeMatch m = MatchStrokes(model.IntendedStrokes(), testing_sim::DetectStrokes(rec));
            char line[128];
            std::snprintf(line, sizeof line, "%3.0f  %-11s  %8zu  %8.2f%%  %4.2f%%  %8u\n", wpm, calibration ? "on" : "off",
                          m.intended, 100 * m.Recovered(), 100 * m.Extra(), m.worstTimeError);
            table += line;
            EXPECT_GE(m.Recovered(), 0.99) << line;
            EXPECT_LE(m.Extra(), 0.01) << line;
        }
    }
    std::printf("%s", table.c_str());
}

// The demo recording made by the build: what the viewer finds in its samples is what synth
// wrote, and the companion made from the samples holds the same strokes at nearly the same
// times.
TEST(SynthDemo, DemoRecordingMatchesTheWrittenStrokes) {
    const std::string folder = VANTOR_BIN_DIR "/../demo/";
    const SDecodedRecording rec = ReadRecording(folder + "demo.ovxr2");
    ASSERT_TRUE(rec.headerParsed) << folder;
    EXPECT_TRUE(rec.endReached);
    EXPECT_EQ(rec.initialTime, 9u * 360000 + 30 * 6000);  // 09:30:00
    const double minutes = double(rec.rows.size()) / kRowsPerSecond / 60;
    EXPECT_GE(minutes, 3.0);
    EXPECT_LE(minutes, 5.0);

    const auto strokesOf = [](const std::string& path) {
        XR2::CStenoFile file;
        std::vector<SynthStroke> strokes;
        EXPECT_TRUE(file.OpenStenoFileReadOnly(path)) << path;
        for (const XR2::SStenoTime& s : file.Records()) strokes.push_back({s.stroke, s.time});
        return strokes;
    };
    const std::vector<SynthStroke> written = strokesOf(folder + "demo-written.ovstn");
    ASSERT_GE(written.size(), 3 * 180u);
    // About 180 words a minute over the writing.
    const double writingMinutes = double(written.back().time - written.front().time) / 6000;
    EXPECT_NEAR(double(written.size() - 1) / writingMinutes, 180, 10);
    // The strokes were stamped as a writer stamps them, each once it is complete: every stroke
    // found in the samples, and the companion made from them, has the written keys and starts
    // before the written time, the next stroke after it.
    const std::vector<SynthStroke> found = testing_sim::DetectStrokes(rec);
    const std::vector<SynthStroke> companion = strokesOf(folder + "demo.ovstn");
    for (const std::vector<SynthStroke>* made : {&found, &companion}) {
        ASSERT_EQ(made->size(), written.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ((*made)[i].keys, written[i].keys) << "stroke " << i;
            EXPECT_LE((*made)[i].time, written[i].time) << "stroke " << i;
            if (i + 1 < written.size()) {
                EXPECT_LT(written[i].time, (*made)[i + 1].time) << "stroke " << i;
            }
        }
    }
}

}  // namespace
}  // namespace sim
