#include "audio/link/audio_link_manager.h"

#include <algorithm>

#include "audio/audio_config_manager.h"
#include "audio/audio_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "core/config/media_trans_config.h"
#include "core/state/proxy_ip_mgr.h"
#include "foundation/host.h"
#include "foundation/keep_last.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "foundation/text/string_builder.h"
#include "protocol/messages/audio_link.h"
#include "video/uplink/send_flow_monitor.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioLink;
constexpr size_t kMaxForbiddenIps = 10;
constexpr u32 kStatusPeriodTicks = 30;
constexpr u32 kMasterUdpTimeoutMs = 60000;

constexpr u32 qvs(u32 number) {
    return makeUri(number, ServerType::kQvsAudio);
}

constexpr u32 wq(u32 number) {
    return makeUri(number, ServerType::kMediaProxy);
}

constexpr u32 merge(u32 number) {
    return makeUri(number, ServerType::kMergeLink);
}

// The uris by the way they take. The merge-link forms go like their counterparts.
constexpr u32 kTcpUris[] = {qvs(3),   qvs(8),   qvs(9),    qvs(24),   qvs(27),   qvs(29), qvs(40),
                            qvs(41),  qvs(60),  qvs(66),   qvs(8001), qvs(8008), wq(66),  wq(161),
                            wq(8001), wq(8006), wq(13302), wq(20000), merge(10)};
constexpr u32 kDualUris[] = {wq(38),  wq(73),  wq(88),    wq(89),
                             wq(861), wq(868), merge(11), merge(15)};
constexpr u32 kDualOrUdpUris[] = {qvs(6), wq(279)};
constexpr u32 kNakUris[] = {qvs(20), qvs(32), wq(106), wq(110), merge(5), merge(6)};
constexpr u32 kUdpUris[] = {qvs(26), qvs(54), wq(870), wq(2314), wq(81018)};

bool isAmong(u32 uri, std::span<const u32> uris) {
    return std::ranges::find(uris, uri) != uris.end();
}

void appendStatus(StringBuilder& text, const AudioLink& link) {
    const char* role = audioRoleName(link.isMaster());
    const LinkBase& tcp = link.getChannel(Channel::kTcp);
    const LinkBase& udp = link.getChannel(Channel::kUdp);
    text.appendFormat(
        "audio proxy addr %s %s %u, wanIp from %sMP %s, %s ready %u %u %u login %hhu %hhu ", role,
        ipToString(tcp.getIp()).c_str(), tcp.getPort(), role, ipToString(link.getWanIp()).c_str(),
        link.getWanIp() == audio::user().getWanIp() ? "same" : "different", tcp.isReady(),
        udp.isReady(), link.isUdpOff(), tcp.hasOwnerFlag(), udp.hasOwnerFlag());
}

}  // namespace

AudioLinkManager::AudioLinkManager(ILinkDataHandler& dataHandler)
    : m_pool(std::make_unique<ProxyIPMgr>()),
      m_links{std::make_unique<AudioLink>(*this, dataHandler, /*isMaster=*/true),
              std::make_unique<AudioLink>(*this, dataHandler, /*isMaster=*/false)} {}

AudioLinkManager::~AudioLinkManager() = default;

u32 AudioLinkManager::sendPacket(u32 uri, const Marshallable& message, Role role, bool udpOnly) {
    const u32 bytes = route(uri, message, role, udpOnly);
    const u32 now = host::lastTickCount();
    MediaManager::instance()->getSendFlowMonitor()->addSendFlow(bytes, now, /*isAudio=*/true,
                                                                /*linkId=*/0);
    audio::counters().getPublishFlow().m_sentBytes.add(bytes);
    audio::counters().addLinkBytes(bytes);
    m_sendFlow.add(uri, bytes, 0);
    if (m_sendFlow.isPeriodOver(now)) {
        m_sendFlow.printFlow(LogTag::kAudioFlow, now);
    }
    return bytes;
}

u32 AudioLinkManager::route(u32 uri, const Marshallable& message, Role role, bool udpOnly) {
    if (isAmong(uri, kTcpUris)) {
        return getLink(role).sendVia(uri, message, Channel::kTcp);
    }
    if (isAmong(uri, kDualOrUdpUris)) {
        return udpOnly ? getLink(role).sendVia(uri, message, Channel::kUdp)
                       : sendDual(uri, message);
    }
    if (isAmong(uri, kDualUris)) {
        return sendDual(uri, message);
    }
    if (isAmong(uri, kNakUris)) {
        return sendNak(uri, message);
    }
    if (isAmong(uri, kUdpUris)) {
        return master().sendVia(uri, message, Channel::kUdp);
    }
    logMessage(kLogInfo, "%s !!!bug, audio packet with uri %u-%u, has not been send!", kTag,
               uriNumber(uri), uriServerType(uri));
    return 0;
}

u32 AudioLinkManager::sendDual(u32 uri, const Marshallable& message) {
    u32 bytes = master().sendVia(uri, message, Channel::kUdp);
    if (m_doubleLink) {
        bytes += slave().sendVia(uri, message, Channel::kUdp);
    }
    if (bytes == 0) {
        bytes = master().sendVia(uri, message, Channel::kTcp);
    }
    return bytes != 0 ? bytes : slave().sendVia(uri, message, Channel::kUdp);
}

