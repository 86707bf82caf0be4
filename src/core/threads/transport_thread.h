#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <vxmediatrans/trans_message.h>

#include "core/threads/connection_registry.h"
#include "foundation/object_pool.h"
#include "foundation/thread/work_queue.h"
#include "foundation/thread/x_thread.h"
#include "net/net_msg.h"

namespace VXMediaTrans {

/// The module's central thread. Link callbacks, protocol handlers, control requests and timers all
/// run here, so their data needs no lock against each other. Any thread may post to it.
class TransportThread final : public XThread, public INetMsgSink {
public:
    /// Makes the object unless it exists.
    static void create();
    static void release();
    /// Null before create() and after release().
    static TransportThread* instance() { return s_instance; }

    ~TransportThread() override;

    /// Queues a request and wakes the thread.
    void post(std::unique_ptr<TransMessage> request);
    /// Queues a request for the next one-second tick.
    void postPooled(PoolPtr<TransMessage> request);
    /// Runs what `postPooled` has queued; one that throws is logged and the others run.
    void runTimerRequests();
    /// Drops all queued requests.
    void clearVideoReqs();

    void onRecvPacket(const NetMsgInfo& info, NetBufferPtr buffer) override;
    /// Queues a whole read at once and wakes the thread once for it.
    void onRecvPackets(std::span<NetMsgInfo> messages) override;
    /// Queues a connection's event for its link and wakes the thread.
    void postNetPacket(PoolPtr<NetMsgInfo> message);

    /// Queues a link's call, which runs before the requests, and wakes the thread.
    void postLinkCall(std::function<void()> call);
    /// On this thread: runs the call once the piece of work under way has returned (the delivery
    /// of an event, a link call, a request, or the timers), before the next one begins.
    void runAfterWork(std::function<void()> call);

    void addConnection(i32 connId, LinkBase* link);
    /// Afterwards the link gets no more events. On another thread this waits for a callback of
    /// that connection to return, so hold no lock there that the callback takes.
    void removeConnection(i32 connId);
    /// Drops every connection of the link and, on another thread, waits until no event is being
    /// delivered to it, after which it may be destroyed.
    void forgetLink(const LinkBase& link);

private:
    static constexpr u32 kIntervalMs = 30;
    static constexpr u32 kTimerCheckIntervalMs = 50;
    static constexpr u32 kThreadReportIntervalMs = 10000;

    TransportThread();

    void step(u32 now) override;
    void onThreadCreated() override;
    void onThreadExit() override;

    /// A pooled copy of the message, or null when the network emulator takes it over.
    static PoolPtr<NetMsgInfo> admit(const NetMsgInfo& info, NetBufferPtr buffer);
    void runNetMessages(u32 now);
    /// The buffers of the messages just run, back to their pool in one go.
    void returnBuffers();
    void runLinkCalls();
    void runRequests();
    /// Runs one piece of work, then what it left to run after it.
    template <typename Work>
    void runWork(Work&& work);
    void runWorkAfter();
    void checkTimers(u32 now);
    void reportThreads(u32 now);
    void dropPendingWork();

    static inline std::atomic<TransportThread*> s_instance = nullptr;

    ConnectionRegistry m_connections;
    WorkQueue<PoolPtr<NetMsgInfo>> m_netMsgs;
    // This thread's, kept for their storage.
    std::vector<PoolPtr<NetMsgInfo>> m_runningNetMsgs;
    std::vector<NetBufferPtr> m_spentBuffers;
    WorkQueue<std::function<void()>> m_linkCalls;
    /// Taken and not yet run.
    std::deque<std::function<void()>> m_takenLinkCalls;
    std::deque<std::function<void()>> m_afterWork;
    WorkQueue<std::unique_ptr<TransMessage>> m_requests;
    WorkQueue<PoolPtr<TransMessage>> m_timerRequests;
    u32 m_lastTimerCheck = 0;
    u32 m_lastThreadReport = 0;
};

}  // namespace VXMediaTrans
