/*
 * Wraps an IPv4 socket descriptor in an object that owns it and turns the results of system calls
 * into SocketError and IoResult values. A socket is opened or accepted first, then given its
 * options, and then bound, connected or listened on before data moves. Ownership passes by move,
 * with -1 marking an object that holds nothing. Addresses stay in network byte order throughout,
 * while ports are in host order outside the system's structures. The batch calls move several
 * datagrams with one system call, using arrays on the stack.
 */
#include "platform/socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VXMediaTrans::platform {

namespace {

sockaddr_in toSockaddr(Endpoint endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = endpoint.ip;
    address.sin_port = htons(endpoint.port);
    return address;
}

Endpoint toEndpoint(const sockaddr_in& address) {
    return {address.sin_addr.s_addr, ntohs(address.sin_port)};
}

sockaddr* generic(sockaddr_in& address) {
    return reinterpret_cast<sockaddr*>(&address);
}

// Has to run straight after the system call, before anything else can overwrite errno.
SocketError errorOf(ssize_t result) {
    return {result < 0 ? errno : 0};
}

// A failure leaves -1 in the byte count, so a loop up to that count does not run.
IoResult resultOf(ssize_t result) {
    return {static_cast<int>(result), errorOf(result)};
}

}  // namespace

SocketError SocketError::wouldBlock() {
    return {EAGAIN};
}

SocketError SocketError::brokenProtocol() {
    return {EPROTO};
}

// These codes mean that the operation may still succeed: try again when the socket is ready,
// repeat it, or wait for the connection.
bool SocketError::isTransient() const {
    return code == EAGAIN || code == EINTR || code == EINPROGRESS;
}

bool SocketError::isInProgress() const {
    return code == EINPROGRESS;
}

bool SocketError::isUnreachable() const {
    return code == ENETUNREACH || code == EHOSTUNREACH || code == ECONNRESET ||
           code == ECONNREFUSED;
}

std::string SocketError::text() const {
    return std::generic_category().message(code);
}

// Leaving -1 behind keeps the descriptor from being closed twice, once by each object.
Socket::Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test, a move onto itself would close the descriptor that it is meant to keep.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Socket::~Socket() {
    close();
}

SocketError Socket::open(SocketKind kind) {
    // An object that is opened again lets go of its former descriptor first. The new one blocks
    // until setNonBlocking is called, unlike an accepted one.
    close();
    const int type = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
    m_fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return errorOf(m_fd);
}

void Socket::close() {
    if (isOpen()) {
        ::close(std::exchange(m_fd, -1));
    }
}

SocketError Socket::setNonBlocking() const {
    // The present flags are read first so that the others survive. If reading them fails, its
    // negative result is passed on and errno still holds the reason.
    const int flags = ::fcntl(m_fd, F_GETFL);
    return errorOf(flags < 0 ? flags : ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK));
}

