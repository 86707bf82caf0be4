/*
 * Keeps the stamps of one join, from the proxy fetch through the login to the first media, and
 * turns them into durations for a single round of reports. `startNew` opens a measurement, the
 * setters fill `m_play` under `m_lock`, and `checkSend` closes it by calling the derived class's
 * `sendMeidaStatics`. That override uses `fillCommonKeys`, `fillLinkKeys` and `deliver` from here.
 * Because these helpers take the lock themselves or call into other modules, the lock is released
 * before the sending starts.
 */
#include "stats/report/first_play_statics.h"

#include <vxmediatrans/events/signal.h>

#include "core/config/media_trans_config.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "foundation/system/host_switches.h"
#include "foundation/text/text_utils.h"
#include "net/proxy_link_info.h"
#include "protocol/wire/net_addr.h"
#include "protocol/wire/packet_writer.h"
#include "video/link/link_context.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kReportAfterMs = 20000;
constexpr u32 kRetryTypeLater = 1;
constexpr u32 kFirstPlayStaticsKind = 2;
// How long a channel may receive nothing before the report flags it as silent.
constexpr u32 kSilentChannelMs = 5000;

// Bits packed into `ResultKey::kLinkState`. Both channels ready with only UDP silent gives 0x1 |
// 0x2 | 0x8 = 0xB, which `linkStateText` prints as "ok ok ok nodata". The transfer mode bit is
// sent but not printed.
enum LinkState : u32 {
    kTcpReady = 0x1,
    kUdpReady = 0x2,
    kTcpSilent = 0x4,
    kUdpSilent = 0x8,
    kTransModeOne = 0x10,
};

}  // namespace

// `reset` locks for itself, so it must run before the lock is taken here. Until the start stamp is
// stored the measurement does not count as running, and a `now` of 0 would leave it that way.
void FirstPlayStatics::startNew(u32 now) {
    reset();
    logMessage(kLogInfo, "%s start new first play statics.", m_tag);
    const std::lock_guard lock(m_lock);
    m_play.startStamp = now;
}

void FirstPlayStatics::reset() {
    logMessage(kLogInfo, "%s reset first play statics.", m_tag);
    logMessage(kLogInfo, "%s reset first media statics.", m_tag);
    const std::lock_guard lock(m_lock);
    // Restores the member defaults, so the fetch result goes back to `kNoAnswer` and not to 0,
    // which would mean `kFetched`.
    m_play = {};
    clearMediaFields();
}

// The report has to go out before the media fields are cleared, since it reads them. Forcing skips
// only the waiting time: a measurement that was never started or is already sent produces nothing.
// `m_play` itself is kept until the next reset.
void FirstPlayStatics::onLeaveChannel() {
    logMessage(kLogInfo, "%s user leave channel.", m_tag);
    checkSend(host::tickCount(), /*forced=*/true);
    const std::lock_guard lock(m_lock);
    clearMediaFields();
}

// Started at 5000, a measurement falls due at 25000; a check at 25040 sends it with a total of
// 20040 ms. The start is copied under the lock because it is used again after the unlock.
void FirstPlayStatics::checkSend(u32 now, bool forced) {
    std::unique_lock lock(m_lock);
    const u32 start = m_play.startStamp;
    if (isRunning() && (forced || seqNotOlder(now, start + kReportAfterMs))) {
        // `fillCommonKeys` and `deliver` lock the same mutex, so holding it across the call would
        // deadlock.
        lock.unlock();
        sendMeidaStatics(now - start, now);
    }
}

// Returns true when the stamp was taken, which lets callers measure a span only on the first event
// of its kind.
bool FirstPlayStatics::stampOnce(u32& field, u32 stamp, const char* name) {
    if (field != 0) {
        return false;
    }
    field = stamp;
    logMessage(kLogInfo, "%s set proxy %s time.(ts:%u)", m_tag, name, stamp);
    return true;
}

// Needs a known beginning and an empty result. Since 0 stands for "not measured", a span of 0 ms
// can still be replaced by a later call. The log shows the span first and then the time since the
// start of the measurement.
void FirstPlayStatics::measureOnce(u32& spent, u32 from, u32 to, const char* name) {
    if (spent == 0 && from != 0) {
        spent = to - from;
        logMessage(kLogInfo, "%s set first statics.(%s:%ums %ums)", m_tag, name, spent,
                   to - m_play.startStamp);
    }
}

void FirstPlayStatics::setProxyFetchTime(u32 stamp) {
    const std::lock_guard lock(m_lock);
    stampOnce(m_play.fetchStamp, stamp, "fetch");
}

