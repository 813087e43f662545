// Writer replies as the link receives them: framing checks, listing replies through
// ListDirectory (every kind), the names and dates of the entries, the replies of a realtime
// session (the writer's blocks, the open, stroke records and samples), and the USB
// descriptors a writer is recognised by.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "usb/DirectoryListing.h"
#include "usb/KeloUsb.h"
#include "usb/UsbDiscovery.h"
#include "usb/WriterPacket.h"
#include "writer/WriterImport.h"
#include "writer/WriterNames.h"

namespace {

// Hands the input to the link as the reply to whatever it asked, with the request's
// sequence number so that it is not skipped as stale; then falls silent.
class CReplayTransport : public OvUsb::ITransport {
public:
    CReplayTransport(const std::uint8_t* data, std::size_t size) : m_reply(data, data + size) {}
    bool Open(std::string&) override { return true; }
    void Close() override {}
    bool IsOpen() const override { return true; }
    int Write(const std::uint8_t* data, std::size_t size) override
    {
        if (size >= OvUsb::kHeaderSize && m_reply.size() >= OvUsb::kHeaderSize)
            std::memcpy(m_reply.data() + OvUsb::kSequenceOffset, data + OvUsb::kSequenceOffset, 4);
        return int(size);
    }
    int Read(std::uint8_t* buffer, std::size_t capacity, OvUsb::Clock::time_point) override
    {
        if (m_used)
            return 0;
        m_used = true;
        const std::size_t n = std::min(capacity, m_reply.size());
        std::memcpy(buffer, m_reply.data(), n);
        return int(n);
    }
    void Discard() override {}

private:
    std::vector<std::uint8_t> m_reply;
    bool m_used = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OvUsb::CheckReply(data, size);

    OvUsb::CKeloUsb link(std::make_unique<CReplayTransport>(data, size));
    link.SetReceiveTimeout(std::chrono::milliseconds(0));
    link.Open();
    std::vector<OvUsb::WriterFileInfo> list;
    link.ListDirectory("\\", list);
    // The same bytes as the reply to each request of a realtime session; what is taken never
    // exceeds what arrived.
    const auto replying = [&] {
        auto one = std::make_unique<OvUsb::CKeloUsb>(std::make_unique<CReplayTransport>(data, size));
        one->SetReceiveTimeout(std::chrono::milliseconds(0));
        one->Open();
        return one;
    };
    std::array<std::uint8_t, OvUsb::kCalibrationBytes> calibration{};
    replying()->ReadCalibration(calibration);
    std::array<std::uint8_t, OvUsb::kKeyboardSettingsBytes> settings{};
    replying()->ReadKeyboardSettings(settings);
    bool replied = false;
    replying()->OpenRealtimeFile(&replied);
    std::vector<XR2::SStenoTime> strokes;
    auto strokeLink = replying();
    strokeLink->ReadRealtimeStrokes(strokes);
    if (strokes.size() * 8 > size || strokeLink->RunningOffset() != strokes.size() * 8)
        __builtin_trap();
    std::vector<std::uint8_t> samples;
    std::uint32_t param5 = 0;
    replying()->ReadSamples(samples, param5);
    if (samples.size() > size)
        __builtin_trap();

    // The same bytes as a bare listing payload of each kind.
    for (std::uint32_t kind = 0; kind < 4; ++kind)
        OvUsb::ParseListing(data, size, kind, "\\", list);
    for (const OvUsb::WriterFileInfo& f : list) {
        writer::UnsafeNameReason(f.name);
        writer::PrintableName(f.name);
    }
    const auto groups = writer::BuildGroups(list);
    writer::DialogRows(groups);

    OvUsb::ParseConfigDescriptor(data, size);
    OvUsb::MsOs10VendorCode(data, size);
    OvUsb::MsOs10PropertiesNameWriter(data, size);
    OvUsb::MsOs20Capability(data, size);
    OvUsb::MsOs20InterfacesNamingWriter(data, size);
    return 0;
}
