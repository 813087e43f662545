// The libusb transport end to end without a device: umockdev puts a writer's device node and
// descriptors into a test bed, and an ioctl handler answers libusb's URBs, bulk OUT requests
// going to the writer simulator and its replies coming back on the bulk IN pipe. So
// discovery, claiming, transfers and the abort of a pending read run through the real
// libusb. Runs under umockdev-wrapper (the preload that redirects /sys and /dev).

#include <gtest/gtest.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/WriterSim.h"
#include "usb/KeloUsb.h"
#include "usb/LibUsbTransport.h"
#include "usb/UsbDiscovery.h"
#include "writer/WriterConnect.h"

using namespace OvUsb;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Must match the N: and DEVNAME lines in AddWriter, because the ioctl handler is attached to this
// node.
constexpr const char* kDeviceNode = "/dev/bus/usb/001/001";
// The vendor code carried in the MS OS string. Control answers vendor requests only when bRequest
// equals it.
constexpr std::uint8_t kMsVendorCode = 0x42;

// Adds no terminator: callers append the two zero bytes where the format needs them.
Bytes Utf16(const std::string& text)
{
    Bytes out;
    for (char c : text) {
        out.push_back(std::uint8_t(c));
        out.push_back(0);
    }
    return out;
}

// The MS OS 1.0 string descriptor and an extended properties descriptor naming the GUID.
Bytes MsOsString()
{
    // 18 = 2 header bytes + 14 signature bytes + vendor code + pad.
    Bytes d = {18, 3};
    const Bytes sig = Utf16("MSFT100");
    d.insert(d.end(), sig.begin(), sig.end());
    d.push_back(kMsVendorCode);
    d.push_back(0);
    return d;
}

Bytes ExtendedProperties()
{
    Bytes name = Utf16("DeviceInterfaceGUID");
    // The terminator is part of the name and is counted in every length below.
    name.insert(name.end(), {0, 0});
    Bytes data = Utf16(kWriterInterfaceGuid);
    data.insert(data.end(), {0, 0});
    const auto le32 = [](Bytes& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(std::uint8_t(v >> (8 * i)));
    };
    Bytes section;
    // 14 fixed bytes: section length, type, name length (2) and data length.
    le32(section, std::uint32_t(14 + name.size() + data.size()));
    le32(section, 1);
    // The name length is written as a 16-bit little-endian value with a zero high byte, which
    // holds while the name stays under 256 bytes (here 40).
    section.push_back(std::uint8_t(name.size()));
    section.push_back(0);
    section.insert(section.end(), name.begin(), name.end());
    le32(section, std::uint32_t(data.size()));
    section.insert(section.end(), data.begin(), data.end());
    Bytes d;
    le32(d, std::uint32_t(10 + section.size()));
    // Version 0x0100, feature index 5 and a section count of 1, each 16-bit little-endian.
    d.insert(d.end(), {0x00, 0x01, 5, 0, 1, 0});
    d.insert(d.end(), section.begin(), section.end());
    return d;
}

// Answers usbfs ioctls for one writer.
struct SMockWriter {
    // Guards every field below: ioctls are handled under it while the test thread reads
    // inSubmitted.
    std::mutex mutex;
    sim::CWriterSim* simulator = nullptr;
    // Filled from the simulator's answers to OUT transfers and consumed one reply per IN URB.
    std::deque<Bytes> replies;                   // packets waiting for an IN transfer
    std::deque<UMockdevIoctlData*> finished;     // URBs ready to be reaped
    std::deque<UMockdevIoctlData*> waitingIn;    // IN URBs without a reply yet
    // IN URBs cancelled by DISCARDURB. They are handed back at the next reap with status -ENOENT.
    std::deque<UMockdevIoctlData*> discarded;
    // Counts IN submissions; CloseAbortsAReadThatWaitsForTheWriter waits until it is nonzero.
    int inSubmitted = 0;

    // Drops the references still held for URBs that were never reaped.
    ~SMockWriter()
    {
        for (auto* list : {&finished, &waitingIn, &discarded})
            for (UMockdevIoctlData* d : *list)
                umockdev_ioctl_data_unref(d);
    }