// Has no word on whether a stream exists, so it assumes one; an empty list is then reported as
// `kEmptyList` rather than `kNoStream`.
void FirstPlayStatics::setProxyFetchResultBy(u32 retryType, bool listEmpty) {
    setProxyFetchResultVideo(retryType, listEmpty, /*hasStream=*/true);
}

// A request to retry later outranks the list, even a filled one. `hasStream` matters only when the
// list is empty.
void FirstPlayStatics::setProxyFetchResultVideo(u32 retryType, bool listEmpty, bool hasStream) {
    if (retryType == kRetryTypeLater) {
        setFetchResultWhileRunning(kRetryLater);
    } else if (!listEmpty) {
        setFetchResultWhileRunning(kFetched);
    } else {
        setFetchResultWhileRunning(hasStream ? kEmptyList : kNoStream);
    }
}

void FirstPlayStatics::setFetchResultWhileRunning(u32 result) {
    const std::lock_guard lock(m_lock);
    if (isRunning()) {
        storeFetchResult(result);
    }
}

// Unlike the variants above, this stores the result even when no measurement is running. A result
// set before `startNew` is lost in its reset.
void FirstPlayStatics::setProxyFetchResult(u32 result) {
    const std::lock_guard lock(m_lock);
    storeFetchResult(result);
}

// Other results may replace one another until `kFetched` arrives, for example `kNoAnswer`,
// `kRetryLater`, `kFetched`. Only that last step ends the fetch time here.
void FirstPlayStatics::storeFetchResult(u32 result) {
    if (m_play.fetchResult == kFetched) {
        return;
    }
    logMessage(kLogInfo, "%s set proxy fetch result.(%u->%u)", m_tag, m_play.fetchResult, result);
    m_play.fetchResult = result;
    if (result == kFetched) {
        measureOnce(m_play.fetchSpent, m_play.fetchStamp, host::tickCount(), "fetchspent");
    }
}

// Ends the fetch time whatever the result was. If `storeFetchResult` has already measured a span,
// that one stays.
void FirstPlayStatics::setFetchSpent(u32 now) {
    const std::lock_guard lock(m_lock);
    measureOnce(m_play.fetchSpent, m_play.fetchStamp, now, "fetchspent");
}

// Proxies are keyed by IP alone. A second entry for a known IP is ignored, even with other ports,
// so login states already recorded are not wiped.
void FirstPlayStatics::addProxyStatus(const NetAddr& proxy) {
    const std::lock_guard lock(m_lock);
    if (!isRunning() || m_play.proxyStatus.contains(proxy.m_ip)) {
        return;
    }
    ProxyStatus& status = m_play.proxyStatus[proxy.m_ip];
    // TCP ports get an empty status each, to be filled by `updateProxyLoginStatus`; for UDP only
    // the port numbers are kept.
    for (const u16 port : proxy.m_tcpPorts) {
        status.m_tcpPorts[port] = {};
    }
    status.m_udpPorts.insert(proxy.m_udpPorts.begin(), proxy.m_udpPorts.end());
    logMessage(kLogInfo, "%s Add new proxy status.(ip:%s)", m_tag, ipToString(proxy.m_ip).c_str());
}

// Updates only ports that `addProxyStatus` has registered. An unknown IP or port is dropped
// without adding an entry. For a known port the latest status replaces the previous one.
void FirstPlayStatics::updateProxyLoginStatus(u32 ip, u16 port, u32 status, u32 error) {
    const std::lock_guard lock(m_lock);
    ProxyStatus* proxy = isRunning() ? findValue(m_play.proxyStatus, ip) : nullptr;
    if (ProxyPortStatus* entry = proxy != nullptr ? findValue(proxy->m_tcpPorts, port) : nullptr) {
        *entry = {status, error};
        logMessage(kLogInfo, "%s update proxy login status.(%s:%u->status:%u,error:%u)", m_tag,
                   ipToString(ip).c_str(), port, status, error);
    }
}

void FirstPlayStatics::setProxyTcpLoginTime(u32 stamp) {
    const std::lock_guard lock(m_lock);
    stampOnce(m_play.tcpLoginStamp, stamp, "tcp login");
}

// Measured from the TCP login stamp, which must be set earlier: once the handshake stamp is taken,
// a later login stamp no longer yields a duration.
void FirstPlayStatics::setProxyTcpThreeShakeHandsTime(u32 stamp) {
    const std::lock_guard lock(m_lock);
    if (stampOnce(m_play.tcpHandshakeStamp, stamp, "tcp threeShakeHands")) {
        measureOnce(m_play.handshakeSpent, m_play.tcpLoginStamp, stamp, "tcpThreeShakeHandsSpent");
    }
}

