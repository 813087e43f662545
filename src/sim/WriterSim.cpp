/*
 * Simulates a writer device over TCP for tests. A server thread accepts one connection at a time
 * and answers each request packet. It serves a folder tree under the options' root as the writer's
 * files, a CRealtimeSource recording as REALTIME.000 with its sample stream, and calibration and
 * settings blocks. NewConnection resets the per-connection state (open file, realtime cursors,
 * fault countdowns) before each client. Options inject faults: refused opens, failing reads,
 * delayed, stale, duplicate or missing replies, dropped connections, split or cut data, endless
 * files or listings, false lengths, and entry names a client must not use as host paths. Listen
 * binds the socket that Serve polls.
 */
#include "sim/WriterSim.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/RealtimeSource.h"
#include "usb/DirectoryListing.h"
#include "usb/WriterPacket.h"

namespace sim {

namespace fs = std::filesystem;
using namespace OvUsb;

namespace {

constexpr int kStatusNotFound = 4;      // the writer's code for a path it does not have
constexpr int kStatusNoFile = 5;        // a read with no file open
constexpr int kStatusUnsupported = 1;   // a command this writer does not know
// The content of every file opened under a hostile name. Its length without the terminating NUL is
// the size listed for such entries.
constexpr char kHostileContent[] = "EVIL!";
// The most an endless-file read is padded to.
constexpr std::uint32_t kEndlessFileBytes = 65536;

// Builds a reply: a header with the length and parameters p1, p2, p3 and p5 (the fourth is always
// 0), followed by `length` payload bytes. `payload` may be null only when length is 0.
std::vector<std::uint8_t> Packet(std::uint32_t sequence, std::uint16_t command, const std::uint8_t* payload,
                                 std::uint32_t length, std::uint32_t p1 = 0, std::uint32_t p2 = 0,
                                 std::uint32_t p3 = 0, std::uint32_t p5 = 0)
{
    std::vector<std::uint8_t> packet(kHeaderSize + length);
    StoreHeader(packet.data(), sequence, command, length, p1, p2, p3, 0, p5);
    if (length)
        std::memcpy(packet.data() + kHeaderSize, payload, length);
    return packet;
}

// A status reply carries its code as the first parameter and has no payload.
std::vector<std::uint8_t> Status(std::uint32_t sequence, int code)
{
    return Packet(sequence, kCmdStatus, nullptr, 0, std::uint32_t(code));
}

// The 8.3 form of a long name: upper-case, at most 8 + 3 characters.
void ShortName(const std::string& name, std::uint8_t* field)
{
    // The field is 11 bytes, 8 for the base and 3 for the extension, padded with spaces. The last
    // dot splits base from extension unless it is the first character, so ".profile" is all base.
    // Characters that are not alphanumeric become '_'.
    std::memset(field, ' ', 11);
    const auto dot = name.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    const auto put = [](const std::string& from, std::uint8_t* to, std::size_t n) {
        for (std::size_t i = 0; i < n && i < from.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(from[i]);
            to[i] = std::isalnum(c) ? std::uint8_t(std::toupper(c)) : std::uint8_t('_');
        }
    };
    // The '~' of the truncation mark is not alphanumeric, so put stores it as '_'.
    // "recording.ovxr2" gives "RECORD_1" and "OVX".
    put(base.size() > 8 ? base.substr(0, 6) + "~1" : base, field, 8);
    put(ext, field + 8, 3);
}

// FAT packing. The date holds years since 1980 (clamped to 0..127) in bits 9-15, the month 1-12 in
// bits 5-8 and the day in bits 0-4. The time holds the hour in bits 11-15, the minute in 5-10 and
// the seconds halved in 0-4, so 14:07:09 packs as 14<<11 | 7<<5 | 4.
void FatStamp(std::time_t t, std::uint16_t& date, std::uint16_t& time)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    const int year = std::clamp(tm.tm_year + 1900 - 1980, 0, 127);
    date = std::uint16_t(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    time = std::uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

}  // namespace

// One listing entry as served. The long name goes into long-name listings, and the 11-byte short
// name is copied verbatim into the raw entry, so the two may disagree.
struct CWriterSim::SEntry {
    std::string name;        // the long name
    std::uint8_t shortName[11];
    std::uint8_t attributes = 0;
    std::uint32_t size = 0;
    std::uint16_t date = 0, time = 0;
};

// Names listed and openable when hostileNames is set. Answer checks the last path component
// against this list before HostPath, so each name opens to kHostileContent rather than to any host
// file.
const std::vector<std::string>& HostileNames()
{
    static const std::vector<std::string> names = {
        "..\\evil.txt", "../evil.txt", "a/b.txt", "C:evil.txt", "\\abs.txt", "CON", "nul.txt", "COM1.ovxr2",
        "trail.", "trail ", std::string("ctl\x01.txt"), std::string(300, 'x') + ".txt", "\xff\xfe.bin",
    };
    return names;
}

CWriterSim::CWriterSim(SWriterSimOptions options) : m_options(std::move(options))
{
    // With a realtime source, the header served ahead of its stream is chosen once here: the full
    // block, a bare one, or none. Without a source, realtime opens get kStatusNoRealtime.
    if (!m_options.realtimeSource.empty()) {
        m_realtime = std::make_shared<const CRealtimeSource>(m_options.realtimeSource);
        switch (m_options.realtimeHeader) {
        case SWriterSimOptions::EHeader::Full: m_realtimeHeader = m_realtime->HeaderBlock(); break;
        case SWriterSimOptions::EHeader::Bare: m_realtimeHeader = m_realtime->BareHeaderBlock(); break;
        case SWriterSimOptions::EHeader::None: break;
        }
    }
    // Sets the per-connection fields even before the first connection arrives.
    NewConnection();
}

// Stop joins the server thread before the listening socket is closed.
CWriterSim::~CWriterSim()
{
    Stop();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

// Binds only the first address getaddrinfo returns. Port 0 lets the system pick a free port, and
// the port actually bound is read back with getsockname and returned.
std::uint16_t CWriterSim::Listen(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot resolve " + host);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 4) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        // errno is read for the message before close can change it.
        const std::string why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_listenFd = fd;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Must not be called while a thread is still joinable, since assigning to a joinable std::thread
// terminates the program.
void CWriterSim::Start()
{
    m_stop = false;
    m_thread = std::thread([this] { Serve(); });
}

// Serve checks the flag on each 100 ms poll, and readExactly does the same while a connection is
// open, so the join does not wait on an idle client.
void CWriterSim::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

// Runs until this object's flag or the caller's optional flag is set, so it can also run on a
// caller's thread without Start. Connections are served in turn, and a second client waits in the
// backlog until the first one ends.
void CWriterSim::Serve(const std::atomic<bool>* stop)
{
    const auto stopped = [&] { return m_stop.load() || (stop && stop->load()); };
    while (!stopped()) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // TCP_NODELAY sends each reply at once instead of coalescing small writes.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Each connection starts with fresh state, including the fault countdowns taken again from
        // the options.
        NewConnection();
        ServeConnection(fd, stop);
        ::close(fd);
    }
}

void CWriterSim::NewConnection()
{
    m_openPath.clear();
    m_openWriterPath.clear();
    m_hostileOpen = false;
    m_requests = 0;
    m_lastReply.clear();
    m_realtimeOpen = false;
    m_realtimeClosed = false;
    // The countdowns restart from the options for each connection, so every client meets the same
    // faults.
    m_noFileLeft = m_options.realtimeNoFile;
    m_silentOpensLeft = m_options.realtimeSilentOpens;
    m_shortPiecesLeft = m_options.shortPiecesAtO;
    m_sampleCursor = 0;
    m_runningStrokesRead = 0;
    // 0xFFFFFFFF means no stroke read has been cut yet.
    m_strokeCutAt = 0xFFFFFFFFu;
}

// m_realtimeOpenedNs is an atomic count of steady_clock nanoseconds. It is set on the first
// successful realtime open of a connection and is not cleared by NewConnection.
std::chrono::steady_clock::time_point CWriterSim::RealtimeOpenedAt() const
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_realtimeOpenedNs.load()));
}

