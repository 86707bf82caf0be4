#pragma once

#include <map>
#include <set>
#include <vector>

#include "foundation/stats/window_flow_counter.h"
#include "foundation/thread/timer_handler.h"
#include "net/upnp/upnp.h"
#include "p2p/nodes/peer_node.h"
#include "p2p/sub_stream.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/messages/peer.h"

namespace VXMediaTrans {

class LinkBase;
class P2PCdnStatics;
class P2PManager;
class PeerStreamManager;
class VideoAppManager;

/// Why the node manager has dropped a peer.
enum class PeerGoneReason : u8 {
    kRecvLeave = 0,
    kTimeout = 1,
    kOtherSubSid = 2,
    kPublishing = 3,
    kKicked = 4,
    kOtherServer = 5,
    kPunchRejected = 6,
};

const char* getPeerLeaveReasonText(PeerGoneReason reason);

/// Finds the other viewers of one stream and keeps in touch with them. Every message to a peer or
/// to the stream's CDN proxy goes through it.
///
///     proxy's list -> candidate -punch answered-> node -30 s of silence, leave, kick-> gone
///                                 their punch ->
///
/// Nodes are pinged every 3 s, which measures round trip and loss. The proxy is a node too, under
/// `kCdnProxyUid`; no message of a peer can speak for it. Transport thread only.
class PeerNodeManager {
public:
    PeerNodeManager(VideoAppManager& app, P2PManager& manager, u64 streamId);
    ~PeerNodeManager();

    void startTimer();
    /// Tells every peer that this viewer goes, once.
    void leavePeers();

    /// Null for a stranger. Valid until the next message or tick.
    const PeerNode* getNode(u64 uid) const;
    u32 getPeerCount() const { return static_cast<u32>(m_nodes.size()) - 1; }
    /// The bytes of stream data sent to peers in the last two minutes.
    u32 getUplinkBw() const;
    /// Whether a punch has got through from outside.
    bool isPunched() const { return m_punchedFromWan; }
    u32 getStreamType() const;
    bool isProxyLoggedIn() const;
    /// `statics` may be null.
    void fillStatics(P2PCdnStatics* statics) const;

    // Sending.
    /// False for a stranger.
    bool sendMsgToUid(u64 uid, u32 uri, const Marshallable& message);
    /// Returns the bytes sent.
    u32 sendToCdnProxy(u32 uri, const Marshallable& message);
    /// Tells the proxy of forced or fixed sub-streams, and keeps the list for the next login.
    void sendSubscribeList(const std::set<u8>& indexes, SubStreamSource kind);
    /// Answers the sender of the link's latest datagram.
    void sendLeaveToSender(const LinkBase& link, PeerLeaveReason reason);

    // From the CDN proxy link.
    void onCdnProxyLoginSuccess();
    void sendPendingSubscribes();
    void addProxyPeer(u32 ip, u16 port, u32 uplinkBw);
    void updateWanNetInfo(u32 ip, u16 port);
    void updateLocalNetInfo(u32 ip, u16 port);
    void setPingStamp(u32 value) { m_pingStamp = value; }
    u32 getPingStamp() const { return m_pingStamp; }
    void onUpnpPortMapResult(u16 localPort, u16 externalPort);

    // From the peer stream manager.
    void kickPeer(u64 uid, u32 now);
    void onDifferentProxy(u64 uid);
    /// A viewer that can serve more sub-streams keeps more peers.
    void setPeerNodeNumByUplink(u32 uplinkStreamNum);

    // Messages of the proxy.
    void handleRecvedPeerNodes(const PCdnP2PGetNodesRes& list);
    void onRecvPunchThroughProxy(const PCdnP2PNodePunchThroughProxy& punch);
    void onRecvPingThroughProxy(const PCdnP2PNodePunchThroughProxy& ping);

