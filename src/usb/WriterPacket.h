#pragma once
// The writer's packet: a 32-byte little-endian header, then `length` payload bytes. Every
// request and every reply has this layout; this header is the one home of its offsets,
// command codes, status codes and the host's result codes.

#include <cstddef>
#include <cstdint>

namespace OvUsb {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kMaxPayload = 65536;
constexpr std::size_t kPacketBufferSize = kHeaderSize + kMaxPayload;  // 65568

// Header field offsets.
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kSequenceOffset = 2;
constexpr std::size_t kCommandOffset = 6;
constexpr std::size_t kLengthOffset = 8;
constexpr std::size_t kParamOffset = 12;  // param n (1..5) at 12 + 4 * (n - 1)

constexpr std::uint8_t kMagic0 = 'O';
constexpr std::uint8_t kMagic1 = 'V';

// Commands.
constexpr std::uint16_t kCmdIdentify = 1;
constexpr std::uint16_t kCmdStatus = 6;  // a status reply: param 1 is the writer's status code
constexpr std::uint16_t kCmdListDirectory = 16;
constexpr std::uint16_t kCmdOpenFile = 17;
constexpr std::uint16_t kCmdReadFile = 19;
constexpr std::uint16_t kCmdReadSamples = 21;
constexpr std::uint16_t kCmdReadCalibration = 0xE01A;
constexpr std::uint16_t kCmdReadKeyboardSettings = 0xE01B;

// The writer's status codes that the host acts on.
constexpr int kStatusOk = 0;
constexpr int kStatusFileOpen = 3;     // a file is open, so the writer refuses to list
constexpr int kStatusNoRealtime = 8;   // no file is open for realtime

// Host result codes.
constexpr int kTransportFailed = -101;      // the device did not open, or a transfer failed
constexpr int kTransportTimedOut = -102;    // a transfer failed at once with a timeout
constexpr int kCloseNotConnected = -201;
constexpr int kCloseStillConnected = -202;
constexpr int kNoReply = 111;               // no reply, or one with an unexpected command
constexpr int kRealtimeLost = -9;
constexpr int kRealtimeClosed = -8;

constexpr std::uint32_t kListingKindWanted = 2;
constexpr std::uint32_t kRealtimeSampleBytes = 32768;
constexpr std::uint32_t kRealtimeStrokeBytes = 512;
constexpr std::size_t kCalibrationBytes = 4676;
constexpr std::size_t kKeyboardSettingsBytes = 332;
constexpr std::size_t kMaxPatternBytes = 260;  // a search pattern or path sent to the writer

inline std::uint16_t LoadLE16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t LoadLE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void StoreLE16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void StoreLE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// A read-only view of one packet's header fields.
struct SPacketView {
    const std::uint8_t* bytes;

    bool HasMagic() const { return bytes[kMagicOffset] == kMagic0 && bytes[kMagicOffset + 1] == kMagic1; }
    std::uint32_t Sequence() const { return LoadLE32(bytes + kSequenceOffset); }
    std::uint16_t Command() const { return LoadLE16(bytes + kCommandOffset); }
    std::uint32_t Length() const { return LoadLE32(bytes + kLengthOffset); }
    std::uint32_t Param(int n) const { return LoadLE32(bytes + kParamOffset + 4 * std::size_t(n - 1)); }
    const std::uint8_t* Payload() const { return bytes + kHeaderSize; }
};

// Writes a header: magic, sequence, command, length and the five parameters.
inline void StoreHeader(std::uint8_t* packet, std::uint32_t sequence, std::uint16_t command, std::uint32_t length,
                        std::uint32_t p1 = 0, std::uint32_t p2 = 0, std::uint32_t p3 = 0, std::uint32_t p4 = 0,
                        std::uint32_t p5 = 0)
{
    packet[kMagicOffset] = kMagic0;
    packet[kMagicOffset + 1] = kMagic1;
    StoreLE32(packet + kSequenceOffset, sequence);
    StoreLE16(packet + kCommandOffset, command);
    StoreLE32(packet + kLengthOffset, length);
    const std::uint32_t params[5] = {p1, p2, p3, p4, p5};
    for (int i = 0; i < 5; ++i)
        StoreLE32(packet + kParamOffset + 4 * std::size_t(i), params[i]);
}

// Why a received packet is not taken as a reply.
enum class EReplyCheck {
    Good,
    Short,         // fewer than 32 bytes
    BadMagic,      // not "OV"
    HugeLength,    // length field above 65536
    Truncated,     // length field larger than the bytes that arrived
};

// Checks the framing of `received` bytes of one packet: never reads past them.
inline EReplyCheck CheckReply(const std::uint8_t* bytes, std::size_t received)
{
    if (received < kHeaderSize)
        return EReplyCheck::Short;
    const SPacketView view{bytes};
    if (!view.HasMagic())
        return EReplyCheck::BadMagic;
    if (view.Length() > kMaxPayload)
        return EReplyCheck::HugeLength;
    if (view.Length() > received - kHeaderSize)
        return EReplyCheck::Truncated;
    return EReplyCheck::Good;
}

// Request payload lengths are whole multiples of 32 bytes.
constexpr std::uint32_t RoundUp32(std::size_t bytes) { return std::uint32_t((bytes + 31) / 32 * 32); }

}  // namespace OvUsb
