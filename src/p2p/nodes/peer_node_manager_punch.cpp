// Finding peers: the proxy's lists, and punching through to the viewers on them.

#include <algorithm>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/random.h"
#include "foundation/system/address_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/p2p_cdn_statics.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pNode;

constexpr i32 kMinCandidateTarget = 15;
constexpr i32 kMaxCandidateTarget = 50;
constexpr u32 kMaxPunchesPerTick = 15;
constexpr u32 kMaxPunchTimes = 5;
constexpr u32 kPunchIntervalMs = 4000;
constexpr u32 kTicksPerConnectLine = 100;
constexpr u32 kAssumedRttMs = 100;
constexpr u8 kPunchFlag = 1;

/// Listed viewers by how likely a punch is to get through, the likeliest first.
enum Reach : u32 { kNear, kPunchedBefore, kOther, kReachCount };

// The near test comes first, so a viewer on our own network counts as near whether or not it was
// punched before. An equal WAN address means we share a NAT; equal WAN and LAN addresses mean the
// viewer sits behind none.
Reach reachOf(const PeerNodeRecord& record, const PeerNode& node, u32 ownWanIp) {
    if (node.m_wan.m_ip == ownWanIp || node.m_wan.m_ip == node.m_lan.m_ip) {
        return kNear;
    }
    return record.m_punched ? kPunchedBefore : kOther;
}

PeerNode makeCandidate(const PeerNodeRecord& record, u32 now) {
    PeerNode node;
    node.m_uid = record.m_uid;
    node.m_wan = {record.m_wanIp, record.m_wanPort};
    // One LAN address is kept, the first listed. With none listed the address is 0, and the WAN
    // path is what remains.
    node.m_lan = {record.m_lanIps.empty() ? 0 : record.m_lanIps.front(), record.m_lanPort};
    node.m_uplinkBw = record.m_uplinkBw;
    node.m_created = now;
    return node;
}

}  // namespace

// Number of candidates to hold in reserve, which shrinks as peers connect. With a maximum of 20
// and 10 connected it is 50 - 20 = 30; with all 20 connected, 50 - 40 = 10 is raised to 15.
u32 PeerNodeManager::getCandidateTarget() const {
    // Signed, because twice the node count can exceed the first term and an unsigned result would
    // wrap to a huge target.
    const i32 target =
        static_cast<i32>(maxConnectNum() * 5 / 2) - 2 * static_cast<i32>(nodeCount());
    return static_cast<u32>(std::clamp(target, kMinCandidateTarget, kMaxCandidateTarget));
}

void PeerNodeManager::onCdnProxyLoginSuccess() {
    requestPeerList();
}

void PeerNodeManager::requestPeerList() {
    // Set before the group id is looked up, so an attempt that ends for lack of one also counts as
    // the last request.
    m_lastNodesRequest = m_tickCount;
    const auto groupId = m_manager.getCdnGroupId(m_streamId);
    if (!groupId) {
        return;
    }
    PCdnP2PGetNodes request;
    request.m_uid = p2p::myUid();
    request.m_cdnGroupId = *groupId;
    request.m_appId = p2p::user().getAppId();
    sendToCdnProxy(PCdnP2PGetNodes::kUri, request);
    logMessage(kLogInfo, "%s send get nodes request to proxy uid %llu appid %u cdnGroupId [%s]",
               kTag, request.m_uid, request.m_appId, groupId->toString().c_str());
}

// Filters the proxy's list before anything is stored. A record needs a usable WAN address, even if
// the viewer could be reached over the LAN.
bool PeerNodeManager::isWorthPunching(const PeerNodeRecord& record) const {
    const u64 uid = record.m_uid;
    if (record.m_wanIp == 0 || record.m_wanPort == 0) {
        logMessage(kLogInfo, "%s invalid in func %s, from %llu, wanIp %u, wanPort %u", kTag,
                   "VXMediaTrans::PeerNodeManager::handleRecvedPeerNodes", uid, record.m_wanIp,
                   record.m_wanPort);
        return false;
    }
    // Besides ourselves and CDN nodes, this leaves out viewers already connected or waiting, and
    // those that were blocked, ran out of punches or refused us.
    return uid != p2p::myUid() && !isCdnUid(uid) && !m_nodes.contains(uid) &&
           !m_candidates.contains(uid) && !m_blocked.contains(uid) &&
           !m_punchFailed.contains(uid) && !m_notPermitted.contains(uid);
}

