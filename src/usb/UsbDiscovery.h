#pragma once
// How a writer is recognised among the USB devices, on descriptor bytes alone: a
// vendor-specific interface with one bulk IN and one bulk OUT endpoint, on a device listed
// by VID:PID or announcing the writer's interface GUID in its Microsoft OS descriptors
// (1.0: string descriptor 0xEE and the extended properties; 2.0: the BOS platform
// capability and its descriptor set). Every parser reads only the bytes it is given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usb/Transport.h"

namespace OvUsb {

// The interface GUID writers announce.
inline constexpr const char* kWriterInterfaceGuid = "{A16FB5B8-E015-4FB6-BB7A-9CC12E6896AD}";
// The udev rule that gives the logged-in user access to writers (res/udev/).
inline constexpr const char* kUdevRuleName = "70-vantor-writer.rules";

struct SEndpoint {
    std::uint8_t address = 0;     // bit 7 set: IN
    std::uint8_t attributes = 0;  // bits 0-1: 2 = bulk
};

struct SInterface {
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    std::uint8_t interfaceClass = 0;
    std::vector<SEndpoint> endpoints;
};

// The interfaces and endpoints of a configuration descriptor (with what follows it).
std::vector<SInterface> ParseConfigDescriptor(const std::uint8_t* bytes, std::size_t size);

// The pipes a writer is talked to through.
struct SWriterPipes {
    std::uint8_t interfaceNumber = 0;
    std::uint8_t in = 0;
    std::uint8_t out = 0;
};

// The first alternate-0 interface with one bulk IN and one bulk OUT endpoint; with
// `wanted`, only among those interfaces. Vendor-specific interfaces (class 0xFF) come first.
std::optional<SWriterPipes> PickWriterInterface(const std::vector<SInterface>& interfaces,
                                                const std::vector<int>& wanted = {});

// The vendor code of a Microsoft OS 1.0 string descriptor (index 0xEE), when it is one.
std::optional<std::uint8_t> MsOs10VendorCode(const std::uint8_t* bytes, std::size_t size);
// True when a Microsoft OS 1.0 extended properties descriptor names the writer's GUID in
// "DeviceInterfaceGUID" or "DeviceInterfaceGUIDs".
bool MsOs10PropertiesNameWriter(const std::uint8_t* bytes, std::size_t size);

// The Microsoft OS 2.0 platform capability of a BOS descriptor.
struct SMsOs20Info {
    std::uint8_t vendorCode = 0;
    std::uint16_t setLength = 0;
};
std::optional<SMsOs20Info> MsOs20Capability(const std::uint8_t* bytes, std::size_t size);
// The interfaces whose registry properties in a Microsoft OS 2.0 descriptor set name the
// writer's GUID; -1 stands for the whole device.
std::vector<int> MsOs20InterfacesNamingWriter(const std::uint8_t* bytes, std::size_t size);

// The message for a writer that is there but may not be opened.
std::string PermissionMessage(const SUsbId& id);
// The udev rule lines that give the logged-in user access to these writers.
std::string UdevRuleLines(const std::vector<SUsbId>& ids);

}  // namespace OvUsb
