#include "net/dialing/test_item_get_vp.h"

#include <algorithm>
#include <iterator>

#include <vxmediatrans/events/server_tasks.h>

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "net/dialing/dialing_test_links.h"
#include "net/dialing/dialing_test_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kTimeoutMs = 5000;
constexpr u32 kMaxRequests = 5;
constexpr u32 kMaxFillBytes = 1000;
constexpr u64 kLossScale = 10000;
constexpr u32 kMsPerSecond = 1000;

// These lines are in the GBK code page.
/// "Fewer than five tries, and so long since the last request."
constexpr char kRetryFormat[] =
    "[%s] retry get vp[\326\330\312\324\264\316\312\375 \320\241\323\332 "
    "\316\345\264\316\243\254\262\242\307\322\322\321\276\255 "
    "\317\340\270\364\267\242\263\366\307\353\307\363 :%d ms]\243\254sendGetVpTime\243\272%d";
/// "Five tries, 5 s since the last and still no list: the test has failed."
constexpr char kFailedFormat[] =
    "[%s] \322\321\276\255\326\330\312\324\316\345\264\316 && \263\254\271\375 \267\242\313\315 "
    "getvp \312\261\274\3445s && \273\271\303\273\323\320 \312\325\265\275 "
    "vplist\243\254\325\342\326\326\307\351\277\366\317\302\243\254\310\317\316\252 get vp "
    "\312\247\260\334\243\254\326\325\326\271\262\342\312\324";
/// "Got the proxies, no pings wanted, reported: the test ends."
constexpr char kDoneWithoutPingsFormat[] =
    "[%s] "
    "\322\321\276\255\273\361\310\241vp,\262\273\320\350\322\252ping,"
    "\262\242\307\322\311\317\261\250,\326\325\326\271\262\342\312\324";
/// "Got the proxies, pinged, reported: the test ends."
constexpr char kDoneFormat[] =
    "[%s] "
    "\322\321\276\255\273\361\310\241vp,\262\242\307\322ping,\262\242\307\322\311\317\261\250,"
    "\326\325\326\271\262\342\312\324";

std::string portsText(const std::vector<u16>& ports) {
    std::string text;
    for (const u16 port : ports) {
        text += (text.empty() ? "" : ",") + std::to_string(port);
    }
    return '[' + text + ']';
}

std::string proxiesText(const std::vector<ProxyAddrInfo>& proxies) {
    std::string text;
    for (const ProxyAddrInfo& proxy : proxies) {
        text += text.empty() ? "[" : ",[";
        text += "ip:" + ipToString(proxy.m_ip) + ",tcpPort:" + portsText(proxy.m_tcpPorts) +
                ",udpPort:" + portsText(proxy.m_udpPorts) + ']';
    }
    return "ipInfo:[" + text + ']';
}

}  // namespace

TestItemGetVP::TestItemGetVP(const DialingTestManager& manager, const GetVpParam& param)
    : m_manager(manager), m_param(param), m_rtts(param.m_pingsPerProxy) {}

TestItemGetVP::~TestItemGetVP() {
    logMessage(kLogInfo, "[%s] TestItemGetVP release", kDialingTag);
}

void TestItemGetVP::run(u32 now) {
    sendGetVp(now);
    retryGetVp(now);
    pingStep(now);
}

void TestItemGetVP::report(u32 now) {
    m_finished = checkFinish(now);
    if (!m_listReported && hasGetVpFailed(now)) {
        logMessage(kLogInfo, kFailedFormat, kDialingTag);
        reportGetVp();
    }
    if (!m_listReported && m_listReceived) {
        reportGetVp();
    }
    reportPingTask(now);
}