// The recording's time in centiseconds: its start time plus 100 per skipped second, plus the wall
// time since the open scaled by realtimeSpeed. At speed 2, 1.5 s elapsed adds 300. A speed of 0 or
// less returns the largest value, making the whole recording available at once.
std::uint64_t CWriterSim::RealtimeNow() const
{
    const std::uint64_t start = std::uint64_t(m_realtime->StartTime()) + 100u * std::uint64_t(m_options.realtimeSkipSeconds);
    if (m_options.realtimeSpeed <= 0)
        return ~std::uint64_t(0);
    const auto elapsed = std::chrono::steady_clock::now() - RealtimeOpenedAt();
    const double centiseconds = std::chrono::duration<double>(elapsed).count() * 100.0 * m_options.realtimeSpeed;
    return start + std::uint64_t(std::max(centiseconds, 0.0));
}

// Once closed, the realtime file stays closed until NewConnection. It closes realtimeCloseAfterMs
// after the open when that value is 0 or more. With realtimeCloseAtEnd, it closes once the header,
// the whole stream and every stroke byte have been read.
bool CWriterSim::RealtimeClosing()
{
    if (m_realtimeClosed)
        return true;
    if (m_options.realtimeCloseAfterMs >= 0 &&
        std::chrono::steady_clock::now() - RealtimeOpenedAt() >= std::chrono::milliseconds(m_options.realtimeCloseAfterMs))
        m_realtimeClosed = true;
    if (m_options.realtimeCloseAtEnd && m_sampleCursor >= m_realtimeHeader.size() + m_realtime->Stream().size() &&
        m_runningStrokesRead >= m_realtime->StrokeRecords().size())
        m_realtimeClosed = true;
    return m_realtimeClosed;
}