    // A control request: the data it answers with, or none for a stall.
    std::optional<Bytes> Control(const std::uint8_t* setup)
    {
        // Reads the 8-byte setup packet: bmRequestType, bRequest, then wValue and wIndex
        // little-endian.
        const std::uint8_t type = setup[0], request = setup[1];
        const std::uint16_t value = std::uint16_t(setup[2] | setup[3] << 8);
        const std::uint16_t index = std::uint16_t(setup[4] | setup[5] << 8);
        // A standard GET_DESCRIPTOR for string descriptor 0xEE.
        if (type == 0x80 && request == 6 && value == 0x03EE)
            return MsOsString();
        // A vendor device-to-host request addressed to the interface, with feature index 5. Any
        // other request stalls.
        if (type == 0xC1 && request == kMsVendorCode && index == 5)
            return ExtendedProperties();
        return std::nullopt;
    }

    // Returns TRUE for the ioctls it completes and FALSE to leave any other request unhandled by
    // this object.
    gboolean Handle(UMockdevIoctlClient* client)
    {
        std::lock_guard lock(mutex);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // Resolving gives a local copy of the client's 32-bit word, which carries the
            // capabilities back on completion.
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32*>(d->data) = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                                                    USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            // Resolved data goes back to the client when the ioctl completes: keep it until then.
            umockdev_ioctl_client_complete(client, 0, 0);
            umockdev_ioctl_data_unref(d);
            return TRUE;
        }
        // Claiming, releasing, clearing a halt and resetting all succeed with no further effect.
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESET:
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            // Answered as failing with ENODATA, so no kernel driver is reported as bound.
            umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver bound
            return TRUE;
        case USBDEVFS_SUBMITURB: {
            // Copies the URB, then follows its buffer pointer to get buffer_length bytes of the
            // client's data.
            UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
            UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                                                    std::size_t(urb->buffer_length), nullptr);
            // Control URBs are answered at submit time and queued as finished.
            if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
                const auto answer = Control(buffer->data);
                urb->status = answer ? 0 : -EPIPE;
                urb->actual_length = 0;
                if (answer) {
                    // buffer_length includes the 8-byte setup, so the answer is cut to the space
                    // after it. For example, 8 + 255 bytes with an 18-byte answer copies 18.
                    const std::size_t n = std::min<std::size_t>(answer->size(), std::size_t(urb->buffer_length) - 8);
                    // The client's buffer: the test bed shares this process's memory.
                    std::memcpy(static_cast<std::uint8_t*>(urb->buffer) + 8, answer->data(), n);
                    urb->actual_length = int(n);
                }
                finished.push_back(urbData);
            } else if (urb->endpoint & 0x80) {
                ++inSubmitted;
                waitingIn.push_back(urbData);
            } else {
                // An OUT URB hands its whole buffer to the simulator, queues whatever replies come
                // back and completes in full at once.
                for (Bytes& reply : simulator->Answer(buffer->data, std::size_t(urb->buffer_length)))
                    replies.push_back(std::move(reply));
                urb->actual_length = urb->buffer_length;
                urb->status = 0;
                finished.push_back(urbData);
            }
            // The submit itself always succeeds; each outcome is reported through the reap.
            umockdev_ioctl_client_complete(client, 0, 0);
            // Only the buffer copy is released; urbData stays referenced in a queue until it is
            // reaped.
            umockdev_ioctl_data_unref(buffer);
            return TRUE;
        }
        // Both reap forms behave the same way: neither blocks, and each returns EAGAIN when
        // nothing is ready.
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            UMockdevIoctlData* done = nullptr;
            // Priority: cancelled URBs first, then finished ones, then the oldest waiting IN URB
            // paired with the oldest reply.
            if (!discarded.empty()) {
                done = discarded.front();
                discarded.pop_front();
                reinterpret_cast<usbdevfs_urb*>(done->data)->status = -ENOENT;
            } else if (!finished.empty()) {
                done = finished.front();
                finished.pop_front();
            } else if (!waitingIn.empty() && !replies.empty()) {
                done = waitingIn.front();
                waitingIn.pop_front();
                auto* urb = reinterpret_cast<usbdevfs_urb*>(done->data);
                const Bytes reply = std::move(replies.front());
                replies.pop_front();
                // A reply longer than the IN buffer is cut to fit, and the rest is lost.
                const std::size_t n = std::min<std::size_t>(reply.size(), std::size_t(urb->buffer_length));
                std::memcpy(urb->buffer, reply.data(), n);
                urb->actual_length = int(n);
                urb->status = 0;
            }
            if (!done) {
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return TRUE;
            }
            // The argument points to a pointer slot; set_ptr stores the client-side address of the
            // reaped URB there.
            UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
            umockdev_ioctl_data_set_ptr(pointer, 0, done);
            umockdev_ioctl_client_complete(client, 0, 0);
            umockdev_ioctl_data_unref(pointer);
            // Releases the reference held since submit.
            umockdev_ioctl_data_unref(done);
            return TRUE;
        }
        case USBDEVFS_DISCARDURB: {
            // The argument holds the client address of the URB to cancel, matched against the
            // client_addr of waiting IN URBs.
            const gulong address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
            for (auto it = waitingIn.begin(); it != waitingIn.end(); ++it) {
                if ((*it)->client_addr == address) {
                    discarded.push_back(*it);
                    waitingIn.erase(it);
                    umockdev_ioctl_client_complete(client, 0, 0);
                    return TRUE;
                }
            }
            // A URB that is not waiting, because it is already finished or unknown, cannot be
            // cancelled.
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        default:
            return FALSE;
        }
    }
};