void TestItemGetVP::sendGetVp(u32 now) {
    if (m_requestSent || m_listReceived) {
        return;
    }
    m_requestId = DialingTestManager::nextRequestId();
    logMessage(kLogInfo, "[%s] get vp uid:%llu,count:%u,requestId:%u,this:%p", kDialingTag,
               m_param.m_uid, m_param.m_proxyCount, *m_requestId, static_cast<void*>(this));
    m_sendTime = now;
    m_requestSent = true;
    ++m_sendCount;

    DialingGetVpEvent event;
    event.m_uid = m_param.m_uid;
    event.m_proxyCount = static_cast<u8>(m_param.m_proxyCount);
    event.m_requestId = *m_requestId;
    host::deliver(event);
}

void TestItemGetVP::retryGetVp(u32 now) {
    if (!m_listReceived && m_sendCount < kMaxRequests && now - m_sendTime > kTimeoutMs) {
        m_requestSent = false;
        logMessage(kLogInfo, kRetryFormat, kDialingTag, static_cast<int>(kTimeoutMs),
                   static_cast<int>(m_sendCount));
    }
}

bool TestItemGetVP::hasGetVpFailed(u32 now) const {
    return !m_listReceived && m_sendCount == kMaxRequests && now - m_sendTime > kTimeoutMs;
}

void TestItemGetVP::setVpList(const PDialingTestGetVPRes& answer) {
    if (m_listReceived) {
        logMessage(kLogInfo, "[%s] setVpList fail as had setted", kDialingTag);
        return;
    }
    m_listReceived = true;
    m_answer = answer;
    for (const ProxyAddrInfo& proxy : answer.m_proxies) {
        if (!proxy.m_udpPorts.empty()) {
            auto links = std::make_unique<DialingTestLinks>();
            links->connectUdp(proxy.m_ip, proxy.m_udpPorts);
            m_links[proxy.m_ip] = std::move(links);
        }
    }
    logMessage(kLogInfo, "[%s] ===>VP setDialingTestVpList", kDialingTag);
}

void TestItemGetVP::reportGetVp() {
    m_listReported = true;
    const u64 received = m_listReceived ? 1 : 0;
    const std::vector<u64> values = {m_sendCount, m_answer.m_proxies.size(), m_param.m_ping};
    const std::string explanation = proxiesText(m_answer.m_proxies);
    logMessage(kLogInfo,
               "[%s]m_hasSetVp:%llu,m_sendGetVpTime:%llu,vp count:%llu,m_isNeedUdpPing:%llu, "
               "expStringInfo:%s",
               kDialingTag, received, values[0], values[1], values[2], explanation.c_str());
    m_manager.reportResult("dialing_getvp", received, values, explanation);
}

void TestItemGetVP::pingStep(u32 now) {
    if (!m_param.m_ping || m_links.empty() || m_param.m_pingsPerProxy == 0) {
        return;
    }
    createPingTask(now);
    const bool isDue = !m_lastSend || seqNewer(now, *m_lastSend + m_param.m_pingIntervalMs);
    if (m_pingsToSend != 0 && isDue && !m_links.at(m_currentProxy)->isConnecting()) {
        sendPing(now);
        m_reportPending = --m_pingsToSend == 0;
    }
}

void TestItemGetVP::createPingTask(u32 now) {
    if (m_reportPending || m_pingsToSend != 0 || m_roundIndex == m_param.m_rounds) {
        return;
    }
    if (m_proxyIndex == m_links.size()) {
        if (++m_roundIndex == m_param.m_rounds) {
            return;
        }
        m_proxyIndex = 0;
        m_lastSend = now + m_param.m_roundIntervalSeconds * kMsPerSecond;
    }
    m_currentProxy = std::next(m_links.begin(), m_proxyIndex)->first;
    m_pingsToSend = m_param.m_pingsPerProxy;
    logMessage(kLogInfo, "[%s] create task ip:%s,ipindex:%u,timesIndex:%u", kDialingTag,
               ipToString(m_currentProxy).c_str(), m_proxyIndex, m_roundIndex);
    ++m_proxyIndex;
}

