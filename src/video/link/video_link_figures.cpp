// What a video link tells senders and statistics about itself.

#include "core/state/proxy_ip_mgr.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "net/link/link_base.h"
#include "video/link/link_context.h"
#include "video/link/video_link.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

// Answers questions about one link for senders and quality reports, and holds its send budget. A
// query either names a channel or goes through preferredChannel(), then reads that channel's
// LinkBase or its LinkStatics. setSendRate() fills the budget whose free share compareLoad() later
// weighs against another link's. Reading is not always free of effects: fillLinkStatics() restarts
// both channels' figures, and logLinkStatus() restarts the UDP round-trip distribution.
constexpr u32 kRecentlyClosedMs = 20000;
constexpr u32 kAverageRttSpanMs = 10000;
constexpr u32 kUdpReadyItem = 517;

/// The figures of a quality report, with their items for TCP and for UDP.
constexpr struct {
    // A pointer to the getter lets one loop read the same figure from the TCP and the UDP
    // statistics. fillLinkStatics() unpacks the three fields by position, so their order matters.
    u32 (LinkStatics::*figure)() const;
    u32 tcpItem;
    u32 udpItem;
} kReportItems[] = {
    {&LinkStatics::getRttAverage, 363, 367},
    {&LinkStatics::getRttCount, 365, 369},
    {&LinkStatics::getRttMin, 544, 545},
    {&LinkStatics::getRttMax, 364, 368},
    {&LinkStatics::getReconnectAttempts, 370, 372},
    {&LinkStatics::getDisconnectedTime, 371, 373},
    {&LinkStatics::getDisconnectCount, 505, 502},
    {&LinkStatics::getRecvTimeoutCount, 503, 504},
};

// Writes a space before each pair, which is why the log format joins "rttDist%s" without one. A
// bound of 50 with 3 samples gives " 50:3".
std::string rttDistributionText(const LinkStatics::RttDistributes& counts) {
    std::string text;
    for (size_t bucket = 0; bucket < counts.size(); ++bucket) {
        const auto bound = static_cast<i32>(LinkStatics::kRttBucketBoundsMs[bucket]);
        text += " " + std::to_string(bound) + ":" + std::to_string(counts[bucket]);
    }
    return text;
}

}  // namespace

LinkBase& VideoLink::getChannel(Channel channel) const {
    return channel == Channel::kTcp ? *m_tcpLink : *m_udpLink;
}

// TCP is the fallback even when it is not ready itself, so a sender still has to check readiness.
Channel VideoLink::preferredChannel() const {
    return m_udpLink->isReady() ? Channel::kUdp : Channel::kTcp;
}

// The UDP link passes in any state; the TCP link passes only while UDP is not ready.
bool VideoLink::isPreferredLink(const LinkBase& link) const {
    return &link == m_udpLink.get() || &link == &getChannel(preferredChannel());
}

bool VideoLink::isChannelReady(Channel channel) const {
    return getChannel(channel).isReady();
}

bool VideoLink::hasReadyChannel() const {
    return m_tcpLink->isReady() || m_udpLink->isReady();
}

// Relies on the order of LinkStatus: kConnected and the values after it count as up.
bool VideoLink::isChannelUp(Channel channel) const {
    return getChannel(channel).getLinkStatus() >= LinkStatus::kConnected;
}

bool VideoLink::isUdpClosedRecently(u32 now) const {
    // Read once, so that all tests below see the same value if another thread changes it. Zero
    // stands for no close time.
    const u32 closeTime = m_udpCloseTime;
    // A close time later than the caller's now counts as recent; otherwise, with 5010 against
    // 5000, the unsigned difference would wrap to a huge value. A close at 1000 is recent at 20999
    // and no longer at 21000.
    return closeTime != 0 && (seqNewer(closeTime, now) || now - closeTime < kRecentlyClosedMs);
}

bool VideoLink::isRecvTimeout(Channel channel, u32 timeoutMs, u32 now) const {
    return getChannel(channel).isRecvTimeout(timeoutMs, now);
}

