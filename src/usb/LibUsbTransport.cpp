/*
 * Finds the writer among the libusb devices, either by its VID:PID or, when byGuid is set, by
 * Microsoft OS descriptors that name it, then claims its interface and moves packets over the bulk
 * pipe pair. Write is a synchronous OUT transfer. Read submits an asynchronous IN transfer and
 * pumps libusb events in short slices until it completes, the deadline passes or Close cancels it.
 * m_io serialises transfers and teardown, while m_pendingLock lets Close on another thread reach
 * the in-flight transfer; Close cancels first and takes m_io afterwards, so a blocked Read can
 * finish and release m_io.
 */
#include "usb/LibUsbTransport.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>

#include "usb/WriterPacket.h"

namespace OvUsb {

namespace {

constexpr unsigned kWriteTimeoutMs = 2000;  // the OUT pipe gives up after 2000 ms
// Each descriptor control request waits at most one second.
constexpr unsigned kControlTimeoutMs = 1000;
constexpr std::uint8_t kMsOs10StringIndex = 0xEE;

// Every alternate setting becomes its own entry, and endpoints are copied out so the config
// descriptor can be freed right after.
std::vector<SInterface> Interfaces(const libusb_config_descriptor& config)
{
    std::vector<SInterface> interfaces;
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& itf = config.interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = itf.altsetting[a];
            SInterface info{alt.bInterfaceNumber, alt.bAlternateSetting, alt.bInterfaceClass, {}};
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                info.endpoints.push_back(SEndpoint{alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
            interfaces.push_back(std::move(info));
        }
    }
    return interfaces;
}

// The interfaces a device's Microsoft OS descriptors name as the writer's (-1: all).
std::vector<int> AnnouncedInterfaces(libusb_device_handle* handle, const std::vector<SInterface>& interfaces)
{
    // Results of the 1.0 and 2.0 descriptors are concatenated, so one interface number can appear
    // twice.
    std::vector<int> found;
    std::uint8_t buffer[4096];
    // 1.0: string descriptor 0xEE gives the vendor code of the extended properties request.
    int n = libusb_get_string_descriptor(handle, kMsOs10StringIndex, 0, buffer, 255);
    if (n > 0) {
        if (const auto code = MsOs10VendorCode(buffer, std::size_t(n))) {
            for (const SInterface& itf : interfaces) {
                // Only alternate setting 0 is asked, so each interface number is queried once.
                if (itf.alternate != 0)
                    continue;
                const auto type = std::uint8_t(LIBUSB_ENDPOINT_IN) | std::uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) | std::uint8_t(LIBUSB_RECIPIENT_INTERFACE);
                // The interface number goes in the high byte of wValue; wIndex 5 asks for the
                // extended properties descriptor.
                n = libusb_control_transfer(handle, type, *code, std::uint16_t(itf.number << 8), 5, buffer,
                                            sizeof buffer, kControlTimeoutMs);
                if (n > 0 && MsOs10PropertiesNameWriter(buffer, std::size_t(n)))
                    found.push_back(itf.number);
            }
        }
    }
    // 2.0: the BOS platform capability gives the vendor code of the descriptor set.
    n = libusb_get_descriptor(handle, LIBUSB_DT_BOS, 0, buffer, sizeof buffer);
    if (n > 0) {
        if (const auto info = MsOs20Capability(buffer, std::size_t(n))) {
            // The set length is capped at the buffer size, so the transfer never asks for more
            // than the buffer holds.
            const std::uint16_t length = std::min<std::uint16_t>(info->setLength, sizeof buffer);
            const auto type = std::uint8_t(LIBUSB_ENDPOINT_IN) | std::uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) | std::uint8_t(LIBUSB_RECIPIENT_DEVICE);
            // wIndex 7 asks for the MS OS 2.0 descriptor set.
            n = libusb_control_transfer(handle, type, info->vendorCode, 0, 7, buffer, length, kControlTimeoutMs);
            if (n > 0) {
                const std::vector<int> named = MsOs20InterfacesNamingWriter(buffer, std::size_t(n));
                found.insert(found.end(), named.begin(), named.end());
            }
        }
    }
    return found;
}