void TestItemGetVP::sendPing(u32 now) {
    PDialingTestUdpPing ping;
    ping.m_uid = m_param.m_uid;
    ping.m_requestId = DialingTestManager::nextRequestId();
    ping.m_sendTime = now;
    ping.m_token = m_answer.m_token;
    ping.m_filler.assign(std::min(m_param.m_fillSize, kMaxFillBytes), '\1');

    m_lastSend = now;
    m_pings[ping.m_requestId].m_sendTime = now;
    m_links.at(m_currentProxy)->sendVideoPorxyUdpPing(ping);
}

void TestItemGetVP::onUdpPingRes(const PDialingTestUdpPingRes& answer, u32 now) {
    const auto found = m_pings.find(answer.m_requestId);
    if (found == m_pings.end()) {
        logMessage(kLogInfo,
                   "[%s] onUdpPingRsp requestId:%u,rtt:%u error as can not find requestid ,it may "
                   "be timeout",
                   kDialingTag, answer.m_requestId, now - answer.m_sendTime);
        return;
    }
    Ping& ping = found->second;
    if (ping.m_answerMark != 0) {
        logMessage(kLogInfo, "[%s] onUdpPingRes revc res again", kDialingTag);
        return;
    }
    ping.m_answerMark = answer.m_answerMark;
    ping.m_rttMs = now - ping.m_sendTime;
    m_rtts.add(ping.m_rttMs, now);
}

void TestItemGetVP::reportPingTask(u32 now) {
    const auto isAwaited = [now](const auto& entry) {
        return entry.second.m_answerMark == 0 && now - entry.second.m_sendTime < kTimeoutMs;
    };
    if (!m_reportPending || std::ranges::any_of(m_pings, isAwaited)) {
        return;
    }
    const u64 sent = m_param.m_pingsPerProxy;
    const u64 received = std::ranges::count_if(m_pings, [](const auto& entry) {
        return entry.second.m_answerMark != 0 && entry.second.m_rttMs < kTimeoutMs;
    });
    const u64 loss = (sent - received) * kLossScale / sent;
    const u64 maxRtt = m_rtts.getMax();
    const u64 minRtt = m_rtts.getMin();
    const u64 averageRtt = m_rtts.getAverage();
    const u64 fillSize = m_param.m_fillSize;
    const std::string ip = ipToString(m_currentProxy);
    const std::string explanation =
        "ip:" + ip + ",port:" + portsText(m_links.at(m_currentProxy)->getUdpPorts());

    logMessage(kLogInfo,
               "[%s]lossRate:%llu,maxRtt:%llu,minRtt:%llu,avgRtt:%llu,sendNum:%llu,recvNum:%llu,ip:"
               "%s,m_fillsize:%llu, expStringInfo:%s",
               kDialingTag, loss, maxRtt, minRtt, averageRtt, sent, received, ip.c_str(), fillSize,
               explanation.c_str());
    m_manager.reportResult("dialing_udp_ping", loss,
                           {maxRtt, minRtt, averageRtt, sent, received, m_currentProxy, fillSize},
                           explanation);
    m_rtts.clear();
    m_pings.clear();
    m_reportPending = false;
}

bool TestItemGetVP::checkPingTaskFinish() const {
    const bool finished =
        !m_reportPending && m_roundIndex == m_param.m_rounds && m_pingsToSend == 0;
    if (finished) {
        logMessage(kLogInfo, "[%s] pingTaskFinish ", kDialingTag);
    }
    return finished;
}

bool TestItemGetVP::checkFinish(u32 now) const {
    if (!m_listReported) {
        return false;
    }
    if (hasGetVpFailed(now)) {
        logMessage(kLogInfo, kFailedFormat, kDialingTag);
        return true;
    }
    if (!m_param.m_ping) {
        logMessage(kLogInfo, kDoneWithoutPingsFormat, kDialingTag);
        return true;
    }
    if (checkPingTaskFinish()) {
        logMessage(kLogInfo, kDoneFormat, kDialingTag);
        return true;
    }
    return false;
}

}  // namespace VXMediaTrans
