#pragma once
// The writer link: CKeloUsbBase moves request and reply packets over a transport and checks
// every reply; OvUsb::CKeloUsb adds the writer's identification and its commands. One
// thread at a time sends an exchange; each typed command holds the exchange lock for its
// whole request and reply, so a second thread's exchange never interleaves with it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "steno/StenoTypes.h"
#include "usb/DirectoryListing.h"
#include "usb/Transport.h"
#include "usb/WriterPacket.h"

namespace OvUsb {

constexpr auto kDefaultReceiveTimeout = std::chrono::milliseconds(5000);
constexpr std::uint32_t kDefaultChunkSize = 8192;

class CKeloUsbBase {
public:
    explicit CKeloUsbBase(std::unique_ptr<ITransport> transport);
    virtual ~CKeloUsbBase();
    CKeloUsbBase(const CKeloUsbBase&) = delete;
    CKeloUsbBase& operator=(const CKeloUsbBase&) = delete;

    // Sets the chunk size to 8192, then 0 when the link is (or becomes) open, else -101 with
    // the reason in OpenError().
    virtual int Open();
    // -201 when not connected, else disconnects (aborting a read that another thread waits
    // in) and returns 0.
    virtual int Close();
    virtual void Reset();
    virtual bool IsOpen() const;
    // Stamps magic and sequence into the request and sends 32 + its length bytes: the byte
    // count, or 0 on failure (a timeout reported at once is retried once).
    virtual int Send();
    // Reads the reply to the last request: 32 + its length, or 0 when none came within the
    // receive timeout. Replies with another sequence number (stale or duplicated) are
    // skipped; a packet without the magic, with a length above 65536 or larger than what
    // arrived counts as no reply.
    virtual int Receive();

    const std::string& OpenError() const { return m_openError; }
    void SetReceiveTimeout(std::chrono::milliseconds timeout) { m_receiveTimeout = timeout; }
    std::uint32_t ChunkSize() const { return m_chunkSize; }
    std::uint32_t Sequence() const { return m_sequence; }
    std::uint32_t RunningOffset() const { return m_runningOffset; }
    void SetRunningOffset(std::uint32_t offset) { m_runningOffset = offset; }

    // Starts a request in the request buffer: command, length, the five parameters zeroed.
    // Returns the payload area (length bytes, zeroed).
    std::uint8_t* BeginRequest(std::uint16_t command, std::uint32_t length);
    void SetParam(int n, std::uint32_t value);
    SPacketView Reply() const { return SPacketView{m_reply.data()}; }
    std::unique_lock<std::recursive_mutex> LockExchange() { return std::unique_lock(m_exchange); }

protected:
    std::unique_ptr<ITransport> m_transport;
    std::uint32_t m_chunkSize = kDefaultChunkSize;
    std::uint32_t m_sequence = 0;
    std::uint32_t m_runningOffset = 0;
    std::vector<std::uint8_t> m_reply;
    std::vector<std::uint8_t> m_request;

private:
    std::string m_openError;
    std::chrono::milliseconds m_receiveTimeout = kDefaultReceiveTimeout;
    std::recursive_mutex m_exchange;
};

// What the writer says it is, as Identify leaves it.
struct SWriterIdentity {
    int model = 0;
    std::uint32_t revision = 0;
    std::uint32_t variant = 0;
    std::uint32_t extension = 0;
};

// Bounds on one folder's listing, which the writer controls.
struct SListingBounds {
    std::size_t maxEntries = 65536;       // a FAT folder holds no more
    int maxRoundsWithoutEntries = 4;      // "more follows" that brings nothing
};

class CKeloUsb : public CKeloUsbBase {
public:
    using CKeloUsbBase::CKeloUsbBase;

    void Reset() override;

    // 0, or 111 when the writer gives no proper reply.
    int Identify(int& model);
    const SWriterIdentity& Identity() const { return m_identity; }

    // Lists one writer folder ("\" or "\A\B\"): appends one entry per file and sub-folder.
    // 0, 111, or the writer's status code. A listing that keeps saying "more follows" past
    // the bounds, or of an unknown kind, is 111 with the reason in LastProblem().
    int ListDirectory(const std::string& folder, std::vector<WriterFileInfo>& list,
                      const SListingBounds& bounds = {});

    // Opens a file on the writer for reading: 0, the writer's status code, or 111.
    int OpenFile(const std::string& path);
    // Reads up to `max` bytes at `offset` of the open file. 0 with the reply's payload in
    // data/length (length 0: end of file, also for a status reply of code 0); otherwise the
    // status code or 111.
    int ReadFile(std::uint32_t offset, std::uint32_t max, const std::uint8_t*& data, std::uint32_t& length);

    // The realtime exchanges.
    int ReadCalibration(std::array<std::uint8_t, kCalibrationBytes>& calibration);
    // Fills `settings` with what the writer sent and zeros past it.
    int ReadKeyboardSettings(std::array<std::uint8_t, kKeyboardSettingsBytes>& settings);
    // Opens "REALTIME.000": 0 for an open reply (the running offset restarts at 0), the
    // status code (0 included: the offset stays), or 111; `replied` tells a missing reply from
    // one with another command.
    int OpenRealtimeFile(bool* replied = nullptr);
    // 0 with the converted whole records of the reply in `strokes` (a record cut short is
    // asked for again at the next call), -9 when the request failed or got no reply, -8 for a
    // status reply.
    int ReadRealtimeStrokes(std::vector<XR2::SStenoTime>& strokes);
    // 0 with the samples (maybe none) and the reply's param 5, -9 or -8 as above.
    int ReadSamples(std::vector<std::uint8_t>& samples, std::uint32_t& param5);

    const std::string& LastProblem() const { return m_lastProblem; }

private:
    // Sends the request and reads its reply: the reply's command, or -1 for no reply.
    int Exchange();
    int StatusOr111() const;
    // Sends a path or pattern as a NUL-terminated payload rounded up to 32 bytes.
    bool BeginPathRequest(std::uint16_t command, const std::string& path);

    SWriterIdentity m_identity;
    std::string m_lastProblem;
};

// One 8-byte realtime stroke record of the writer as the stroke file's record.
XR2::SStenoTime ConvertRealtimeStroke(const std::uint8_t* record);
// The writer's 8-byte record of a stroke (a simulated writer sends these). False when the
// stroke holds a bit the record cannot carry (key 24, bits 24 to 30): the record leaves it out.
bool MakeRealtimeStrokeRecord(const XR2::SStenoTime& stroke, std::uint8_t* record);

}  // namespace OvUsb
