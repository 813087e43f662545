#pragma once
// A transport that answers each request with the packets a test's script makes for it.

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "usb/Transport.h"
#include "usb/WriterPacket.h"

namespace usbtest {

using Bytes = std::vector<std::uint8_t>;

// A reply packet: header fields, then the payload (length = payload size unless given).
inline Bytes MakePacket(std::uint32_t sequence, std::uint16_t command, const Bytes& payload = {},
                        std::uint32_t p1 = 0, std::uint32_t p2 = 0, std::uint32_t p3 = 0, std::uint32_t p4 = 0,
                        std::uint32_t p5 = 0)
{
    Bytes packet(OvUsb::kHeaderSize + payload.size());
    OvUsb::StoreHeader(packet.data(), sequence, command, std::uint32_t(payload.size()), p1, p2, p3, p4, p5);
    std::copy(payload.begin(), payload.end(), packet.begin() + OvUsb::kHeaderSize);
    return packet;
}

class CScriptedTransport : public OvUsb::ITransport {
public:
    // Called with each request; returns the packets that arrive after it.
    std::function<std::vector<Bytes>(const Bytes& request)> script;
    std::vector<Bytes> sent;
    bool open = false;

    bool Open(std::string&) override { return open = true; }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    int Write(const std::uint8_t* data, std::size_t size) override
    {
        sent.emplace_back(data, data + size);
        if (script)
            for (Bytes& packet : script(sent.back()))
                m_incoming.push_back(std::move(packet));
        return int(size);
    }
    int Read(std::uint8_t* buffer, std::size_t capacity, OvUsb::Clock::time_point deadline) override
    {
        if (m_incoming.empty()) {
            std::this_thread::sleep_until(deadline);
            return 0;
        }
        Bytes packet = std::move(m_incoming.front());
        m_incoming.pop_front();
        const std::size_t n = std::min(capacity, packet.size());
        std::copy(packet.begin(), packet.begin() + std::ptrdiff_t(n), buffer);
        return int(n);
    }
    void Discard() override { m_incoming.clear(); }

private:
    std::deque<Bytes> m_incoming;
};

}  // namespace usbtest