// Silent opens are used up first and get no reply at all. Then each of the realtimeNoFile opens
// gets kStatusNoRealtime, as does any open without a source or after closing; that countdown never
// drops below 0. The clock starts only on the first success, so a reopen does not restart it.
std::vector<std::uint8_t> CWriterSim::OpenRealtime(std::uint32_t seq)
{
    if (m_silentOpensLeft > 0) {
        --m_silentOpensLeft;
        return {};
    }
    if (!m_realtime || m_realtimeClosed || m_noFileLeft > 0) {
        m_noFileLeft = std::max(m_noFileLeft - 1, 0);
        return Status(seq, kStatusNoRealtime);
    }
    if (!m_realtimeOpen) {
        m_realtimeOpen = true;
        m_realtimeOpenedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    }
    return Packet(seq, kCmdOpenFile, nullptr, 0);
}

std::vector<std::uint8_t> CWriterSim::ReadRealtimeStrokes(std::uint32_t seq, std::uint32_t offset, std::uint32_t max)
{
    if (RealtimeClosing())
        return Status(seq, kStatusNoRealtime);
    const std::vector<std::uint8_t>& records = m_realtime->StrokeRecords();
    // Only stroke bytes whose time has come by RealtimeNow can be read. An offset past them gives
    // an empty reply.
    const std::size_t available = m_realtime->StrokeBytesAt(RealtimeNow());
    const std::size_t from = std::min<std::size_t>(offset, available);
    std::size_t to = std::min<std::size_t>(from + std::min<std::uint32_t>(max, kMaxPayload), available);
    // With cutStrokeRecords, a read of 8 or more bytes at a new offset is shortened by 3 bytes,
    // and the same read repeated at that offset comes back whole. Offset 0 with 40 bytes available
    // returns 37, then a second read at 0 returns 40.
    if (m_options.cutStrokeRecords && to - from >= 8 && offset != m_strokeCutAt) {
        m_strokeCutAt = offset;  // the next read at this offset gets the whole records
        to -= 3;
    }
    // The high-water mark of stroke bytes read, used by RealtimeClosing's end check.
    m_runningStrokesRead = std::max<std::size_t>(m_runningStrokesRead, to);
    return Packet(seq, kCmdReadFile, records.data() + from, std::uint32_t(to - from));
}

