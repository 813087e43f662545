#pragma once
// Helpers of the streamer tests: synthetic recordings made with the signal model (rows may be
// edited before encoding, settings changes placed in the stream), documents with a streamer
// over them in a memory file system, and the reference results the streamer is held to.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "doc/DocTestSupport.h"
#include "sim/KeySignalModel.h"
#include "sim/RecordingWriter.h"
#include "steno/StenoTypes.h"
#include "xr2/doc/XR2Reader.h"
#include "xr2/stream/DetectorSetup.h"
#include "xr2/stream/VirtualQuobinStreamer.h"

namespace XR2::test {

using Streamer = CVirtualQuobinStreamer;
using Position = CVirtualQuobinStreamer::const_iterator;

struct SStreamOptions {
    double wordsPerMinute = 240;
    double seconds = 60;  // the writing fills what the lead-in and tail leave
    std::uint64_t seed = 5;
    bool calibration = true;
    double leadIn = 3;
    double tail = 1;
    int channels = 23;
    bool finish = true;  // close the stream with end frames
    // Changes the raw channel values (larger is further down) of a row before it is encoded.
    std::function<void(std::uint64_t row, std::uint16_t* values)> editRow;
    struct SChange {
        std::uint64_t row;  // placed before this row
        std::uint32_t time;
        Bytes settings;
    };
    std::vector<SChange> settingsChanges;
};

struct SStreamRecording {
    Bytes header;
    Bytes stream;
    std::uint32_t startTime = 0;
    std::vector<sim::SynthStroke> intended;
    Bytes File() const { return Cat(header, stream); }
};

inline SStreamRecording MakeStreamRecording(const SStreamOptions& o) {
    sim::SynthOptions synth;
    synth.wordsPerMinute = o.wordsPerMinute;
    synth.seed = o.seed;
    synth.startTime = 9 * 360000;
    synth.calibration = o.calibration;
    synth.leadInSeconds = o.leadIn;
    synth.tailSeconds = o.tail;
    synth.strokes = sim::RandomWords(std::size_t((o.seconds - o.leadIn - o.tail) * o.wordsPerMinute / 60), o.seed);
    sim::CKeySignalModel model(synth);

    SStreamRecording r;
    r.startTime = synth.startTime;
    r.intended = model.IntendedStrokes();
    SKeyStreamFormat format = sim::RecordingFormat(2, synth.startTime);
    format.channelCount = o.channels;
    std::vector<SChunk> chunks;
    if (o.calibration) {
        const auto calibration = model.CalibrationChunk();
        chunks.push_back({ChunkTag::calibration, Bytes(calibration.begin(), calibration.end())});
    }
    const auto settings = model.SettingsChunk();
    chunks.push_back({ChunkTag::keyboardSettings, Bytes(settings.begin(), settings.end())});
    r.header = BuildHeaderBlock(format, chunks);

    CKeyEncoder encoder(format, r.stream);
    const std::uint64_t total = sim::RecordingRows(model);
    std::vector<sim::SynthRow> rows(sim::kRowsPerSecond);
    std::size_t change = 0;
    for (std::uint64_t done = 0; done < total;) {
        const std::size_t got = model.ReadRows(rows.data(), std::size_t(std::min<std::uint64_t>(rows.size(), total - done)));
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i, ++done) {
            for (; change < o.settingsChanges.size() && o.settingsChanges[change].row <= done; ++change)
                encoder.AddSettingsChange(o.settingsChanges[change].time, o.settingsChanges[change].settings);
            if (o.editRow) o.editRow(done, rows[i].values);
            encoder.AddRow(rows[i].values, done % sim::kRowsPerSecond == 0 ? sim::TimeOfDay(rows[i].time) : kNoTime);
        }
    }
    if (o.finish) encoder.Finish();
    else encoder.Flush();
    return r;
}

// A document with its streamer, open on a file in a memory file system.
class CStreamDoc {
public:
    explicit CStreamDoc(const Bytes& file) {
        m_files.Put(file);
        m_doc = std::make_unique<CXR2Doc>(m_files.fs, &MakeStreamer);
        EXPECT_TRUE(m_doc->OpenExisting(SMemoryFiles::kPath));
    }
    CXR2Doc& Doc() { return *m_doc; }
    Streamer& Stream() { return *m_doc->GetStreamer(); }
    SMemoryFiles& Files() { return m_files; }

private:
    SMemoryFiles m_files;
    std::unique_ptr<CXR2Doc> m_doc;
};

