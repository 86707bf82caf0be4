/*
 * Waits with poll on the caller's sockets plus one eventfd, through which other threads end the
 * wait. The descriptor list is rebuilt for each wait in a member, which reuses its memory and ties
 * waiting to one thread.
 */
#include "platform/poller.h"

#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace VXMediaTrans::platform {

namespace {

short requestedEvents(const PollEntry& entry) {
    return static_cast<short>((entry.wantRead ? POLLIN : 0) | (entry.wantWrite ? POLLOUT : 0));
}

}  // namespace

Poller::Poller()
    : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_creationError{m_wakeFd < 0 ? errno : 0} {}

Poller::~Poller() {
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

SocketError Poller::wait(std::span<PollEntry> entries, int timeoutMs) {
    m_descriptors.clear();
    for (const PollEntry& entry : entries) {
        m_descriptors.push_back({entry.fd, requestedEvents(entry), 0});
    }
    // Last place keeps the caller's entries at the same indexes in both lists.
    m_descriptors.push_back({m_wakeFd, POLLIN, 0});

    // An interrupting signal ends the wait early with no entry ready, much like a time-out.
    if (::poll(m_descriptors.data(), m_descriptors.size(), timeoutMs) < 0 && errno != EINTR) {
        return {errno};
    }

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const short found = m_descriptors[i].revents;
        entries[i].readable = (found & (POLLIN | POLLERR | POLLHUP)) != 0;
        entries[i].writable = (found & POLLOUT) != 0;
        entries[i].invalid = (found & POLLNVAL) != 0;
    }
    if (m_descriptors.back().revents != 0) {
        // Reading resets the counter, so several wake-ups end one wait; left unread, it would end
        // every later wait at once.
        eventfd_t wakeUps = 0;
        ::eventfd_read(m_wakeFd, &wakeUps);
    }
    return {};
}

void Poller::wake() const {
    ::eventfd_write(m_wakeFd, 1);
}

}  // namespace VXMediaTrans::platform
