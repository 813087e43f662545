#pragma once
// The recording of a realtime session, on the thread that owns the document and the stroke
// file (the viewer's window thread, vantor-cli's main thread): the new pair of files, the
// strokes and samples the worker delivers, the steps taken once per recording on the first
// samples, and regular durable flushes, so that a crash or a pulled cable costs at most the
// last seconds. Each flush writes what arrived since the one before, whatever the length of
// the recording.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "steno/StenoTypes.h"
#include "writer/RealtimeOpen.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/files/StenoFile.h"

namespace writer {

class CRealtimeRecording {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kFlushInterval = std::chrono::seconds(2);

    CRealtimeRecording(XR2::CXR2Doc& doc, XR2::CStenoFile& stenoFile);

    enum class ECreate { created, recordingNotCreated, stenoNotCreated };
    // The file steps of a new recording, after the caller ended the previous session: the
    // document on a new key-sample file, then a new stroke file at its companion's name
    // with the default layout and the format value 2816. `why` tells why a file could not be
    // created.
    ECreate Create(const std::string& path, std::string* why = nullptr);

    // Appends strokes to the stroke file.
    void AddStrokes(const std::vector<XR2::SStenoTime>& strokes);
    // Appends a block of samples to the document. On the first samples of the recording it
    // also stores the writer's calibration (unless the samples brought a 4676-byte one), its
    // keyboard settings (unless the samples brought settings of their own) and gives the
    // stroke file the samples' key layout: then it returns true, and the caller shows the
    // document from its start.
    bool AddSamples(const std::uint8_t* data, std::size_t length, const CalibrationBlock& calibration,
                    const KeyboardSettingsBlock& keyboardSettings);

    // A flush when the last one is kFlushInterval old and something arrived since.
    bool FlushIfDue(Clock::time_point now = Clock::now());
    // Puts everything that arrived on disk now. False with why when a file could not be
    // written; what arrived stays in memory and is written by a later flush or the close.
    bool Flush(std::string* why = nullptr);

    std::size_t StrokeCount() const { return m_strokeFile.Count(); }
    // From the recording's first time to its newest (sample index or stroke), centiseconds.
    std::uint32_t RecordedCentiseconds() const;
    std::uint64_t SampleBytes() const { return m_sampleBytes; }
    // Blocks the document refused, and why the last one was.
    std::size_t RefusedBlocks() const { return m_refused; }
    const std::string& LastRefusal() const { return m_lastRefusal; }
    const std::string& LastFlushFailure() const { return m_flushFailure; }

private:
    void FirstSamplesSteps(const CalibrationBlock& calibration, const KeyboardSettingsBlock& keyboardSettings);

    XR2::CXR2Doc& m_doc;
    XR2::CStenoFile& m_strokeFile;
    Clock::time_point m_lastFlush{};
    bool m_pending = false;  // something arrived since the last flush
    std::uint64_t m_sampleBytes = 0;
    std::size_t m_refused = 0;
    std::string m_lastRefusal;
    std::string m_flushFailure;
};

}  // namespace writer