// Any offset in the request is ignored. The position is the connection's cursor, which runs
// through the header block and then the stream as one byte sequence.
std::vector<std::uint8_t> CWriterSim::ReadRealtimeSamples(std::uint32_t seq, std::uint32_t max)
{
    if (RealtimeClosing())
        return Status(seq, kStatusNoRealtime);
    const std::size_t header = m_realtimeHeader.size();
    const std::vector<std::uint8_t>& stream = m_realtime->Stream();
    // The header is always available. Stream bytes are limited to those produced by RealtimeNow.
    const std::size_t available = header + m_realtime->StreamBytesAt(RealtimeNow());
    const std::size_t from = m_sampleCursor;
    std::size_t to = std::min<std::size_t>(from + std::min<std::uint32_t>(max, kMaxPayload), available);
    // A split point inside the header stops a read that starts before it, so the header arrives in
    // two pieces. A negative value casts to a huge size and never splits.
    if (from < std::size_t(m_options.splitHeaderAt) && std::size_t(m_options.splitHeaderAt) < header)
        to = std::min<std::size_t>(to, std::size_t(m_options.splitHeaderAt));
    // While the count lasts, a piece that starts on an 'O' byte of the stream is that single byte,
    // and any other piece stops just before its next 'O'. Only the single-byte pieces use up the
    // count.
    if (m_shortPiecesLeft > 0 && from >= header && to > from) {
        const auto at = [&](std::size_t i) { return stream[i - header]; };
        if (at(from) == 'O') {
            to = from + 1;
            --m_shortPiecesLeft;
        } else {
            for (std::size_t i = from + 1; i < to; ++i) {
                if (at(i) == 'O') {
                    to = i;
                    break;
                }
            }
        }
    }
    std::vector<std::uint8_t> piece;
    for (std::size_t i = from; i < to; ++i)
        piece.push_back(i < header ? m_realtimeHeader[i] : stream[i - header]);
    // The cursor advances only by what is sent.
    m_sampleCursor = to;
    return Packet(seq, kCmdReadSamples, piece.data(), std::uint32_t(piece.size()));
}

// Answers with the source's chunk of this tag, or with zeros of the standard size when the source
// lacks it. A length of 0 or more (capped at kMaxPayload) pads with zeros or cuts the block to
// that size. A negative length resizes it to the standard size.
std::vector<std::uint8_t> CWriterSim::WriterBlock(std::uint32_t seq, std::uint16_t command, std::uint32_t tag,
                                                  std::size_t size, int length)
{
    // Without a realtime source these blocks are unsupported.
    if (!m_realtime)
        return Status(seq, kStatusUnsupported);
    const std::vector<std::uint8_t>* chunk = m_realtime->Chunk(tag);
    std::vector<std::uint8_t> block = chunk ? *chunk : std::vector<std::uint8_t>(size, 0);
    block.resize(length >= 0 ? std::min<std::size_t>(std::size_t(length), kMaxPayload) : size, 0);
    return Packet(seq, command, block.data(), std::uint32_t(block.size()));
}

void CWriterSim::ServeConnection(int fd, const std::atomic<bool>* stop)
{
    std::vector<std::uint8_t> request(kPacketBufferSize);
    // Reads exactly n bytes, looking at the stop flags every 100 ms.
    const auto readExactly = [&](std::uint8_t* to, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            if (m_stop.load() || (stop && stop->load()))
                return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t r = ::recv(fd, to + got, n - got, 0);
            if (r <= 0)
                return false;
            got += std::size_t(r);
        }
        return true;
    };
    for (;;) {
        if (!readExactly(request.data(), kHeaderSize))
            return;
        // A declared length above kMaxPayload ends the connection instead of being read.
        const std::uint32_t length = SPacketView{request.data()}.Length();
        if (length > kMaxPayload || !readExactly(request.data() + kHeaderSize, length))
            return;
        // dropAfter closes the connection once that many requests were answered on it, and the
        // request just read goes unanswered.
        if (m_options.dropAfter >= 0 && m_requests >= m_options.dropAfter)
            return;
        const auto replies = Answer(request.data(), kHeaderSize + length);
        // The delay is applied once per request, before all its replies, and is skipped when there
        // is no reply.
        if (m_options.replyDelayMs > 0 && !replies.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.replyDelayMs));
        for (const auto& reply : replies) {
            // A short or failed send ends the connection. MSG_NOSIGNAL keeps a closed peer from
            // raising SIGPIPE.
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size()))
                return;
        }
    }
}

