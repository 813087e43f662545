#pragma once
// A packet link to a writer. Two implementations: libusb bulk transfers (`usb`,
// `usb:VVVV:PPPP`) and one TCP connection (`tcp://HOST:PORT`) carrying the same packets.
// The link moves whole packets and knows nothing of commands.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace OvUsb {

using Clock = std::chrono::steady_clock;

class ITransport {
public:
    virtual ~ITransport() = default;

    // Connects. False with a message for the user in `error` (which names the udev rule when
    // the device is there but may not be opened).
    virtual bool Open(std::string& error) = 0;
    // Disconnects. Safe from another thread while a Read waits: that Read returns at once.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Sends one whole packet: the byte count, or kTransportFailed / kTransportTimedOut.
    virtual int Write(const std::uint8_t* data, std::size_t size) = 0;
    // Reads one packet of at most `capacity` bytes, waiting until `deadline`: the byte count,
    // 0 when nothing arrived in time, or kTransportFailed.
    virtual int Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline) = 0;
    // Drops what has arrived and was not read (replies to requests given up on).
    virtual void Discard() = 0;
};

// A VID:PID pair.
struct SUsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    friend bool operator==(const SUsbId&, const SUsbId&) = default;
};

// What a writer address names.
struct SWriterAddress {
    enum class EKind { Usb, Tcp } kind = EKind::Usb;
    std::vector<SUsbId> usbIds;  // usb:VVVV:PPPP names one; plain usb takes the profile's list
    std::string host;            // tcp
    std::uint16_t port = 0;      // tcp
};

// "usb", "usb:VVVV:PPPP" (hex) or "tcp://HOST:PORT". False with a reason otherwise.
bool ParseWriterAddress(const std::string& text, SWriterAddress& address, std::string& error);
// "VVVV:PPPP,VVVV:PPPP" (hex, blanks around commas allowed): the profile entry "UsbDevices".
bool ParseUsbIdList(const std::string& text, std::vector<SUsbId>& ids, std::string& error);

// Makes the transport an address names; `usbDevices` is the profile's list for plain `usb`.
// Null with a reason when the address is not understood.
std::unique_ptr<ITransport> MakeTransport(const std::string& address, const std::vector<SUsbId>& usbDevices,
                                          std::string& error);

}  // namespace OvUsb
