#pragma once

#include <span>
#include <vector>

#include "platform/socket.h"

struct pollfd;

namespace VXMediaTrans::platform {

/// One socket of a wait: what is asked of it, and what the wait found.
struct PollEntry {
    int fd = -1;
    bool wantRead = false;
    bool wantWrite = false;

    bool readable = false;  ///< Data, the end of the stream or an error waits to be read.
    bool writable = false;
    bool invalid = false;  ///< The descriptor is not open.
};

/// Waits on any number of sockets. One thread waits; any thread may wake it.
class Poller {
public:
    Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    ~Poller();

    /// Set when the system refused the descriptor that wake() needs.
    SocketError creationError() const { return m_creationError; }

    /// Returns when an entry is ready, after wake(), or after the time-out.
    SocketError wait(std::span<PollEntry> entries, int timeoutMs);
    /// Ends the current wait, or the next one when there is none.
    void wake() const;

private:
    int m_wakeFd;
    SocketError m_creationError;
    std::vector<pollfd> m_descriptors;
};

}  // namespace VXMediaTrans::platform