// Maps a backslash path below the root. Empty components (leading, doubled or trailing
// backslashes) are skipped. The mapping fails on ".", "..", or a component holding '/' or NUL.
// With loopFolder, LOOP at the root maps back to the root, so "\LOOP\LOOP\A" names root/A.
bool CWriterSim::HostPath(const std::string& writerPath, std::string& hostPath) const
{
    // "\A\B\NAME" below the root; nothing may lead out of it.
    fs::path path = m_options.root;
    std::size_t start = 0;
    while (start < writerPath.size()) {
        auto end = writerPath.find('\\', start);
        if (end == std::string::npos)
            end = writerPath.size();
        const std::string part = writerPath.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        if (part == "." || part == ".." || part.find('/') != std::string::npos || part.find('\0') != std::string::npos)
            return false;
        if (m_options.loopFolder && part == "LOOP" && path == fs::path(m_options.root))
            continue;  // LOOP is the root again
        path /= part;
    }
    hostPath = path.string();
    return true;
}

// Builds a folder's listing: "." and ".." first except at the root, then the host children sorted
// by name, then LOOP at the root. With hostileNames come the hostile names, a "../up" folder and
// an entry with a NUL in its short name. `found` is false when the path does not map or is not a
// folder.
std::vector<CWriterSim::SEntry> CWriterSim::Entries(const std::string& folder, bool& found) const
{
    std::vector<SEntry> entries;
    std::string hostFolder;
    std::error_code ec;
    found = HostPath(folder, hostFolder) && fs::is_directory(hostFolder, ec);
    if (!found)
        return entries;
    // The root is recognised by equivalence, so "\" and a path that reaches the root through LOOP
    // both count as the root.
    const bool root = fs::equivalent(hostFolder, m_options.root, ec);
    const auto add = [&](const std::string& name, std::uint8_t attributes, std::uint32_t size, std::time_t when) {
        SEntry e;
        e.name = name;
        ShortName(name, e.shortName);
        e.attributes = attributes;
        e.size = size;
        FatStamp(when, e.date, e.time);
        entries.push_back(std::move(e));
    };
    const std::time_t now = std::time(nullptr);
    if (!root) {
        add(".", kAttrFolder, 0, now);
        add("..", kAttrFolder, 0, now);
        // The short names are set after add because ShortName would turn the dots into '_'.
        std::memcpy(entries[0].shortName, ".          ", 11);
        std::memcpy(entries[1].shortName, "..         ", 11);
    }
    std::vector<fs::directory_entry> children;
    for (const auto& child : fs::directory_iterator(hostFolder, ec))
        children.push_back(child);
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& child : children) {
        const bool isFolder = child.is_directory(ec);
        const auto stamp = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(child.last_write_time(ec)));
        // Sizes above 0xFFFFFFFF are clamped to what the 32-bit field holds. Attribute 0x20 marks
        // a file.
        const std::uint32_t size = isFolder ? 0 : std::uint32_t(std::min<std::uintmax_t>(child.file_size(ec), 0xFFFFFFFFu));
        add(child.path().filename().string(), isFolder ? kAttrFolder : 0x20, size, stamp);
    }
    if (root && m_options.loopFolder)
        add("LOOP", kAttrFolder, 0, now);
    if (m_options.hostileNames) {
        for (const std::string& name : HostileNames())
            add(name, 0x20, sizeof kHostileContent - 1, now);
        add("../up", kAttrFolder, 0, now);
        // A NUL inside an 8.3 name (the long name "." leaves the short one in force).
        SEntry nul;
        nul.name = ".";
        std::memcpy(nul.shortName, "AB\0CD   TXT", 11);
        nul.attributes = 0x20;
        nul.size = sizeof kHostileContent - 1;
        FatStamp(now, nul.date, nul.time);
        entries.push_back(nul);
    }
    return entries;
}

