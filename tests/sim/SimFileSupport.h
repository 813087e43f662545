#pragma once
// Reads a key-sample file back as the viewer will: the header and chunk list in file order,
// then every row through the codec with its time base, row offset and time (unwrapped past
// midnight); and runs the stroke detector over those rows.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/StenoFileFixture.h"
#include "sim/KeySignalModel.h"
#include "xr2/codec/KeyCodex.h"
#include "xr2/detect/StrokeDetector.h"

namespace sim::testing_sim {

using XR2::testing_files::Bytes;
using XR2::testing_files::LE32;

struct SChunkInFile {
    std::uint32_t tag = 0;
    Bytes bytes;
};

struct SDecodedRecording {
    bool headerParsed = false;
    bool decodeFailed = false;
    bool endReached = false;
    std::int32_t version = 0, channelCount = 0, samplePeriod = 0, samplesPerFrame = 0, quantShift = 0;
    std::uint32_t initialTime = 0;
    std::vector<std::uint32_t> channelTable;
    std::vector<SChunkInFile> chunks;  // in file order
    std::vector<XR2::SSampleRow> rows;  // samples as decoded (4096 - value); time unwrapped
    std::vector<std::uint32_t> timeBases;
    std::vector<std::int32_t> rowOffsets;

    const SChunkInFile* Chunk(std::uint32_t tag) const {
        for (const SChunkInFile& c : chunks)
            if (c.tag == tag) return &c;
        return nullptr;
    }
    std::uint16_t Value(std::size_t row, int channel) const {
        return static_cast<std::uint16_t>(4096 - rows[row].samples[channel]);
    }
};

inline SDecodedRecording ReadRecording(const std::string& path) {
    SDecodedRecording out;
    Bytes file = XR2::testing_files::ReadBytes(path);
    if (file.size() < XR2::kStreamHeaderSize) return out;
    // The chunk list, walked by hand to see the order the codec's table does not keep.
    std::size_t pos = XR2::kStreamHeaderSize + 4 * std::size_t(std::min<std::uint32_t>(LE32(file, 12), 27));
    for (;;) {
        if (pos + 8 > file.size()) return out;
        const std::uint32_t tag = LE32(file, pos), length = LE32(file, pos + 4);
        pos += 8;
        if (tag == 0 && length == 0) break;
        if (length > file.size() - pos) return out;
        out.chunks.push_back({tag, Bytes(file.begin() + std::ptrdiff_t(pos), file.begin() + std::ptrdiff_t(pos + length))});
        pos += length;
    }

    auto codec = std::make_unique<XR2::CKeyCodex>();
    if (!codec->ParseHeader(file.data(), pos)) return out;
    // The codec reads a frame start only with 16 bytes behind it, so the 10-byte end frame
    // that closes a stream is seen once zeros follow the file. Without an end frame the zeros
    // would decode as a frame of 28 rows and show.
    file.resize(file.size() + 16, 0);
    out.headerParsed = true;
    out.version = codec->Version();
    out.channelCount = codec->ChannelCount();
    out.samplePeriod = codec->SamplePeriod();
    out.samplesPerFrame = codec->SamplesPerFrame();
    out.quantShift = codec->QuantShift();
    out.initialTime = codec->InitialTime();
    out.channelTable.assign(codec->ChannelTable().begin(), codec->ChannelTable().begin() + out.channelCount);

    std::uint32_t dayOffset = 0, previousBase = 0;
    XR2::SSampleRow row{};
    std::uint32_t timeBase = 0;
    std::int32_t rowOffset = 0;
    for (;;) {
        pos += codec->Feed(file.data() + pos, file.size() - pos);
        bool any = false;
        for (bool progress = true; progress; any |= progress) {
            if (!codec->DecodeStep(progress)) {
                out.decodeFailed = true;
                return out;
            }
        }
        while (codec->ReadRow(row, timeBase, rowOffset)) {
            any = true;
            if (timeBase < previousBase) dayOffset += XR2::kOneDay;
            previousBase = timeBase;
            row.time = dayOffset + timeBase +
                       static_cast<std::uint32_t>(std::uint64_t(rowOffset) * std::uint64_t(out.samplePeriod) / 10000);
            out.rows.push_back(row);
            out.timeBases.push_back(timeBase);
            out.rowOffsets.push_back(rowOffset);
        }
        if (!any && pos == file.size()) break;
    }
    out.endReached = codec->IsEndReached();
    return out;
}

class CFixedSettings : public XR2::IConstSource {
public:
    explicit CFixedSettings(Bytes bytes) : m_bytes(std::move(bytes)) {}
    const std::uint8_t* GetSettingsAt(std::uint32_t) override { return m_bytes.data(); }

private:
    Bytes m_bytes;
};

// The strokes the detector finds in the rows, in batches of 2000 with processed rows dropped
// between them, as the whole-file stroke computation does; with the file's settings (chunk 2)
// and calibration (chunk 1, when present).
inline std::vector<SynthStroke> DetectStrokes(const SDecodedRecording& rec) {
    const SChunkInFile* settingsChunk = rec.Chunk(2);
    CFixedSettings settings(settingsChunk && settingsChunk->bytes.size() == XR2::kKeyboardSettingsSize
                                ? settingsChunk->bytes
                                : Bytes(XR2::SKeyboardSettings::DefaultBytes(),
                                        XR2::SKeyboardSettings::DefaultBytes() + XR2::kKeyboardSettingsSize));
    XR2::CStrokeDetector d;
    d.SetSettingsSource(&settings);
    d.SetKeyCount(rec.channelCount);
    if (const SChunkInFile* calibration = rec.Chunk(1)) d.LoadCalibration(calibration->bytes.data(), calibration->bytes.size());
    std::vector<SynthStroke> found;
    constexpr std::size_t kBatch = 2000;
    for (std::size_t at = 0; at < rec.rows.size(); at += kBatch) {
        const std::size_t end = std::min(rec.rows.size(), at + kBatch);
        d.InputRows().insert(d.InputRows().end(), rec.rows.begin() + std::ptrdiff_t(at), rec.rows.begin() + std::ptrdiff_t(end));
        if (at == 0) d.ProcessAll();
        else d.ProcessNew();
        for (const XR2::SDetectedStroke& s : d.Strokes()) found.push_back({s.keys, d.KeyFrames()[s.firstFrame].time});
        d.Strokes().clear();
        d.DiscardProcessed(d.ProcessedCount());
    }
    return found;
}

}  // namespace sim::testing_sim
