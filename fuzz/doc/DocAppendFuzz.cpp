// Appending the blocks of a recording as a writer's transport may cut them: a valid
// recording (header with chunks, samples, a settings change, end frames) is cut into blocks
// where the input says, and the input may alter a block, send bytes of its own, or close and
// reopen the recording in between. Whatever comes, appending never fails in an unsafe way,
// a refused block changes nothing, the file always opens again (or stays empty), and when
// the blocks came unaltered, in order and without a reopening, the file holds the recording.

#include "DocFuzz.h"
#include "xr2/codec/KeyEncoder.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace XR2;

std::size_t kHeaderLength = 0;  // of the recording's header block

std::vector<std::uint8_t> MakeRecording() {
    SKeyStreamFormat format;
    format.initialTime = 3240000;
    std::vector<SChunk> chunks = {{ChunkTag::keyboardSettings, std::vector<std::uint8_t>(332, 3)},
                                  {ChunkTag::layout, std::vector<std::uint8_t>(68, 'A')}};
    std::vector<std::uint8_t> file = BuildHeaderBlock(format, chunks);
    kHeaderLength = file.size();
    CKeyEncoder encoder(format, file);
    std::uint16_t row[23];
    for (int r = 0; r < 1500; ++r) {
        for (int c = 0; c < 23; ++c) row[c] = std::uint16_t(3000 + 900 * std::sin(0.03 * r + c) * ((r / 60 + c) % 4 == 0));
        encoder.AddRow(row, r % 500 == 0 ? 3240000 + std::uint32_t(r / 5) : kNoTime);
        if (r == 700) encoder.AddSettingsChange(3240000 + 140, std::vector<std::uint8_t>(332, 9));
    }
    encoder.Finish();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace XR2::fuzz;
    static const std::vector<std::uint8_t> recording = MakeRecording();
    CMemoryFileSystem fs;
    fs.MakeFolder("/data");
    auto doc = std::make_unique<CXR2Doc>(fs);
    Require(doc->CreateRecording(kPath));

    // Commands of 4 bytes: an operation and three arguments.
    std::size_t sent = 0;  // bytes of the recording sent so far
    bool clean = true;     // every block unaltered and in order
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        const std::uint8_t op = data[at] % 8;
        const std::size_t length = 1 + (std::size_t(data[at + 1]) << 8 | data[at + 2]) % 6000;
        std::vector<std::uint8_t> block;
        if (op <= 4) {  // the next piece, unaltered
            const std::size_t n = std::min(length, recording.size() - sent);
            block.assign(recording.begin() + std::ptrdiff_t(sent), recording.begin() + std::ptrdiff_t(sent + n));
            sent += n;
        } else if (op == 5) {  // the next piece with one byte changed
            const std::size_t n = std::min(length, recording.size() - sent);
            block.assign(recording.begin() + std::ptrdiff_t(sent), recording.begin() + std::ptrdiff_t(sent + n));
            if (!block.empty()) block[data[at + 3] % block.size()] ^= std::uint8_t(1 + data[at + 3]);
            sent += n;
            clean = false;
        } else if (op == 6) {  // bytes of the input's own
            const std::size_t n = std::min<std::size_t>(data[at + 3], size - at - 4);
            block.assign(data + at + 4, data + at + 4 + n);
            at += n;
            clean = false;
        } else {  // the recording is closed (held bytes go) and opened again
            clean = false;
            doc->Close();
            doc = std::make_unique<CXR2Doc>(fs);
            Require(doc->OpenExisting(kPath));
            continue;
        }
        if (block.empty()) continue;
        std::string why;
        const std::uint32_t before = doc->GetFileLength();
        if (!doc->AppendRealtimeData(block.data(), std::uint32_t(block.size()), &why)) {
            Require(!why.empty());
            Require(doc->GetFileLength() == before);  // a refused block changes nothing
            clean = false;
        }
    }
    doc->Close();
    doc.reset();

    const std::vector<std::uint8_t> file = fs.Content(kPath).value_or(std::vector<std::uint8_t>{});
    CXR2Doc reopened(fs, &MakeStreamer);
    Require(reopened.OpenExisting(kPath));
    CheckIndex(reopened);
    ReadEveryRow(reopened);
    if (clean && sent >= kHeaderLength) {
        // The recording's header and samples, but for at most the last 7 bytes, which may
        // still be held as the start of another header.
        Require(file.size() >= kHeaderLength);
        Require(std::equal(recording.begin(), recording.begin() + 32 + 4 * 23, file.begin()));
        const std::size_t stream = reopened.GetSampleStreamStart();
        const std::size_t stored = file.size() - stream;
        Require(stored <= sent - kHeaderLength && stored + 7 >= sent - kHeaderLength);
        Require(std::equal(file.begin() + std::ptrdiff_t(stream), file.end(),
                           recording.begin() + std::ptrdiff_t(kHeaderLength)));
    }
    return 0;
}