// Index 0 or 1 starts at the first entry, and any other index n starts at entry n-1. With 10
// entries a reply, index 0 returns entries 0-9 and index 11 returns 10-19.
std::vector<std::uint8_t> CWriterSim::List(const std::string& folder, std::uint32_t index, std::uint32_t& more,
                                           bool& found) const
{
    const std::vector<SEntry> entries = Entries(folder, found);
    std::vector<std::uint8_t> payload;
    more = 0;
    if (!found)
        return payload;
    // listingKind 0 sends raw entries only. Any other kind follows each entry with its long name
    // and a NUL.
    const bool longNames = m_options.listingKind != 0;
    const std::size_t first = index == 0 ? 0 : index - 1;
    std::size_t i = first;
    for (; i < first + m_options.entriesPerReply; ++i) {
        SEntry filler;
        const SEntry* e = nullptr;
        if (i < entries.size()) {
            e = &entries[i];
        } else if (m_options.endlessListing) {
            filler.name = "FILL" + std::to_string(i) + ".BIN";
            ShortName(filler.name, filler.shortName);
            filler.attributes = 0x20;
            filler.size = 1;
            e = &filler;
        } else {
            break;
        }
        // The reply stops before entriesPerReply when the next entry would pass kMaxPayload. The
        // check counts the long name and its NUL even when names are not sent.
        if (payload.size() + kEntrySize + e->name.size() + 1 > kMaxPayload)
            break;
        std::uint8_t raw[kEntrySize] = {};
        std::memcpy(raw, e->shortName, 11);
        raw[11] = e->attributes;
        StoreLE16(raw + 22, e->time);
        StoreLE16(raw + 24, e->date);
        StoreLE32(raw + 28, e->size);
        payload.insert(payload.end(), raw, raw + kEntrySize);
        if (longNames) {
            payload.insert(payload.end(), e->name.begin(), e->name.end());
            payload.push_back(0);
        }
    }
    // more is 1 when entries remain past the last one sent, whether the count or the payload limit
    // stopped the reply, and always 1 for an endless listing.
    more = i < entries.size() || m_options.endlessListing ? 1 : 0;
    return payload;
}

