// Writes the seed corpus of the codec fuzzers: small valid key-sample files made by the
// encoder, each behind a flags byte. Usage: codec_fuzz_seeds DIR

#include "xr2/codec/KeyEncoder.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace XR2;

// Each seed becomes one corpus file: flags is the leading byte the fuzz driver reads, a row r
// carries a time only when r % markEvery == 1, sideRecords adds a header chunk plus side records
// halfway, and finish picks Finish over Flush.
struct SSeed {
    const char* name;
    std::uint8_t flags;
    SKeyStreamFormat format;
    int rows;
    int markEvery;
    bool sideRecords;
    bool finish;
};

// The flags byte comes first, then the header block; the encoder is given that same vector, which
// is what gets returned.
std::vector<std::uint8_t> Make(const SSeed& seed) {
    std::vector<std::uint8_t> file = {seed.flags};
    std::vector<SChunk> chunks;
    if (seed.sideRecords) chunks.push_back({2, std::vector<std::uint8_t>(16, 7)});
    const std::vector<std::uint8_t> header = BuildHeaderBlock(seed.format, chunks);
    file.insert(file.end(), header.begin(), header.end());
    CKeyEncoder encoder(seed.format, file);
    std::vector<std::uint16_t> row(std::size_t(seed.format.channelCount));
    for (int r = 0; r < seed.rows; ++r) {
        for (std::size_t c = 0; c < row.size(); ++c)
            row[c] = std::uint16_t(3000 + 900 * std::sin(0.05 * r + double(c)) * ((r / 40 + int(c)) % 3 == 0));
        // With markEvery 50, rows 1, 51, 101 and so on get time 500000 + r. With 31 rows and
        // markEvery 100, only row 1 does.
        encoder.AddRow(row.data(), r % seed.markEvery == 1 ? 500000 + std::uint32_t(r) : kNoTime);
        // Side records go in once, at rows / 2 (row 100 of 200).
        if (seed.sideRecords && r == seed.rows / 2) {
            std::vector<std::uint8_t> payload;
            AppendSideItem(payload, 2, 500100, std::vector<std::uint8_t>(24, 3));
            AppendSideItem(payload, 5, 1, {});
            encoder.AddSideRecord(1, payload);
            encoder.AddSideRecord(3, std::vector<std::uint8_t>(4, 9));
        }
    }
    // Flush instead of Finish leaves a stream without its ending, for the "unfinished" seed.
    if (seed.finish) encoder.Finish();
    else encoder.Flush();
    return file;
}

SKeyStreamFormat Format(int version, int channels, int rows, int shift) {
    SKeyStreamFormat f;
    f.version = version;
    f.channelCount = channels;
    f.samplesPerFrame = rows;
    f.quantShift = shift;
    f.initialTime = 3600000;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: codec_fuzz_seeds DIR\n");
        return 2;
    }
    // Flag bits follow the driver: 1 keeps side records, 2 sends 64 sample bytes with the header,
    // and 4 cuts the stream into 1 to 37 byte pieces. Format takes version, channels, rows per
    // frame and quantisation shift.
    const SSeed seeds[] = {
        {"standard-v2", 0x01, Format(2, 23, 28, 4), 200, 50, true, true},
        {"standard-v1-pieces", 0x05, Format(1, 23, 28, 4), 150, 50, true, true},
        {"few-channels-shift0", 0x03, Format(1, 3, 5, 0), 61, 7, true, true},
        {"one-channel-one-row", 0x04, Format(2, 1, 1, 2), 40, 3, false, true},
        {"end-frame-with-rows", 0x00, Format(2, 4, 9, 3), 31, 100, false, true},
        {"unfinished", 0x06, Format(1, 6, 64, 1), 150, 64, false, false},
    };
    for (const SSeed& seed : seeds) {
        const std::vector<std::uint8_t> bytes = Make(seed);
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // A failed open, a short write or a failed close all end the run with status 1.
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
