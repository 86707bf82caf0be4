#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace VXMediaTrans::platform {

/// A TCP client socket for a library that does its own blocking reads and writes. The library gets
/// a duplicate of the descriptor, which it may close whenever it likes, while this object can still
/// end the library's calls from another thread.
///
/// One thread at a time uses it, except for `abort`, which any thread may call.
class BlockingSocket {
public:
    struct Timeouts {
        std::chrono::seconds receive;
        std::chrono::seconds send;  ///< Also limits connecting, for each address of the host.
    };

    struct ConnectResult {
        bool connected = false;
        int resolveError = 0;  ///< The resolver's code when the host has no address.
        int socketError = 0;   ///< The system's code when no address accepted the connection.
    };

    BlockingSocket() = default;
    ~BlockingSocket() { close(); }

    /// Connects to the first address of `host`, of any family, that accepts.
    ConnectResult connect(const std::string& host, std::uint16_t port, const Timeouts& timeouts);

    /// A second descriptor of the connection, which the caller owns; -1 on failure.
    int duplicate() const;

    bool sendAll(const std::uint8_t* data, std::size_t size) const;
    bool receiveAll(std::uint8_t* data, std::size_t size) const;

    /// Reads and drops the bytes that have arrived. False when reading them fails.
    bool discardReceived() const;

    /// From now on reads and writes fail instead of waiting, also through the duplicate.
    void stopBlocking() const;

    /// Ends the call that is under way and fails every `connect` until `clearAbort`.
    void abort();
    void clearAbort();

    void close();

private:
    /// These two return 0 or the system's error code.
    int beginConnect(int family, const void* address, std::uint32_t addressSize);
    int finishConnect(const Timeouts& timeouts) const;

    /// Keeps `abort` from using a descriptor that is being replaced or closed.
    std::mutex m_mutex;
    int m_descriptor = -1;
    bool m_aborted = false;
};

/// The four bytes of the first IPv4 address of `host`. May block on the resolver.
std::optional<std::array<std::uint8_t, 4>> lookUpIpv4(const std::string& host);

/// While it lives, a write of this thread to a dead connection fails instead of raising SIGPIPE.
/// The handling of the signal, which is the host's, is not touched.
///
/// Guards nest: only the outermost one of a thread changes the signal mask, so a thread that holds
/// one for its whole life makes the guard of each write cost no system call.
class BrokenPipeGuard {
public:
    BrokenPipeGuard();
    ~BrokenPipeGuard();

    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

private:
    bool m_isOutermost = false;
    bool m_wasBlocked = false;
};

}  // namespace VXMediaTrans::platform