void PeerNodeManager::handleRecvedPeerNodes(const PCdnP2PGetNodesRes& list) {
    const u32 now = host::tickCount();
    // Grouped first and added later, because how many of each group are taken depends on what the
    // likelier groups could supply.
    std::array<std::vector<PeerNode>, kReachCount> byReach;
    for (const PeerNodeRecord& record : list.m_nodes) {
        if (isWorthPunching(record)) {
            PeerNode node = makeCandidate(record, now);
            const Reach reach = reachOf(record, node, m_wan.m_ip);
            // Spreads the first punches over an interval, with the likelier ones sooner.
            node.m_lastPunch = now - randomBelow((kReachCount - reach) * kPunchIntervalMs);
            byReach[reach].push_back(node);
        }
    }

    const u32 target = getCandidateTarget();
    // The min keeps the unsigned subtraction from wrapping when more candidates are waiting than
    // the target asks for.
    const u32 need = target - std::min(target, static_cast<u32>(m_candidates.size()));
    // With a target of 30 and 10 waiting, need is 20, so up to 24 are taken, at most 12 of them
    // near. If just 8 near ones exist, the other 16 places go to viewers punched before, and what
    // is left to the rest.
    u32 needAll = need * 6 / 5;
    u32 needNear = need * 3 / 5;
    const u32 nearCount = addCandidates(byReach[kNear], needNear);
    needNear -= nearCount;
    needAll -= nearCount;
    needAll -= addCandidates(byReach[kPunchedBefore], needAll);
    needAll -= addCandidates(byReach[kOther], needAll);

    const auto sizeOf = [](const auto& container) { return static_cast<u32>(container.size()); };
    // By now the two "need" values are what could not be filled, not what was asked for.
    logMessage(kLogInfo,
               "%s Get PeerList form proxy3, peerList.size: %u, avaliSize %u, sparesize %u, need "
               "%u %u, eliminate %u fail %u notPermit %u",
               kTag, sizeOf(list.m_nodes), nodeCount(), sizeOf(m_candidates), needAll, needNear,
               sizeOf(m_blocked), sizeOf(m_punchFailed), sizeOf(m_notPermitted));
    if (P2PCdnStatics* counts = statics()) {
        counts->addPeerNodeCount(sizeOf(list.m_nodes));
        counts->updateNodes(list.m_nodes);
    }
}

/// Takes those with the best uplinks, and returns their number.
u32 PeerNodeManager::addCandidates(std::vector<PeerNode>& nodes, u32 limit) {
    // Sorts the caller's vector in place. Equal uplinks keep the order of the proxy's list.
    std::stable_sort(nodes.begin(), nodes.end(), [](const PeerNode& left, const PeerNode& right) {
        return left.m_uplinkBw > right.m_uplinkBw;
    });
    const u32 count = std::min(limit, static_cast<u32>(nodes.size()));
    for (u32 index = 0; index < count; ++index) {
        // An entry already stored under this uid stays as it is, with its punch count and time.
        m_candidates.try_emplace(nodes[index].m_uid, nodes[index]);
    }
    return count;
}

// One round of punching. Each candidate whose interval has passed is either dropped, because it is
// connected or out of tries, or punched again. The proxy's UDP link must be ready, since punches
// leave through it.
void PeerNodeManager::tryConnect(u32 now) {
    if (nodeCount() >= maxConnectNum() || !isProxyUdpReady()) {
        return;
    }
    // The check above guarantees a free place, so the subtraction can't wrap. With a maximum of 20
    // and 12 connected, up to 8 punches go out in this round.
    u32 budget = std::min(maxConnectNum() - nodeCount(), kMaxPunchesPerTick);
    if (m_tickCount % kTicksPerConnectLine == 0) {
        logMessage(kLogInfo, "%s try connect %u peers, spare %u, connected %u, max %u.", kTag,
                   budget, static_cast<u32>(m_candidates.size()), nodeCount(), maxConnectNum());
    }
    for (auto next = m_candidates.begin(); next != m_candidates.end() && budget != 0;) {
        // The iterator moves on before the entry is handled, as the branches below may erase that
        // entry.
        const auto entry = next++;
        auto& [uid, candidate] = *entry;
        // Unsigned subtraction gives the right age even after the tick counter wraps, and also for
        // the back-dated times from handleRecvedPeerNodes.
        if (now - candidate.m_lastPunch < kPunchIntervalMs) {
            continue;
        }
        if (m_nodes.contains(uid)) {
            logMessage(kLogInfo, "%s peer %llu already connected, remove from candidate list.",
                       kTag, uid);
            m_candidates.erase(entry);
        } else if (candidate.m_punchTimes >= kMaxPunchTimes) {
            // Reached at least 4000 ms after the fifth punch, so the last one had time to be
            // answered. The uid recorded here makes isWorthPunching skip this viewer in later
            // lists.
            m_punchFailed[uid] = now;
            ++m_punchFailNum;
            m_candidates.erase(entry);
        } else {
            // The first try is a direct punch alone; the proxy is asked to help from the second
            // one on.
            if (candidate.m_punchTimes != 0) {
                // The peer then punches too, which opens its side.
                sendThroughProxy(uid, PCdnP2PNodePunchThroughProxy::kUri);
            }
            sendPunchRequest(candidate, now);
            // Dropping a candidate costs nothing, so stale entries don't use up the round.
            --budget;
        }
    }
}

