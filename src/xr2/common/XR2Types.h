#pragma once
// Records and interfaces shared by the document, the reader, the detector and the streamer.

#include <cstdint>

namespace XR2 {

constexpr std::uint32_t kNoTime = 0xFFFFFFFFu;  // "no time" in centisecond fields
constexpr std::uint32_t kOneDay = 8640000u;     // centiseconds per day, added when times wrap
constexpr int kMaxRowChannels = 24;             // channels a sample row can hold

// One decoded instant of the key channels. A sample is 4096 minus the decoded value.
struct SSampleRow {
    std::uint16_t samples[kMaxRowChannels];
    std::uint32_t time;  // centiseconds
};

constexpr std::uint32_t kKeyboardSettingsSize = 332;
constexpr std::uint32_t kCalibrationTableSize = 4676;

// Source of the keyboard settings in force at a time (the document implements it).
class IConstSource {
public:
    virtual ~IConstSource() = default;
    // Returns a read-only 332-byte keyboard settings block, or nullptr when none is known.
    virtual const std::uint8_t* GetSettingsAt(std::uint32_t time) = 0;
};


// Listener of a document's changes. Called on the thread that triggers the change.
class IXR2UpdateListener {
public:
    virtual ~IXR2UpdateListener() = default;
    virtual void OnDataAppended() = 0;
    virtual void OnDocumentReloaded() = 0;
    virtual void OnDocumentClosing() = 0;
};

}  // namespace XR2