SocketError Socket::setNoDelay(bool on) const {
    return setOption(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

SocketError Socket::setReuseAddress(bool on) const {
    return setOption(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

SocketError Socket::setRecvBufferSize(int bytes) const {
    return setOption(SOL_SOCKET, SO_RCVBUF, bytes);
}

SocketError Socket::setSendBufferSize(int bytes) const {
    return setOption(SOL_SOCKET, SO_SNDBUF, bytes);
}

SocketError Socket::raiseSendBufferSize(int bytes) const {
    // The forced option may exceed the system's limit but needs a privilege. Without it the plain
    // option follows, which the system silently caps at that limit.
    if (!setOption(SOL_SOCKET, SO_SNDBUFFORCE, bytes)) {
        return {};
    }
    return setSendBufferSize(bytes);
}

int Socket::sendBufferSize() const {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    // Linux reports twice the size that was set, to cover its own bookkeeping: 65536 reads back as
    // 131072. A failed query gives 0.
    return ::getsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, &length) == 0 ? bytes : 0;
}

SocketError Socket::setOption(int level, int name, int value) const {
    return errorOf(::setsockopt(m_fd, level, name, &value, sizeof value));
}

SocketError Socket::bind(Endpoint local) const {
    sockaddr_in address = toSockaddr(local);
    return errorOf(::bind(m_fd, generic(address), sizeof address));
}

SocketError Socket::connect(Endpoint remote) const {
    sockaddr_in address = toSockaddr(remote);
    // On a non-blocking socket this normally reports EINPROGRESS, which is no failure: the outcome
    // is known once the socket turns writable and takePendingError is read.
    return errorOf(::connect(m_fd, generic(address), sizeof address));
}

SocketError Socket::listen() const {
    return errorOf(::listen(m_fd, SOMAXCONN));
}

// Empty both when no connection is waiting and when the call fails; `peer` is then left as it was.
std::optional<Socket> Socket::accept(Endpoint& peer) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    Socket accepted;
    accepted.m_fd = ::accept4(m_fd, generic(address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (!accepted.isOpen()) {
        return std::nullopt;
    }
    peer = toEndpoint(address);
    return accepted;
}

Endpoint Socket::localEndpoint() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // After binding to port 0 this is how to learn the port that the system picked.
    return ::getsockname(m_fd, generic(address), &length) == 0 ? toEndpoint(address) : Endpoint{};
}

SocketError Socket::takePendingError() const {
    int code = 0;
    socklen_t length = sizeof code;
    // Reading SO_ERROR also clears it, so a second call no longer sees the same error. A failure
    // of the query itself takes precedence over the code.
    const SocketError failure = errorOf(::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &code, &length));
    return failure ? failure : SocketError{code};
}

IoResult Socket::send(const void* data, std::size_t size) const {
    // Without this flag, writing to a connection that the peer has closed would raise SIGPIPE,
    // which ends the process by default.
    return resultOf(::send(m_fd, data, size, MSG_NOSIGNAL));
}

IoResult Socket::sendTo(const void* data, std::size_t size, Endpoint remote) const {
    sockaddr_in address = toSockaddr(remote);
    return resultOf(::sendto(m_fd, data, size, MSG_NOSIGNAL, generic(address), sizeof address));
}

BatchResult Socket::sendToMany(std::span<const Datagram> datagrams,
                               std::span<int> sentBytes) const {
    constexpr std::size_t kMaxBatch = 64;
    std::array<sockaddr_in, kMaxBatch> addresses;
    std::array<iovec, kMaxBatch> pieces;
    std::array<mmsghdr, kMaxBatch> messages{};
    // One call takes at most 64 datagrams, and no more than `sentBytes` has room for. Of 100
    // datagrams, 64 are tried and the caller has to pass the other 36 again.
    const std::size_t count = std::min({datagrams.size(), sentBytes.size(), kMaxBatch});
    for (std::size_t i = 0; i < count; ++i) {
        addresses[i] = toSockaddr(datagrams[i].remote);
        // The system's structure has no const pointer, but sending only reads the data.
        pieces[i] = {const_cast<void*>(datagrams[i].data), datagrams[i].size};
        msghdr& header = messages[i].msg_hdr;
        header.msg_name = &addresses[i];
        header.msg_namelen = sizeof addresses[i];
        header.msg_iov = &pieces[i];
        header.msg_iovlen = 1;
    }
    // An error is returned only when the first datagram fails. If the fourth of ten fails, the
    // result is 3 without an error, and the cause shows when the caller sends the rest.
    const int sent = ::sendmmsg(m_fd, messages.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
    if (sent < 0) {
        return {0, errorOf(sent)};
    }
    for (int i = 0; i < sent; ++i) {
        sentBytes[i] = static_cast<int>(messages[i].msg_len);
    }
    return {static_cast<std::size_t>(sent), {}};
}

IoResult Socket::recv(void* data, std::size_t capacity) const {
    return resultOf(::recv(m_fd, data, capacity, 0));
}

IoResult Socket::recvFrom(void* data, std::size_t capacity, Endpoint& source) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const IoResult result =
        resultOf(::recvfrom(m_fd, data, capacity, 0, generic(address), &length));
    // After a failure the address was not filled in, so the caller's value is kept.
    if (!result.error) {
        source = toEndpoint(address);
    }
    return result;
}

IoResult Socket::recvMany(std::span<DatagramSlot> slots) const {
    const std::size_t count = std::min(slots.size(), kMaxDatagramSlots);
    std::array<mmsghdr, kMaxDatagramSlots> messages{};
    std::array<iovec, kMaxDatagramSlots> pieces{};
    std::array<sockaddr_in, kMaxDatagramSlots> sources{};
    for (std::size_t i = 0; i < count; ++i) {
        pieces[i] = {slots[i].data, slots[i].capacity};
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Here the byte count of the result holds the number of datagrams. MSG_DONTWAIT takes what has
    // already arrived, even on a blocking socket, and reports EAGAIN if that is nothing.
    const IoResult result = resultOf(
        ::recvmmsg(m_fd, messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr));
    // Slots past the number received keep their former size and source, so the caller must stop at
    // that count.
    for (int i = 0; i < result.bytes; ++i) {
        slots[i].size = messages[i].msg_len;
        slots[i].source = toEndpoint(sources[i]);
    }
    return result;
}

}  // namespace VXMediaTrans::platform
