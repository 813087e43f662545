#pragma once
// Helpers of the document tests: synthetic recordings made with the signal model and the
// frame encoder (with the rows a decoder will give back), key-sample files in a memory file
// system, and a full decode to compare readers with.

#include "insertfile/MemoryFileSystem.h"
#include "sim/KeySignalModel.h"
#include "xr2/codec/KeyCodex.h"
#include "xr2/codec/KeyEncoder.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/doc/XR2Reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace XR2::test {

using Bytes = std::vector<std::uint8_t>;

struct SRow {
    std::uint32_t time = 0;
    std::vector<std::uint16_t> samples;  // as a reader gives them: 4096 - value
    bool operator==(const SRow&) const = default;
};

inline void PrintTo(const SRow& row, std::ostream* out) {
    *out << "{t " << row.time << ":";
    for (std::size_t i = 0; i < row.samples.size() && i < 4; ++i) *out << " " << row.samples[i];
    *out << (row.samples.size() > 4 ? " ...}" : "}");
}

// Equal row lists, or where they first differ.
inline ::testing::AssertionResult SameRows(const std::vector<SRow>& got, const std::vector<SRow>& expected) {
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        if (got[i] == expected[i]) continue;
        std::ostringstream text;
        text << "row " << i << " of " << got.size() << "/" << expected.size() << ": got ";
        PrintTo(got[i], &text);
        text << ", expected ";
        PrintTo(expected[i], &text);
        return ::testing::AssertionFailure() << text.str();
    }
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << got.size() << " rows instead of " << expected.size();
    return ::testing::AssertionSuccess();
}

struct SSettingsChange {
    std::uint32_t row;   // placed before this row
    std::uint32_t time;  // time of day the item carries
    Bytes settings;      // may be shorter or longer than 332 bytes
};

struct SRecordingOptions {
    double seconds = 40;
    std::uint32_t startTime = 9 * 360000;  // 09:00
    int version = 2;
    int channels = 23;
    int samplesPerFrame = 28;
    bool defaultFormat = false;  // the default header's format: 23 channels, start time 0
    bool finish = true;          // close the stream with end frames
    bool withChunks = true;      // calibration, settings and layout chunks in the header
    std::vector<SSettingsChange> settingsChanges;
    std::uint64_t seed = 7;
};

struct SRecording {
    SKeyStreamFormat format;
    Bytes header;  // header block with its chunks
    Bytes stream;  // sample stream
    std::vector<SRow> rows;
    Bytes settingsChunk;  // chunk 2 of the header (when withChunks)

    Bytes File() const {
        Bytes file = header;
        file.insert(file.end(), stream.begin(), stream.end());
        return file;
    }
};

