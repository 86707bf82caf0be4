// What a CDN proxy sends or relays. Outside the CDN P2P mode none of it is forwarded.

#include "core/config/media_trans_config.h"
#include "core/state/app_id_info.h"
#include "foundation/counters.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/object_pool.h"
#include "foundation/system/address_utils.h"
#include "net/link/link_base.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/handlers/handlings.h"
#include "protocol/handlers/owners.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/messages/peer.h"
#include "protocol/messages/proxy_list.h"
#include "protocol/messages/slice.h"
#include "protocol/wire/packet_header.h"
#include "stats/video/video_statics.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSlicesPerLogLine = 100;
constexpr u32 kBadSlicesPerLogLine = 101;

u64 streamIdOf(const CdnGroupId& groupId) {
    return p2p::manager().getStreamIdByCdnGroupId(groupId);
}

bool admitNodes(const InboundPacket& packet) {
    if (packet.resCode() == kResSuccess && !owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "onCdnP2PGetNodesRes, not cdn p2p mode!");
    }
    return admitInP2pMode(packet);
}

bool admitForceConnect(const InboundPacket& packet) {
    if (packet.resCode() == kResSuccess && !owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "%s Force Connect Cdn video proxy, not cdn p2p mode!", LogTag::kP2p);
    }
    return admitInP2pMode(packet);
}

/// Tests the mode before the result code, and counts nothing outside it.
bool admitByModeFirst(const InboundPacket& packet) {
    if (!owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "%s, not cdn p2p mode!", packet.handlerName());
        return false;
    }
    return hasSuccessCode(packet);
}

constexpr Handling kNodes{.m_admit = admitNodes};
constexpr Handling kForceConnect{.m_admit = admitForceConnect};
constexpr Handling kPing{.m_admit = admitInP2pMode, .m_account = countSignalFlow};
constexpr Handling kRegister{.m_admit = admitByModeFirst, .m_account = countSignalFlow};
constexpr Handling kRelayed{.m_admit = admitByModeFirst, .m_account = countMediaFlow};
constexpr Handling kAnyResultCode{.m_admit = [](const InboundPacket&) { return true; }};

void onCdnP2PUserRegisterRes(PCdnP2PUserRegisterRes& answer, const InboundPacket& packet) {
    logMessage(
        kLogInfo,
        "%s recv p2p register rsp, appid %u connId %u uid %llu ip [%s:%u] cdnGroupId [%s] %u",
        LogTag::kCdnProxyLink, answer.m_appId, static_cast<u32>(packet.link().getConnId()),
        answer.m_uid, ipToString(answer.m_wanIp).c_str(), answer.m_wanPort,
        answer.m_cdnGroupId.toString().c_str(), answer.m_subStreamCount);
    owners::videoLinks().onCdnP2PUserRegisterRes(answer, packet.link());
}

void onPCdnProxyPing(PCdnProxyPingRes& answer, const InboundPacket& packet) {
    owners::videoLinks().onCdnProxyPing(answer, packet.link());
    const u64 streamId = streamIdOf(answer.m_cdnGroupId);
    logMessage(kLogInfo, "%s PCdnProxyPingRes streamId:%llu,streamName:%s", LogTag::kP2p, streamId,
               answer.m_cdnGroupId.m_name.c_str());
    countP2pSignalOfStream(streamId, packet);
    if (PeerStreamManager* streams = owners::peerStreams(streamId)) {
        streams->setCompeteSubscriberParas(answer.m_minBw, answer.m_remainStreamNum, answer.m_snBw);
    }
    if (!packet.link().isTcp()) {
        p2p::manager().syncServerTime(streamId, answer.m_serverTime, answer.m_clientTime,
                                      host::tickCount());
    }
}

void onPCdnForceConnectVideoProxy(PCdnForceConnectVideoProxy& order, const InboundPacket& packet) {
    owners::videoLinks().onCdnForceConnectVideoProxy(order);
    countP2pSignalOfStream(streamIdOf(order.m_cdnGroupId), packet);
}