bool VideoLink::isAddressExhausted() const {
    return m_curAddr.m_ip == 0 && m_linkManager.getProxyIPMgr()->isAllEmpty();
}

u32 VideoLink::getAverageRtt(u32 now) const {
    u32 samples = 0;
    return getLinkStatics(preferredChannel()).getRttAverageWithin(kAverageRttSpanMs, now, samples);
}

u32 VideoLink::getFirstRtt() const {
    return getLinkStatics(preferredChannel()).getFirstRtt();
}

u32 VideoLink::getChannelRtt(Channel channel) const {
    return getLinkStatics(channel).getRtt();
}

u32 VideoLink::getIp(Channel channel) const {
    return getChannel(channel).getIp();
}

u16 VideoLink::getPort(Channel channel) const {
    return getChannel(channel).getPort();
}

u32 VideoLink::getWanIp() const {
    return m_tcpLink->getWanIp();
}

LinkStatics& VideoLink::getLinkStatics(Channel channel) const {
    return getChannel(channel).getLinkStatics();
}

// With several links enabled, the budget also takes the smoothed round trip that updateLinkRto()
// feeds into m_rto.
void VideoLink::setSendRate(u32 bytesPerSecond) {
    if (host::settings().isMultiLinkEnabled()) {
        m_budget.setWeighted(bytesPerSecond, m_rto.getSrtt());
    } else {
        m_budget.set(bytesPerSecond);
    }
}

double VideoLink::compareLoad(const VideoLink& other) const {
    if (!hasReadyChannel()) {
        return -1.0;
    }
    if (!other.hasReadyChannel()) {
        return 1.0;
    }
    return m_budget.freeShare() - other.m_budget.freeShare();
}

// Counts only channels that are ready at this moment, so it has to run before they are closed.
void VideoLink::incDisconnectCount() {
    for (LinkBase* link : {m_tcpLink.get(), m_udpLink.get()}) {
        if (link->isReady()) {
            link->getLinkStatics().incDisconnectCount();
        }
    }
}

void VideoLink::fillLinkStatics(std::map<u32, u32>& items) {
    LinkStatics& tcp = m_tcpLink->getLinkStatics();
    LinkStatics& udp = m_udpLink->getLinkStatics();
    items[kUdpReadyItem] = m_udpLink->isReady() ? 1 : 0;
    for (const auto& [figure, tcpItem, udpItem] : kReportItems) {
        items[tcpItem] = (tcp.*figure)();
        items[udpItem] = (udp.*figure)();
    }
    // The disconnect counts must be handed on before the resets below clear the figures.
    videoRecvStatics().addLinkDisconnectsA(tcp.getDisconnectCount());
    videoRecvStatics().addLinkDisconnectsB(udp.getDisconnectCount());
    tcp.reset();
    udp.reset();
}

void VideoLink::logLinkStatus() {
    const AppIdInfo& app = appIdInfo();
    const VXUserInfo& user = userInfo();
    LinkStatics& udp = m_udpLink->getLinkStatics();
    // The temporary strings behind c_str() live until the end of this whole statement, so the
    // pointers stay valid during the call.
    logMessage(kLogInfo,
               "%s %u %u video proxy addr %s %u %u, wanIp from videoProxy %s %u, lbsWanIp %s "
               "apWanIp %s %s, ready %u %u %u, rttDist%s vcid %u",
               LogTag::kLinkStatus, app.getAppId(), app.getOrgAppId(),
               ipToString(m_tcpLink->getIp()).c_str(), m_tcpLink->getPort(), app.getProxyArea(),
               ipToString(getWanIp()).c_str(), app.getClientArea(),
               ipToString(user.getHostWanIp()).c_str(), ipToString(user.getWanIp()).c_str(),
               getWanIp() == user.getWanIp() ? "same" : "different", m_tcpLink->isReady(),
               m_udpLink->isReady(), isUdpOff(),
               rttDistributionText(udp.getRttDistributes()).c_str(), app.getVirAppId());
    udp.resetRttDistributes();
}

}  // namespace VXMediaTrans