// Rows of the signal model, a time mark each second (time of day, wrapping at midnight).
inline SRecording MakeRecording(const SRecordingOptions& options) {
    sim::SynthOptions synth;
    synth.seed = options.seed;
    synth.startTime = options.defaultFormat ? 0 : options.startTime;
    synth.leadInSeconds = 2;
    synth.tailSeconds = 1;
    synth.strokes = sim::RandomWords(std::size_t(std::max(1.0, (options.seconds - 3) * 2.5)), options.seed);
    synth.wordsPerMinute = 150;
    sim::CKeySignalModel model(synth);

    SRecording r;
    r.format.version = options.version;
    r.format.channelCount = options.defaultFormat ? 23 : options.channels;
    r.format.samplesPerFrame = options.defaultFormat ? 28 : options.samplesPerFrame;
    r.format.initialTime = synth.startTime;
    std::vector<SChunk> chunks;
    if (options.withChunks) {
        const auto calibration = model.CalibrationChunk();
        const auto settings = model.SettingsChunk();
        r.settingsChunk.assign(settings.begin(), settings.end());
        chunks.push_back({ChunkTag::calibration, Bytes(calibration.begin(), calibration.end())});
        chunks.push_back({ChunkTag::keyboardSettings, r.settingsChunk});
        const SStenoLayout& layout = DefaultStenoLayout();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&layout);
        chunks.push_back({ChunkTag::layout, Bytes(bytes, bytes + sizeof layout)});
    }
    r.header = BuildHeaderBlock(r.format, chunks);

    CKeyEncoder encoder(r.format, r.stream);
    // The model times row i at start + i / 5, as a reader does from one mark a second.
    encoder.SetRowObserver([&](const std::uint16_t* values) {
        SRow row;
        row.time = synth.startTime + std::uint32_t(r.rows.size() / 5);
        for (int c = 0; c < r.format.channelCount; ++c) row.samples.push_back(std::uint16_t(4096 - values[c]));
        r.rows.push_back(std::move(row));
    });
    const std::uint64_t total = std::min<std::uint64_t>(model.RowCount(), std::uint64_t(options.seconds * 500));
    std::vector<sim::SynthRow> chunk(500);
    std::size_t change = 0;
    for (std::uint64_t row = 0; row < total;) {
        const std::size_t got = model.ReadRows(chunk.data(), std::min<std::uint64_t>(chunk.size(), total - row));
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i, ++row) {
            while (change < options.settingsChanges.size() && options.settingsChanges[change].row <= row) {
                encoder.AddSideRecord(kSideRecordItems, [&] {
                    Bytes payload;
                    AppendSideItem(payload, kSideItemSettings, options.settingsChanges[change].time,
                                   options.settingsChanges[change].settings);
                    return payload;
                }());
                ++change;
            }
            encoder.AddRow(chunk[i].values, row % 500 == 0 ? sim::TimeOfDay(chunk[i].time) : kNoTime);
        }
    }
    // Without Finish the rows of an unfinished frame never reach the stream.
    if (options.finish) encoder.Finish();
    else encoder.Flush();
    return r;
}

// A settings block that differs from the built-in one.
inline Bytes SettingsBlock(std::uint8_t fill) {
    Bytes b(kKeyboardSettingsSize, fill);
    b[0] = std::uint8_t(fill + 1);
    return b;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to));
}

inline std::uint32_t LE32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

inline void PutLE32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// The chunks of a file image, in file order, and where its stream starts.
struct SFileChunk {
    std::uint32_t tag, length, offset;
    bool operator==(const SFileChunk&) const = default;
};
struct SFileLayout {
    std::vector<SFileChunk> chunks;
    std::size_t streamStart = 0;
};
inline SFileLayout ParseFileLayout(const Bytes& file) {
    SFileLayout layout;
    std::size_t at = kStreamHeaderSize + 4 * std::size_t(LE32(file, 12));
    for (;;) {
        const std::uint32_t tag = LE32(file, at), length = LE32(file, at + 4);
        if (tag == 0 && length == 0) break;
        layout.chunks.push_back({tag, length, std::uint32_t(at)});
        at += 8 + length;
    }
    layout.streamStart = at + 8;
    return layout;
}
inline Bytes StreamOf(const Bytes& file) {
    return Bytes(file.begin() + std::ptrdiff_t(ParseFileLayout(file).streamStart), file.end());
}
inline std::optional<Bytes> ChunkOf(const Bytes& file, std::uint32_t tag) {
    for (const SFileChunk& c : ParseFileLayout(file).chunks)
        if (c.tag == tag) return Bytes(file.begin() + c.offset + 8, file.begin() + c.offset + 8 + c.length);
    return std::nullopt;
}

// A memory file system with one folder for recordings.
struct SMemoryFiles {
    SMemoryFiles() { fs.MakeFolder("/data"); }
    CMemoryFileSystem fs;
    static constexpr const char* kPath = "/data/rec.ovxr2";
    void Put(const Bytes& content, const std::string& path = kPath) { fs.PutFile(path, content); }
    Bytes Get(const std::string& path = kPath) const { return fs.Content(path).value_or(Bytes{}); }
};

