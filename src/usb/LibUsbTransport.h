#pragma once
// The writer's packets over USB bulk transfers with libusb-1.0. Reads are asynchronous
// transfers, so Close (from any thread) aborts a read that is waiting for the writer.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usb/Transport.h"
#include "usb/UsbDiscovery.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace OvUsb {

class CLibUsbTransport : public ITransport {
public:
    // `ids`: devices taken as writers by VID:PID. With `byGuid`, any device that announces
    // the writer's interface GUID is one too.
    CLibUsbTransport(std::vector<SUsbId> ids, bool byGuid);
    ~CLibUsbTransport() override;

    bool Open(std::string& error) override;
    void Close() override;
    bool IsOpen() const override { return m_open.load(); }
    int Write(const std::uint8_t* data, std::size_t size) override;
    int Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline) override;
    void Discard() override {}  // every reply is its own transfer: nothing to drop between them

    const SWriterPipes& Pipes() const { return m_pipes; }

private:
    // The writer interface of a device, or none; opens the device when its descriptors must
    // be asked for (the handle is kept in `handle`). Sets `denied` when it may not be opened.
    std::optional<SWriterPipes> WriterInterface(libusb_device* device, bool listed, libusb_device_handle*& handle,
                                                bool& denied);
    void TearDown();

    std::vector<SUsbId> m_ids;
    bool m_byGuid;
    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
    SWriterPipes m_pipes;
    std::atomic<bool> m_open{false};
    std::mutex m_io;                       // held by each transfer; Close takes it after cancelling
    std::mutex m_pendingLock;              // guards m_pending between a Read and Close
    libusb_transfer* m_pending = nullptr;  // the IN transfer a Read waits for
    bool m_closing = false;                // under m_pendingLock
};

}  // namespace OvUsb