void onCDNGetProxyListRsp(PCDNGetProxyListRsp& list, const InboundPacket&) {
    if (list.m_allocatedStreams.empty()) {
        logMessage(kLogInfo, "get CDN Proxy addr empty!");
        return;
    }
    const CdnGroupId& first = list.m_allocatedStreams.front().m_cdnGroupId;
    logMessage(kLogInfo, "ProtocolHandler::onCDNGetProxyListRsp..%d.",
               static_cast<int>(list.m_allocatedStreams.size()));
    logMessage(kLogInfo, "ProtocolHandler::onCDNGetProxyListRsp.[%u-%s-%u].", first.m_secondNumber,
               first.m_name.c_str(), first.m_firstNumber);
    if (!owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "%s onCDNGetProxyListRsp, Do NOT support CDN P2P mode %u",
                   LogTag::kP2pCdn, MediaTransConfig::instance()->getMediaTransMode());
        return;
    }
    owners::appIdInfo().setCdnP2pGroupID(list.m_allocatedStreams);
    owners::videoLinks().onCdnProxyAddr(list);
}

void onCdnP2PGetNodesRes(PCdnP2PGetNodesRes& answer, const InboundPacket& packet) {
    logMessage(kLogInfo, "%s Recv get nodes resp from proxy appId %u cdnGroupId [%s]",
               LogTag::kP2pNode, answer.m_appId, answer.m_cdnGroupId.toString().c_str());
    const u64 streamId = streamIdOf(answer.m_cdnGroupId);
    countP2pSignalOfStream(streamId, packet);
    if (PeerNodeManager* nodes = owners::peerNodes(streamId)) {
        nodes->handleRecvedPeerNodes(answer);
    }
}

/// Whether a relayed punch or ping is meant for this user and says where to answer.
bool isUsableRelay(const PCdnP2PNodePunchThroughProxy& relayed, const InboundPacket& packet,
                   const char* nameInLog) {
    if (relayed.m_fromWanIp == 0 || relayed.m_fromWanPort == 0) {
        logMessage(kLogInfo, "invalid in func %s, from %u, wanIp %u, wanPort %u", packet.funcName(),
                   static_cast<u32>(relayed.m_fromUid), relayed.m_fromWanIp, relayed.m_fromWanPort);
        return false;
    }
    if (relayed.m_toUid != owners::myUid()) {
        logMessage(kLogInfo, "ProtocolHandler::%s..uid:%llu,err.", nameInLog, relayed.m_toUid);
        return false;
    }
    return true;
}

void onPunchThroughProxy(PCdnP2PNodePunchThroughProxy& punch, const InboundPacket& packet) {
    if (isUsableRelay(punch, packet, "PCdnP2PNodePunchThroughProxy")) {
        if (PeerNodeManager* nodes = owners::peerNodes(streamIdOf(punch.m_cdnGroupId))) {
            nodes->onRecvPunchThroughProxy(punch);
        }
    }
}

void onPingThroughProxy(PCdnP2PNodePunchThroughProxy& ping, const InboundPacket& packet) {
    if (isUsableRelay(ping, packet, packet.handlerName())) {
        if (PeerNodeManager* nodes = owners::peerNodes(streamIdOf(ping.m_cdnGroupId))) {
            nodes->onRecvPingThroughProxy(ping);
        }
    }
}

void onSubscribeRes(PSubscribeRes& answer, const InboundPacket&) {
    if (owners::isCdnP2PMode()) {
        if (PeerStreamManager* streams = owners::peerStreams(streamIdOf(answer.m_cdnGroupId))) {
            streams->onSubscribeRes(answer);
        }
    }
}

void onCompeteSubscribeRes(PCDNP2PCompeteSubscribeRes& answer, const InboundPacket&) {
    if (owners::isCdnP2PMode() && MediaTransConfig::instance()->getSupportCompeteSubscribe()) {
        if (PeerStreamManager* streams = owners::peerStreams(streamIdOf(answer.m_cdnGroupId))) {
            streams->onCompeteSubscribeRes(answer);
        }
    }
}