u32 AudioLinkManager::sendNak(u32 uri, const Marshallable& message) {
    u32 bytes = master().sendVia(uri, message, Channel::kUdp);
    if (bytes == 0 || audio::manager().getAudioConfigManager().getServerConfig().isNakViaTcp()) {
        bytes += master().sendVia(uri, message, Channel::kTcp);
    }
    return bytes;
}

void AudioLinkManager::sendSubChannelChange(u64 subSid) {
    master().setFastAccess(true);
    PSubChannelChange change;
    change.m_uid = audio::user().getUid();
    change.m_topSid = audio::user().getTopSid();
    change.m_subSid = audio::user().getSubSid();
    change.m_newSubSid = subSid;
    change.m_newTopSid = change.m_topSid;
    change.m_fastAccessInterval = master().getFastAccessInterval();
    sendPacket(PSubChannelChange::kUri, change);
    logMessage(kLogInfo,
               "%s fastAccess-debug send sub channel change notification to server.(subsid:%llu)",
               LogTag::kLinkStatus, subSid);
}

void AudioLinkManager::onTimer(u32 tick, u32 now) {
    if (MediaTransConfig::instance()->isMediaTransModeOne()) {
        return;
    }
    master().onTimer(now);
    slave().onTimer(now);
    m_fetcher.onTimer(tick, now);
    if (tick % kStatusPeriodTicks == 0) {
        logLinkStatus();
    }
    checkSwitch(now);
}

void AudioLinkManager::logLinkStatus() const {
    const auto links = StringStreamPool::acquire();
    appendStatus(*links, master());
    appendStatus(*links, slave());
    logMessage(kLogInfo, "%s %slbsWanIp %s apWanIp %s, ", LogTag::kLinkStatus, links->c_str(),
               ipToString(audio::user().getHostWanIp()).c_str(),
               ipToString(audio::user().getWanIp()).c_str());
}

void AudioLinkManager::onNetworkChanged() {
    master().closeAndReopen();
    slave().closeAndReopen();
    m_fetcher.forceFetch();
}

bool AudioLinkManager::checkFetchProxyOnVipMode() {
    if (master().isVipProxy()) {
        logMessage(kLogInfo,
                   "%s AudioLinkManager::checkFetchProxyOnVipMode current is vipProxy do nothing",
                   kTag);
        return false;
    }
    logMessage(kLogInfo,
               "%s AudioLinkManager::checkFetchProxyOnVipMode, ready to close audio link and "
               "refetch proxy",
               kTag);
    stopMediaLinkManager();
    m_fetcher.forceFetch();
    return true;
}

void AudioLinkManager::stopMediaLinkManager() {
    master().reset();
    slave().reset();
    m_fetcher.reset();
    m_pool->reset();
    m_sendFlow.reset();
    m_doubleLink = false;
    m_refetchAfterLogin = false;
    m_failPorts.clear();
    m_forbiddenIps.clear();
}

void AudioLinkManager::stopAndStatics() {
    master().countDisconnects();
    stopMediaLinkManager();
}

void AudioLinkManager::setDoubleLink(bool on) {
    if (m_doubleLink.exchange(on) != on) {
        slave().onDoubleLinkChanged();
    }
}

void AudioLinkManager::checkSwitch(u32 now) {
    if (!master().isChannelReady(Channel::kTcp) || !slave().isChannelReady(Channel::kTcp)) {
        return;
    }
    const bool isSlaveUdpGood = slave().isRttGood(Channel::kUdp, now);
    if (isSlaveUdpGood && master().isUdpUnstable(kMasterUdpTimeoutMs, now)) {
        switchMasterSlave("master udp timeout");
    } else if (isSlaveUdpGood && master().isHighRtt() && slave().isRttGood(Channel::kTcp, now)) {
        switchMasterSlave("master high rtt");
    } else {
        slave().checkUdpReconnect(now);
        master().checkUdpReconnect(now);
    }
}

void AudioLinkManager::checkMasterReady() {
    if (!master().isChannelReady(Channel::kTcp) && slave().isChannelReady(Channel::kTcp)) {
        switchMasterSlave("master not ready");
    }
}

void AudioLinkManager::switchMasterSlave(const char* reason) {
    logMessage(kLogInfo, "%s meet switch audio link master slave.(%s)", kTag, reason);
    m_masterIndex = 1 - m_masterIndex;
    master().becomeMaster();
    slave().becomeSlave();
}

void AudioLinkManager::onPoolEmpty() {
    if (std::exchange(m_refetchAfterLogin, false)) {
        m_fetcher.forceFetch();
    }
}

u32 AudioLinkManager::getProxyCount() const {
    const auto taken = std::ranges::count_if(m_links, [](const auto& link) {
        return link->getCurAddr().m_ip != 0 && !link->getCurAddr().m_inReserve;
    });
    return m_pool->size() + static_cast<u32>(taken);
}

void AudioLinkManager::addForbiddenIp(u32 ip) {
    std::erase(m_forbiddenIps, ip);
    pushKeepingLast(m_forbiddenIps, ip, kMaxForbiddenIps);
    logMessage(kLogInfo, "%s add ForbiddenIp %u ", kTag, ip);
}

void AudioLinkManager::deleteForbiddenIp(u32 ip) {
    if (std::erase(m_forbiddenIps, ip) != 0) {
        logMessage(kLogInfo, "%s delete ForbiddenIp %u ", kTag, ip);
    }
}

}  // namespace VXMediaTrans
