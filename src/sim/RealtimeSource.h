#pragma once
// A recording played back as a writer's realtime session: what the writer holds of it at each
// moment of the recording. The strokes of the companion become the writer's 8-byte realtime
// records, in time order; the key-sample file gives the header block and the sample stream,
// whose frames the writer has once their last row was sampled.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "steno/StenoTypes.h"

namespace sim {

class CRealtimeSource {
public:
    // Loads a key-sample file and its companion (StenoCompanionName). Throws
    // std::runtime_error when either cannot be read or the samples do not parse.
    explicit CRealtimeSource(const std::string& samplePath);

    // Header, channel table, chunks and terminator, as the file holds them.
    const std::vector<std::uint8_t>& HeaderBlock() const { return m_header; }
    // The same header fields and channel table without any chunk.
    const std::vector<std::uint8_t>& BareHeaderBlock() const { return m_bareHeader; }
    // The sample stream behind the header block.
    const std::vector<std::uint8_t>& Stream() const { return m_stream; }
    // The chunk of the header block with this tag; null when there is none.
    const std::vector<std::uint8_t>* Chunk(std::uint32_t tag) const;

    // The strokes in time order, and their realtime records (8 bytes a stroke).
    const std::vector<XR2::SStenoTime>& Strokes() const { return m_strokes; }
    const std::vector<std::uint8_t>& StrokeRecords() const { return m_records; }

    // The recording's first moment (centiseconds): the header's initial time, else the first
    // frame's or stroke's time.
    std::uint32_t StartTime() const { return m_start; }
    // The moment everything is written: the last frame's or stroke's time.
    std::uint32_t EndTime() const { return m_end; }
    // How much of the stream and of the stroke records the writer holds at `time`.
    std::size_t StreamBytesAt(std::uint64_t time) const;
    std::size_t StrokeBytesAt(std::uint64_t time) const;

private:
    struct SFrameEnd {
        std::uint64_t time;  // unwrapped past midnight
        std::size_t bytes;   // stream bytes up to the end of the frame
    };

    std::vector<std::uint8_t> m_header;
    std::vector<std::uint8_t> m_bareHeader;
    std::vector<std::uint8_t> m_stream;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> m_chunks;
    std::vector<XR2::SStenoTime> m_strokes;
    std::vector<std::uint8_t> m_records;
    std::vector<SFrameEnd> m_frames;
    std::uint32_t m_start = 0;
    std::uint32_t m_end = 0;
};

}  // namespace sim