// Punches both addresses of a candidate when they differ, because it isn't known yet which path
// works. The receiver settles on one of them in onP2PNodePunch.
void PeerNodeManager::sendPunchRequest(PeerNode& candidate, u32 now) {
    PP2PNodePunch punch;
    punch.m_uid = p2p::myUid();
    punch.m_localIp = m_local.m_ip;
    punch.m_localPort = m_local.m_port;
    // The receiver compares this with the address the packet came from to tell whether it
    // travelled over the WAN.
    punch.m_wanIp = m_wan.m_ip;
    punch.m_wanPort = m_wan.m_port;
    punch.m_toUid = candidate.m_uid;
    punch.m_subSid = p2p::user().getSubSid();
    punch.m_flag = kPunchFlag;
    punch.m_subStreamNum = static_cast<u8>(p2p::subStreamCount());
    punch.m_streamId = m_streamId;
    if (candidate.m_lan != candidate.m_wan) {
        sendToAddress(candidate.m_lan, PP2PNodePunch::kUri, punch);
    }
    sendToAddress(candidate.m_wan, PP2PNodePunch::kUri, punch);

    candidate.m_lastPunch = now;
    // m_punchNum counts punched viewers rather than packets, so repeats leave it alone.
    if (candidate.m_punchTimes++ == 0) {
        ++m_punchNum;
    }
}

// The other half of a punch: a peer asked the proxy to tell us, and we punch back at once, outside
// the budget of tryConnect.
void PeerNodeManager::onRecvPunchThroughProxy(const PCdnP2PNodePunchThroughProxy& punch) {
    const u64 uid = punch.m_fromUid;
    if (isCdnUid(uid) || m_nodes.contains(uid) || nodeCount() >= maxAcceptNum()) {
        return;
    }
    // Creates the candidate or updates a waiting one. The addresses are replaced by the sender's
    // current ones, while an existing punch count carries on.
    PeerNode& candidate = m_candidates[uid];
    candidate.m_uid = uid;
    candidate.m_lan = {punch.m_fromLocalIp, punch.m_fromLocalPort};
    candidate.m_wan = {punch.m_fromWanIp, punch.m_fromWanPort};
    sendPunchRequest(candidate, host::tickCount());
}

PP2PNodePunchRes PeerNodeManager::makePunchAnswer(u64 toUid, bool permit) const {
    PP2PNodePunchRes answer;
    answer.m_uid = p2p::myUid();
    answer.m_toUid = toUid;
    answer.m_permit = permit;
    answer.m_flag = kPunchFlag;
    answer.m_subStreamNum = static_cast<u8>(p2p::subStreamCount());
    answer.m_streamId = m_streamId;
    return answer;
}

// Turns a candidate or newcomer into a connected node. Both callers have checked that streams()
// isn't null. The reference returned points into m_nodes.
PeerNode& PeerNodeManager::addNode(PeerNode node, u32 now) {
    node.m_lastRecv = now;
    // The candidate's uplink came from the proxy's list and served for ranking; a connected node
    // starts from zero, with an assumed round trip.
    node.m_uplinkBw = 0;
    node.m_rttMs = kAssumedRttMs;
    PeerNode& added = m_nodes[node.m_uid] = node;
    fillStatics(statics());
    // Comes after the insertion, because messages sent by uid are looked up in m_nodes.
    streams()->onPeerAdd(node.m_uid);
    return added;
}

