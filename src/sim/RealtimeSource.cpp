/*
 * Loads a recorded key-sample file and its steno companion, then answers how many bytes of each a
 * writer would hold at a given moment. The constructor separates the header block from the sample
 * stream, skims the stream once with the codec to note where each frame ends and its unwrapped end
 * time, and turns the companion's strokes, sorted by time, into 8-byte realtime records.
 * StreamBytesAt and StrokeBytesAt then binary-search these time-ordered lists, so the constructor
 * must finish both before either query means anything.
 */
#include "sim/RealtimeSource.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "usb/KeloUsb.h"
#include "usb/WriterPacket.h"
#include "xr2/codec/KeyCodex.h"
#include "xr2/files/StenoFile.h"

namespace sim {

namespace {

using OvUsb::LoadLE32;

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The length of the header block at the front of a key-sample file (0 when it has none).
std::size_t HeaderBlockLength(const std::vector<std::uint8_t>& file)
{
    if (file.size() < XR2::kStreamHeaderSize)
        return 0;
    const std::uint32_t channels = LoadLE32(file.data() + 12);
    if (channels < 1 || channels > XR2::kMaxCodecChannels)
        return 0;
    std::size_t at = XR2::kStreamHeaderSize + 4 * std::size_t(channels);
    while (at + 8 <= file.size()) {
        const std::uint32_t tag = LoadLE32(file.data() + at);
        const std::uint32_t length = LoadLE32(file.data() + at + 4);
        at += 8;
        if (tag == 0 && length == 0)
            return at;
        if (length > file.size() - at)
            return 0;
        at += length;
    }
    return 0;
}

}  // namespace

CRealtimeSource::CRealtimeSource(const std::string& samplePath)
{
    const std::vector<std::uint8_t> file = ReadAll(samplePath);
    const std::size_t headerLength = HeaderBlockLength(file);
    XR2::CKeyCodex codec;
    std::string why;
    if (headerLength == 0 || !codec.ParseHeader(file.data(), headerLength, nullptr, nullptr, &why))
        throw std::runtime_error(samplePath + " has no key-sample header block" + (why.empty() ? "" : ": " + why));
    m_header.assign(file.begin(), file.begin() + std::ptrdiff_t(headerLength));
    m_stream.assign(file.begin() + std::ptrdiff_t(headerLength), file.end());
    const std::size_t tableEnd = XR2::kStreamHeaderSize + 4 * std::size_t(codec.ChannelCount());
    m_bareHeader.assign(m_header.begin(), m_header.begin() + std::ptrdiff_t(tableEnd));
    // Appends 8 zero bytes, the same tag 0, length 0 terminator that HeaderBlockLength looks for,
    // so the bare block ends like a full one.
    m_bareHeader.resize(tableEnd + 8, 0);
    for (const auto& [tag, chunk] : codec.Chunks())
        m_chunks.emplace_back(tag, chunk.bytes);

    // Where each frame ends and when its last row was sampled.
    std::uint64_t lastTime = 0;
    bool haveTime = false;
    std::size_t fed = 0;
    for (;;) {
        // Feed may take only part of the remaining bytes, so `fed` tracks how far the codec has
        // been given data.
        fed += codec.Feed(m_stream.data() + fed, m_stream.size() - fed);
        bool progressed = false;
        for (;;) {
            XR2::SSkimResult skim;
            std::uint64_t consumed = 0;
            // Each step either reports progress or signals that more input is needed; a false
            // return means the bytes cannot be decoded at all.
            if (!codec.SkimStep(skim, consumed))
                throw std::runtime_error(samplePath + ": the sample stream does not decode");
            if (skim.frameCompleted && skim.frameEndTime != XR2::kNoTime) {
                std::uint64_t time = skim.frameEndTime;
                // Frame times wrap at midnight; a time below the previous one gets whole days
                // added until it is no longer smaller, keeping m_frames sorted for upper_bound.
                while (haveTime && time < lastTime)
                    time += XR2::kOneDay;  // past midnight
                lastTime = time;
                haveTime = true;
                m_frames.push_back({time, std::size_t(skim.frameEndOffset)});
            }
            if (!skim.progress)
                break;
            progressed = true;
        }
        // Stops when the codec reports the end, or when all bytes are fed and a full pass produced
        // nothing new, which would otherwise loop forever.
        if (codec.IsEndReached() || (!progressed && fed == m_stream.size()))
            break;
    }

    XR2::CStenoFile companion;
    const std::string companionPath = XR2::StenoCompanionName(samplePath);
    if (!companion.OpenStenoFileReadOnly(companionPath))
        throw std::runtime_error("cannot read " + companionPath + ": " + companion.LastError());
    m_strokes = companion.Records();
    // Stable, so records sharing a time keep their order in the companion.
    std::stable_sort(m_strokes.begin(), m_strokes.end(),
                     [](const XR2::SStenoTime& a, const XR2::SStenoTime& b) { return a.time < b.time; });
    m_records.resize(m_strokes.size() * 8);
    for (std::size_t i = 0; i < m_strokes.size(); ++i)
        OvUsb::MakeRealtimeStrokeRecord(m_strokes[i], &m_records[8 * i]);

    m_start = LoadLE32(m_header.data() + 24);
    if (m_start == 0 && !m_frames.empty())
        m_start = std::uint32_t(std::min<std::uint64_t>(m_frames.front().time, 0xFFFFFFFEu));
    std::uint64_t end = m_start;
    if (!m_frames.empty())
        end = std::max(end, m_frames.back().time);
    if (!m_strokes.empty())
        end = std::max<std::uint64_t>(end, m_strokes.back().time);
    m_end = std::uint32_t(std::min<std::uint64_t>(end, 0xFFFFFFFEu));
}

const std::vector<std::uint8_t>* CRealtimeSource::Chunk(std::uint32_t tag) const
{
    for (const auto& [t, bytes] : m_chunks)
        if (t == tag)
            return &bytes;
    return nullptr;
}

std::size_t CRealtimeSource::StreamBytesAt(std::uint64_t time) const
{
    if (time >= m_end)
        return m_stream.size();  // the end frames behind the last time mark come with it
    // Finds the first frame ending after `time`; the frame before it is the last complete one. For
    // example, frames ending at 100 and 200 with time 150 give the first frame's byte count, and
    // time 50 gives 0.
    const auto after = std::upper_bound(m_frames.begin(), m_frames.end(), time,
                                        [](std::uint64_t t, const SFrameEnd& f) { return t < f.time; });
    return after == m_frames.begin() ? 0 : std::prev(after)->bytes;
}

std::size_t CRealtimeSource::StrokeBytesAt(std::uint64_t time) const
{
    // Counts strokes at or before `time`: strokes at 100 and 200 with time 150 give one stroke, 8
    // bytes.
    const auto after = std::upper_bound(m_strokes.begin(), m_strokes.end(), time,
                                        [](std::uint64_t t, const XR2::SStenoTime& s) { return t < s.time; });
    return 8 * std::size_t(after - m_strokes.begin());
}

}  // namespace sim
