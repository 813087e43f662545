#pragma once
// The steps that start a realtime session on the writer, without a window: reading the
// writer's calibration and keyboard settings, and opening its realtime file "REALTIME.000".
// The viewer and vantor-cli show the outcomes' messages in their own ways.

#include <array>
#include <cstdint>
#include <string>

#include "usb/KeloUsb.h"
#include "xr2/common/XR2Types.h"

namespace writer {

inline constexpr const char* kMsgUnableToCreate = "Unable to create file %s.";
inline constexpr const char* kMsgNoCalibration = "Sorry, unable to read calibration.";
inline constexpr const char* kMsgNoKeyboardSettings = "Sorry, unable to read keyboard settings.";
inline constexpr const char* kMsgNoRealtimeFile = "No file is open on the writer-- Write a stroke and click OK.";
inline constexpr const char* kMsgRealtimeRefused = "Sorry, unable to open realtime (Error code: %d).";
inline constexpr const char* kMsgConnectionLost = "Connection with writer was lost.";
inline constexpr const char* kMsgFileClosed = "File closed on writer.";
inline constexpr const char* kMsgRealtimeError = "Realtime error %d.";

// The writer's blocks that a recording stores when its samples do not carry them.
using CalibrationBlock = std::array<std::uint8_t, XR2::kCalibrationTableSize>;
using KeyboardSettingsBlock = std::array<std::uint8_t, XR2::kKeyboardSettingsSize>;

enum class ERealtimeOpen {
    started,
    noCalibration,
    noKeyboardSettings,
    noFileOpen,  // status 8: the user may write a stroke and try again
    refused,     // another status, an unexpected reply, or no reply after every try
};

struct SRealtimeOpenResult {
    ERealtimeOpen outcome = ERealtimeOpen::started;
    int code = 0;         // refused: the writer's status code, or 111
    std::string message;  // for the user; empty when started
};

// The request for "REALTIME.000" is sent again while no reply comes, at most this often.
constexpr int kRealtimeOpenTries = 3;

// Reads the calibration block and the keyboard settings (zero-filled past what the writer
// sends).
SRealtimeOpenResult ReadWriterBlocks(OvUsb::CKeloUsb& link, CalibrationBlock& calibration,
                                     KeyboardSettingsBlock& keyboardSettings);

// Opens "REALTIME.000". An open reply reads the file from its start; a status reply of code
// 0 goes on from where this link last stopped reading.
SRealtimeOpenResult OpenRealtimeFile(OvUsb::CKeloUsb& link, int tries = kRealtimeOpenTries);

// "Connection with writer was lost." for -9, "File closed on writer." for -8, else "Realtime
// error %d.".
std::string RealtimeStatusMessage(long code);

// printf-style formatting of one of the messages above.
std::string FormatMessage(const char* format, const std::string& text);
std::string FormatMessage(const char* format, long number);

}  // namespace writer
