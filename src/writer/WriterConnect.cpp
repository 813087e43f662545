/*
 * Opens the link only when it is closed, then requires Identify to return 0. An open link that
 * fails identification gets the plain message; a link that will not open gets the message with
 * Open's code and the link's own reason.
 */
#include "writer/WriterConnect.h"

#include <cstdio>

namespace writer {

SConnectOutcome ConnectWriter(OvUsb::CKeloUsb& writer)
{
    SConnectOutcome outcome;
    int opened = 0;
    if (!writer.IsOpen())
        opened = writer.Open();
    if (writer.IsOpen()) {
        int model = 0;
        if (writer.Identify(model) == 0) {
            outcome.connected = true;
            return outcome;
        }
        outcome.message = kMsgCannotConnect;
        return outcome;
    }
    char text[256];
    std::snprintf(text, sizeof text, kMsgCannotConnectCode, opened);
    outcome.message = text;
    if (!writer.OpenError().empty())
        outcome.message += "\n\n" + writer.OpenError();
    return outcome;
}

}  // namespace writer
