#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vxmediatrans/types.h>

#include "foundation/thread/timer_handler.h"
#include "net/conn_params.h"
#include "net/link/link_handler.h"
#include "net/link/link_statics.h"
#include "net/net_msg.h"
#include "protocol/wire/packet_writer.h"

namespace VXMediaTrans {

class TransportThread;

enum class LinkStatus : u32 {
    kClosed = 0,
    kConnecting = 1,
    kConnected = 2,  ///< Waiting for the owner's login to be answered.
    kReady = 3,
};

/// One logical connection to a server that offers several ports.
///
///     closed -connect()-> connecting -transport up-> connected -onReady()-> ready
///
/// An error, or a login that is not answered in time, closes the connection and tries the next
/// port; with none left the owner hears onChannelClosed().
///
/// The transport thread owns the state and runs each call to its end, making the owner calls one at
/// a time. A call of that thread made within a call of the link (an event, a timer, a handed-over
/// call, and the owner calls they make) runs once that has returned, in the order made; onReady()
/// changes the status at once. Made outside such a call (from a request, a timer of the owner's or
/// the data handler), onReady() and meetRetryFromLogin() change the status at once and tell the
/// owner (the ping, "connected") once the thread's current work has returned, so that their caller
/// still has the link. The calls of other threads are handed over and run at the top of the
/// transport thread's cycle, in the order made. onReady(), meetRetryFromLogin(), removePort() and
/// keepCurrentPort() act on the connection of the time they were called, which on another thread
/// is the one that the thread's own earlier calls leave (a connect() then keepCurrentPort() keeps
/// the new connection's port), and do nothing when it has gone. The owner may destroy the link
/// from within any call that the link makes to it, and the data handler from within onData().
/// Sends and getters work on any thread, and any thread may destroy the link while holding no lock
/// that its owner calls take; no call of the link may overlap its destruction.
class LinkBase {
public:
    LinkBase(const LinkBase&) = delete;
    LinkBase& operator=(const LinkBase&) = delete;
    virtual ~LinkBase();

    /// Closes, then tries the ports in random order. False when no attempt could be started; on
    /// another thread, when no port is given, and an attempt that then fails is heard as closed.
    bool connect(u32 ip, const std::vector<u16>& ports, u32 localIp = 0);
    void close();
    /// The owner's login was answered.
    void onReady();
    /// Takes a ready link back to connected, so that the owner logs in again.
    void meetRetryFromLogin();

    /// Frames and sends the message when the link is ready, or in any status when forced.
    /// Returns the frame's length, or 0 when nothing was sent.
    u32 send(u32 uri, const Marshallable& message, bool force = false);
    /// Sends to another address over a UDP link, in any status and uncounted.
    u32 sendTo(u32 ip, u16 port, u32 uri, const Marshallable& message);
    /// Sends the bytes as they are; address 0 stands for the link's server.
    void sendRaw(std::string_view bytes, const SockAddr& peer = {});

    // From the transport thread, for the connection that the event came on.
    void onConnectedEvent(i32 connId);
    /// `isCut`: the stream ended without its peer's orderly close (NetMsgInfo::m_isCut).
    void onErrorEvent(i32 connId, bool isCut = false);
    void onData(const u8* data, u32 length, u32 recvTime, u32 now);
    void onThreeShakeHands();
    void onCertificateRefused(i32 connId, i32 verifyResult);
    void setPeerIp(u32 ip) { m_peerIp = ip; }
    void setPeerPort(u16 port) { m_peerPort = port; }
    /// From the data handler, for each packet that it accepts.
    void onRecvActivity();

    /// Whether calls that other threads made have still to run on the transport thread.
    bool hasCallsToRun() const { return m_mailbox->toRun != 0; }
    LinkStatus getLinkStatus() const { return m_status; }
    bool isReady() const { return m_status == LinkStatus::kReady; }
    bool isConnected() const { return m_status == LinkStatus::kConnected; }
    bool isRecvTimeout(u32 timeoutMs, u32 now) const;
    /// Whether a UDP link has been trying for a minute without becoming ready.
    bool isIdle(u32 now) const;
    u32 getIdleStamp() const { return m_idleStamp; }
    void setIdleStamp(u32 stamp) { m_idleStamp = stamp; }

