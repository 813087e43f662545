// Recognising a writer on descriptor bytes, writer addresses, and the permission message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb/Transport.h"
#include "usb/UsbDiscovery.h"
#include "usb/WriterPacket.h"

using namespace OvUsb;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds a standard 9-byte USB interface descriptor (length 9, type 4). The arguments come in a
// different order from the bytes: the endpoint count is the fifth byte and the class the sixth.
// Subclass, protocol and string index are zero.
Bytes Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t cls, std::uint8_t endpoints)
{
    return {9, 4, number, alternate, endpoints, cls, 0, 0, 0};
}
// Builds a 7-byte endpoint descriptor (type 5). Bit 7 of the address marks an IN endpoint,
// attribute 2 is bulk and 3 interrupt, and the maximum packet size bytes 0, 2 read little-endian
// as 512.
Bytes Endpoint(std::uint8_t address, std::uint8_t attributes) { return {7, 5, address, attributes, 0, 2, 0}; }

// Joins the parts in the given order, so Cat({{1}, {2, 3}}) gives {1, 2, 3}.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Widens each char to UTF-16LE by adding a zero high byte, so only 7-bit text comes out right. The
// MS OS 1.0 signature passes terminate = false because it is stored without the two-byte
// terminator.
Bytes Utf16(const std::string& text, bool terminate = true)
{
    Bytes out;
    for (char c : text) {
        out.push_back(std::uint8_t(c));
        out.push_back(0);
    }
    if (terminate) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// Little-endian: Le16(0x0100) gives {0x00, 0x01}, and Le32 keeps only the low 32 bits of v.
Bytes Le16(unsigned v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
Bytes Le32(unsigned v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// A Microsoft OS 1.0 extended properties descriptor with one property.
Bytes ExtendedProperties(const std::string& name, std::uint32_t type, const Bytes& data)
{
    const Bytes n = Utf16(name);
    // The section length counts its 14 fixed bytes (length 4, type 4, name length 2, data length
    // 4) plus the terminated name and the data.
    const Bytes section = Cat({Le32(unsigned(14 + n.size() + data.size())), Le32(type), Le16(unsigned(n.size())), n,
                               Le32(unsigned(data.size())), data});
    // The 10-byte header holds the total length, version 0x0100, feature index 5 and a count of
    // one section.
    return Cat({Le32(unsigned(10 + section.size())), Le16(0x0100), Le16(5), Le16(1), section});
}

// A Microsoft OS 2.0 registry property descriptor.
Bytes RegistryProperty(const std::string& name, const Bytes& data)
{
    const Bytes n = Utf16(name);
    // The 10 counts five 16-bit fields: length, type, property data type, name length and data
    // length.
    return Cat({Le16(unsigned(10 + n.size() + data.size())), Le16(4), Le16(7), Le16(unsigned(n.size())), n,
                Le16(unsigned(data.size())), data});
}

Bytes MsOs20Set(const Bytes& body)
{
    // The set header is 10 bytes, and its total-length field includes the body that follows.
    return Cat({Le16(10), Le16(0), Le32(0x06030000), Le16(unsigned(10 + body.size())), body});
}

// Held as a std::string so Utf16 can take it directly.
const std::string kGuid = kWriterInterfaceGuid;

}  // namespace

TEST(UsbDiscovery, PicksTheInterfaceWithOneBulkInAndOneBulkOut)
{
    const Bytes config = Cat({
        {9, 2, 0, 0, 3, 1, 0, 0x80, 50},                                                   // configuration
        Interface(0, 0, 0x03, 1), Endpoint(0x81, 3),                                       // HID: interrupt only
        Interface(1, 0, 0x08, 3), Endpoint(0x82, 2), Endpoint(0x02, 2), Endpoint(0x03, 2), // two bulk OUT
        Interface(2, 0, 0xFF, 2), Endpoint(0x84, 2), Endpoint(0x05, 2),                    // the writer's
        Interface(2, 1, 0xFF, 2), Endpoint(0x86, 2), Endpoint(0x07, 2),                    // alternate setting
        {5, 0x24, 0, 0},  // a class descriptor that runs past the end: ends the walk
    });
    const auto interfaces = ParseConfigDescriptor(config.data(), config.size());
    // The parser reports all four interface descriptors, counting the alternate setting of
    // interface 2. The trailing 5-byte descriptor has only 4 bytes left, and the walk stops there
    // without failing.
    ASSERT_EQ(interfaces.size(), 4u);
    // Interface 0 has only an interrupt endpoint and interface 1 two bulk OUTs, so the
    // vendor-specific interface 2 wins. Its alternate setting 0 comes first and is the one taken.
    const auto pipes = PickWriterInterface(interfaces);
    ASSERT_TRUE(pipes.has_value());
    EXPECT_EQ(pipes->interfaceNumber, 2);
    EXPECT_EQ(pipes->in, 0x84);
    EXPECT_EQ(pipes->out, 0x05);
    // Limiting the choice to interfaces 0 and 1 leaves no usable pair, so the second argument
    // restricts the search rather than excluding from it.
    EXPECT_FALSE(PickWriterInterface(interfaces, {0, 1}).has_value());

    // A class that is not vendor-specific still serves when nothing better is there.
    const Bytes plain = Cat({Interface(0, 0, 0x0A, 2), Endpoint(0x81, 2), Endpoint(0x01, 2)});
    // Class 0x0A with one bulk IN and one bulk OUT is accepted when it is the only candidate.
    EXPECT_TRUE(PickWriterInterface(ParseConfigDescriptor(plain.data(), plain.size())).has_value());
    // Truncated descriptors are never read past.
    for (std::size_t cut = 0; cut < config.size(); ++cut)
        ParseConfigDescriptor(config.data(), cut);
}

TEST(UsbDiscovery, MicrosoftOs10DescriptorsNameTheWriter)
{
    // 18 bytes: length and type 3, the 14-byte UTF-16 signature, then vendor code 0x42 and a pad
    // byte.
    Bytes os = Cat({{18, 3}, Utf16("MSFT100", false), {0x42, 0}});
    ASSERT_EQ(MsOs10VendorCode(os.data(), os.size()), std::optional<std::uint8_t>(0x42));
    // Byte 4 is the low byte of the second signature character, so one changed letter makes the
    // parser refuse the vendor code.
    os[4] = 'X';
    EXPECT_FALSE(MsOs10VendorCode(os.data(), os.size()).has_value());

    // Type 1 is a single string value holding the GUID.
    const Bytes one = ExtendedProperties("DeviceInterfaceGUID", 1, Utf16(kGuid));
    EXPECT_TRUE(MsOs10PropertiesNameWriter(one.data(), one.size()));
    Bytes lower = Utf16("{a16fb5b8-e015-4fb6-bb7a-9cc12e6896ad}");
    // Type 7 is a multi-string list ending in an extra terminator. A lower-case GUID listed second
    // after another GUID is still found.
    const Bytes multi = ExtendedProperties("DeviceInterfaceGUIDs", 7, Cat({Utf16("{00000000-0000-0000-0000-000000000000}"), lower, {0, 0}}));
    EXPECT_TRUE(MsOs10PropertiesNameWriter(multi.data(), multi.size()));
    // The right GUID under another property name does not count.
    const Bytes otherName = ExtendedProperties("Label", 1, Utf16(kGuid));
    EXPECT_FALSE(MsOs10PropertiesNameWriter(otherName.data(), otherName.size()));
    // The right name with a different GUID is refused.
    const Bytes otherGuid = ExtendedProperties("DeviceInterfaceGUID", 1, Utf16("{A16FB5B8-E015-4FB6-BB7A-9CC12E6896AE}"));
    EXPECT_FALSE(MsOs10PropertiesNameWriter(otherGuid.data(), otherGuid.size()));
    // Every truncation of a valid descriptor is refused rather than read past.
    for (std::size_t cut = 0; cut < one.size(); ++cut)
        EXPECT_FALSE(MsOs10PropertiesNameWriter(one.data(), cut));
}

TEST(UsbDiscovery, MicrosoftOs20DescriptorsNameTheWriterPerFunctionOrForTheDevice)
{
    const Bytes uuid = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
    // A 28-byte platform capability (type 0x10, capability 5) carrying the UUID, then the set
    // length 0xB2 and vendor code 0x21 that the assertions below read back.
    const Bytes capability = Cat({{28, 0x10, 5, 0}, uuid, Le32(0x06030000), Le16(0x00B2), {0x21, 0}});
    // The BOS header gives a total length of 5 + 7 + 28 and two capabilities. The first is a
    // 7-byte one that the search has to skip.
    const Bytes bos = Cat({{5, 0x0F}, Le16(unsigned(5 + 7 + capability.size())), {2}, {7, 0x10, 2, 0, 0, 0, 0}, capability});
    const auto info = MsOs20Capability(bos.data(), bos.size());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->vendorCode, 0x21);
    EXPECT_EQ(info->setLength, 0xB2);

    const Bytes property = RegistryProperty("DeviceInterfaceGUIDs", Cat({Utf16(kGuid), {0, 0}}));
    const Bytes deviceWide = MsOs20Set(property);
    // A property with no function subset around it applies to the whole device, reported as -1.
    EXPECT_EQ(MsOs20InterfacesNamingWriter(deviceWide.data(), deviceWide.size()), std::vector<int>{-1});
    // A function subset header: length 8, type 2, first interface 3, and a subset length that
    // includes the property.
    const Bytes function = Cat({Le16(8), Le16(2), {3, 0}, Le16(unsigned(8 + property.size()))});
    const Bytes perFunction = MsOs20Set(Cat({function, property}));
    EXPECT_EQ(MsOs20InterfacesNamingWriter(perFunction.data(), perFunction.size()), std::vector<int>{3});
    // No truncation yields an interface.
    for (std::size_t cut = 0; cut < perFunction.size(); ++cut)
        EXPECT_TRUE(MsOs20InterfacesNamingWriter(perFunction.data(), cut).empty());
}

TEST(UsbDiscovery, PermissionMessageNamesTheUdevRule)
{
    const std::string text = PermissionMessage(SUsbId{0x1234, 0xabcd});
    EXPECT_NE(text.find("permission denied"), std::string::npos);
    EXPECT_NE(text.find(kUdevRuleName), std::string::npos);
    // The id appears as two lower-case 4-digit hex numbers.
    EXPECT_NE(text.find("1234:abcd"), std::string::npos);
    // One udev line per id, tagged uaccess.
    EXPECT_EQ(UdevRuleLines({{0x1234, 0xabcd}}),
              "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"abcd\", "
              "TAG+=\"uaccess\"\n");
}

TEST(WriterAddress, ParsesTheThreeFormsAndRefusesTheRest)
{
    SWriterAddress a;
    std::string error;
    // Bare "usb" is accepted with an empty id list.
    ASSERT_TRUE(ParseWriterAddress("usb", a, error));
    EXPECT_EQ(a.kind, SWriterAddress::EKind::Usb);
    EXPECT_TRUE(a.usbIds.empty());
    // The hex digits are read without regard to case and stored as numbers.
    ASSERT_TRUE(ParseWriterAddress("usb:1A2b:00fF", a, error));
    EXPECT_EQ(a.usbIds, (std::vector<SUsbId>{{0x1a2b, 0x00ff}}));
    ASSERT_TRUE(ParseWriterAddress("tcp://127.0.0.1:4567", a, error));
    EXPECT_EQ(a.kind, SWriterAddress::EKind::Tcp);
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 4567);
    // The brackets around an IPv6 host are stripped.
    ASSERT_TRUE(ParseWriterAddress("tcp://[::1]:80", a, error));
    EXPECT_EQ(a.host, "::1");
    // Refused inputs include an upper-case scheme, a five-digit id, a missing port or host, port 0
    // and port 65536. Each refusal must also fill in an error.
    for (const char* bad : {"", "USB", "usb:", "usb:12345:1", "usb:12:xyz", "tcp://host", "tcp://:80", "tcp://h:0",
                            "tcp://h:65536", "tcp://h:8a", "serial:1"}) {
        EXPECT_FALSE(ParseWriterAddress(bad, a, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    std::vector<SUsbId> ids;
    // Spaces around entries and a trailing comma are tolerated.
    ASSERT_TRUE(ParseUsbIdList(" 1234:5678 , abcd:ef01,", ids, error));
    EXPECT_EQ(ids, (std::vector<SUsbId>{{0x1234, 0x5678}, {0xabcd, 0xef01}}));
    // One bad entry fails the whole list.
    EXPECT_FALSE(ParseUsbIdList("1234:5678,nope", ids, error));
}