inline std::vector<SStrokeSpan> AllSpans(Streamer& streamer) {
    std::vector<SStrokeSpan> spans;
    const Position last = streamer.end();
    for (Position p = streamer.begin(); p != last; ++p) spans.push_back(*p);
    return spans;
}

// What a span says of its stroke: keys and the time of its first key frame.
inline std::vector<SStenoTime> StrokesOf(const std::vector<SStrokeSpan>& spans) {
    std::vector<SStenoTime> out;
    for (const SStrokeSpan& s : spans) out.push_back({s.keys, s.rows.at(std::size_t(s.activityStart)).time});
    return out;
}

inline std::vector<sim::SynthStroke> AsSynth(const std::vector<SStenoTime>& strokes) {
    std::vector<sim::SynthStroke> out;
    for (const SStenoTime& s : strokes) out.push_back({s.stroke, s.time});
    return out;
}

// The same strokes in the same order: keys equal, times at most `tolerance` apart.
inline ::testing::AssertionResult SameStrokes(const std::vector<SStenoTime>& got, const std::vector<SStenoTime>& want,
                                              std::uint32_t tolerance = 0) {
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        const std::uint32_t gap = got[i].time > want[i].time ? got[i].time - want[i].time : want[i].time - got[i].time;
        if (got[i].stroke != want[i].stroke || gap > tolerance)
            return ::testing::AssertionFailure() << "stroke " << i << ": got keys " << got[i].stroke << " at "
                                                 << got[i].time << ", expected " << want[i].stroke << " at "
                                                 << want[i].time;
    }
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " strokes instead of " << want.size();
    return ::testing::AssertionSuccess();
}

// Spans alike in keys, activity and rows (count, first and last time).
inline ::testing::AssertionResult SameSpans(const std::vector<SStrokeSpan>& got, const std::vector<SStrokeSpan>& want) {
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        const SStrokeSpan& a = got[i];
        const SStrokeSpan& b = want[i];
        if (a.keys != b.keys || a.activityStart != b.activityStart || a.activityEnd != b.activityEnd ||
            a.rows.size() != b.rows.size() || a.rows.front().time != b.rows.front().time ||
            a.rows.back().time != b.rows.back().time)
            return ::testing::AssertionFailure() << "span " << i << " differs: keys " << a.keys << "/" << b.keys
                                                 << ", rows " << a.rows.size() << "/" << b.rows.size();
    }
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " spans instead of " << want.size();
    return ::testing::AssertionSuccess();
}

// Every row of the document from time 0.
inline std::vector<SSampleRow> DocumentRows(CXR2Doc& doc) {
    XR2Reader reader(doc);
    std::vector<SSampleRow> rows;
    if (!reader.IsAttached() || !reader.SeekToTime(0)) return rows;
    std::vector<SSampleRow> batch(1000);
    for (;;) {
        int count = 0;
        reader.ReadRows(batch.data(), int(batch.size()), count);
        if (count == 0) return rows;
        rows.insert(rows.end(), batch.begin(), batch.begin() + count);
    }
}

// The detector's strokes in one run over every row of the document, set up as the streamer
// sets it up; with the index of each stroke's first and last key frame when asked.
struct SOneRun {
    std::vector<SStenoTime> strokes;
    std::vector<SDetectedStroke> detected;
};
inline SOneRun OneDetectorRun(CXR2Doc& doc) {
    CStrokeDetector detector;
    ConfigureDetector(detector, doc);
    detector.InputRows() = DocumentRows(doc);
    SOneRun run;
    if (!detector.ProcessAll()) return run;
    run.detected = detector.Strokes();
    for (const SDetectedStroke& s : run.detected)
        run.strokes.push_back({s.keys, detector.KeyFrames()[std::size_t(s.firstFrame)].time});
    return run;
}

// Time of the first row of block b (index entry 5b).
inline std::uint32_t BlockStartTime(CXR2Doc& doc, std::uint32_t block) {
    auto lock = doc.Lock();
    return doc.GetIndex().at(std::size_t(block) * Streamer::kEntriesPerBlock).time;
}

}  // namespace XR2::test
