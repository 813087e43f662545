/*
 * Reads raw USB descriptor bytes to recognise a writer: the interfaces and endpoints of a
 * configuration, the pipe pair to use, and the Microsoft OS 1.0 and 2.0 descriptors that can
 * announce the writer's interface GUID. Each parser walks length-prefixed records and stops at the
 * first one whose length is too small or runs past the bytes given, so truncated input ends the
 * walk early with a partial or empty result. Property names and data are turned from UTF-16LE into
 * upper-cased ASCII before comparing, so GUID and name matching ignores case. It also formats the
 * permission message and udev rule lines for a VID:PID.
 */
#include "usb/UsbDiscovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "usb/WriterPacket.h"

namespace OvUsb {

namespace {

constexpr std::uint8_t kDescInterface = 4;
constexpr std::uint8_t kDescEndpoint = 5;
constexpr std::uint8_t kDescString = 3;
constexpr std::uint8_t kDescDeviceCapability = 0x10;
constexpr std::uint8_t kCapabilityPlatform = 5;
constexpr std::uint8_t kBulk = 2;
// Registry value types REG_SZ and REG_MULTI_SZ, the two that can hold the GUID string.
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegMultiSz = 7;
// {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F} as the bytes of a GUID in a descriptor.
constexpr std::uint8_t kMsOs20PlatformUuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                                  0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};

// UTF-16LE bytes as ASCII (anything else as '?'), upper-cased, NULs kept as separators.
std::string Utf16Ascii(const std::uint8_t* bytes, std::size_t size)
{
    std::string text;
    // i + 1 < size drops a trailing odd byte.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        // Each unit is read little-endian; units of 0x80 and above, surrogate halves included,
        // become '?', so non-ASCII text never matches.
        const unsigned c = bytes[i] | bytes[i + 1] << 8;
        text += c < 0x80 ? char(std::toupper(int(c))) : '?';
    }
    return text;
}

bool IsGuidProperty(const std::string& name)
{
    // Only the part before the first NUL is compared, since names here end in a UTF-16 NUL that
    // Utf16Ascii keeps.
    std::string trimmed = name.substr(0, name.find('\0'));
    return trimmed == "DEVICEINTERFACEGUID" || trimmed == "DEVICEINTERFACEGUIDS";
}

bool DataNamesWriter(const std::uint8_t* bytes, std::size_t size)
{
    // A substring search, so a multi-string list holding the GUID among other GUIDs matches too.
    return Utf16Ascii(bytes, size).find(kWriterInterfaceGuid) != std::string::npos;
}

}  // namespace

std::vector<SInterface> ParseConfigDescriptor(const std::uint8_t* bytes, std::size_t size)
{
    std::vector<SInterface> interfaces;
    std::size_t pos = 0;
    // Each step adds a length already checked to fit, so pos never passes size and size - pos
    // cannot wrap.
    while (size - pos >= 2) {
        const std::size_t length = bytes[pos];
        if (length < 2 || length > size - pos)
            break;  // a descriptor that does not fit ends the walk
        const std::uint8_t type = bytes[pos + 1];
        // Interface bytes 2, 3 and 5 are the number, alternate setting and class; endpoint bytes 2
        // and 3 are address and attributes. Endpoints attach to the latest interface, and any
        // before the first interface are dropped.
        if (type == kDescInterface && length >= 9)
            interfaces.push_back(SInterface{bytes[pos + 2], bytes[pos + 3], bytes[pos + 5], {}});
        else if (type == kDescEndpoint && length >= 7 && !interfaces.empty())
            interfaces.back().endpoints.push_back(SEndpoint{bytes[pos + 2], bytes[pos + 3]});
        pos += length;
    }
    return interfaces;
}

std::optional<SWriterPipes> PickWriterInterface(const std::vector<SInterface>& interfaces,
                                                const std::vector<int>& wanted)
{
    std::optional<SWriterPipes> other;
    for (const SInterface& itf : interfaces) {
        if (itf.alternate != 0)
            continue;
        // A -1 in `wanted` stands for the whole device and lets every interface through, like an
        // empty list.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), int(itf.number)) == wanted.end() &&
            std::find(wanted.begin(), wanted.end(), -1) == wanted.end())
            continue;
        int ins = 0, outs = 0;
        SWriterPipes pipes{itf.number, 0, 0};
        for (const SEndpoint& ep : itf.endpoints) {
            if ((ep.attributes & 3) != kBulk)
                continue;
            if (ep.address & 0x80) {
                pipes.in = ep.address;
                ++ins;
            } else {
                pipes.out = ep.address;
                ++outs;
            }
        }
        // Exactly one bulk IN and one bulk OUT are needed; interrupt and isochronous endpoints are
        // ignored.
        if (ins != 1 || outs != 1)
            continue;
        // A vendor-specific match wins at once; the first other match is only kept as a fallback.
        if (itf.interfaceClass == 0xFF)
            return pipes;
        if (!other)
            other = pipes;
    }
    return other;
}

std::optional<std::uint8_t> MsOs10VendorCode(const std::uint8_t* bytes, std::size_t size)
{
    // bLength must be at least 18 and the type a string descriptor; bytes 2-15 hold "MSFT100" as
    // seven UTF-16 units and byte 16 the vendor code.
    if (size < 18 || bytes[0] < 18 || bytes[1] != kDescString)
        return std::nullopt;
    if (Utf16Ascii(bytes + 2, 14) != "MSFT100")
        return std::nullopt;
    return bytes[16];
}

