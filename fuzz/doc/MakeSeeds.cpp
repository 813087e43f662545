// Writes the seed corpus of the document open fuzzer: small recordings made by the encoder,
// as a writer leaves them and as opening leaves them (with a stored index and settings
// history), one that goes on behind an end frame, and a version-1 one. Usage:
// doc_fuzz_seeds DIR

#include "insertfile/MemoryFileSystem.h"
#include "xr2/codec/KeyEncoder.h"
#include "xr2/doc/XR2Doc.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace XR2;
using Bytes = std::vector<std::uint8_t>;

Bytes Recording(int version, int channels, int rows, bool endFrameInside) {
    SKeyStreamFormat format;
    format.version = version;
    format.channelCount = channels;
    format.initialTime = 3240000;
    const std::vector<SChunk> chunks = {{ChunkTag::keyboardSettings, Bytes(332, 3)}, {ChunkTag::layout, Bytes(68, 'K')},
                                        {ChunkTag::strokeTimes, Bytes(24, 1)}};
    Bytes file = BuildHeaderBlock(format, chunks);
    CKeyEncoder encoder(format, file);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(channels));
    for (int r = 0; r < rows; ++r) {
        if (endFrameInside && r == rows / 2 / 28 * 28) {
            encoder.WriteBits(1, 1);
            encoder.WriteBits(kEndMark, 32);
            encoder.WriteBits(0, 32);
            encoder.Flush();
        }
        for (std::size_t c = 0; c < row.size(); ++c)
            row[c] = std::uint16_t(3000 + 900 * std::sin(0.04 * r + double(c)) * ((r / 50 + int(c)) % 3 == 0));
        encoder.AddRow(row.data(), r % 500 == 3 ? 3240000 + std::uint32_t(r / 5) : kNoTime);
        if (r == rows / 3) encoder.AddSettingsChange(3240000 + std::uint32_t(r / 5), Bytes(332, 7));
    }
    encoder.Finish();
    return file;
}

// The file as opening and closing it leaves it: index, marker and history chunks added.
Bytes Opened(const Bytes& file) {
    CMemoryFileSystem fs;
    fs.MakeFolder("/d");
    fs.PutFile("/d/r.ovxr2", file);
    CXR2Doc doc(fs);
    if (doc.OpenExisting("/d/r.ovxr2")) doc.Close();
    return fs.Content("/d/r.ovxr2").value_or(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: doc_fuzz_seeds DIR\n");
        return 2;
    }
    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        // Few channels, so that three seconds (three index entries) take little room: the
        // fuzzer's inputs are kept small, as the work per input grows with its rows.
        {"writer-v2", Recording(2, 23, 300, false)},
        {"opened-v2", Opened(Recording(2, 4, 1600, false))},
        {"end-frame-inside", Opened(Recording(2, 3, 1600, true))},
        {"opened-v1", Opened(Recording(1, 3, 1600, false))},
    };
    for (const auto& seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f) != seed.bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
