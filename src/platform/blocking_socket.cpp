/*
 * Opens a TCP connection by trying the resolved addresses in turn, then moves whole buffers over
 * it with blocking calls. Connecting runs non-blocking, so that it can be limited in time and
 * interrupted; only a connected socket is switched to blocking mode and given its time-outs. The
 * mutex covers creating, shutting down and closing the descriptor, but no wait, which is what lets
 * an abort from another thread get through. Separate from this, a per-thread count of guards
 * decides which one blocks SIGPIPE and which one restores the mask.
 */
#include "platform/blocking_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VXMediaTrans::platform {
namespace {

constexpr std::size_t kDiscardChunkBytes = 512;

// Owns the whole chain that getaddrinfo allocates; a null head means that there is nothing to walk
// or free.
struct AddressList {
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> first{nullptr, &freeaddrinfo};
    int error = 0;
};

AddressList resolve(const std::string& host, std::uint16_t port, int family, int flags) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;

    addrinfo* first = nullptr;
    AddressList list;
    list.error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &first);
    list.first.reset(first);
    return list;
}

void setBlocking(int descriptor, bool blocking) {
    int nonBlocking = blocking ? 0 : 1;
    ioctl(descriptor, FIONBIO, &nonBlocking);
}

void setTimeout(int descriptor, int option, std::chrono::seconds timeout) {
    // The system reads a value of zero as no time-out at all, not as an immediate one.
    const timeval value{.tv_sec = timeout.count(), .tv_usec = 0};
    setsockopt(descriptor, SOL_SOCKET, option, &value, sizeof(value));
}

/// Repeats a partial read or write until `size` bytes have moved.
template <typename Transfer>
bool transferAll(std::size_t size, Transfer transfer) {
    for (std::size_t done = 0; done < size;) {
        // A call interrupted by a signal is repeated and does not count as a failure.
        const ssize_t moved = TEMP_FAILURE_RETRY(transfer(done, size - done));
        // Zero from a read is the end of the stream, so data that stops short of `size` fails just
        // like an error or a time-out.
        if (moved <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

/// The broken-pipe guards alive on this thread.
thread_local unsigned t_brokenPipeGuards = 0;

sigset_t brokenPipeSignal() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    return signals;
}

}  // namespace

// On failure the result holds the error of the last address tried. A pending abort is not cleared
// here: each address then fails with ECANCELED before a socket is made.
BlockingSocket::ConnectResult BlockingSocket::connect(const std::string& host, std::uint16_t port,
                                                      const Timeouts& timeouts) {
    close();
    const AddressList addresses = resolve(host, port, AF_UNSPEC, AI_ADDRCONFIG | AI_V4MAPPED);
    ConnectResult result{.resolveError = addresses.error};
    for (const addrinfo* address = addresses.first.get(); address; address = address->ai_next) {
        result.socketError =
            beginConnect(address->ai_family, address->ai_addr, address->ai_addrlen);
        if (result.socketError == 0) {
            result.socketError = finishConnect(timeouts);
        }
        if (result.socketError == 0) {
            result.connected = true;
            break;
        }
        close();
    }
    return result;
}

int BlockingSocket::beginConnect(int family, const void* address, std::uint32_t addressSize) {
    // Testing the flag and storing the descriptor under one lock leaves no gap: an abort either
    // comes first and is seen here, or comes later and finds the descriptor to shut down. The lock
    // is held only briefly because the connect does not wait.
    const std::lock_guard lock(m_mutex);
    if (m_aborted) {
        return ECANCELED;
    }
    m_descriptor = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_descriptor < 0) {
        return errno;
    }
    const int status = ::connect(m_descriptor, static_cast<const sockaddr*>(address), addressSize);
    return status == 0 || errno == EINPROGRESS ? 0 : errno;
}

