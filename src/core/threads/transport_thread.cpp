/*
 * Runs the module's transport work as a loop over queues that other threads fill. Each step goes
 * through the configuration cycle, network events, link calls, requests, timers and the thread
 * report, in that order. Network events find their link through m_connections, while the other
 * queues carry calls or requests that run directly. Each piece of work goes through runWork, which
 * contains its exceptions and then drains m_afterWork before the next piece starts. Requests from
 * postPooled are no part of the step's own queues and wait until runTimerRequests is called.
 */
#include "core/threads/transport_thread.h"

#include <string>
#include <utility>

#include <vxmediatrans/events/core.h>

#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "core/requests/request_handler.h"
#include "core/requests/request_poster.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/system/host_switches.h"
#include "foundation/thread/timer_manager.h"
#include "net/link/link_base.h"
#include "net/network_emulator.h"

namespace VXMediaTrans {
namespace {

constexpr u64 kThreadNamesPerDimension = 20;

void deliverData(LinkBase& link, NetBuffer& buffer, u32 now) {
    // Without a TCP connection the sender is known only from each buffer, so the peer is updated
    // before onData runs.
    if (!link.isTcp()) {
        link.setPeerIp(buffer.m_peer.getIp());
        link.setPeerPort(buffer.m_peer.getHostPort());
    }
    const auto bytes = buffer.bytes();
    link.onData(bytes.data(), static_cast<u32>(bytes.size()), buffer.m_time, now);
}

void deliverNetMessage(LinkBase& link, const NetMsgInfo& message, u32 now) {
    switch (message.m_type) {
        case NetMsgType::kConnected:
            link.onConnectedEvent(message.m_connId);
            break;
        case NetMsgType::kError:
            link.onErrorEvent(message.m_connId, message.m_isCut);
            break;
        case NetMsgType::kPacket:
        case NetMsgType::kRawData:
            deliverData(link, *message.m_buffer, now);
            break;
        case NetMsgType::kKeyExchangeSent:
            link.onThreeShakeHands();
            break;
        case NetMsgType::kStateChange:
            // A state change without a refused certificate is passed over, and the link hears
            // nothing of it.
            if (message.m_refusedCertificate != 0) {
                link.onCertificateRefused(message.m_connId, message.m_refusedCertificate);
            }
            break;
        case NetMsgType::kNone:
            break;
    }
}

/// Lists the threads as "k1:name,k2:name,...", cut into several dimensions.
ReportEvent makeThreadReport() {
    ReportEvent report;
    report.m_name = "sdk.thread.info";
    u64 count = 0;
    for (const auto& [threadId, name] : XThread::getThreadNames()) {
        // The dimension is worked out before count goes up: counts 0 to 19 give sdk_trans_value1,
        // and the 21st thread, at count 20, starts sdk_trans_value2. Its entry still reads k21, as
        // the numbering runs on across dimensions.
        const u64 dimension = count / kThreadNamesPerDimension + 1;
        std::string& text = report.m_dimensions["sdk_trans_value" + std::to_string(dimension)];
        // The lookup above makes an empty string on first use, so an empty text marks the first
        // entry, which takes no comma.
        text += text.empty() ? "k" : ",k";
        text += std::to_string(++count) + ":" + name;
    }
    report.m_values["sdk_trans_size"] = count;
    return report;
}

}  // namespace

void TransportThread::create() {
    if (s_instance == nullptr) {
        s_instance = new TransportThread;
    }
}

void TransportThread::release() {
    // instance() still gives the object while the destructor stops the thread, and turns null only
    // afterwards.
    delete s_instance.load();
    s_instance = nullptr;
}

TransportThread::TransportThread() : XThread("vx transport", kIntervalMs, false) {}

TransportThread::~TransportThread() {
    stop();
    // onThreadExit drops the queues too; this second drop takes what was posted after it.
    dropPendingWork();
    logMessage(kLogInfo, "end of TransportThread destruction");
}

void TransportThread::post(std::unique_ptr<TransMessage> request) {
    // push tells whether the queue was empty. If it was not, an earlier post has already woken the
    // thread, so a burst of posts costs one wake-up.
    if (m_requests.push(std::move(request))) {
        wakeUp();
    }
}

void TransportThread::postPooled(PoolPtr<TransMessage> request) {
    m_timerRequests.push(std::move(request));
}

void TransportThread::runTimerRequests() {
    // Each on its own, as the requests of a cycle are; the tick's other work goes on after them.
    for (const auto& request : m_timerRequests.takeAll()) {
        runCaught(
            [&request] { MediaManager::instance()->getRequestHandler()->dispatch(*request); });
    }
}

void TransportThread::clearVideoReqs() {
    logMessage(kLogInfo, "TransportThread::clearVideoReqs clear m_requests size %u",
               m_requests.clear());
    logMessage(kLogInfo, "TransportThread::clearVideoReqs clear m_timerRequests size %u",
               m_timerRequests.clear());
}

// Takes the buffer over in either case: it goes on with the returned message or stays with the
// emulator. A null result therefore means there is nothing to queue, not that something failed.
PoolPtr<NetMsgInfo> TransportThread::admit(const NetMsgInfo& info, NetBufferPtr buffer) {
    PoolPtr<NetMsgInfo> message = ObjectPool<NetMsgInfo>::acquire();
    message->m_connId = info.m_connId;
    message->m_type = info.m_type;
    message->m_buffer = std::move(buffer);
    message->m_isCut = info.m_isCut;
    message->m_refusedCertificate = info.m_refusedCertificate;
    if (MediaManager::instance()->getNetworkEmulator()->filterRecv(*message)) {
        return nullptr;
    }
    return message;
}

void TransportThread::onRecvPacket(const NetMsgInfo& info, NetBufferPtr buffer) {
    if (PoolPtr<NetMsgInfo> message = admit(info, std::move(buffer))) {
        postNetPacket(std::move(message));
    }
}

void TransportThread::onRecvPackets(std::span<NetMsgInfo> messages) {
    // The IO thread's alone; it keeps its storage from read to read.
    thread_local std::vector<PoolPtr<NetMsgInfo>> t_admitted;
    for (NetMsgInfo& info : messages) {
        if (PoolPtr<NetMsgInfo> message = admit(info, std::move(info.m_buffer))) {
            t_admitted.push_back(std::move(message));
        }
    }
    // t_admitted is not cleared here, so this relies on pushAll to leave it empty; messages left
    // in it would be queued again with the next read.
    if (m_netMsgs.pushAll(t_admitted)) {
        wakeUp();
    }
}

void TransportThread::postNetPacket(PoolPtr<NetMsgInfo> message) {
    if (m_netMsgs.push(std::move(message))) {
        wakeUp();
    }
}

void TransportThread::postLinkCall(std::function<void()> call) {
    if (m_linkCalls.push(std::move(call))) {
        wakeUp();
    }
}

void TransportThread::runAfterWork(std::function<void()> call) {
    m_afterWork.push_back(std::move(call));
}

template <typename Work>
void TransportThread::runWork(Work&& work) {
    runCaught(std::forward<Work>(work));
    runWorkAfter();
}

void TransportThread::runWorkAfter() {
    // Each call is moved out and popped before it runs, so it may itself use runAfterWork; what it
    // adds runs in this same loop.
    while (!m_afterWork.empty()) {
        const std::function<void()> call = std::move(m_afterWork.front());
        m_afterWork.pop_front();
        runCaught(call);
    }
}

void TransportThread::addConnection(i32 connId, LinkBase* link) {
    // A duplicate id is only logged; by then the new link has already replaced the old one.
    if (!m_connections.add(connId, link)) {
        logMessage(kLogInfo, "%s !!!bug in func %s, duplicated %u", LogTag::kLink,
                   "VXMediaTrans::TransportThread::addConnection", static_cast<u32>(connId));
    }
}

void TransportThread::removeConnection(i32 connId) {
    m_connections.remove(connId);
}

void TransportThread::forgetLink(const LinkBase& link) {
    m_connections.forget(link);
}

void TransportThread::step(u32 now) {
    // Cleared before the queues are taken: a later post finds its queue empty and wakes us again.
    clearWake();
    runWork([now] { MediaTransConfig::instance()->onTransportCycle(now); });
    runNetMessages(now);
    runLinkCalls();
    runRequests();
    runWork([this, now] { checkTimers(now); });
    runWork([this, now] { reportThreads(now); });
}

void TransportThread::runNetMessages(u32 now) {
    // Messages that arrive from here on wait in m_netMsgs for the next step.
    m_netMsgs.takeAll(m_runningNetMsgs);
    // Each on its own: an owner that throws keeps no other event of the batch from its link.
    for (const auto& message : m_runningNetMsgs) {
        runWork([this, &message, now] {
            // An id without an entry is skipped. If one event of the batch makes its link remove
            // the connection, the later events of that connection are dropped here.
            m_connections.visit(message->m_connId, [&message, now](LinkBase& link) {
                deliverNetMessage(link, *message, now);
            });
        });
    }
    // Has to come before the clear, which destroys the messages and would free their buffers one
    // by one.
    returnBuffers();
    m_runningNetMsgs.clear();
}

void TransportThread::returnBuffers() {
    for (const auto& message : m_runningNetMsgs) {
        // Events such as kConnected may carry no buffer.
        if (message->m_buffer) {
            m_spentBuffers.push_back(std::move(message->m_buffer));
        }
    }
    NetBufferPool::freeAll(m_spentBuffers);
    m_spentBuffers.clear();
}

void TransportThread::runLinkCalls() {
    // The queue is taken once, so a call posted by one of these calls waits for the next step and
    // cannot keep this loop from ending.
    for (std::function<void()>& call : m_linkCalls.takeAll()) {
        m_takenLinkCalls.push_back(std::move(call));
    }
    while (!m_takenLinkCalls.empty()) {
        const std::function<void()> call = std::move(m_takenLinkCalls.front());
        m_takenLinkCalls.pop_front();
        runWork(call);
    }
}

void TransportThread::runRequests() {
    // Each on its own, as a handler that throws leaves the requests behind it to run.
    for (const auto& request : m_requests.takeAll()) {
        runWork([&request] { MediaManager::instance()->getRequestHandler()->dispatch(*request); });
    }
}

void TransportThread::checkTimers(u32 now) {
    // The first step only notes the time. With steps at 1000, 1030 and 1060 ms, the timers are
    // first checked at 1060, as 30 is below the interval of 50 and 60 is not. The seqNewer test
    // keeps out a time older than the last check, whose unsigned difference would look huge: 990 -
    // 1000 gives 4294967286.
    if (m_lastTimerCheck == 0) {
        m_lastTimerCheck = now;
    } else if (seqNewer(now, m_lastTimerCheck) && now - m_lastTimerCheck >= kTimerCheckIntervalMs) {
        TimerManager::instance()->check(now);
        m_lastTimerCheck = now;
    }
}

void TransportThread::reportThreads(u32 now) {
    // The unsigned difference stays right when the tick count wraps: from 4294967000 to 9704 it is
    // 10000. While the switch is off the last report time stays as it was, so a report that is
    // overdue goes out in the first step after the switch comes on.
    if (now - m_lastThreadReport < kThreadReportIntervalMs || !isHostSwitch408On()) {
        return;
    }
    m_lastThreadReport = now;
    ReportEvent report = makeThreadReport();
    host::deliver(report);
}

void TransportThread::onThreadCreated() {
    logMessage(kLogInfo, "%s transport thread created", LogTag::kTransthread);
    // Work left from before this start must not run in it.
    dropPendingWork();
    // Starts of publishing that an earlier run of the module dropped hold no frame back now.
    RequestPoster::forgetStartsAhead();
    // Started after the drop, which would otherwise clear the connections and requests that the
    // start brings.
    MediaManager::instance()->startSignalManager();
}

void TransportThread::onThreadExit() {
    // Stopped before the drop, so that requests it posts while stopping are dropped as well.
    MediaManager::instance()->onTransportStop();
    dropPendingWork();
    logMessage(kLogInfo, "%s exit transport thread", LogTag::kTransthread);
}

// Clearing m_connections waits for no visit. That holds because the callers are this thread's own
// start and exit, outside any event delivery, and the destructor after stop().
void TransportThread::dropPendingWork() {
    m_afterWork.clear();
    m_connections.clear();
    clearVideoReqs();
    m_netMsgs.clear();
}

}  // namespace VXMediaTrans
