#pragma once
// CKeyCodex: the codec state of a compressed key-sample stream. It parses the "OVKSMPL"
// header block, decodes bit-packed frames into one sample ring per channel, hands out rows
// with their time base, skims frames without decoding them (for the time index), carries
// side records into a side ring, and writes the default header block.
//
// Input is fed through a mirrored ring: ask InputFree()/InputWritePos(), copy at most that
// many bytes there, then InputCommit(). A step that lacks input or ring room reports no
// progress; a step that returns false has met a malformed stream and is final for that
// position.

#include "xr2/common/XR2Types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace XR2 {

// Stream format constants.
inline constexpr std::uint8_t kStreamMagic[8] = {'O', 'V', 'K', 'S', 'M', 'P', 'L', 0};
inline constexpr std::size_t kStreamHeaderSize = 32;        // fixed header fields
inline constexpr std::size_t kDefaultHeaderBlockSize = 132;  // 32 + 23 * 4 + 8
inline constexpr int kMaxStreamVersion = 2;
inline constexpr int kCodecRingCount = 28;           // channel table slots; count must be below
inline constexpr int kMaxCodecChannels = kMaxRowChannels;  // 25..27 do not fit a sample row
inline constexpr int kMaxSamplesPerFrame = 511;      // a channel ring holds 511 samples
inline constexpr int kMaxQuantShift = 4;             // larger shifts give negative widths
inline constexpr std::uint32_t kEndMark = 0xFFFFFFFFu;        // time mark of an end frame
inline constexpr std::uint32_t kSideRecordMark = 0xFFFFFFFCu;  // FF FF FF FE seen as a frame
inline constexpr std::uint32_t kSideRecordHeaderSize = 24;
inline constexpr std::uint32_t kSideRecordItems = 1;  // the only side record type kept
inline constexpr std::uint32_t kSideItemHeaderSize = 8;
inline constexpr std::uint16_t kSideItemSettings = 2;  // keyboard settings change at a time

// Fixed buffer sizes.
inline constexpr int kInputRingCapacity = 23552;  // 0x5C00 rounded up to 1024
inline constexpr int kChannelRingBytes = 1024;    // 512 samples of 16 bits
inline constexpr int kChannelRingSamples = kChannelRingBytes / 2;
inline constexpr int kSideRingCapacity = kChannelRingBytes;

// One chunk found in a parsed header block.
struct SHeaderChunk {
    std::uint32_t length = 0;
    std::vector<std::uint8_t> bytes;
};

// What one SkimStep found.
struct SSkimResult {
    bool progress = false;
    bool frameCompleted = false;
    // At a completed frame: the next frame starts on a byte boundary (no bits held), so
    // decoding can restart at ConsumedBytes(). Version-1 frames often end inside a byte.
    bool byteAligned = false;
    // At a completed frame: the time of the first row after it (centiseconds), or kNoTime
    // while the time base is none.
    std::uint32_t frameEndTime = kNoTime;
    // At a completed frame: ConsumedBytes() there, the bytes taken since the last
    // ParseHeader or SeekReset (with the byte that holds the frame's last bits).
    std::uint64_t frameEndOffset = 0;
};

class CKeyCodex {
public:
    CKeyCodex();
    CKeyCodex(const CKeyCodex&) = delete;
    CKeyCodex& operator=(const CKeyCodex&) = delete;

    // Clears the header, every flag, the mark queue, the chunk table and every ring;
    // sets skip-side-records.
    void Reset();

    // Parses a header block (header, channel table, chunk list, terminator). Bytes after the
    // terminator are the start of the sample stream and go into the input ring (header
    // complete then stays false). countOut/tableOut receive the channel count and table
    // (kCodecRingCount entries) when both are given; error receives why a block was refused.
    bool ParseHeader(const std::uint8_t* block, std::size_t length, std::int32_t* countOut = nullptr,
                     std::uint32_t* tableOut = nullptr, std::string* error = nullptr);

    // Restarts decoding at a new stream position whose time base is `time`: drops unread
    // input, decoded samples, side bytes and queued marks. False in encoder mode.
    bool SeekReset(std::uint32_t time);
    // At a frame end: counts rows from `time` again and drops queued marks, as SeekReset to
    // this point would, but keeps the input. A scan that passes a restart point then goes on
    // exactly as a decoder that starts there.
    void RestartTimeAt(std::uint32_t time);

    // Input ring.
    int InputAvailable() const;
    int InputFree() const;
    std::uint8_t* InputWritePos();  // InputFree() contiguous bytes may be written here
    void InputCommit(int count);     // count is clamped to InputFree()
    std::size_t Feed(const std::uint8_t* data, std::size_t length);  // copies what fits
    // Encoder mode: moves up to `max` raw bytes out of the input ring (e.g. the default
    // header block). Returns 0 in decode mode.
    std::size_t TakeEncoded(std::uint8_t* dest, std::size_t max);

    // Decodes one side record or one channel of a frame. False: malformed stream.
    // True without progress: more input or ring room is needed, or the end was reached.
    // An end frame without rows sets end reached; its 80 bits are taken from the input.
    bool DecodeStep(bool& progress);

    // Takes one sample of every channel into row.samples[0..count) as 4096 - value and
    // gives the row's time base and row offset. False when no row is available or the time
    // base is none. row.time is left to the caller.
    bool ReadRow(SSampleRow& row, std::uint32_t& timeBase, std::int32_t& rowOffset);

