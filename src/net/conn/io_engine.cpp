/*
 * Runs one wait-and-dispatch loop over the watched sockets. A pass copies the watch map under the
 * lock, waits on that copy, and looks each reported socket up again before calling its handler, so
 * a handler forgotten meanwhile is not called. setEvents and forget alter the map and wake the
 * wait, so the next snapshot carries the change.
 */
#include "net/conn/io_engine.h"

#include <chrono>
#include <thread>

#include "foundation/host.h"
#include "foundation/log.h"

namespace VXMediaTrans {

namespace {

constexpr int kWaitMs = 50;
constexpr int kIdleWaitMs = 20;
constexpr std::chrono::milliseconds kPauseAfterFailure{20};
constexpr u32 kWaitErrorLogRepeats = 50;
constexpr u32 kWaitErrorLogSpanMs = 10'000;

}  // namespace

IoEngine::IoEngine() : m_waitErrors(kWaitErrorLogRepeats) {}

IoEngine::~IoEngine() {
    logMessage(kLogInfo, "[netio] IoEngine::Release enter.");
    m_watches.clear();
    logMessage(kLogInfo, "[netio] IoEngine::Release exit.");
}

void IoEngine::setEvents(IoHandler& handler, int socket, bool wantWrite) {
    const Watch watch{&handler, wantWrite};
    const std::lock_guard lock(m_lock);
    // A new socket gets an empty Watch here; its null handler differs from the one passed in, so
    // the first call wakes the loop too.
    Watch& current = m_watches[socket];
    if (current != watch) {
        current = watch;
        wake();
    }
}

void IoEngine::forget(int socket) {
    const std::lock_guard lock(m_lock);
    if (m_watches.erase(socket) != 0) {
        wake();
    }
}

void IoEngine::stop() {
    // The flag is set before the wake, so the loop finds it when the wait returns.
    m_stopping = true;
    wake();
}

void IoEngine::run(const std::function<void()>& betweenPasses) {
    while (!m_stopping) {
        runPass();
        betweenPasses();
    }
    // Once more after the last pass, and also when stop() came before the first one.
    betweenPasses();
    logMessage(kLogInfo, "[netio] IoEngine::run, exit.");
}

void IoEngine::runPass() {
    takeSnapshot();
    if (const auto error = m_poller.wait(m_snapshot, m_snapshot.empty() ? kIdleWaitMs : kWaitMs)) {
        onWaitFailed(error);
        return;
    }
    for (const platform::PollEntry& entry : m_snapshot) {
        if (entry.invalid) {
            onBadSocket(entry);
        } else if (entry.readable) {
            dispatch(entry.fd, &IoHandler::onRecv);
        }
    }
    // Writes come after the reads of all sockets. A socket that its onRecv made forgotten is no
    // longer found by dispatch.
    for (const platform::PollEntry& entry : m_snapshot) {
        if (entry.writable) {
            dispatch(entry.fd, &IoHandler::onSend);
        }
    }
}

void IoEngine::takeSnapshot() {
    m_snapshot.clear();
    const std::lock_guard lock(m_lock);
    for (const auto& [socket, watch] : m_watches) {
        m_snapshot.push_back({.fd = socket, .wantRead = true, .wantWrite = watch.wantWrite});
    }
}

void IoEngine::onWaitFailed(platform::SocketError error) {
    u32 leftOut = 0;
    if (m_waitErrors.pass(leftOut, host::tickCount(), kWaitErrorLogSpanMs)) {
        logMessage(kLogInfo, "[netio] IoEngine::run, select failed, lasterror %d", error.code);
    }
    // Without the pause a lasting failure, which returns at once, would make the loop spin.
    std::this_thread::sleep_for(kPauseAfterFailure);
}

void IoEngine::onBadSocket(const platform::PollEntry& entry) {
    logMessage(kLogInfo, "[netio] select error, bad socket in fd set, socket %d %s", entry.fd,
               entry.wantWrite ? "write" : "read");
    dispatch(entry.fd, &IoHandler::onError);
}

void IoEngine::dispatch(int socket, void (IoHandler::*event)()) {
    std::unique_lock lock(m_lock);
    const auto found = m_watches.find(socket);
    if (found == m_watches.end()) {
        return;
    }
    IoHandler* handler = found->second.handler;
    // The handler may call setEvents or forget, which take this same non-recursive lock.
    lock.unlock();
    (handler->*event)();
}

}  // namespace VXMediaTrans
