/*
 * Runs the writer's request and reply cycle over an ITransport and builds each typed command on
 * top of it. A command takes the exchange lock, fills m_request with BeginRequest and SetParam,
 * calls Exchange (Send, then Receive) and reads the answer from m_reply through Reply(), so a
 * reply's payload lasts only until the next exchange. m_sequence rises only when a reply with the
 * same number arrives. m_runningOffset carries the realtime read position from one
 * ReadRealtimeStrokes call to the next and goes back to 0 when REALTIME.000 is opened afresh. The
 * two record functions at the end are each other's inverse for the 8-byte realtime stroke records.
 */
#include "usb/KeloUsb.h"

#include <algorithm>
#include <cstring>

namespace OvUsb {

// ---- CKeloUsbBase --------------------------------------------------------------------------

CKeloUsbBase::CKeloUsbBase(std::unique_ptr<ITransport> transport)
    : m_transport(std::move(transport)), m_reply(kPacketBufferSize), m_request(kPacketBufferSize)
{
}

CKeloUsbBase::~CKeloUsbBase()
{
    if (m_transport)
        m_transport->Close();
}

int CKeloUsbBase::Open()
{
    // This runs even when the link is already open, so any Open discards the chunk size that
    // Identify chose; Identify has to follow Open.
    m_chunkSize = kDefaultChunkSize;
    if (IsOpen())
        return 0;
    m_openError.clear();
    if (!m_transport || !m_transport->Open(m_openError))
        return kTransportFailed;
    return 0;
}

int CKeloUsbBase::Close()
{
    if (!IsOpen())
        return kCloseNotConnected;
    m_transport->Close();
    // The transport may still report itself open after Close, which gives the separate
    // still-connected code.
    return IsOpen() ? kCloseStillConnected : 0;
}

void CKeloUsbBase::Reset()
{
    m_sequence = 0;
    m_runningOffset = 0;
}

bool CKeloUsbBase::IsOpen() const { return m_transport && m_transport->IsOpen(); }

std::uint8_t* CKeloUsbBase::BeginRequest(std::uint16_t command, std::uint32_t length)
{
    // Clamping keeps the header's length field and the memset below at no more than kMaxPayload
    // bytes.
    length = std::min<std::uint32_t>(length, kMaxPayload);
    StoreHeader(m_request.data(), m_sequence, command, length);
    // Zeroing keeps bytes that an earlier, longer request left in the buffer out of this one; path
    // requests rely on it for their NUL terminator.
    std::memset(m_request.data() + kHeaderSize, 0, length);
    return m_request.data() + kHeaderSize;
}

void CKeloUsbBase::SetParam(int n, std::uint32_t value)
{
    // n counts from 1: parameter 1 sits at kParamOffset and parameter 5 sixteen bytes after it.
    // The callers here pass 1, 2 and 5.
    StoreLE32(m_request.data() + kParamOffset + 4 * std::size_t(n - 1), value);
}

int CKeloUsbBase::Send()
{
    std::uint8_t* packet = m_request.data();
    // Magic and sequence are stamped at send time, so a request built before a Receive advanced
    // m_sequence still goes out with the current number.
    packet[kMagicOffset] = kMagic0;
    packet[kMagicOffset + 1] = kMagic1;
    StoreLE32(packet + kSequenceOffset, m_sequence);
    if (!IsOpen())
        return 0;
    // Whatever is still waiting answers a request given up on: it must not answer this one.
    m_transport->Discard();
    // The size comes from the packet's own length field, clamped again: a 16-byte payload sends 32
    // + 16 = 48 bytes.
    const std::size_t size = kHeaderSize + std::min<std::size_t>(SPacketView{packet}.Length(), kMaxPayload);
    int sent = m_transport->Write(packet, size);
    if (sent == kTransportTimedOut)
        sent = m_transport->Write(packet, size);
    // Negative transport codes are folded into 0, the single failure value.
    return sent > 0 ? sent : 0;
}

int CKeloUsbBase::Receive()
{
    if (!IsOpen())
        return 0;
    // One deadline covers the whole loop, so skipping stale replies cannot stretch the wait beyond
    // the receive timeout.
    const auto deadline = Clock::now() + m_receiveTimeout;
    for (;;) {
        const int got = m_transport->Read(m_reply.data(), m_reply.size(), deadline);
        if (got <= 0)
            return 0;
        // A malformed packet is not retried: pending input is dropped and the exchange ends with
        // no reply.
        if (CheckReply(m_reply.data(), std::size_t(got)) != EReplyCheck::Good) {
            m_transport->Discard();
            return 0;
        }
        const SPacketView reply{m_reply.data()};
        if (reply.Sequence() != m_sequence)
            continue;  // stale or duplicated: an answer to an earlier request
        // The number rises only here, so a request whose reply never came is followed by one that
        // carries the same number again.
        ++m_sequence;
        return int(kHeaderSize + reply.Length());
    }
}

// ---- CKeloUsb ------------------------------------------------------------------------------

void CKeloUsb::Reset() { CKeloUsbBase::Reset(); }

int CKeloUsb::Exchange()
{
    Send();  // a failed send shows as the missing reply
    if (Receive() == 0)
        return -1;
    // Callers compare this with the command they sent; a status reply has its own command.
    return Reply().Command();
}

int CKeloUsb::StatusOr111() const
{
    const SPacketView reply{m_reply.data()};
    // A status reply carries its code in parameter 1; any other reply gives kNoReply.
    return reply.Command() == kCmdStatus ? int(reply.Param(1)) : kNoReply;
}

bool CKeloUsb::BeginPathRequest(std::uint16_t command, const std::string& path)
{
    // A NUL inside the path is refused, since the writer would end the path there.
    if (path.size() + 1 > kMaxPatternBytes || path.find('\0') != std::string::npos)
        return false;
    // The payload is rounded up to 32 bytes and its terminator comes from the zeroing: "\A\*.*" is
    // 6 bytes plus NUL, so 32 bytes are sent.
    std::uint8_t* payload = BeginRequest(command, RoundUp32(path.size() + 1));
    std::memcpy(payload, path.data(), path.size());
    return true;
}

int CKeloUsb::Identify(int& model)
{
    auto lock = LockExchange();
    BeginRequest(kCmdIdentify, 0);
    if (Exchange() != kCmdIdentify)
        return kNoReply;
    const SPacketView reply = Reply();
    // Any code above 18 is taken as 18.
    const std::uint32_t code = std::min<std::uint32_t>(reply.Param(1), 18);
    SWriterIdentity id;
    id.model = int(code);
    // The chunk size follows the clamped code before the remapping below, so a code 3 that becomes
    // model 4 or 5 keeps 65536.
    const bool smallChunks = code == 2 || (code >= 6 && code <= 15);
    m_chunkSize = smallChunks ? 8192 : 65536;
    id.revision = reply.Param(2);
    id.variant = reply.Param(3);
    // The model and variant are adjusted only when the variant is nonzero: code 3 with revision
    // 0x51 becomes model 4, and code 1 with revision 300 has its variant cleared.
    if (id.variant != 0) {
        if (id.model == 1 && id.revision >= 256 && id.revision <= 511)
            id.variant = 0;
        else if (id.model == 3 && id.revision >= 0x50 && id.revision <= 0x53)
            id.model = 4;
        else if (id.model == 3 && id.revision >= 0x60 && id.revision <= 0x62)
            id.model = 5;
    }
    id.extension = id.model >= 16 ? reply.Param(4) : 0;
    m_identity = id;
    model = id.model;
    return 0;
}

int CKeloUsb::ListDirectory(const std::string& folder, std::vector<WriterFileInfo>& list,
                            const SListingBounds& bounds)
{
    auto lock = LockExchange();
    m_lastProblem.clear();
    // The folder must end in "\": "\A\" gives the pattern "\A\*.*".
    const std::string pattern = folder + "*.*";
    // The index counts from 1 and grows by every entry walked, blank ones included, so each
    // request resumes after the last entry the writer sent.
    std::uint32_t index = 1;
    std::size_t found = 0;
    int emptyRounds = 0;
    for (;;) {
        if (!BeginPathRequest(kCmdListDirectory, pattern)) {
            m_lastProblem = "the folder path " + folder + " is too long to list";
            return kNoReply;
        }
        SetParam(2, index);
        SetParam(5, kListingKindWanted);
        const int command = Exchange();
        if (command < 0)
            return kNoReply;
        if (command == kCmdStatus) {
            const int status = StatusOr111();
            // Status 0 does not end a listing successfully; it is reported as kNoReply.
            return status != 0 ? status : kNoReply;
        }
        if (command != kCmdListDirectory)
            return kNoReply;
        const SPacketView reply = Reply();
        const std::size_t before = list.size();
        // The kind read is the one the reply states in parameter 5, which need not match the kind
        // asked for.
        const SListingPage page = ParseListing(reply.Payload(), reply.Length(), reply.Param(5), folder, list);
        if (!page.knownKind) {
            m_lastProblem = "the writer listed " + folder + " in an unknown form (" + std::to_string(reply.Param(5)) + ")";
            return kNoReply;
        }
        found += list.size() - before;
        index += std::uint32_t(page.walked);
        // Parameter 3 being 0 means nothing more follows.
        if (reply.Param(3) == 0)
            return 0;
        emptyRounds = page.walked == 0 ? emptyRounds + 1 : 0;
        // With the default bounds, an index of 65538 or a fifth reply in a row that walks nothing
        // ends the listing; entries already appended stay in the list.
        if (found > bounds.maxEntries || index > bounds.maxEntries + 1 || emptyRounds > bounds.maxRoundsWithoutEntries) {
            m_lastProblem = "the writer's listing of " + folder + " never ends";
            return kNoReply;
        }
    }
}

int CKeloUsb::OpenFile(const std::string& path)
{
    auto lock = LockExchange();
    if (!BeginPathRequest(kCmdOpenFile, path))
        return kNoReply;
    const int command = Exchange();
    if (command == kCmdOpenFile)
        return 0;
    return command == kCmdStatus ? StatusOr111() : kNoReply;
}

int CKeloUsb::ReadFile(std::uint32_t offset, std::uint32_t max, const std::uint8_t*& data, std::uint32_t& length)
{
    auto lock = LockExchange();
    data = nullptr;
    length = 0;
    BeginRequest(kCmdReadFile, 0);
    SetParam(1, offset);
    SetParam(2, max);
    const int command = Exchange();
    if (command == kCmdReadFile) {
        // data points into the reply buffer, so it holds only until the next exchange, which
        // another thread may start once the lock is released on return.
        data = Reply().Payload();
        length = Reply().Length();
        return 0;
    }
    // A status reply with code 0 returns 0 with length still 0, which callers read as end of file.
    return command == kCmdStatus ? StatusOr111() : kNoReply;
}

int CKeloUsb::ReadCalibration(std::array<std::uint8_t, kCalibrationBytes>& calibration)
{
    auto lock = LockExchange();
    BeginRequest(kCmdReadCalibration, 0);
    // The calibration reply must be exactly kCalibrationBytes long, or it is treated as no reply.
    if (Exchange() != kCmdReadCalibration || Reply().Length() != kCalibrationBytes)
        return kNoReply;
    std::memcpy(calibration.data(), Reply().Payload(), kCalibrationBytes);
    return 0;
}

int CKeloUsb::ReadKeyboardSettings(std::array<std::uint8_t, kKeyboardSettingsBytes>& settings)
{
    auto lock = LockExchange();
    // The request's payload is sent zeroed, never what an earlier request left there.
    BeginRequest(kCmdReadKeyboardSettings, kKeyboardSettingsBytes);
    if (Exchange() != kCmdReadKeyboardSettings)
        return kNoReply;
    // A shorter reply is padded with zeros and a longer one is cut.
    const std::size_t n = std::min<std::size_t>(Reply().Length(), kKeyboardSettingsBytes);
    settings.fill(0);
    std::memcpy(settings.data(), Reply().Payload(), n);
    return 0;
}

int CKeloUsb::OpenRealtimeFile(bool* replied)
{
    auto lock = LockExchange();
    // The 12-character name sits in a 16-byte payload, so the zeroed tail gives its NUL
    // terminator.
    std::uint8_t* payload = BeginRequest(kCmdOpenFile, 16);
    std::memcpy(payload, "REALTIME.000", 12);
    const int command = Exchange();
    // replied is true for any reply, including one with an unexpected command.
    if (replied)
        *replied = command >= 0;
    if (command == kCmdOpenFile) {
        m_runningOffset = 0;  // a file opened afresh is read from its start
        return 0;
    }
    return command == kCmdStatus ? StatusOr111() : kNoReply;
}

int CKeloUsb::ReadRealtimeStrokes(std::vector<XR2::SStenoTime>& strokes)
{
    auto lock = LockExchange();
    strokes.clear();
    BeginRequest(kCmdReadFile, 0);
    SetParam(1, m_runningOffset);
    SetParam(2, kRealtimeStrokeBytes);
    // Send and Receive are called directly so that a missing reply (kRealtimeLost) can be told
    // apart from a status reply (kRealtimeClosed).
    if (Send() == 0 || Receive() == 0)
        return kRealtimeLost;
    const SPacketView reply = Reply();
    if (reply.Command() != kCmdReadFile)
        return reply.Command() == kCmdStatus ? kRealtimeClosed : 0;
    // Only whole records are taken: a record the writer has not finished is asked for again
    // at the next poll, from its first byte.
    const std::uint32_t whole = reply.Length() / 8 * 8;
    // A 20-byte payload gives 16 whole bytes and two records; the last 4 bytes are asked for again
    // at the next poll.
    strokes.reserve(whole / 8);
    for (std::uint32_t at = 0; at < whole; at += 8)
        strokes.push_back(ConvertRealtimeStroke(reply.Payload() + at));
    m_runningOffset += whole;
    return 0;
}

int CKeloUsb::ReadSamples(std::vector<std::uint8_t>& samples, std::uint32_t& param5)
{
    auto lock = LockExchange();
    samples.clear();
    param5 = 0;
    BeginRequest(kCmdReadSamples, 0);
    // No offset parameter is set: parameter 1 stays zeroed and only the byte count goes in
    // parameter 2.
    SetParam(2, kRealtimeSampleBytes);
    if (Send() == 0 || Receive() == 0)
        return kRealtimeLost;
    const SPacketView reply = Reply();
    if (reply.Command() == kCmdStatus)
        return kRealtimeClosed;
    // Replies with other commands return 0 and leave samples empty.
    if (reply.Command() == kCmdReadSamples) {
        samples.assign(reply.Payload(), reply.Payload() + reply.Length());
        param5 = reply.Param(5);
    }
    return 0;
}

bool MakeRealtimeStrokeRecord(const XR2::SStenoTime& stroke, std::uint8_t* record)
{
    std::uint8_t bytes[4];
    StoreLE32(bytes, stroke.stroke);
    // The little-endian store followed by this big-endian read swaps the stroke's bytes: stroke
    // 0x10 gives value 0x10000000.
    const std::uint32_t value = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                                std::uint32_t(bytes[2]) << 8 | bytes[3];
    const std::uint32_t keys = value >> 10;
    // record[0] takes keys bits 18 to 21 in its low four bits, value bit 9 in bit 4 and value bit
    // 8 in bit 5.
    record[0] = std::uint8_t((keys >> 18 & 0x0F) | (value >> 9 & 1) << 4 | (value >> 8 & 1) << 5);
    record[1] = std::uint8_t(keys >> 12 & 0x3F);
    record[2] = std::uint8_t(keys >> 6 & 0x3F);
    record[3] = std::uint8_t(keys & 0x3F);
    StoreLE32(record + 4, stroke.time);
    // The record has no room for the low byte of value; the result is true only when that byte is
    // zero.
    return (value & 0xFF) == 0;
}

XR2::SStenoTime ConvertRealtimeStroke(const std::uint8_t* record)
{
    // The top two bits of bytes 1 to 3 and of byte 0 are ignored. Record 01 00 00 00 gives keys
    // 0x40000.
    const std::uint32_t keys = std::uint32_t(record[0] & 0x0F) << 18 | std::uint32_t(record[1] & 0x3F) << 12 |
                               std::uint32_t(record[2] & 0x3F) << 6 | std::uint32_t(record[3] & 0x3F);
    const std::uint32_t flagA = (record[0] >> 4) & 1;
    const std::uint32_t flagB = (record[0] >> 5) & 1;
    // This rebuilds keys << 10 | flagA << 9 | flagB << 8, so the low byte is always zero: keys
    // 0x40000 gives 0x10000000.
    const std::uint32_t value = keys * 1024 + flagA * 512 + flagB * 256;
    // The record holds the value most significant byte first.
    const std::uint8_t bytes[4] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                                   std::uint8_t(value)};
    // The big-endian bytes read back as little-endian undo the swap, so 0x10000000 yields stroke
    // 0x10, which MakeRealtimeStrokeRecord turns back into the same record.
    return XR2::SStenoTime{LoadLE32(bytes), LoadLE32(record + 4)};
}

}  // namespace OvUsb