    // Walks the stream like DecodeStep without storing samples; adds the bytes consumed to
    // consumedBytes. May skim several channels of one frame in a call, never past the end
    // of a frame.
    bool SkimStep(SSkimResult& result, std::uint64_t& consumedBytes);

    // Side ring: PeekSideItem reads the next complete item's head; PopSideItem removes it and
    // copies up to kKeyboardSettingsSize of its bytes into dest, zero-filling the rest.
    bool PeekSideItem(std::uint16_t& type, std::uint16_t& length, std::uint32_t& value);
    bool PopSideItem(std::uint8_t* dest);

    // Encoder mode: leaves the 132-byte default header block in the input ring.
    void WriteDefaultHeader();
    static std::vector<std::uint8_t> DefaultHeaderBlock();

    // Header fields and state.
    std::int32_t SamplesPerFrame() const { return m_samplesPerFrame; }
    std::int32_t Version() const { return m_version; }
    std::int32_t QuantShift() const { return m_quantShift; }
    std::int32_t SamplePeriod() const { return m_samplePeriod; }
    std::int32_t ChannelCount() const { return m_channelCount; }
    std::uint32_t InitialTime() const { return m_initialTime; }
    const std::array<std::uint32_t, kCodecRingCount>& ChannelTable() const { return m_channelTable; }
    const std::map<std::uint32_t, SHeaderChunk>& Chunks() const { return m_chunks; }
    const SHeaderChunk* FindChunk(std::uint32_t tag) const;

    bool IsHeaderComplete() const { return m_headerComplete; }
    bool IsEncoderMode() const { return m_encoderMode; }
    bool IsEndReached() const { return m_endReached; }
    // Lets decoding go on past a processed end frame (data appended after it). The end
    // frame's pending no-time mark is dropped so that the data behind it keeps its own marks.
    void ClearEndReached();
    bool SkipSideRecords() const { return m_skipSideRecords; }
    void SetSkipSideRecords(bool skip) { m_skipSideRecords = skip; }

    int RowsAvailable() const { return m_rowsAvailable; }
    int CurrentChannel() const { return m_currentChannel; }
    std::uint32_t TimeBase() const { return m_timeBase; }
    std::int32_t RowOffset() const { return m_rowOffset; }
    int BitsHeld() const { return m_bitsHeld; }
    // Bytes taken from the input ring since the last ParseHeader or SeekReset.
    std::uint64_t ConsumedBytes() const { return m_consumed; }
    int SideBytesAvailable() const;

private:
    struct SMark {
        std::uint32_t time;
        std::int32_t count;
    };
    class CBitCursor;
    struct SFrameStart;

    CBitCursor Cursor();
    void Commit(const CBitCursor& cursor);
    bool StartFrame(CBitCursor& cur, bool& sideRecord, SFrameStart& start);
    bool SideRecordStep(CBitCursor& cur, bool skim, bool& progress);
    bool FinishFrame(CBitCursor& cur);
    int SkimChannels(CBitCursor& cur, int channel);
    void BuildRestRunTable(const std::uint64_t (&skip)[8]);
    bool EndStream(CBitCursor& cur);
    void PushMark(std::uint32_t time, int markRow);
    void TakeRowMark();
    void AdvanceRows(int rows);
    int ChannelFree(int channel) const;
    void AppendInput(const std::uint8_t* data, std::size_t length);
    void MirrorInput(int frontBytes);
    void SideRingPush(const std::uint8_t* data, int length);
    const std::uint8_t* SideRingSpan(int length);
    int SideRingFree() const;

    // Header fields.
    std::int32_t m_samplesPerFrame = 0;
    std::int32_t m_version = 0;
    std::int32_t m_quantShift = 0;
    std::int32_t m_samplePeriod = 0;
    std::int32_t m_channelCount = 0;

    bool m_encoderMode = false;
    bool m_endReached = false;

    // Input ring: a buffer of twice the capacity (plus slack for 64-bit loads) whose second
    // half mirrors the front so that any span can be read in one piece.
    std::vector<std::uint8_t> m_input;
    int m_inWrite = 0;
    int m_inRead = 0;
    int m_inMirrored = 0;  // bytes [0, m) of the front are currently copied at [cap, cap + m)

    std::int32_t m_rowOffset = 0;
    std::uint32_t m_timeBase = kNoTime;
    std::uint32_t m_initialTime = 0;

    // Channel rings (samples, twice the capacity each); they share one read index because
    // rows are always taken from every channel at once.
    std::vector<std::uint16_t> m_channelRings;
    std::array<int, kMaxCodecChannels> m_channelWrite{};
    int m_channelRead = 0;
    // Side ring (bytes, twice the capacity).
    std::vector<std::uint8_t> m_side;
    int m_sideWrite = 0;
    int m_sideRead = 0;

    bool m_headerComplete = false;
    bool m_skipSideRecords = true;
    int m_currentChannel = 0;
    int m_frameRows = 0;  // rows of the frame being decoded (an end frame carries fewer)
    int m_rowsAvailable = 0;
    std::array<std::uint32_t, kCodecRingCount> m_channelTable{};
    int m_bitsHeld = 0;  // unconsumed low bits of the byte before the input read index
    std::map<std::uint32_t, SHeaderChunk> m_chunks;
    std::deque<SMark> m_marks;
    std::uint64_t m_consumed = 0;
    std::vector<std::uint32_t> m_restRun;  // skimming table of resting-channel runs
    int m_restRunRows = -1;               // frame rows the table was built for
};

}  // namespace XR2
