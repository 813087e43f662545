#pragma once
// The writer's packets over one TCP connection: a 32-byte header, then exactly `length`
// payload bytes. Serves the writer simulator (tests, demos, benchmarks).

#include <atomic>
#include <mutex>
#include <string>

#include "usb/Transport.h"

namespace OvUsb {

class CTcpTransport : public ITransport {
public:
    CTcpTransport(std::string host, std::uint16_t port);
    ~CTcpTransport() override;

    bool Open(std::string& error) override;
    void Close() override;
    bool IsOpen() const override { return m_fd.load() >= 0; }
    int Write(const std::uint8_t* data, std::size_t size) override;
    int Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline) override;
    void Discard() override;

private:
    // Reads exactly `size` bytes unless the deadline passes or the connection ends first;
    // the count that arrived.
    std::size_t ReadSome(std::uint8_t* buffer, std::size_t size, Clock::time_point deadline, bool& failed);

    std::string m_host;
    std::uint16_t m_port;
    std::atomic<int> m_fd{-1};
    std::mutex m_io;  // held by each transfer; Close takes it after waking the transfer
};

}  // namespace OvUsb
