#include "usb/Transport.h"

#include <cctype>

#include "usb/LibUsbTransport.h"
#include "usb/TcpTransport.h"

namespace OvUsb {

namespace {

bool ParseHex16(const std::string& text, std::uint16_t& value)
{
    // At most four hex digits, so the value fits 16 bits: "ffff" gives 65535; empty text or
    // "12345" fails.
    if (text.empty() || text.size() > 4)
        return false;
    unsigned v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        // Digits give 0-9 and letters, after lower-casing, 10-15: "1A" gives 1 × 16 + 10 = 26.
        v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    value = std::uint16_t(v);
    return true;
}

bool ParseUsbId(const std::string& text, SUsbId& id)
{
    // Splits at the first colon, so "1234:5678:9" fails because the product part "5678:9" is too
    // long and holds a colon.
    const auto colon = text.find(':');
    return colon != std::string::npos && ParseHex16(text.substr(0, colon), id.vendor) &&
           ParseHex16(text.substr(colon + 1), id.product);
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // Only spaces and tabs are stripped.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool ParseUsbIdList(const std::string& text, std::vector<SUsbId>& ids, std::string& error)
{
    ids.clear();
    std::size_t start = 0;
    // The `<=` lets empty text, or the tail after a trailing comma, pass once as an empty item
    // that is skipped: "" gives an empty list and true, and "1234:5678, " gives one id.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string item = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) {
            SUsbId id;
            if (!ParseUsbId(item, id)) {
                error = "\"" + item + "\" is not a USB id VVVV:PPPP (hexadecimal)";
                return false;
            }
            ids.push_back(id);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

bool ParseWriterAddress(const std::string& text, SWriterAddress& address, std::string& error)
{
    // Reset so a failed parse never leaves fields from an earlier address.
    address = SWriterAddress{};
    // Plain usb leaves kind Usb with an empty id list, which MakeTransport reads as "take the
    // profile's list".
    if (text == "usb")
        return true;
    if (text.rfind("usb:", 0) == 0) {
        SUsbId id;
        if (!ParseUsbId(text.substr(4), id)) {
            error = "a USB writer address is usb:VVVV:PPPP (hexadecimal), not " + text;
            return false;
        }
        address.usbIds.push_back(id);
        return true;
    }
    if (text.rfind("tcp://", 0) == 0) {
        const std::string rest = text.substr(6);
        const auto colon = rest.rfind(':');
        address.kind = SWriterAddress::EKind::Tcp;
        if (colon != std::string::npos && colon > 0) {
            address.host = rest.substr(0, colon);
            if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']')
                address.host = address.host.substr(1, address.host.size() - 2);
            const std::string port = rest.substr(colon + 1);
            unsigned long value = 0;
            // At most five digits before stoul, so the value cannot overflow; the range check then
            // rejects 0 and 70000.
            bool digits = !port.empty() && port.size() <= 5;
            for (char c : port)
                digits = digits && std::isdigit(static_cast<unsigned char>(c));
            if (digits)
                value = std::stoul(port);
            if (digits && value >= 1 && value <= 65535) {
                address.port = std::uint16_t(value);
                return true;
            }
        }
        error = "a TCP writer address is tcp://HOST:PORT, not " + text;
        return false;
    }
    error = "a writer address is usb, usb:VVVV:PPPP or tcp://HOST:PORT, not \"" + text + "\"";
    return false;
}

std::unique_ptr<ITransport> MakeTransport(const std::string& address, const std::vector<SUsbId>& usbDevices,
                                          std::string& error)
{
    SWriterAddress parsed;
    if (!ParseWriterAddress(address, parsed, error))
        return nullptr;
    if (parsed.kind == SWriterAddress::EKind::Tcp)
        return std::make_unique<CTcpTransport>(parsed.host, parsed.port);
    if (!parsed.usbIds.empty())
        return std::make_unique<CLibUsbTransport>(parsed.usbIds, false);
    return std::make_unique<CLibUsbTransport>(usbDevices, true);
}

}  // namespace OvUsb
