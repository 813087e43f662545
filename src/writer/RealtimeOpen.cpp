/*
 * Steps for starting realtime capture from a writer over a CKeloUsb link, turning link result
 * codes into SRealtimeOpenResult outcomes with user messages. ReadWriterBlocks reads the
 * calibration block and then the keyboard settings, stopping at the first failure.
 * OpenRealtimeFile repeats the open request until the writer replies or the tries run out. A
 * value-initialised result stands for success.
 */
#include "writer/RealtimeOpen.h"

#include <cstdio>

namespace writer {

namespace {

SRealtimeOpenResult Outcome(ERealtimeOpen outcome, std::string message, int code = 0)
{
    return {outcome, code, std::move(message)};
}

}  // namespace

std::string FormatMessage(const char* format, const std::string& text)
{
    // A first call measures the text, then the string is sized for it plus the terminator snprintf
    // writes, which is popped off; a negative size from a format error gives an empty string.
    const int size = std::snprintf(nullptr, 0, format, text.c_str());
    std::string out(std::size_t(size > 0 ? size : 0) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, text.c_str());
    out.pop_back();
    return out;
}

std::string FormatMessage(const char* format, long number)
{
    char text[256];
    // The number is passed as int for %d-style formats, and the text is cut at 255 characters.
    std::snprintf(text, sizeof text, format, int(number));
    return text;
}

SRealtimeOpenResult ReadWriterBlocks(OvUsb::CKeloUsb& link, CalibrationBlock& calibration,
                                     KeyboardSettingsBlock& keyboardSettings)
{
    if (link.ReadCalibration(calibration) != 0)
        return Outcome(ERealtimeOpen::noCalibration, kMsgNoCalibration);
    if (link.ReadKeyboardSettings(keyboardSettings) != 0)
        return Outcome(ERealtimeOpen::noKeyboardSettings, kMsgNoKeyboardSettings);
    return {};
}

SRealtimeOpenResult OpenRealtimeFile(OvUsb::CKeloUsb& link, int tries)
{
    // With tries of zero or less, no request goes out and kNoReply ends up reported as a refusal.
    int code = OvUsb::kNoReply;
    for (int attempt = 0; attempt < tries; ++attempt) {
        bool replied = false;
        code = link.OpenRealtimeFile(&replied);
        // Only a missing reply is retried; any reply, a refusal included, is final, and the last
        // attempt's code is kept.
        if (replied)
            break;
    }
    if (code == 0)
        return {};
    if (code == OvUsb::kStatusNoRealtime)
        return Outcome(ERealtimeOpen::noFileOpen, kMsgNoRealtimeFile, code);
    return Outcome(ERealtimeOpen::refused, FormatMessage(kMsgRealtimeRefused, code), code);
}

std::string RealtimeStatusMessage(long code)
{
    if (code == OvUsb::kRealtimeLost)
        return kMsgConnectionLost;
    if (code == OvUsb::kRealtimeClosed)
        return kMsgFileClosed;
    // Any code other than the two known ones is shown as a number in the generic error message.
    return FormatMessage(kMsgRealtimeError, code);
}

}  // namespace writer