// The key exchange runs from the handshake to this stamp. With login at 2000, handshake at 2040
// and connection at 2065, the spans are 40 and 25 ms.
void FirstPlayStatics::setProxyTcpConnectedTime(u32 stamp) {
    const std::lock_guard lock(m_lock);
    if (stampOnce(m_play.tcpConnectedStamp, stamp, "tcp connected")) {
        measureOnce(m_play.keyExchangeSpent, m_play.tcpHandshakeStamp, stamp, "tcpExchangKeySpent");
    }
}

// Failures leave no trace here. The stamp is also the base from which the derived classes measure
// their first receive step. The TCP login time covers handshake and key exchange as well, so these
// durations must not be added up.
void FirstPlayStatics::setProxyLoginResult(bool success, u32 now) {
    const std::lock_guard lock(m_lock);
    if (!success || !isRunning() || m_play.loginOk) {
        return;
    }
    m_play.loginOk = true;
    m_play.loginOkStamp = now;
    logMessage(kLogInfo, "%s set proxy login result.(success)", m_tag);
    measureOnce(m_play.tcpLoginSpent, m_play.tcpLoginStamp, now, "tcploginspent");
}

void FirstPlayStatics::setProxyUdpLoginTime(u32 stamp) {
    const std::lock_guard lock(m_lock);
    stampOnce(m_play.udpLoginStamp, stamp, "udp login");
}

void FirstPlayStatics::setUdpLoginSpent(u32 now) {
    const std::lock_guard lock(m_lock);
    measureOnce(m_play.udpLoginSpent, m_play.udpLoginStamp, now, "udploginspent");
}

// Asks only for a start, not for a running measurement, so media that arrives after the report is
// still stamped and logged.
void FirstPlayStatics::setFirstSpent(u32 now) {
    const std::lock_guard lock(m_lock);
    if (m_play.firstMediaStamp == 0 && m_play.startStamp != 0) {
        m_play.firstMediaStamp = now;
        measureOnce(m_play.firstSpent, m_play.startStamp, now, "firstspent");
    }
}

void FirstPlayStatics::setRecvFastAccessPacketStamp() {
    const std::lock_guard lock(m_lock);
    if (!std::exchange(m_play.recvFastPacket, true)) {
        logMessage(kLogInfo, "%s set recv fast access pakcetStamp", m_tag);
    }
}

void FirstPlayStatics::setFastAccessRequestInterval(u32 intervalMs) {
    const std::lock_guard lock(m_lock);
    if (m_play.fastAccessInterval == 0) {
        m_play.fastAccessInterval = intervalMs;
        logMessage(kLogInfo, "%s set fast access request interval %ums.", m_tag, intervalMs);
    }
}

// Here the latest value counts, not the first one.
void FirstPlayStatics::updateFastHighPlayMode(u8 mode) {
    const std::lock_guard lock(m_lock);
    if (const u8 old = std::exchange(m_play.fastHighPlayMode, mode); old != mode) {
        logMessage(kLogInfo, "%s update fast high play mode(%hhu->%hhu).", m_tag, old, mode);
    }
}

std::set<StreamGroupId> FirstPlayStatics::presenterGroupIds() {
    return streamBooks().getPresenterStreamGroupIds();
}

// Runs in two parts. User, configuration and play interval are read without the lock, because
// `getPlayInterval` goes into other modules; the stamps are then copied in one locked block so
// that they belong together.
void FirstPlayStatics::fillCommonKeys(PFirstAudioStatics& report, u32 totalMs) const {
    const VXUserInfo& user = userInfo();
    report.m_uid = user.getUid();
    auto& client = report.m_clientKeys;
    client[ClientKey::kAppType] = host::settings().getAppType();
    client[ClientKey::kPlatform] = getPlatformType();
    client[ClientKey::kNetState] = user.getNetState();
    client[ClientKey::kSdkVersion] = user.getSdkVersion();
    client[ClientKey::kReserved] = 0;
    client[ClientKey::kQvsMode] = VXTransMod::isQVSMode();
    client[ClientKey::kSdkRevision] = user.getTransVersion();
    client[ClientKey::kVipUser] = user.isLowLatencyService();
    client[ClientKey::kTransMode] = MediaTransConfig::instance()->getMediaTransMode();
    // A default that the video report overwrites with its own mode.
    client[ClientKey::kLinkMode] = 0;
    client[ClientKey::kApIp] = user.getHostReport221();
    client[ClientKey::kApRtt] = user.getHostReport222();
    client[ClientKey::kApNoAnswers] = user.getHostReport223();
    client[ClientKey::kApLastStatus] = user.getHostReport224();
    client[ClientKey::kApExtra] = user.getHostReport225();
    client[ClientKey::kPlayInterval] = getPlayInterval();

    const std::lock_guard lock(m_lock);
    client[ClientKey::kRecvFastPacket] = m_play.recvFastPacket;
    client[ClientKey::kFastAccessInterval] = m_play.fastAccessInterval;
    // Copied under the lock, as `addProxyStatus` may insert into the map from another thread.
    report.m_proxyStatus = m_play.proxyStatus;
    auto& result = report.m_resultKeys;
    result[ResultKey::kFetchResult] = m_play.fetchResult;
    result[ResultKey::kLoginOk] = m_play.loginOk;
    result[ResultKey::kFetchSpent] = m_play.fetchSpent;
    result[ResultKey::kTcpLoginSpent] = m_play.tcpLoginSpent;
    result[ResultKey::kUdpLoginSpent] = m_play.udpLoginSpent;
    result[ResultKey::kTotalTime] = totalMs;
    const u32 hostStart = user.getStartTime();
    // Time from the host's start to the start of this measurement: 3450 - 3000 gives 450. An
    // unknown host start gives 0.
    result[ResultKey::kStartDelay] = hostStart != 0 ? m_play.startStamp - hostStart : 0;
    // Reduced to 0 or 1.
    result[ResultKey::kFastHighPlayMode] = m_play.fastHighPlayMode != 0;
    result[ResultKey::kHandshakeSpent] = m_play.handshakeSpent;
    result[ResultKey::kKeyExchangeSpent] = m_play.keyExchangeSpent;
}

