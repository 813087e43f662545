/*
 * Keeps the two files of a realtime recording: the document that takes key samples and the stroke
 * file that takes strokes. Create resets the counters and makes both files, document first.
 * AddStrokes and AddSamples then append in memory and mark the recording pending, and FlushIfDue
 * or Flush writes what is pending to disk. While the document is not open or its index is empty,
 * AddSamples also runs the first-samples steps, which store the writer's calibration and settings
 * and pass the layout on.
 */
#include "writer/RealtimeRecording.h"

#include <algorithm>
#include <exception>

#include "xr2/doc/DocRecords.h"

namespace writer {

CRealtimeRecording::CRealtimeRecording(XR2::CXR2Doc& doc, XR2::CStenoFile& stenoFile)
    : m_doc(doc), m_strokeFile(stenoFile)
{
}

CRealtimeRecording::ECreate CRealtimeRecording::Create(const std::string& path, std::string* why)
{
    // Counters and messages start afresh for each recording. Setting m_lastFlush to now means the
    // first timed flush comes one kFlushInterval after creation, not at once.
    m_pending = false;
    m_sampleBytes = 0;
    m_refused = 0;
    m_lastRefusal.clear();
    m_flushFailure.clear();
    m_lastFlush = Clock::now();
    // When the document cannot be created, no stroke file is attempted, and `why` holds the
    // document's own reason.
    if (!m_doc.CreateRecording(path, why))
        return ECreate::recordingNotCreated;
    if (!m_strokeFile.CreateStenoFile(XR2::StenoCompanionName(path), nullptr, XR2::CStenoFile::kFormatValue)) {
        if (why)
            *why = m_strokeFile.LastError();
        return ECreate::stenoNotCreated;
    }
    return ECreate::created;
}

void CRealtimeRecording::AddStrokes(const std::vector<XR2::SStenoTime>& strokes)
{
    // Nothing is appended, and nothing is marked pending, when the delivery is empty or no stroke
    // file is open.
    if (strokes.empty() || !m_strokeFile.IsOpen())
        return;
    // The strokes are only added in memory here; Flush writes them out through SaveAppended.
    std::vector<XR2::SStenoTime>& records = m_strokeFile.Records();
    records.insert(records.end(), strokes.begin(), strokes.end());
    m_pending = true;
}

bool CRealtimeRecording::AddSamples(const std::uint8_t* data, std::size_t length, const CalibrationBlock& calibration,
                                    const KeyboardSettingsBlock& keyboardSettings)
{
    // The document's state is read under its lock before this block is appended, so the test below
    // sees whether the index was empty before this block.
    bool open = false;
    bool indexWasEmpty = true;
    {
        auto lock = m_doc.Lock();
        open = m_doc.IsOpen();
        indexWasEmpty = m_doc.GetIndex().empty();
    }
    std::string why;
    // A refused block is counted and its reason kept for RefusedBlocks and LastRefusal, and it
    // does not mark the recording pending.
    if (m_doc.AppendRealtimeData(data, std::uint32_t(length), &why)) {
        m_sampleBytes += length;
        m_pending = true;
    } else {
        ++m_refused;
        m_lastRefusal = why;
    }
    // Example: on the first block the index is empty, so the steps run and true is returned; on a
    // later block the index already has entries, so false is returned. The steps run whether or
    // not the append succeeded, and they run again on each block while the index stays empty.
    if (open && !indexWasEmpty)
        return false;
    FirstSamplesSteps(calibration, keyboardSettings);
    return true;
}

void CRealtimeRecording::FirstSamplesSteps(const CalibrationBlock& calibration,
                                           const KeyboardSettingsBlock& keyboardSettings)
{
    {
        auto lock = m_doc.Lock();
        // The writer's calibration is written unless an open document already holds a calibration
        // chunk of exactly kCalibrationTableSize bytes; a stored chunk of any other length is
        // overwritten.
        const XR2::CXR2Doc::SChunk* stored = m_doc.FindChunk(XR2::ChunkTag::calibration);
        if (!(m_doc.IsOpen() && stored && stored->length == XR2::kCalibrationTableSize))
            m_doc.WriteChunk(XR2::ChunkTag::calibration, calibration.data(), XR2::kCalibrationTableSize);
        // The writer's keyboard settings go where the samples brought none of their own: the
        // strokes found in the samples are then found with the writer's settings, not the
        // built-in ones.
        if (!m_doc.GetCurrentSettings() ||
            (m_doc.IsHeaderPresent() && !m_doc.FindChunk(XR2::ChunkTag::keyboardSettings)))
            m_doc.SetCurrentSettings(keyboardSettings.data());
    }
    // The layout is read after the lock is released. When the document has no layout record, the
    // stroke file keeps the layout it already has.
    if (const XR2::SStenoLayout* layout = m_doc.GetLayoutRecord())
        m_strokeFile.SetLayout(*layout);
}

bool CRealtimeRecording::FlushIfDue(Clock::time_point now)
{
    // Returns true without writing when nothing is pending or the interval has not passed.
    // Example: with 2 s, a call 1.5 s after the last flush writes nothing, and a call at 2.0 s
    // flushes. So false only ever means a flush that really failed.
    if (!m_pending || now - m_lastFlush < kFlushInterval)
        return true;
    return Flush();
}

bool CRealtimeRecording::Flush(std::string* why)
{
    // The time is taken before writing, so after a failed flush the next attempt still waits a
    // full interval instead of coming on every poll.
    m_lastFlush = Clock::now();
    std::string failure;
    try {
        // An exception from the document's flush becomes the failure text. The stroke file is
        // saved only after the document flush succeeded.
        if (m_doc.IsOpen() && !m_doc.FlushRecording())
            failure = "the recording could not be written";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure.empty() && m_strokeFile.IsOpen() && !m_strokeFile.SaveAppended())
        failure = m_strokeFile.LastError();
    // The failure text is cleared on success, so LastFlushFailure describes the latest flush. On
    // failure m_pending stays set, so the next due flush writes the same data again.
    m_flushFailure = failure;
    if (why)
        *why = failure;
    if (failure.empty())
        m_pending = false;
    return failure.empty();
}

std::uint32_t CRealtimeRecording::RecordedCentiseconds() const
{
    // kNoTime marks "no time yet" for first; the std::min with a stroke time replaces it.
    std::uint32_t first = XR2::kNoTime;
    std::uint32_t last = 0;
    {
        auto lock = m_doc.Lock();
        const std::vector<XR2::SIndexEntry>& index = m_doc.GetIndex();
        if (!index.empty()) {
            first = index.front().time;
            last = index.back().time;
        }
    }
    const std::vector<XR2::SStenoTime>& strokes = m_strokeFile.Records();
    // Strokes are counted only when the newest one carries a time.
    if (!strokes.empty() && strokes.back().time != XR2::kNoTime) {
        first = std::min(first, strokes.front().time);
        last = std::max(last, strokes.back().time);
    }
    // Example: index times 100 to 500 and strokes 50 to 520 give 520 - 50 = 470 centiseconds. With
    // no index and no timed strokes, first stays kNoTime and the result is 0; it is also 0 when
    // last is below first.
    return first == XR2::kNoTime || last < first ? 0 : last - first;
}

}  // namespace writer
