#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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
/// Events and timers arrive on the transport thread; any thread may connect, close, send, use the
/// getters and destroy the link. The state lock serialises connect, close, the status changes and
/// the port list. Each connect() and close() begins a generation in the critical section that sets
/// the link's new target or closes it. An attempt to connect, whichever thread makes it, works on
/// a copy of its generation's target and takes the link only while its generation is current, so
/// an error handled on the transport thread never overtakes a connect or close of another thread.
/// The owner hears only what the current generation does, one call at a time and in order: a
/// thread that has something to tell it while another thread is telling it something leaves it to
/// that thread. A link that is retiring tells its owner nothing more.
///
/// No lock is held while the owner, the timer set or the transport thread is called, since those
/// call the link under locks of their own, and no path takes a lock of the link twice.
///
/// A kind of link is only its traits and its layers: the link uses nothing of it, so that the
/// base's destructor can retire the link while a reconnect is still on its way.
class LinkBase {
public:
    LinkBase(const LinkBase&) = delete;
    LinkBase& operator=(const LinkBase&) = delete;
    virtual ~LinkBase();

    /// Closes, then tries the ports in random order. False when no attempt could be started.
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
    void setPeerIp(u32 ip) { m_peerIp = ip; }
    void setPeerPort(u16 port) { m_peerPort = port; }
    /// From the data handler, for each packet that it accepts.
    void onRecvActivity();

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
    /// Whether the stream of the connection that failed last was cut: it ended without its
    /// peer's orderly close, so what came of it may be short of what the peer sent.
    bool wasLastCut() const { return m_lastWasCut; }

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
    /// How an attempt to connect ended.
    enum class Outcome {
        kStarted,
        kFailed,     ///< No port was left, or none could be opened.
        kPreempted,  ///< A later connect or close has taken the link, or it is retiring.
    };

    /// What one attempt to connect works on: its own, whichever thread makes it.
    struct Attempt {
        u64 generation = 0;
        u32 ip = 0;
        u16 port = 0;
        u32 localIp = 0;
        u16 localPort = 0;
        i32 connId = kNoConnId;  ///< The connection that the attempt made and the link took.
    };

    /// Makes the calls to the owner one at a time, in the order in which they were asked for, and
    /// drops those of a generation that has ended or of a link that is retiring.
    class OwnerCalls {
    public:
        /// Calls at once, or leaves the call to the thread that is calling the owner now.
        void call(u64 generation, const std::function<void()>& ownerCall);
        /// Under the link's state lock.
        void beginGeneration(u64 generation);
        /// Under the link's state lock: drops the calls still to make, and makes no more.
        void retire();
        /// Waits until no other thread is calling the owner.
        void waitUntilIdle();

    private:
        struct Pending {
            u64 generation;
            std::function<void()> ownerCall;
        };

        /// Shared with the thread that is calling the owner, since the owner may destroy the link
        /// from within a call.
        struct State {
            bool isCurrent(u64 generation) const { return !retired && generation == current; }

            std::mutex lock;
            std::condition_variable callEnded;
            std::deque<Pending> pending;
            std::thread::id caller;  ///< The thread calling the owner, if any.
            u64 current = 0;
            bool retired = false;
        };

        const std::shared_ptr<State> m_state = std::make_shared<State>();
    };

    /// Closes for good and waits until no event, timer or other thread is inside the link.
    void retire();

    Outcome tryConnect(u64 generation);
    void moveFailedPortsBack(u64 generation);
    /// Under the state lock.
    bool takeNextPort();
    Outcome connectFromFreeLocalPort(Attempt& attempt);
    Outcome doConnect(Attempt& attempt);
    /// Under the state lock: takes the connection that the attempt made, if it may.
    bool adoptLocked(const Attempt& attempt);
    ConnParams prepareConnParams(const Attempt& attempt) const;
    /// Under the state lock: keeps an event of a connection that the link has taken and whose
    /// attempt has not yet told the owner of it, for replayEarlyEvents(). The thread that connects
    /// tells the owner first, so that a TCP owner hears of the opening before the connection's
    /// events, and a UDP owner hears "connected" from within connect().
    bool holdsEarlyEventLocked(i32 connId, u8 event);
    /// Handles the kept events, with the given ones, in the order in which a connection has them;
    /// a kept error goes back to the transport thread.
    void replayEarlyEvents(i32 connId, u8 events);

    /// Under the state lock.
    u64 beginGenerationLocked();
    bool isCurrentLocked(u64 generation) const { return !m_retired && generation == m_generation; }
    bool isCurrent(u64 generation) const;
    u64 currentGeneration() const;
    void callOwner(u64 generation, const std::function<void()>& ownerCall);

    /// Closes the connection, or only the given one, and begins a generation when asked to.
    /// False when there was none to close.
    bool closeConn(std::optional<i32> onlyConnId, bool newGeneration);
    /// Under the state lock: takes the connection off the link, and returns it, if there is one.
    i32 detachConnLocked(std::optional<i32> onlyConnId);
    void finishClose(i32 connId);
    void stopTimersIfClosed();
    void releaseConn(i32 connId);
    void onPingTimer();
    void setStatus(LinkStatus status);
    void logStatus(LinkStatus status) const;
    void onLoginTimeout();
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

    /// Guards connect, close, the status changes, the ports and the layers.
    mutable std::mutex m_stateLock;
    std::deque<u16> m_ports;
    std::vector<LayerDesc> m_layers;
    /// Guards the name alone, which the log lines read under the state lock and without it.
    mutable std::mutex m_nameLock;
    std::string m_name;
    std::atomic<bool> m_retired{false};  ///< Being destroyed: it connects no more.
    u64 m_generation = 0;                ///< Of the latest connect or close.
    static constexpr u8 kEarlyConnected = 1;
    static constexpr u8 kEarlyShakeHands = 2;
    static constexpr u8 kEarlyError = 4;
    i32 m_openingConnId = kNoConnId;  ///< Taken, and its owner not yet told of it.
    u8 m_earlyEvents = 0;             ///< What came meanwhile: kEarly flags.
    OwnerCalls m_ownerCalls;

    std::mutex m_sendLock;  ///< Guards the writer.
    PacketWriter m_writer;

    std::atomic<LinkStatus> m_status{LinkStatus::kClosed};
    std::atomic<i32> m_connId{kNoConnId};
    std::atomic<u32> m_ip{0};
    std::atomic<u16> m_port{0};
    std::atomic<u32> m_peerIp{0};
    std::atomic<u16> m_peerPort{0};
    /// What connect() was given until a connection is taken, then that connection's own.
    std::atomic<u32> m_localIp{0};
    std::atomic<u16> m_localPort{0};
    std::atomic<u32> m_lastRecvTime{0};
    std::atomic<u32> m_idleStamp{0};
    std::atomic<u32> m_layerFailCount{0};
    std::atomic<bool> m_lastWasCut{false};

    std::atomic<u32> m_wanIp{0};
    std::atomic<u32> m_wanIsp{0};
    std::atomic<u16> m_wanPort{0};
    std::atomic<u64> m_networkHandle{0};
    std::atomic<bool> m_ownerFlag{false};

    TimerBinding m_pingTimer;
    TimerBinding m_loginTimer;
};

}  // namespace VXMediaTrans