bool MsOs10PropertiesNameWriter(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 10)
        return false;
    // The header's total length is clamped to the bytes given, so a header claiming more limits
    // the walk to what is there.
    const std::size_t total = std::min<std::size_t>(LoadLE32(bytes), size);
    // The index field at offset 6 must be 5, the extended properties descriptor; the section count
    // follows at 8.
    if (LoadLE16(bytes + 6) != 5)
        return false;
    const unsigned count = LoadLE16(bytes + 8);
    std::size_t pos = 10;
    // Each section is at least 14 bytes: size, data type, name length, name, data length and data.
    for (unsigned i = 0; i < count && total - pos >= 14 && pos < total; ++i) {
        const std::size_t sectionSize = LoadLE32(bytes + pos);
        if (sectionSize < 14 || sectionSize > total - pos)
            break;
        const std::uint8_t* s = bytes + pos;
        const std::uint32_t type = LoadLE32(s + 4);
        const std::size_t nameLength = LoadLE16(s + 8);
        // The name must leave room for the 4-byte data length: nameLength 40 needs a section of at
        // least 54 bytes.
        if (10 + nameLength + 4 <= sectionSize) {
            const std::size_t dataLength = LoadLE32(s + 10 + nameLength);
            const std::size_t dataAt = 14 + nameLength;
            if ((type == kRegSz || type == kRegMultiSz) && dataLength <= sectionSize - dataAt &&
                IsGuidProperty(Utf16Ascii(s + 10, nameLength)) && DataNamesWriter(s + dataAt, dataLength))
                return true;
        }
        // Sections of another type, name or GUID are skipped by their own size.
        pos += sectionSize;
    }
    return false;
}

std::optional<SMsOs20Info> MsOs20Capability(const std::uint8_t* bytes, std::size_t size)
{
    // 0x0F is the BOS descriptor type; its total length at offset 2 is clamped, and capabilities
    // start after the header's own length.
    if (size < 5 || bytes[1] != 0x0F)
        return std::nullopt;
    const std::size_t total = std::min<std::size_t>(LoadLE16(bytes + 2), size);
    std::size_t pos = bytes[0];
    while (pos < total && total - pos >= 3) {
        const std::size_t length = bytes[pos];
        if (length < 3 || length > total - pos)
            break;
        const std::uint8_t* cap = bytes + pos;
        // Platform capability: 20 bytes of header and UUID, then 8-byte descriptor set infos.
        if (cap[1] == kDescDeviceCapability && cap[2] == kCapabilityPlatform && length >= 28 &&
            std::equal(cap + 4, cap + 20, kMsOs20PlatformUuid))
            return SMsOs20Info{cap[26], LoadLE16(cap + 24)};  // the first descriptor set's info
        pos += length;
    }
    return std::nullopt;
}

std::vector<int> MsOs20InterfacesNamingWriter(const std::uint8_t* bytes, std::size_t size)
{
    std::vector<int> found;
    // A descriptor type of 0 at offset 2 marks the set header; the walk starts after the header's
    // own length and stops at its total length, read at offset 8.
    if (size < 10 || LoadLE16(bytes + 2) != 0)  // the set header
        return found;
    const std::size_t total = std::min<std::size_t>(LoadLE16(bytes + 8), size);
    std::size_t pos = LoadLE16(bytes);
    int function = -1;             // the whole device until a function subset starts
    std::size_t functionEnd = total;
    while (pos < total && total - pos >= 4) {
        const std::size_t length = LoadLE16(bytes + pos);
        const std::uint16_t type = LoadLE16(bytes + pos + 2);
        if (length < 4 || length > total - pos)
            break;
        // Leaving a function subset's span reverts matches to the whole device.
        if (pos >= functionEnd)
            function = -1;
        const std::uint8_t* d = bytes + pos;
        if (type == 2 && length >= 8) {  // function subset header
            // Byte 4 of a subset header is its first interface number; subset length 160 at pos 10
            // gives functionEnd 170, and the max keeps a too-small subset length from ending
            // before the subset header itself.
            function = d[4];
            functionEnd = pos + std::max<std::size_t>(LoadLE16(d + 6), length);
        } else if (type == 4 && length >= 10) {  // registry property
            // The name length sits at offset 6, then the name from 8, then a 16-bit data length
            // and the data.
            const std::size_t nameLength = LoadLE16(d + 6);
            if (8 + nameLength + 2 <= length) {
                const std::size_t dataLength = LoadLE16(d + 8 + nameLength);
                const std::size_t dataAt = 10 + nameLength;
                if (dataLength <= length - dataAt && IsGuidProperty(Utf16Ascii(d + 8, nameLength)) &&
                    DataNamesWriter(d + dataAt, dataLength))
                    found.push_back(function);
            }
        }
        pos += length;
    }
    return found;
}

std::string PermissionMessage(const SUsbId& id)
{
    char text[512];
    // Output beyond 511 characters is cut off by snprintf.
    std::snprintf(text, sizeof text,
                  "The writer (USB %04x:%04x) may not be opened: permission denied. Install the udev rule %s "
                  "(from the res/udev folder, into /etc/udev/rules.d/) with a line for this writer "
                  "(vantor-cli writer udev-rule %04x:%04x prints it), then plug the writer in again.",
                  id.vendor, id.product, kUdevRuleName, id.vendor, id.product);
    return text;
}

std::string UdevRuleLines(const std::vector<SUsbId>& ids)
{
    std::string lines;
    for (const SUsbId& id : ids) {
        char line[160];
        // %04x writes four lowercase hex digits: a vendor 0x1A2B appears as "1a2b".
        std::snprintf(line, sizeof line,
                      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                      "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                      id.vendor, id.product);
        lines += line;
    }
    return lines;
}

}  // namespace OvUsb