    // Messages of peers; the link knows where each came from.
    void onP2PNodePunch(const PP2PNodePunch& punch, const LinkBase& link);
    void onP2PNodePunchRes(const PP2PNodePunchRes& answer, const LinkBase& link);
    void onRecvPeerPing(const PP2PNodePing& ping, const LinkBase& link);
    void onRecvPeerAlive(const PP2PNodePing& probe, const LinkBase& link);
    void onRecvPeerPingRes(const PP2PNodePingRes& answer, const LinkBase& link);
    void onRecvPeerAliveRes(const PP2PNodePingRes& answer, const LinkBase& link);
    void onRecvKeepAlive(const PP2PStreamKeepAlive& alive);
    void onRecvPeerLeave(const PP2PPartnerLeaveNet& leave);
    /// Notes a slice or a sub-stream message. False for a stranger, who is told to leave.
    bool onRecvFromPeer(u64 uid, const LinkBase& link);

private:
    using Nodes = std::map<u64, PeerNode>;
    using StampsByUid = std::map<u64, u32>;

    static constexpr u32 kBasePeerNodeNum = 40;
    static constexpr u32 kPingIntervalMs = 3000;
    static constexpr u32 kUplinkFlowPeriods = 119;

    static PeerAddress senderOf(const LinkBase& link);

    PeerStreamManager* streams() const;
    P2PCdnStatics* statics() const;
    /// We punch while there are fewer nodes than the first, and accept punches below the second.
    u32 maxConnectNum() const { return m_peerNodeNum + 10; }
    u32 maxAcceptNum() const { return m_peerNodeNum + 15; }
    u32 nodeCount() const { return static_cast<u32>(m_nodes.size()); }
    u32 countIncoming() const;

    void onTimer();
    void expireBans(u32 now);
    void dumpPeers() const;
    void dropNode(u64 uid, PeerGoneReason reason);
    void block(u64 uid, u32 now);
    bool updateOwnAddress(PeerAddress& own, PeerAddress address, const char* operation);

    // Finding peers.
    u32 getCandidateTarget() const;
    void requestPeerList();
    bool isWorthPunching(const PeerNodeRecord& record) const;
    u32 addCandidates(std::vector<PeerNode>& nodes, u32 limit);
    void tryConnect(u32 now);
    void sendPunchRequest(PeerNode& candidate, u32 now);
    PeerNode& addNode(PeerNode node, u32 now);
    PP2PNodePunchRes makePunchAnswer(u64 toUid, bool permit) const;

    // Keeping in touch.
    void checkPeers(u32 now);
    void sendPingOrAlive(PeerNode& node, u32 now);
    void describeSelf(PP2PNodePing& message) const;
    PeerNode* acceptPing(const PP2PNodePing& message, const LinkBase& link);
    void answerPing(const PP2PNodePing& ping, const LinkBase& link, bool isAlive);
    void takePingAnswer(const PP2PNodePingRes& answer, const LinkBase& link, bool isAlive);
    void onRecvUplinkLossRetFromPeer(u64 uid, u32 sent, u32 received);

    // Sending.
    bool isProxyUdpReady() const;
    void sendCdnProxyPingNow();
    void sendMsg2Node(PeerNode& node, u32 uri, const Marshallable& message);
    u32 sendToAddress(PeerAddress address, u32 uri, const Marshallable& message);
    void sendThroughProxy(u64 toUid, u32 uri);
    void sendLeave(PeerNode& node, PeerLeaveReason reason);
    void dismiss(u64 uid, PeerLeaveReason reason);
    PP2PPartnerLeaveNet makeLeave(PeerLeaveReason reason) const;

    const u64 m_streamId;
    VideoAppManager& m_app;
    P2PManager& m_manager;

    Nodes m_nodes;
    Nodes m_candidates;
    // Those that are not punched for a while, with the time it began.
    StampsByUid m_blocked;  ///< Nor are their punches answered.
    StampsByUid m_punchFailed;
    StampsByUid m_notPermitted;

    PeerAddress m_wan;
    PeerAddress m_local;
    bool m_punchedFromWan = false;
    bool m_hasLeft = false;
    u32 m_peerNodeNum = kBasePeerNodeNum;
    u32 m_tickCount = 0;
    u32 m_lastNodesRequest = 0;  ///< A tick.
    u32 m_pingStamp = 0;
    u32 m_punchNum = 0;
    u32 m_punchFailNum = 0;
    std::set<u8> m_forceSubscribes;
    std::set<u8> m_fixedSubscribes;
    WindowFlowCounter m_uplinkFlow{kUplinkFlowPeriods};
    Upnp m_upnp;
    TimerBinding m_timer;
};

}  // namespace VXMediaTrans