// Sets the done flag that Read passes as user_data and that the event loop watches.
void LIBUSB_CALL TransferDone(libusb_transfer* transfer) { *static_cast<int*>(transfer->user_data) = 1; }

}  // namespace

CLibUsbTransport::CLibUsbTransport(std::vector<SUsbId> ids, bool byGuid) : m_ids(std::move(ids)), m_byGuid(byGuid) {}

CLibUsbTransport::~CLibUsbTransport()
{
    Close();
    if (m_context)
        libusb_exit(m_context);
}

std::optional<SWriterPipes> CLibUsbTransport::WriterInterface(libusb_device* device, bool listed,
                                                              libusb_device_handle*& handle, bool& denied)
{
    libusb_config_descriptor* config = nullptr;
    // The active configuration is preferred; configuration 0 is used when it cannot be read.
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return std::nullopt;
    const std::vector<SInterface> interfaces = Interfaces(*config);
    libusb_free_config_descriptor(config);
    // A listed device is judged by its pipes alone and is not opened here.
    if (listed)
        return PickWriterInterface(interfaces);
    if (!PickWriterInterface(interfaces))
        return std::nullopt;  // no pair of bulk pipes: not worth opening
    const int rc = libusb_open(device, &handle);
    if (rc != 0) {
        // Only an access error marks the device as denied; other open failures just skip it.
        denied = rc == LIBUSB_ERROR_ACCESS;
        handle = nullptr;
        return std::nullopt;
    }
    const std::vector<int> announced = AnnouncedInterfaces(handle, interfaces);
    // For an unlisted device, only an interface its descriptors name is accepted; on success the
    // handle stays open for Open to claim.
    if (!announced.empty())
        if (auto pipes = PickWriterInterface(interfaces, announced))
            return pipes;
    libusb_close(handle);
    handle = nullptr;
    return std::nullopt;
}

bool CLibUsbTransport::Open(std::string& error)
{
    std::lock_guard lock(m_io);
    if (m_open.load())
        return true;
    // The context is created once and kept across Close until destruction.
    if (!m_context) {
        const int rc = libusb_init(&m_context);
        if (rc != 0) {
            m_context = nullptr;
            error = std::string("USB is not available (") + libusb_strerror(rc) + ")";
            return false;
        }
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0) {
        error = std::string("the USB devices cannot be listed (") + libusb_strerror(int(count)) + ")";
        return false;
    }
    std::optional<SUsbId> deniedId;
    std::string failure;
    // The search stops at the first device whose interface is claimed.
    for (ssize_t i = 0; i < count && !m_open.load(); ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0)
            continue;
        const SUsbId id{desc.idVendor, desc.idProduct};
        const bool listed = std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
        if (!listed && !m_byGuid)
            continue;
        libusb_device_handle* handle = nullptr;
        bool denied = false;
        const auto pipes = WriterInterface(list[i], listed, handle, denied);
        if (denied && !deniedId)
            deniedId = id;
        if (!pipes)
            continue;
        // The handle is reused when WriterInterface already opened the device; a listed device is
        // opened only now.
        int rc = handle ? 0 : libusb_open(list[i], &handle);
        if (rc == 0) {
            // Auto-detach lets the claim succeed when a kernel driver holds the interface.
            libusb_set_auto_detach_kernel_driver(handle, 1);
            rc = libusb_claim_interface(handle, pipes->interfaceNumber);
            if (rc == 0) {
                m_handle = handle;
                m_pipes = *pipes;
                // m_closing is cleared so that a Close made before this Open does not keep new
                // reads from being submitted.
                m_closing = false;
                m_open.store(true);
                break;
            }
            libusb_close(handle);
        }
        // The first denied device is kept for the permission message; otherwise the first failure
        // text is kept.
        if (rc == LIBUSB_ERROR_ACCESS && !deniedId)
            deniedId = id;
        else if (failure.empty())
            failure = std::string("the writer's USB device cannot be opened (") + libusb_strerror(rc) + ")";
    }
    libusb_free_device_list(list, 1);
    if (m_open.load())
        return true;
    // The permission message wins over other failures, which win over "no writer is attached".
    error = deniedId ? PermissionMessage(*deniedId) : !failure.empty() ? failure : "no writer is attached";
    return false;
}