// Signal trampoline: self is the SMockWriter passed to g_signal_connect.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    return static_cast<SMockWriter*>(self)->Handle(client);
}

// "descriptors" of a writer: device descriptor with VID:PID, one configuration with a
// vendor-specific interface of one bulk IN and one bulk OUT endpoint.
std::string Descriptors(std::uint16_t vendor, std::uint16_t product)
{
    // The device descriptor is USB 2.0 with max packet 64 and VID, PID little-endian. The
    // configuration's total length of 32 is 9 + 9 + 7 + 7.
    const Bytes bytes = {
        18, 1, 0x00, 0x02, 0, 0, 0, 64, std::uint8_t(vendor), std::uint8_t(vendor >> 8), std::uint8_t(product),
        std::uint8_t(product >> 8), 0x00, 0x01, 1, 2, 0, 1,  // device
        9, 2, 32, 0, 1, 1, 0, 0x80, 50,                     // configuration
        9, 4, 0, 0, 2, 0xFF, 0, 0, 0,                       // vendor-specific interface
        7, 5, 0x81, 2, 0x00, 0x02, 0,                       // bulk IN
        7, 5, 0x01, 2, 0x00, 0x02, 0,                       // bulk OUT
    };
    // Rendered as lower-case hex for the H: line of the test bed record.
    std::string hex;
    for (std::uint8_t b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

class UsbMock : public ::testing::Test {
protected:
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    SMockWriter writer;
    std::unique_ptr<sim::CWriterSim> simulator;

    void SetUp() override
    {
        // Without the preload the test bed cannot redirect /dev and /sys, so the test is skipped
        // instead of touching real devices.
        const char* preload = std::getenv("LD_PRELOAD");
        if (!preload || !std::strstr(preload, "libumockdev-preload"))
            GTEST_SKIP() << "needs umockdev-wrapper (LD_PRELOAD of the umockdev library)";
        sim::SWriterSimOptions options;
        options.root = "/nonexistent-writer-root";
        // The identity that ListedWriterIsOpenedAndAnswersThroughBulkTransfers checks after
        // connecting.
        options.model = 17;
        options.revision = 0x0305;
        simulator = std::make_unique<sim::CWriterSim>(options);
        // The fixture owns the simulator; writer only borrows the pointer for OUT transfers.
        writer.simulator = simulator.get();
        testbed = umockdev_testbed_new();
        handler = umockdev_ioctl_base_new();
        // &writer lives as long as the fixture, and the handler is released in TearDown.
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), &writer);
    }
    void TearDown() override
    {
        if (handler)
            g_object_unref(handler);
        if (testbed)
            g_object_unref(testbed);
    }
    void AddWriter(std::uint16_t vendor, std::uint16_t product)
    {
        // The handler is attached to the node before the device record is added.
        ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed, kDeviceNode, handler, nullptr));
        // A udev record: P path, N node, E properties, A attributes whose values end in an escaped
        // newline, and H for the binary descriptors.
        const std::string description = std::string("P: /devices/usb1\nN: bus/usb/001/001\nE: SUBSYSTEM=usb\n"
                                                    "E: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=001\n"
                                                    "E: DEVNAME=/dev/bus/usb/001/001\nE: DEVTYPE=usb_device\n"
                                                    "A: bConfigurationValue=1\\n\nA: busnum=1\\n\nA: devnum=1\\n\n"
                                                    "A: speed=480\\n\nH: descriptors=") +
                                        Descriptors(vendor, product) + "\n";
        ASSERT_NE(umockdev_testbed_add_from_string(testbed, description.c_str(), nullptr), FALSE);
    }
};

}  // namespace

