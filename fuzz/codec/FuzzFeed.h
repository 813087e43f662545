#pragma once
// Shared driver of the codec fuzzers. An input is one flags byte followed by a key-sample
// file (header block, then the stream). The flags choose whether side records are kept,
// whether sample bytes ride along with the header block, and how the stream is cut into
// pieces fed to the input ring.

#include "xr2/codec/KeyCodex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace XR2::fuzz {

// Length of the header block up to and including its terminator, or 0 when there is none.
inline std::size_t HeaderLength(const std::uint8_t* data, std::size_t size) {
    auto le32 = [&](std::size_t at) {
        return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
               std::uint32_t(data[at + 3]) << 24;
    };
    if (size < kStreamHeaderSize) return 0;
    const std::uint32_t count = le32(12);
    if (count > kCodecRingCount) return 0;
    std::size_t at = kStreamHeaderSize + 4 * std::size_t(count);
    while (at + 8 <= size) {
        const std::uint32_t tag = le32(at), length = le32(at + 4);
        at += 8;
        if (tag == 0 && length == 0) return at;
        if (length > size - at) return 0;
        at += length;
    }
    return 0;
}

inline void Require(bool condition) {
    if (!condition) std::abort();
}

// Parses the header, then feeds the stream piece by piece, calling work() after every piece
// until it returns false (stalled) or the codec failed (work returns false and sets failed).
template <typename Work>
void Feed(CKeyCodex& codec, const std::uint8_t* input, std::size_t size, Work work) {
    if (size < 1) return;
    const std::uint8_t flags = input[0];
    const std::uint8_t* data = input + 1;
    size -= 1;
    std::size_t header = HeaderLength(data, size);
    if (header == 0) header = size;  // whatever it is, the parser must refuse it safely
    if (flags & 2) header = size < header + 64 ? size : header + 64;  // some samples with it
    if (!codec.ParseHeader(data, header)) return;
    Require(codec.ChannelCount() >= 1 && codec.ChannelCount() <= kMaxRowChannels);
    codec.SetSkipSideRecords((flags & 1) == 0);

    std::uint32_t lcg = flags;
    std::size_t pos = header;
    for (int rounds = 0; rounds < 1000000; ++rounds) {
        std::size_t fed = 0;
        if (pos < size) {
            lcg = lcg * 1103515245u + 12345u;
            const std::size_t piece = (flags & 4) ? 1 + (lcg >> 16) % 37 : 1 + (lcg >> 16) % 30000;
            fed = codec.Feed(data + pos, piece < size - pos ? piece : size - pos);
            pos += fed;
        }
        Require(codec.InputAvailable() + codec.InputFree() == kInputRingCapacity - 1);
        bool failed = false;
        const bool any = work(failed);
        if (failed || (!any && fed == 0)) return;
    }
    std::abort();  // a stream of bounded length must not keep the driver busy
}

}  // namespace XR2::fuzz
