#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <vxmediatrans/types.h>

#include "foundation/counters.h"
#include "platform/poller.h"

namespace VXMediaTrans {

/// What the IO thread calls when a socket needs attention.
class IoHandler {
public:
    virtual ~IoHandler() = default;

    /// Also called for a hang-up or a pending error, which the handler finds by reading.
    virtual void onRecv() = 0;
    virtual void onSend() = 0;
    virtual void onError() = 0;
};

/// The loop that waits on every socket. Any thread may change what is watched, which takes effect
/// at once. The lock guards the watch list and is never held while a handler runs; a handler must
/// therefore stay alive until the end of the pass in which it was forgotten.
class IoEngine {
public:
    IoEngine();
    ~IoEngine();

    platform::SocketError creationError() const { return m_poller.creationError(); }

    /// Watches the socket for reading, and for writing when asked.
    void setEvents(IoHandler& handler, int socket, bool wantWrite);
    void forget(int socket);

    /// Runs until stop(). `betweenPasses` is where handlers can be deleted safely.
    void run(const std::function<void()>& betweenPasses);
    void stop();
    /// Ends the current wait.
    void wake() const { m_poller.wake(); }

private:
    struct Watch {
        IoHandler* handler = nullptr;
        bool wantWrite = false;

        bool operator==(const Watch&) const = default;
    };

    void runPass();
    void takeSnapshot();
    void onWaitFailed(platform::SocketError error);
    void onBadSocket(const platform::PollEntry& entry);
    void dispatch(int socket, void (IoHandler::*event)());

    platform::Poller m_poller;
    std::atomic<bool> m_stopping{false};
    std::mutex m_lock;
    std::map<int, Watch> m_watches;
    std::vector<platform::PollEntry> m_snapshot;
    EveryNth m_waitErrors;
};

}  // namespace VXMediaTrans