TEST_F(UsbMock, NoWriterAttachedIsACleanFailure)
{
    // No ids are listed and no device is in the test bed, so Open fails with a readable error.
    CKeloUsb link(std::make_unique<CLibUsbTransport>(std::vector<SUsbId>{}, true));
    EXPECT_EQ(link.Open(), kTransportFailed);
    EXPECT_EQ(link.OpenError(), "no writer is attached");
}

TEST_F(UsbMock, ListedWriterIsOpenedAndAnswersThroughBulkTransfers)
{
    AddWriter(0x1209, 0x0001);
    // The transport is listed by VID:PID; a reference is kept to read its pipes after CKeloUsb
    // takes ownership.
    auto transport = std::make_unique<CLibUsbTransport>(std::vector<SUsbId>{{0x1209, 0x0001}}, false);
    CLibUsbTransport& usb = *transport;
    CKeloUsb link(std::move(transport));
    const writer::SConnectOutcome outcome = writer::ConnectWriter(link);
    ASSERT_TRUE(outcome.connected) << outcome.message;
    // The endpoint pair from Descriptors.
    EXPECT_EQ(usb.Pipes().in, 0x81);
    EXPECT_EQ(usb.Pipes().out, 0x01);
    EXPECT_EQ(link.Identity().model, 17);
    EXPECT_EQ(link.Identity().revision, 0x0305u);
    EXPECT_EQ(link.ChunkSize(), 65536u);
    EXPECT_EQ(link.Close(), 0);

    // Another id is not taken for a writer.
    CKeloUsb other(std::make_unique<CLibUsbTransport>(std::vector<SUsbId>{{0x1209, 0x0002}}, false));
    EXPECT_EQ(other.Open(), kTransportFailed);
}

TEST_F(UsbMock, WriterAnnouncingTheInterfaceGuidIsFoundWithoutAnId)
{
    // The product ID is listed nowhere, so finding the writer depends on the MS OS 1.0 answers
    // from Control naming the interface GUID.
    AddWriter(0x1209, 0x7777);
    CKeloUsb link(std::make_unique<CLibUsbTransport>(std::vector<SUsbId>{}, true));
    const writer::SConnectOutcome outcome = writer::ConnectWriter(link);
    ASSERT_TRUE(outcome.connected) << outcome.message;
    EXPECT_EQ(link.Identity().model, 17);
}

TEST_F(UsbMock, CloseAbortsAReadThatWaitsForTheWriter)
{
    AddWriter(0x1209, 0x0001);
    // The transport is used without CKeloUsb so the read can be started directly.
    CLibUsbTransport usb({{0x1209, 0x0001}}, false);
    std::string error;
    ASSERT_TRUE(usb.Open(error)) << error;
    std::vector<std::uint8_t> buffer(kPacketBufferSize);
    const auto start = std::chrono::steady_clock::now();
    // The deadline is 60 seconds, so only Close can end the read within the 20-second wait below.
    auto read = std::async(std::launch::async, [&] {
        return usb.Read(buffer.data(), buffer.size(), std::chrono::steady_clock::now() + std::chrono::seconds(60));
    });
    // Close once the IN transfer is under way.
    for (int i = 0; i < 500; ++i) {
        {
            // Polls for up to 500 × 10 ms, about 5 seconds, for the IN URB to be submitted.
            std::lock_guard lock(writer.mutex);
            if (writer.inSubmitted > 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(writer.mutex);
        // Exactly one IN URB must be waiting before Close.
        ASSERT_EQ(writer.inSubmitted, 1) << "no IN transfer went out";
    }
    // Close has to discard the waiting URB; the mock then reaps it with -ENOENT.
    usb.Close();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the read did not end";
    // An aborted read reports kTransportFailed rather than a timeout's 0.
    EXPECT_EQ(read.get(), kTransportFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(usb.IsOpen());
}
