/*
 * Carries the writer's packets over one non-blocking TCP socket. Open resolves the host and tries
 * each address in turn against one shared deadline; Write and Read loop over send and recv and
 * wait in poll whenever the socket would block. Open, each transfer and Discard hold m_io, while
 * m_fd is atomic so IsOpen and Close can read it without the lock. Close shuts the socket down
 * first, so a Read waiting in poll returns and releases the mutex; only then does Close take the
 * lock and close the descriptor. Read takes the 32-byte header first, then exactly the payload
 * length it announces.
 */
#include "usb/TcpTransport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "usb/WriterPacket.h"

namespace OvUsb {

namespace {

// One budget shared by every address getaddrinfo returns, not a fresh one per address.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::milliseconds(2000);  // as the OUT pipe's timeout

// Time left in poll's int millisecond form: 0 once the deadline has passed, capped at 2^30 so a
// far deadline cannot overflow int. A deadline 1500.7 ms ahead gives 1500.
int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd until the deadline: true when they came.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, MillisecondsUntil(deadline));
        if (r > 0)
            return true;
        // A timeout (r == 0) or any error other than a signal ends the wait; after EINTR, poll
        // runs again with the time that remains, recomputed from the deadline.
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// Connects a non-blocking socket within the deadline.
int ConnectTo(const addrinfo& ai, Clock::time_point deadline)
{
    // Non-blocking from creation, so connect returns at once with EINPROGRESS and the wait can be
    // bounded; close-on-exec keeps the descriptor out of child processes.
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, deadline)) {
            ::close(fd);
            return -1;
        }
        // Becoming writable only means the non-blocking connect finished; SO_ERROR tells whether
        // it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Small request packets go out at once instead of being held for coalescing; the setsockopt
    // result is not checked.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

CTcpTransport::CTcpTransport(std::string host, std::uint16_t port) : m_host(std::move(host)), m_port(port) {}

CTcpTransport::~CTcpTransport() { Close(); }

bool CTcpTransport::Open(std::string& error)
{
    std::lock_guard lock(m_io);
    // Already connected: no new connection is made and `error` is left untouched.
    if (m_fd.load() >= 0)
        return true;
    addrinfo hints{};
    // AF_UNSPEC lets both IPv4 and IPv6 addresses come back.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(m_port);
    if (const int rc = ::getaddrinfo(m_host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + m_host + ": " + ::gai_strerror(rc);
        return false;
    }
    const auto deadline = Clock::now() + kConnectTimeout;
    int fd = -1;
    // Stops at the first address that connects; each later attempt gets only what is left of the
    // shared deadline.
    for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next)
        fd = ConnectTo(*ai, deadline);
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = "cannot connect to " + m_host + ":" + port;
        return false;
    }
    m_fd.store(fd);
    return true;
}

void CTcpTransport::Close()
{
    // Read before the lock is taken, so shutdown can wake a Read that currently holds m_io.
    const int fd = m_fd.load();
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);  // wakes a Read waiting in poll on another thread
    std::lock_guard lock(m_io);
    // The exchange lets only one of two racing Close calls close the descriptor; the other sees
    // -1.
    if (m_fd.exchange(-1) >= 0)
        ::close(fd);
}

int CTcpTransport::Write(const std::uint8_t* data, std::size_t size)
{
    std::lock_guard lock(m_io);
    const int fd = m_fd.load();
    // An empty packet counts as a failure, not as zero bytes sent.
    if (fd < 0 || size == 0)
        return kTransportFailed;
    // One deadline for the whole packet rather than for each send, so a slow peer fails the write
    // after 2 s in total.
    const auto deadline = Clock::now() + kWriteTimeout;
    std::size_t sent = 0;
    while (sent < size) {
        // With MSG_NOSIGNAL, a closed peer gives an EPIPE error instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadline))
            continue;
        // A send returning 0, any other error, or the deadline passing while waiting fails the
        // whole write; the bytes already sent are not reported.
        return kTransportFailed;
    }
    return int(sent);
}

std::size_t CTcpTransport::ReadSome(std::uint8_t* buffer, std::size_t size, Clock::time_point deadline, bool& failed)
{
    // Runs with m_io held by Read.
    const int fd = m_fd.load();
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, buffer + got, size - got, 0);
        if (n > 0) {
            got += std::size_t(n);
            continue;
        }
        if (n == 0) {  // the peer closed the connection, or Close shut it down
            failed = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLIN, deadline))
            continue;
        // A poll timeout leaves errno at EAGAIN, so only a real error from recv or poll marks the
        // read failed; either way the bytes counted so far are returned.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            failed = true;
        break;
    }
    return got;
}

int CTcpTransport::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline)
{
    std::lock_guard lock(m_io);
    if (m_fd.load() < 0 || capacity < kHeaderSize)
        return kTransportFailed;
    bool failed = false;
    // The header comes first so its length field decides how many payload bytes belong to this
    // packet, leaving the next packet's bytes in the socket.
    std::size_t got = ReadSome(buffer, kHeaderSize, deadline, failed);
    if (got == kHeaderSize) {
        // A length the buffer cannot hold is left unread: the caller sees the header alone,
        // finds the length too large and discards the rest.
        const std::uint32_t length = SPacketView{buffer}.Length();
        // Bad magic also stops at the header. With capacity 65568 and length 100, 100 more bytes
        // are read, for a result of 132.
        if (SPacketView{buffer}.HasMagic() && length <= kMaxPayload && length <= capacity - kHeaderSize)
            got += ReadSome(buffer + kHeaderSize, length, deadline, failed);
    }
    // Nothing arrived means 0 on a plain timeout and kTransportFailed when the connection ended or
    // errored; once any byte arrived, `failed` is dropped and the count is returned.
    if (got == 0)
        return failed ? kTransportFailed : 0;
    return int(got);
}

void CTcpTransport::Discard()
{
    std::lock_guard lock(m_io);
    const int fd = m_fd.load();
    if (fd < 0)
        return;
    std::uint8_t scrap[4096];
    // Bounded: a peer that keeps sending cannot hold the caller here.
    for (int i = 0; i < 1024; ++i) {
        // MSG_DONTWAIT drops only what is already queued; the loop ends at the first empty read,
        // closed connection or error, and takes at most 4 MiB (1024 × 4096) per call.
        const ssize_t n = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
    }
}

}  // namespace OvUsb
