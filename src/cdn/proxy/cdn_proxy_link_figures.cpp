// What the link tells others about its channels.

#include "cdn/proxy/cdn_proxy_link.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "net/link/link_base.h"
#include "video/link/link_context.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kAverageRttSpanMs = 10000;

}  // namespace

bool CdnProxyLink::isChannelReady(Channel channel) const {
    return getChannel(channel).isReady();
}

bool CdnProxyLink::isRecvTimeout(Channel channel, u32 timeoutMs, u32 now) const {
    return getChannel(channel).isRecvTimeout(timeoutMs, now);
}

LinkStatics& CdnProxyLink::getLinkStatics(Channel channel) const {
    return getChannel(channel).getLinkStatics();
}

u32 CdnProxyLink::getAverageRtt(u32 now) const {
    u32 count = 0;
    return getLinkStatics(Channel::kTcp).getRttAverageWithin(kAverageRttSpanMs, now, count);
}

u32 CdnProxyLink::getFirstRtt() const {
    return getLinkStatics(Channel::kTcp).getFirstRtt();
}

u32 CdnProxyLink::getChannelRtt(Channel channel) const {
    return getLinkStatics(channel).getRtt();
}

const PingRtts& CdnProxyLink::getPingRtts(Channel channel) const {
    return channel == Channel::kTcp ? m_tcpRtts : m_udpRtts;
}

u32 CdnProxyLink::getPingRttAverage(Channel channel, u32 now) const {
    return isChannelReady(channel) ? getPingRtts(channel).getAverage(now) : 0;
}

u32 CdnProxyLink::getIp(Channel channel) const {
    return getChannel(channel).getIp();
}

u16 CdnProxyLink::getPort(Channel channel) const {
    return getChannel(channel).getPort();
}

u32 CdnProxyLink::getWanIp() const {
    return m_tcpChannel->getWanIp();
}

u32 CdnProxyLink::getUdpLocalIp() const {
    return m_udpChannel->getLocalIp();
}

u16 CdnProxyLink::getUdpLocalPort() const {
    return m_udpChannel->getLocalPort();
}

void CdnProxyLink::fillLinkStatics(std::map<u32, u32>& items) {
    enum Key : u32 {
        kRttAverage = 363,
        kRttMax = 364,
        kRttCount = 365,
        kReconnectAttempts = 370,
        kDisconnectedTime = 371,
        kRecvTimeouts = 503,
        kDisconnects = 505,
        kRttMin = 544,
    };
    // A video link reports its UDP channel under these.
    constexpr u32 kUnusedKeys[] = {367, 368, 369, 372, 373, 502, 504, 517, 545};

    LinkStatics& statics = getLinkStatics(Channel::kTcp);
    items[kRttAverage] = statics.getRttAverage();
    items[kRttMax] = statics.getRttMax();
    items[kRttCount] = statics.getRttCount();
    items[kRttMin] = statics.getRttMin();
    items[kReconnectAttempts] = statics.getReconnectAttempts();
    items[kDisconnectedTime] = statics.getDisconnectedTime();
    items[kRecvTimeouts] = statics.getRecvTimeoutCount();
    items[kDisconnects] = statics.getDisconnectCount();
    for (const u32 key : kUnusedKeys) {
        items[key] = 0;
    }
    videoRecvStatics().addLinkDisconnectsA(statics.getDisconnectCount());
    statics.reset();
}

void CdnProxyLink::logAddresses() const {
    const AppIdInfo& app = appIdInfo();
    const VXUserInfo& user = userInfo();
    logMessage(kLogInfo,
               "%s %u %u cdn proxy addr %s %u %u, wanIp from videoProxy %s %u, lbsWanIp %s apWanIp "
               "%s %s, ready %u",
               LogTag::kCdnProxyLink, app.getAppId(), app.getOrgAppId(),
               ipToBracketString(getIp(Channel::kTcp)).c_str(), getPort(Channel::kTcp),
               app.getProxyArea(), ipToBracketString(getWanIp()).c_str(), app.getClientArea(),
               ipToBracketString(user.getHostWanIp()).c_str(),
               ipToBracketString(user.getWanIp()).c_str(),
               getWanIp() == user.getWanIp() ? "same" : "different", m_tcpChannel->isReady());
}

}  // namespace VXMediaTrans
