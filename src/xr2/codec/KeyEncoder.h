#pragma once
// The encoder direction of the key-sample stream: header blocks with chunk lists, and a
// streaming frame encoder that turns rows of channel values (0..4095, as a writer sends
// them) into frames with time marks, side records and end frames.
//
// Encoding is lossy above quantisation shift 0: inside a frame a channel moves in steps of
// 2^shift. The row observer reports the values a decoder will reproduce.

#include "xr2/common/XR2Types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace XR2 {

// The fixed fields of a header block. Defaults are those of the default header block.
struct SKeyStreamFormat {
    std::int32_t version = 2;  // 2 pads every frame to a byte boundary
    std::int32_t channelCount = 23;
    std::int32_t samplePeriod = 2000;  // microseconds
    std::int32_t samplesPerFrame = 28;
    std::uint32_t initialTime = 0;  // centiseconds
    std::int32_t quantShift = 4;
    std::vector<std::uint32_t> channelTable;  // empty: 0, 1, ..., count - 1
};

struct SChunk {
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> bytes;
};

// Header, channel table, chunks in the given order, terminator. A chunk with tag 0 and no
// bytes would read as the terminator and is refused (std::invalid_argument).
std::vector<std::uint8_t> BuildHeaderBlock(const SKeyStreamFormat& format, std::span<const SChunk> chunks);

// Appends one side item {u16 type, u16 length, u32 value, bytes} to a side record payload.
void AppendSideItem(std::vector<std::uint8_t>& payload, std::uint16_t type, std::uint32_t value,
                    std::span<const std::uint8_t> bytes);

class CKeyEncoder {
public:
    using Sink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
    // Called once per encoded row with the channel values a decoder will produce.
    using RowObserver = std::function<void(const std::uint16_t* values)>;

    // The format must be one that a decoder accepts (else std::invalid_argument).
    CKeyEncoder(const SKeyStreamFormat& format, std::vector<std::uint8_t>& out);
    CKeyEncoder(const SKeyStreamFormat& format, Sink sink);

    void SetRowObserver(RowObserver observer) { m_observer = std::move(observer); }

    // Adds one row of channelCount values; values above 4095 are taken as 4095. With a
    // mark time, the row carries that time mark. False after Finish, or when the frame
    // being filled already carries a mark (one mark per frame).
    bool AddRow(const std::uint16_t* values, std::uint32_t markTime = kNoTime);

    // Queues a side record; it is written at the next frame boundary that lies on a byte
    // boundary. Version-1 frames are widened to end on one when a record waits. False for a
    // payload that no decoder could take (above 1003 bytes) or after Finish.
    bool AddSideRecord(std::uint32_t type, std::span<const std::uint8_t> payload);
    // A type-1 side record with one keyboard settings item (type 2) at `time`.
    bool AddSettingsChange(std::uint32_t time, std::span<const std::uint8_t> settings);

    // Ends the stream: the rows of an unfinished frame go into an end frame with that many
    // rows (an unfinished frame with a time mark is instead completed by repeating its last
    // row); then an end frame without rows closes the stream. Flushes the last byte.
    // False when a queued side record could not be placed.
    bool Finish();

    // Low level, for building particular streams: one frame as given (markRow is written
    // unchecked), raw bits, and padding of the last partial byte.
    void WriteFrame(const std::uint16_t* values, int rows, bool hasMark, std::uint32_t markTime,
                    std::uint32_t markRow);
    void WriteBits(std::uint32_t value, int count);
    void Flush();

    int PendingRows() const { return m_rows; }
    std::uint64_t BitsWritten() const { return m_bitCount; }
    const SKeyStreamFormat& Format() const { return m_format; }

    // Largest side record payload a decoder can take.
    static constexpr std::uint32_t kMaxSidePayload = 1003;

private:
    struct SChannelPlan {
        std::uint16_t first = 0;
        int width = 0;     // d, bits per delta
        int headroom = 0;  // how many bits d may still grow
    };

    void EncodeFrame(const std::uint16_t* values, int rows, bool hasMark, std::uint32_t markTime,
                     std::uint32_t markRow, bool alignEnd);
    void PlanChannel(const std::uint16_t* values, int rows, int channel, SChannelPlan& plan);
    bool WidenToByteBoundary(int rows, std::uint64_t frameBits);
    void WriteEndFrameWithoutRows();
    bool PlaceSideRecords();
    void EmitFullFrame();
    void PadToByte();
    void HandOver();

    SKeyStreamFormat m_format;
    Sink m_sink;
    RowObserver m_observer;

    std::vector<std::uint16_t> m_frame;  // rows x channels of the frame being filled
    int m_rows = 0;
    bool m_hasMark = false;
    std::uint32_t m_markTime = 0;
    int m_markRow = 0;
    bool m_finished = false;
    struct SSideRecord {
        std::uint32_t type;
        std::vector<std::uint8_t> payload;
    };
    std::vector<SSideRecord> m_pendingSide;

    // Encoding scratch: per-channel deltas and reproduced values.
    std::vector<SChannelPlan> m_plans;
    std::vector<std::int32_t> m_deltas;     // channels x rows
    std::vector<std::uint16_t> m_decoded;   // rows x channels

    // Bit output, most significant bit first.
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_acc = 0;
    int m_accBits = 0;
    std::uint64_t m_bitCount = 0;
};

}  // namespace XR2