// Every request counts toward m_served and m_requests, even one left unanswered. From request
// number stallAfter on (counted per connection from 0), nothing is answered.
std::vector<std::vector<std::uint8_t>> CWriterSim::Answer(const std::uint8_t* request, std::size_t size)
{
    std::vector<std::vector<std::uint8_t>> replies;
    if (size < kHeaderSize)
        return replies;
    ++m_served;
    const int number = m_requests++;
    if (m_options.stallAfter >= 0 && number >= m_options.stallAfter)
        return replies;
    const SPacketView req{request};
    const std::uint32_t seq = req.Sequence();
    // The declared length is used only up to the bytes actually received.
    const std::uint32_t length = std::min<std::uint32_t>(req.Length(), std::uint32_t(size - kHeaderSize));
    // A path payload: NUL-terminated within the bytes sent.
    const auto pathOf = [&] {
        const char* p = reinterpret_cast<const char*>(req.Payload());
        return std::string(p, ::strnlen(p, length));
    };
    std::vector<std::uint8_t> reply;
    switch (req.Command()) {
    case kCmdIdentify:
        reply = Packet(seq, kCmdIdentify, nullptr, 0, m_options.model, m_options.revision, m_options.variant);
        // The extension goes into the fourth parameter slot, which Packet always writes as 0.
        StoreLE32(reply.data() + kParamOffset + 12, m_options.extension);
        break;
    case kCmdListDirectory: {
        std::string pattern = pathOf();
        // While fileOpen is set, every listing is answered with kStatusFileOpen.
        if (m_options.fileOpen) {
            reply = Status(seq, kStatusFileOpen);
            break;
        }
        // A trailing "*.*" is dropped so that the rest names the folder. Any other pattern is
        // taken as a folder path.
        if (pattern.size() >= 3 && pattern.compare(pattern.size() - 3, 3, "*.*") == 0)
            pattern.resize(pattern.size() - 3);
        std::uint32_t more = 0;
        bool found = false;
        const auto payload = List(pattern, req.Param(2), more, found);
        reply = found ? Packet(seq, kCmdListDirectory, payload.data(), std::uint32_t(payload.size()), 0, 0, more,
                               m_options.listingKind)
                      : Status(seq, kStatusNotFound);
        break;
    }
    case kCmdOpenFile: {
        const std::string path = pathOf();
        // REALTIME.000 must be the whole path, with no folder, and must not appear in refuseOpen.
        // Opening it closes any ordinary file.
        if (path == "REALTIME.000" && m_options.refuseOpen.count(path) == 0) {
            m_openPath.clear();
            m_hostileOpen = false;
            reply = OpenRealtime(seq);
            if (reply.empty())
                return replies;  // left unanswered
            break;
        }
        // Any other open ends the realtime read and drops the previous file first, so a failed
        // open leaves no file open.
        m_realtimeOpen = false;
        m_openPath.clear();
        m_hostileOpen = false;
        std::string host;
        const auto refused = m_options.refuseOpen.find(path);
        // The hostile check uses only the name after the last backslash, so a hostile name opens
        // in any folder, even one that does not exist.
        const std::string name = path.substr(path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\') + 1);
        const bool hostile = m_options.hostileNames && std::find(HostileNames().begin(), HostileNames().end(), name) !=
                                                           HostileNames().end();
        std::error_code ec;
        if (refused != m_options.refuseOpen.end()) {
            reply = Status(seq, refused->second);
        } else if (hostile) {
            m_hostileOpen = true;
            m_openWriterPath = path;
            reply = Packet(seq, kCmdOpenFile, nullptr, 0);
        } else if (HostPath(path, host) && fs::is_regular_file(host, ec)) {
            m_openPath = host;
            m_openWriterPath = path;
            reply = Packet(seq, kCmdOpenFile, nullptr, 0);
        } else {
            reply = Status(seq, kStatusNotFound);
        }
        break;
    }
    case kCmdReadFile: {
        // While realtime is open, reads go to the stroke records whatever failRead holds.
        if (m_realtimeOpen) {
            reply = ReadRealtimeStrokes(seq, req.Param(1), req.Param(2));
            break;
        }
        // failRead is keyed by the writer path as it was sent in the open.
        const auto failing = m_options.failRead.find(m_openWriterPath);
        if (m_openPath.empty() && !m_hostileOpen) {
            reply = Status(seq, kStatusNoFile);
            break;
        }
        if (failing != m_options.failRead.end()) {
            reply = Status(seq, failing->second);
            break;
        }
        const std::uint32_t offset = req.Param(1);
        const std::uint32_t max = std::min<std::uint32_t>(req.Param(2), kMaxPayload);
        std::vector<std::uint8_t> data;
        if (m_hostileOpen) {
            const std::string content = kHostileContent;
            if (offset < content.size())
                data.assign(content.begin() + offset, content.begin() + std::min<std::size_t>(content.size(), offset + max));
        } else {
            // A fresh stream is opened for each read. An offset past the end, or a short tail,
            // yields fewer bytes, down to none.
            std::ifstream in(m_openPath, std::ios::binary);
            in.seekg(offset);
            data.resize(max);
            in.read(reinterpret_cast<char*>(data.data()), max);
            data.resize(in ? max : std::size_t(std::max<std::streamsize>(in.gcount(), 0)));
        }
        // With endlessFiles, a short read is resized to the smaller of max and kEndlessFileBytes,
        // and any added bytes are 'x'.
        if (m_options.endlessFiles && data.size() < max)
            data.resize(std::min<std::uint32_t>(max, kEndlessFileBytes), 'x');
        reply = Packet(seq, kCmdReadFile, data.data(), std::uint32_t(data.size()));
        // Rewrites the length field of a non-empty reply after it is built, to 0x7FFFFFFF or to
        // 1000 more than the bytes actually sent.
        if (m_options.lieLength != SWriterSimOptions::ELie::None && !data.empty())
            StoreLE32(reply.data() + kLengthOffset, m_options.lieLength == SWriterSimOptions::ELie::Huge
                                                        ? 0x7FFFFFFFu
                                                        : std::uint32_t(data.size() + 1000));
        break;
    }
    case kCmdReadSamples:
        // Samples can be read only while REALTIME.000 is open.
        reply = m_realtimeOpen ? ReadRealtimeSamples(seq, req.Param(2)) : Status(seq, kStatusNoRealtime);
        break;
    case kCmdReadCalibration:
        reply = WriterBlock(seq, kCmdReadCalibration, 1, kCalibrationBytes, m_options.calibrationBytes);
        break;
    case kCmdReadKeyboardSettings:
        reply = WriterBlock(seq, kCmdReadKeyboardSettings, 2, kKeyboardSettingsBytes, m_options.keyboardSettingsBytes);
        break;
    default:
        reply = Status(seq, kStatusUnsupported);
        break;
    }
    // staleReplies sends the previous request's reply again ahead of the current one, and
    // duplicateReplies sends the current one twice. In either case the current reply is kept as
    // the last one.
    if (m_options.staleReplies && !m_lastReply.empty())
        replies.push_back(m_lastReply);
    replies.push_back(reply);
    if (m_options.duplicateReplies)
        replies.push_back(reply);
    m_lastReply = std::move(reply);
    return replies;
}

}  // namespace sim