void onP2PSyncDepth(PCDNP2PSyncDepth& depth, const InboundPacket& packet) {
    countP2pSignalOfStream(depth.m_streamId, packet);
    if (PeerStreamManager* streams = owners::peerStreams(depth.m_streamId)) {
        streams->onPeerSyncStreamDepth(depth);
    }
}

bool readSlice(P2PCdnStreamDataPacket& slice, const InboundPacket& packet) {
    if (!packet.decodeSilently(slice)) {
        logMessage(kLogInfo, "%s ProtocolHandler P2P CDN StreamData up pack error!",
                   LogTag::kProtocolError);
        return false;
    }
    if (!slice.passesCheck()) {
        static EveryNth s_logLimit(kBadSlicesPerLogLine, EveryNth::Start::kAtNthCall);
        if (s_logLimit.pass()) {
            logMessage(kLogInfo, "%s ProtocolHandler P2P CDN StreamData up pack crc error!",
                       LogTag::kProtocolError);
        }
        return false;
    }
    return true;
}

/// The bulk of the P2P traffic: read into a pooled record, which the slice then travels on in.
void onPCDNP2PStreamData2(const InboundPacket& packet) {
    PoolPtr<P2PCdnStreamDataPacket> slice = ObjectPool<P2PCdnStreamDataPacket>::acquire();
    if (!readSlice(*slice, packet)) {
        return;
    }
    owners::videoStatics().getVideoRecvStatics().addRecvP2PStreamDataBytes(packet.size());
    slice->m_source = SliceSource::kPeer;
    slice->m_peerIp = packet.link().getPeerIp();
    slice->m_peerPort = packet.link().getPeerPort();

    static EveryNth s_logLimit(kSlicesPerLogLine);
    if (s_logLimit.pass()) {
        logMessage(kLogInfo, "%s recv peer packet,count:%u,uid:%llu,%s:%d.", LogTag::kP2p,
                   s_logLimit.count(), slice->m_uid, ipToString(slice->m_peerIp).c_str(),
                   slice->m_peerPort);
    }
    if (!owners::isCdnP2PMode()) {
        return;
    }
    PeerStreamManager* streams = admitPeerSender(slice->m_uid, slice->m_streamId, packet);
    if (streams == nullptr) {
        return;
    }
    if (P2PCdnStatics* statics = p2p::manager().getP2PCdnStatics(slice->m_streamId)) {
        statics->addP2pTotalFlow(slice->flowBytes());
    }
    streams->setStreamIndexState(std::move(slice), host::lastTickCount());
}

}  // namespace

void addCdnProxyRoutes(RouteTable& routes) {
    routes.add("onCdnP2PUserRegisterRes", kRegister, onCdnP2PUserRegisterRes);
    routes.add("onPCdnProxyPing", kPing, onPCdnProxyPing);
    routes.add("onPCdnForceConnectVideoProxy", kForceConnect, onPCdnForceConnectVideoProxy);
    routes.add("onCDNGetProxyListRsp", kAnyResultCode, onCDNGetProxyListRsp);
    routes.add("onCdnP2PGetNodesRes", kNodes, onCdnP2PGetNodesRes);
    routes.add("onCdnP2PNodePunchThroughProxy3", kRelayed, onPunchThroughProxy);
    routes.add(PCdnP2PNodePunchThroughProxy::kPingUri, "onCdnP2PNodePingThroughProxy3", kRelayed,
               onPingThroughProxy);
    routes.add("onSubscribeRes", kVideoMedia, onSubscribeRes);
    routes.add("onPCDNP2PCompeteSubscribeRes", kVideoMedia, onCompeteSubscribeRes);
    routes.add("onP2PSyncDepth", kP2pModeOnly, onP2PSyncDepth);
    routes.registerHandler(P2PCdnStreamDataPacket::kUri, "onPCDNP2PStreamData2", hasSuccessCode,
                           onPCDNP2PStreamData2);
}

}  // namespace VXMediaTrans