void CLibUsbTransport::Close()
{
    {
        std::lock_guard pending(m_pendingLock);
        // The flag stays set after Close, so a later Read refuses to submit until Open clears it.
        m_closing = true;
        if (m_pending)
            libusb_cancel_transfer(m_pending);  // the waiting Read sees it end and returns
    }
    // m_io is taken only after the cancel, because a waiting Read holds it until its transfer
    // ends.
    std::lock_guard lock(m_io);
    TearDown();
}

void CLibUsbTransport::TearDown()
{
    if (!m_handle)
        return;
    // m_open drops before release, so IsOpen reports closed while teardown runs.
    m_open.store(false);
    libusb_release_interface(m_handle, m_pipes.interfaceNumber);
    libusb_close(m_handle);
    m_handle = nullptr;
}

int CLibUsbTransport::Write(const std::uint8_t* data, std::size_t size)
{
    std::lock_guard lock(m_io);
    if (!m_handle || size == 0)
        return kTransportFailed;
    int moved = 0;
    const int rc = libusb_bulk_transfer(m_handle, m_pipes.out, const_cast<std::uint8_t*>(data), int(size), &moved,
                                        kWriteTimeoutMs);
    // A partial write counts as failure.
    if (rc != 0 || std::size_t(moved) != size)
        return kTransportFailed;
    return moved;
}

int CLibUsbTransport::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline)
{
    std::lock_guard lock(m_io);
    if (!m_handle)
        return kTransportFailed;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return kTransportFailed;
    int done = 0;
    // A libusb timeout of 0 means none; the deadline is enforced by the loop below.
    libusb_fill_bulk_transfer(transfer, m_handle, m_pipes.in, buffer, int(capacity), TransferDone, &done, 0);
    {
        std::lock_guard pending(m_pendingLock);
        // Checking m_closing under the lock Close uses means either Close sees m_pending and
        // cancels it or Read never submits.
        if (m_closing || libusb_submit_transfer(transfer) != 0) {
            libusb_free_transfer(transfer);
            return kTransportFailed;
        }
        m_pending = transfer;
    }
    bool timedOut = false;
    // The loop keeps pumping after a cancel until the callback fires, because the transfer cannot
    // be freed while libusb still owns it.
    while (!done) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero() && !timedOut) {
            timedOut = true;
            libusb_cancel_transfer(transfer);
        }
        // The wait slices run from 1 to 100 ms: 350 ms left gives 100 ms, and a passed deadline
        // gives 1 ms.
        const auto step = std::clamp<Clock::duration>(left, std::chrono::milliseconds(1), std::chrono::milliseconds(100));
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(step).count();
        timeval tv{time_t(us / 1000000), suseconds_t(us % 1000000)};
        if (libusb_handle_events_timeout_completed(m_context, &tv, &done) != 0 && !timedOut) {
            timedOut = true;
            libusb_cancel_transfer(transfer);
        }
    }
    {
        std::lock_guard pending(m_pendingLock);
        m_pending = nullptr;
    }
    const int status = transfer->status;
    const int length = transfer->actual_length;
    libusb_free_transfer(transfer);
    if (status == LIBUSB_TRANSFER_COMPLETED)
        return length;
    // Only the deadline's own cancel returns its partial bytes, or 0 for no reply; a cancel by
    // Close leaves timedOut false and fails.
    if (status == LIBUSB_TRANSFER_CANCELLED && timedOut)
        return length > 0 ? length : 0;
    return kTransportFailed;
}

}  // namespace OvUsb