    bool isTcp() const { return m_traits.sockType == SockType::kTcp; }
    i32 getConnId() const { return m_connId; }
    bool hasConn() const { return m_connId != kNoConnId; }
    bool isConnId(i32 connId) const { return m_connId == connId; }
    u32 getIp() const { return m_ip; }
    u16 getPort() const { return m_port; }
    /// On UDP the source of the latest datagram, otherwise the server.
    u32 getPeerIp() const { return m_peerIp; }
    u16 getPeerPort() const { return m_peerPort; }
    /// Whether the latest data came from the link's server and not from a stranger.
    bool isFromServer() const { return m_peerIp == m_ip && m_peerPort == m_port; }
    u32 getLocalIp() const { return m_localIp; }
    u16 getLocalPort() const { return m_localPort; }
    LinkStatics& getLinkStatics() { return m_statics; }
    const LinkStatics& getLinkStatics() const { return m_statics; }
    /// Whether the stream of the connection that failed last since connect() was cut: it ended
    /// without its peer's orderly close, so what came of it may be short of what the peer sent.
    bool wasLastCut() const { return m_lastWasCut; }
    /// Why the server's certificate was refused on the latest connection, as the TLS library's
    /// verify result; 0 when it was not.
    i32 refusedCertificate() const { return m_refusedCertificate; }

    /// Takes the current port off the list of ports to try.
    void removePort();
    /// Puts the current port back on that list, so that it is tried again after an error.
    void keepCurrentPort();

    /// The name in the link's log lines.
    void setLinkName(std::string_view name);

    // Values that the link only keeps for its owner.
    u32 getValue() const { return m_value; }
    /// This side's address, operator and port as the server's login answer states them.
    void setWanIp(u32 ip) { m_wanIp = ip; }
    u32 getWanIp() const { return m_wanIp; }
    void setWanIsp(u32 isp) { m_wanIsp = isp; }
    u32 getWanIsp() const { return m_wanIsp; }
    void setWanPort(u16 port) { m_wanPort = port; }
    u16 getWanPort() const { return m_wanPort; }
    void setNetworkHandle(u64 handle) { m_networkHandle = handle; }
    /// A mark that close() clears.
    void setOwnerFlag() { m_ownerFlag = true; }
    void clearOwnerFlag() { m_ownerFlag = false; }
    bool hasOwnerFlag() const { return m_ownerFlag; }

protected:
    /// What sets the kinds of link apart.
    struct Traits {
        SockType sockType;
        u32 loginTimeoutMs;
        bool bindLocal = false;
        /// Failed ports after which one connect() gives up; none means that all are tried.
        std::optional<u32> maxLayerFails = {};
    };

    /// The handlers and the thread are borrowed; the last two may be null. `layers` are those of
    /// each new connection, from the link down to the socket.
    LinkBase(const Traits& traits, std::vector<LayerDesc> layers, ILinkHandler* handler,
             ILinkDataHandler* dataHandler, TransportThread* thread, u32 value);

    /// The layers of the connections made from now on.
    void setLayers(std::vector<LayerDesc> layers);

private:
    /// The state calls that other threads hand over, shared with the transport thread's queue.
    struct Mailbox {
        /// The connection that a call left when it had run, for the later calls of its thread.
        using ConnAfter = std::shared_ptr<std::atomic<i32>>;
        struct Call {
            std::thread::id from;
            std::function<void()> run;
            ConnAfter connAfter;
        };

        explicit Mailbox(const std::atomic<i32>& linkConnId) : connId(linkConnId) {}

        /// Runs the calls handed over, on the transport thread.
        static void run(Mailbox& mailbox);
        /// Under `lock`: where the latest call of this thread that has not yet run leaves the
        /// connection, or null when there is none.
        ConnAfter afterLatestCallOfThisThread() const;

        const std::atomic<i32>& connId;  ///< The link's, while it is not closed.
        std::recursive_mutex running;    ///< Held while its calls run, and to close it.
        std::mutex lock;                 ///< Guards the calls, the one that runs, and the closing.
        std::deque<Call> calls;
        std::thread::id runningFrom;  ///< Of the call that runs now, none between calls.
        ConnAfter runningConnAfter;
        /// Set when the link's destruction begins; read after each owner call, as the link may
        /// be gone then.
        std::atomic<bool> closed{false};
        std::atomic<u32> toRun{0};  ///< Handed over and not yet run.
    };

