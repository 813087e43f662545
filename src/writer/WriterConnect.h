#pragma once
// The Connect step: open the link when it is not open, then identify the writer.

#include <string>

#include "usb/KeloUsb.h"

namespace writer {

inline constexpr const char* kMsgCannotConnectCode =
    "Cannot connect to writer (%d). Please check that writer is On and USB cable is attached.";
inline constexpr const char* kMsgCannotConnect =
    "Cannot connect to writer. Please check that writer is On and USB cable is attached.";

struct SConnectOutcome {
    bool connected = false;
    std::string message;  // why not, for the user (with the link's own reason on a line after it)
};

SConnectOutcome ConnectWriter(OvUsb::CKeloUsb& writer);

}  // namespace writer