int BlockingSocket::finishConnect(const Timeouts& timeouts) const {
    pollfd waited{.fd = m_descriptor, .events = POLLOUT, .revents = 0};
    // Seconds become milliseconds for poll, 5 to 5000. A limit of 0 is passed as -1, which waits
    // without end, since poll would take 0 as an immediate return.
    const auto timeoutMs = static_cast<int>(std::chrono::milliseconds(timeouts.send).count());
    if (TEMP_FAILURE_RETRY(poll(&waited, 1, timeoutMs > 0 ? timeoutMs : -1)) <= 0) {
        return ETIMEDOUT;
    }
    int error = 0;
    socklen_t errorSize = sizeof(error);
    // A socket turns writable when connecting has failed as well as when it has succeeded; only
    // SO_ERROR tells the two apart.
    getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &errorSize);
    if (error == 0) {
        setBlocking(m_descriptor, true);
        setTimeout(m_descriptor, SO_RCVTIMEO, timeouts.receive);
        setTimeout(m_descriptor, SO_SNDTIMEO, timeouts.send);
    }
    return error;
}

int BlockingSocket::duplicate() const {
    // Both descriptors refer to one open connection, so a shutdown or a change of blocking mode
    // reaches both, while closing one leaves the other open.
    return fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
}

bool BlockingSocket::sendAll(const std::uint8_t* data, std::size_t size) const {
    return transferAll(size, [&](std::size_t offset, std::size_t left) {
        return ::send(m_descriptor, data + offset, left, MSG_NOSIGNAL);
    });
}

bool BlockingSocket::receiveAll(std::uint8_t* data, std::size_t size) const {
    return transferAll(size, [&](std::size_t offset, std::size_t left) {
        return ::recv(m_descriptor, data + offset, left, 0);
    });
}

bool BlockingSocket::discardReceived() const {
    int waiting = 0;
    // Asking for the count first keeps recv from waiting on an idle connection. The loop then
    // takes just that many bytes: 1300 go as 512, 512 and 276.
    if (ioctl(m_descriptor, FIONREAD, &waiting) != 0 || waiting <= 0) {
        return true;
    }
    std::array<std::uint8_t, kDiscardChunkBytes> chunk;
    return transferAll(static_cast<std::size_t>(waiting), [&](std::size_t, std::size_t left) {
        return ::recv(m_descriptor, chunk.data(), std::min(left, chunk.size()), 0);
    });
}

void BlockingSocket::stopBlocking() const {
    setBlocking(m_descriptor, false);
}

void BlockingSocket::abort() {
    const std::lock_guard lock(m_mutex);
    m_aborted = true;
    // Shutting down wakes the blocked thread but keeps the descriptor number taken. Closing it
    // here could let the number be reused while that thread still works with it.
    if (m_descriptor >= 0) {
        ::shutdown(m_descriptor, SHUT_RDWR);
    }
}

void BlockingSocket::clearAbort() {
    const std::lock_guard lock(m_mutex);
    m_aborted = false;
}

void BlockingSocket::close() {
    const std::lock_guard lock(m_mutex);
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        // The reset makes a second close do nothing and keeps a later abort away from a number
        // that may belong to another file.
        m_descriptor = -1;
    }
}

std::optional<std::array<std::uint8_t, 4>> lookUpIpv4(const std::string& host) {
    const AddressList addresses = resolve(host, 0, AF_INET, 0);
    if (!addresses.first) {
        return std::nullopt;
    }
    sockaddr_in address{};
    std::memcpy(&address, addresses.first->ai_addr, sizeof(address));
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address.sin_addr, bytes.size());
    return bytes;
}

BrokenPipeGuard::BrokenPipeGuard() : m_isOutermost(t_brokenPipeGuards++ == 0) {
    if (!m_isOutermost) {
        return;
    }
    const sigset_t signals = brokenPipeSignal();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &signals, &before);
    // Remembers a block that the host had set itself, which the destructor must leave in place.
    m_wasBlocked = sigismember(&before, SIGPIPE) == 1;
}

BrokenPipeGuard::~BrokenPipeGuard() {
    --t_brokenPipeGuards;
    if (!m_isOutermost || m_wasBlocked) {
        return;
    }
    // A signal raised meanwhile is pending, and unblocking would deliver it.
    const sigset_t signals = brokenPipeSignal();
    // A zero time-out makes sigtimedwait take a pending signal if there is one and return at once
    // if not.
    const timespec noWait{};
    TEMP_FAILURE_RETRY(sigtimedwait(&signals, nullptr, &noWait));
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace VXMediaTrans::platform