// Takes the state of the link at the moment of sending, not at the first media. It touches no
// member, so no lock is needed.
void FirstPlayStatics::fillLinkKeys(PFirstAudioStatics& report, const IProxyLinkInfo& link,
                                    u32 now) {
    const auto bitIf = [](bool condition, LinkState bit) { return condition ? u32{bit} : 0; };
    auto& result = report.m_resultKeys;
    result[ResultKey::kProxyIp] = link.getIp(Channel::kTcp);
    result[ResultKey::kTcpPort] = link.getPort(Channel::kTcp);
    result[ResultKey::kUdpPort] = link.getPort(Channel::kUdp);
    result[ResultKey::kLinkState] =
        bitIf(link.isChannelReady(Channel::kTcp), kTcpReady) |
        bitIf(link.isChannelReady(Channel::kUdp), kUdpReady) |
        bitIf(link.isRecvTimeout(Channel::kTcp, kSilentChannelMs, now), kTcpSilent) |
        bitIf(link.isRecvTimeout(Channel::kUdp, kSilentChannelMs, now), kUdpSilent) |
        bitIf(MediaTransConfig::instance()->isMediaTransModeOne(), kTransModeOne);
    result[ResultKey::kTcpRtt] = link.getChannelRtt(Channel::kTcp);
    result[ResultKey::kUdpRtt] = link.getChannelRtt(Channel::kUdp);
    result[ResultKey::kWanIp] = link.getWanIp();
}

// Called once per stream group. Marking the measurement as sent does not stop the caller's loop,
// because `isRunning` is checked only before the loop begins.
bool FirstPlayStatics::deliver(const Marshallable& report, u32 uri) {
    {
        // Set before packing, so a report that fails to pack is not tried again at each time-out
        // check. The inner scope frees the lock before the host is called.
        const std::lock_guard lock(m_lock);
        m_play.sent = true;
    }
    AudioPlayStaticsEvent event;
    event.m_kind = kFirstPlayStaticsKind;
    event.m_uri = uri;
    if (!marshalToString(report, uri, event.m_packet)) {
        logMessage(kLogInfo, "%s sendMeidaStatics packet failed uri %u", m_tag, uri);
        return false;
    }
    host::deliver(event);
    return true;
}

const char* FirstPlayStatics::lowLatencyMark() {
    return userInfo().isLowLatency() ? LogTag::kLowlate : "";
}

std::string FirstPlayStatics::linkStateText(const PFirstAudioStatics& report) {
    const u32 state = valueOr(report.m_resultKeys, ResultKey::kLinkState);
    return formatText("(linkstate:%s %s %s %s)", (state & kTcpReady) != 0 ? "ok" : "nok",
                      (state & kUdpReady) != 0 ? "ok" : "nok",
                      (state & kTcpSilent) != 0 ? "nodata" : "ok",
                      (state & kUdpSilent) != 0 ? "nodata" : "ok");
}

std::string FirstPlayStatics::accessPointText(const PFirstAudioStatics& report) {
    const auto client = [&](u32 key) { return valueOr(report.m_clientKeys, key); };
    return formatText("apIp:%s apRtt:%u apNoRes:%u apLastStatus:%u",
                      ipToString(client(ClientKey::kApIp)).c_str(), client(ClientKey::kApRtt),
                      client(ClientKey::kApNoAnswers), client(ClientKey::kApLastStatus));
}

}  // namespace VXMediaTrans