// Answers a viewer that punched us, and accepts it if there is room. A known node that punches
// again gets a fresh answer, which makes up for a lost one.
void PeerNodeManager::onP2PNodePunch(const PP2PNodePunch& punch, const LinkBase& link) {
    const u64 uid = punch.m_uid;
    if (!m_manager.isCdnP2PMode()) {
        logMessage(kLogInfo, "PeerNodeManager::onP2PNodePunch..%llu no p2p mode.", p2p::myUid());
        sendLeaveToSender(link, PeerLeaveReason::kNotSubscribing);
        return;
    }
    if (isCdnUid(uid) || streams() == nullptr) {
        return;
    }
    if (m_blocked.contains(uid)) {
        logMessage(kLogInfo, "PeerNodeManager::onP2PNodePunch..%llu %llu sid error.", p2p::myUid(),
                   punch.m_subSid);
        return;
    }
    const PeerAddress sender = senderOf(link);
    // A source that differs from the WAN address the peer claims means that the packet came over
    // the local network.
    const bool fromWan = punch.m_wanIp == sender.m_ip;
    m_punchedFromWan |= fromWan;
    logMessage(kLogInfo, "%s onP2PNodePunch..my:%llu fromUid:%llu, [%s-%d] fromWan:%d.",
               LogTag::kP2pCdn, p2p::myUid(), uid, ipToString(sender.m_ip).c_str(), sender.m_port,
               fromWan);

    PeerNode* node = findValue(m_nodes, uid);
    // The peer punches over LAN and WAN together. Whichever arrives first decides the path, and
    // the later one is ignored so that the node doesn't switch back and forth.
    if (node != nullptr && node->m_useWan != fromWan) {
        logMessage(kLogInfo, "PeerNodeManager::onP2PNodePunch..%llu .remote:%s-%d fromWan:%d.ign",
                   uid, ipToString(sender.m_ip).c_str(), sender.m_port, fromWan);
        return;
    }
    // The peer has reached us by itself, so our own punching at it ends, whether it is accepted or
    // refused.
    m_candidates.erase(uid);
    // The limit applies to newcomers; a peer already connected is answered even when the list is
    // full.
    if (node == nullptr && nodeCount() >= maxAcceptNum()) {
        sendToAddress(sender, PP2PNodePunchRes::kUri, makePunchAnswer(uid, false));
        dropNode(uid, PeerGoneReason::kPunchRejected);
        return;
    }
    if (node == nullptr) {
        const u32 now = host::tickCount();
        PeerNode newcomer;
        newcomer.m_uid = uid;
        newcomer.m_wan = {punch.m_wanIp, punch.m_wanPort};
        newcomer.m_lan = {punch.m_localIp, punch.m_localPort};
        newcomer.m_useWan = fromWan;
        newcomer.m_lastPing = now;
        node = &addNode(newcomer, now);
    }
    // The address seen on the packet replaces the claimed one, since a NAT may have mapped the
    // peer to another port.
    node->address() = sender;
    sendMsg2Node(*node, PP2PNodePunchRes::kUri, makePunchAnswer(uid, true));
}

// Completes a punch we started: a permitted candidate moves from m_candidates to m_nodes.
void PeerNodeManager::onP2PNodePunchRes(const PP2PNodePunchRes& answer, const LinkBase& link) {
    const u64 uid = answer.m_uid;
    const PeerAddress sender = senderOf(link);
    logMessage(
        kLogInfo, "PeerNodeManager::onP2PNodePunchRes..fromWan:%llu, %llu, isPermit:%d.[ip:%s-%d].",
        uid, answer.m_toUid, answer.m_permit, ipToString(sender.m_ip).c_str(), sender.m_port);
    if (!m_manager.isCdnP2PMode()) {
        sendLeaveToSender(link, PeerLeaveReason::kNotSubscribing);
        return;
    }
    const u32 now = host::tickCount();
    if (!answer.m_permit) {
        // Only of those we punched, or anyone could fill the list.
        if (m_candidates.erase(uid) != 0) {
            m_notPermitted[uid] = now;
        }
        return;
    }
    // Must come before the candidate lookup. Punches over two paths can bring two answers; the
    // second would find no candidate and make us send a leave to a peer just connected.
    if (m_nodes.contains(uid) || streams() == nullptr) {
        return;
    }
    // Extracting removes the entry but keeps it alive in the handle until the function returns, so
    // the reference below stays valid while addNode copies it.
    const auto candidate = m_candidates.extract(uid);
    if (candidate.empty()) {
        // The sender has already listed us as its node, so it is told to let go.
        sendLeaveToSender(link, PeerLeaveReason::kInvalidCandidate);
        return;
    }
    PeerNode& node = candidate.mapped();
    node.m_incoming = false;
    // Set from the path the answer took, before the sender's address is stored.
    node.m_useWan = node.m_wan.m_ip == sender.m_ip;
    node.address() = sender;
    // Dated back by a full interval, so that a ping is due right away. A newcomer in
    // onP2PNodePunch starts with a full interval instead.
    node.m_lastPing = now - kPingIntervalMs;
    ++node.m_recvCount;
    addNode(node, now);
}

}  // namespace VXMediaTrans