// Every row a reader delivers from a seek to `from` until it stops.
inline std::vector<SRow> ReadAll(XR2Reader& reader, int channels, std::uint32_t limit = kNoTime, int capacity = 97) {
    std::vector<SRow> out;
    std::vector<SSampleRow> rows(static_cast<std::size_t>(capacity));
    for (;;) {
        int count = 0;
        reader.ReadRows(rows.data(), capacity, count, limit);
        if (count == 0) break;
        for (int i = 0; i < count; ++i)
            out.push_back({rows[std::size_t(i)].time,
                           std::vector<std::uint16_t>(rows[std::size_t(i)].samples, rows[std::size_t(i)].samples + channels)});
    }
    return out;
}

// The rows of a recording from the first one at or after `from`, until `limit`.
inline std::vector<SRow> RowsFrom(const std::vector<SRow>& rows, std::uint32_t from, std::uint32_t limit = kNoTime) {
    std::vector<SRow> out;
    for (const SRow& r : rows)
        if (r.time >= from && (limit == kNoTime || r.time < limit)) out.push_back(r);
    return out;
}

}  // namespace XR2::test

namespace XR2::test {

// The same file with another chunk list.
inline Bytes WithChunks(const Bytes& file, const std::vector<SChunk>& chunks) {
    const std::size_t fixed = kStreamHeaderSize + 4 * std::size_t(LE32(file, 12));
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(fixed));
    for (const SChunk& c : chunks) {
        out.resize(out.size() + 8);
        PutLE32(out, out.size() - 8, c.tag);
        PutLE32(out, out.size() - 4, std::uint32_t(c.bytes.size()));
        out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    }
    out.resize(out.size() + 8, 0);
    const Bytes stream = StreamOf(file);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

inline std::vector<SChunk> ChunksOf(const Bytes& file) {
    std::vector<SChunk> chunks;
    for (const SFileChunk& c : ParseFileLayout(file).chunks)
        chunks.push_back({c.tag, Bytes(file.begin() + c.offset + 8, file.begin() + c.offset + 8 + c.length)});
    return chunks;
}

// Decoding from every index entry gives exactly the rows that decoding through it gives.
inline void ExpectEntriesRestartExactly(CXR2Doc& doc, const std::vector<SRow>& rows) {
    const std::vector<SIndexEntry> index = doc.GetIndex();
    ASSERT_FALSE(index.empty());
    XR2Reader reader(doc);
    ASSERT_TRUE(reader.IsAttached());
    for (const SIndexEntry& entry : index) {
        ASSERT_TRUE(reader.SeekToTime(entry.time));
        const std::vector<SRow> got = ReadAll(reader, doc.GetChannelCount(), entry.time + 130);
        ASSERT_TRUE(SameRows(got, RowsFrom(rows, entry.time, entry.time + 130)))
            << "entry at " << entry.offset << ", time " << entry.time;
    }
}

// Offsets in a stream where a frame ends on a byte boundary.
inline std::vector<std::uint32_t> AlignedFrameEnds(const Bytes& header, const Bytes& stream) {
    auto codec = std::make_unique<CKeyCodex>();
    std::vector<std::uint32_t> ends;
    if (!codec->ParseHeader(header.data(), header.size())) return ends;
    std::size_t fed = 0;
    for (;;) {
        fed += codec->Feed(stream.data() + fed, stream.size() - fed);
        bool progressed = false;
        for (;;) {
            SSkimResult skim;
            std::uint64_t consumed = 0;
            if (!codec->SkimStep(skim, consumed)) return ends;
            if (skim.frameCompleted && skim.byteAligned) ends.push_back(std::uint32_t(skim.frameEndOffset));
            if (!skim.progress) break;
            progressed = true;
        }
        if (!progressed && fed == stream.size()) return ends;
    }
}

}  // namespace XR2::test
