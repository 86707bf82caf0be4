#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace VXMediaTrans::platform {

/// An IPv4 address in network byte order with a port in host byte order.
struct Endpoint {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;

    friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

/// The system's verdict on a socket call; code 0 is success.
struct SocketError {
    int code = 0;

    static SocketError wouldBlock();
    static SocketError brokenProtocol();

    explicit operator bool() const { return code != 0; }
    /// The call would have blocked, was interrupted or is still in progress.
    bool isTransient() const;
    /// A non-blocking connect has begun.
    bool isInProgress() const;
    /// A report that an earlier datagram did not reach its destination.
    bool isUnreachable() const;
    std::string text() const;
};

/// Outcome of a read or write: the bytes moved, or -1 with the error. A read of 0 bytes from a
/// stream is its end.
struct IoResult {
    int bytes = -1;
    SocketError error;
};

/// One datagram of a batch: its bytes and where it goes.
struct Datagram {
    const void* data = nullptr;
    std::size_t size = 0;
    Endpoint remote;
};

/// Outcome of a batch send: how many datagrams left, from the front, and how many bytes of each;
/// when none left, the error that stopped the first.
struct BatchResult {
    std::size_t sent = 0;
    SocketError error;
};

enum class SocketKind { kStream, kDatagram };

/// Room for one datagram of a batch read, and what came into it.
struct DatagramSlot {
    void* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
    Endpoint source;
};

/// Owns an IPv4 socket. It is closed on exec, and no write to it raises SIGPIPE.
class Socket {
public:
    Socket() = default;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    ~Socket();

    SocketError open(SocketKind kind);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    SocketError setNonBlocking() const;
    SocketError setNoDelay(bool on) const;
    SocketError setReuseAddress(bool on) const;
    SocketError setRecvBufferSize(int bytes) const;
    SocketError setSendBufferSize(int bytes) const;
    /// Beyond the system's cap where the process may (CAP_NET_ADMIN of the system, as root has it;
    /// a network namespace that a user makes does not give it), else up to it.
    SocketError raiseSendBufferSize(int bytes) const;
    /// The bytes that the send buffer holds, as the system counts them (twice what was set, for
    /// its bookkeeping); 0 when it cannot be read.
    int sendBufferSize() const;

    SocketError bind(Endpoint local) const;
    /// See SocketError::isInProgress().
    SocketError connect(Endpoint remote) const;
    SocketError listen() const;
    /// The next waiting connection, as a non-blocking socket.
    std::optional<Socket> accept(Endpoint& peer) const;
    Endpoint localEndpoint() const;
    /// Returns and clears the error that the system holds for the socket, e.g. a refused connect.
    SocketError takePendingError() const;

    IoResult send(const void* data, std::size_t size) const;
    IoResult sendTo(const void* data, std::size_t size, Endpoint remote) const;
    /// Sends the datagrams in one system call, as many as the socket takes. `sentBytes` gets the
    /// bytes sent of each datagram that left; it is as long as `datagrams`.
    BatchResult sendToMany(std::span<const Datagram> datagrams, std::span<int> sentBytes) const;
    IoResult recv(void* data, std::size_t capacity) const;
    IoResult recvFrom(void* data, std::size_t capacity, Endpoint& source) const;
    /// Reads the datagrams that are waiting, up to one for each slot (at most kMaxDatagramSlots),
    /// with one call. `bytes` of the result is the number of slots filled.
    IoResult recvMany(std::span<DatagramSlot> slots) const;

    static constexpr std::size_t kMaxDatagramSlots = 64;

private:
    SocketError setOption(int level, int name, int value) const;

    int m_fd = -1;
};

}  // namespace VXMediaTrans::platform