    ILinkHandler& owner();
    bool onOwnerThread() const;
    /// On the transport thread: runs the call, then those made meanwhile, each to its end, also
    /// when one throws; the first exception goes on after them. Within a call of the link it
    /// queues the call behind that one.
    template <typename Call>
    void runToEnd(Call&& call);
    /// Calls the owner. False when the owner destroyed the link, which is then left alone.
    template <typename Call, typename... Args>
    bool tell(Call call, Args&&... args);
    /// runToEnd() on the owner's thread; on another thread hands the call over.
    template <typename Call>
    void inOrder(Call&& call);
    /// inOrder() for the connection of now, or on another thread for the one that the thread's
    /// earlier calls leave: when that has gone by the time the call runs, the call only says so in
    /// the log.
    template <typename Call>
    void forThisConn(const char* what, Call&& call);
    /// Whether this is the transport thread outside any call of the link.
    bool outsideACall() const;
    /// Outside a call of the link, on the transport thread: tells the owner once the thread's
    /// current work has returned, so that whoever called the link still has it, and when the
    /// connection of now is still the link's.
    template <typename Tell>
    void tellAfterWork(Tell&& tell);

    bool connectNow(u32 ip, const std::vector<u16>& ports, u32 localIp);
    /// False when no attempt was started and the link is still there.
    bool tryConnect();
    /// False when the owner destroyed the link meanwhile.
    bool moveFailedPortsBack();
    bool connectFromFreeLocalPort();
    bool doConnect(u32 localIp, u16 localPort);
    /// False when there was no connection to close.
    bool closeNow();
    void releaseConn(i32 connId);
    void connectedNow(i32 connId);
    void failNow(i32 connId, bool isCut);
    void readyNow();
    /// Takes a ready link back to connected; false when it was not ready.
    bool retryLoginNow();
    void onPingTimer();
    void onLoginTimeout();
    void setStatus(LinkStatus status);
    bool buildFrame(u32 uri, const Marshallable& message);

    std::string name() const;
    std::string ipText() const;
    const char* transportName() const { return isTcp() ? "tcp" : "udp"; }

    const Traits m_traits;
    ILinkHandler* const m_handler;
    ILinkDataHandler* const m_dataHandler;
    TransportThread* const m_thread;
    const u32 m_value;
    LinkStatics m_statics;

    std::atomic<bool> m_destroying{false};
    // The transport thread's.
    bool m_busy = false;  ///< Within a call, whose calls wait in m_later until it has run.
    std::deque<std::function<void()>> m_later;
    std::deque<u16> m_ports;
    std::vector<LayerDesc> m_layers;
    u32 m_layerFailCount = 0;
    /// Guards the name alone, which any thread may set.
    mutable std::mutex m_nameLock;
    std::string m_name;

    std::mutex m_sendLock;  ///< Guards the writer.
    PacketWriter m_writer;

    std::atomic<LinkStatus> m_status{LinkStatus::kClosed};
    std::atomic<i32> m_connId{kNoConnId};
    // After m_connId, which it refers to.
    const std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>(m_connId);
    std::atomic<u32> m_ip{0};
    std::atomic<u16> m_port{0};
    std::atomic<u32> m_peerIp{0};
    std::atomic<u16> m_peerPort{0};
    /// What connect() was given until a connection is taken, then that connection's own.
    std::atomic<u32> m_localIp{0};
    std::atomic<u16> m_localPort{0};
    std::atomic<u32> m_lastRecvTime{0};
    std::atomic<u32> m_idleStamp{0};
    std::atomic<bool> m_lastWasCut{false};
    std::atomic<i32> m_refusedCertificate{0};

    std::atomic<u32> m_wanIp{0};
    std::atomic<u32> m_wanIsp{0};
    std::atomic<u16> m_wanPort{0};
    std::atomic<u64> m_networkHandle{0};
    std::atomic<bool> m_ownerFlag{false};

    TimerBinding m_pingTimer;
    TimerBinding m_loginTimer;
};

}  // namespace VXMediaTrans
