#include "audio/link/probing/audio_detect_link.h"

#include <numeric>

#include "core/threads/transport_thread.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudiodetect;
constexpr u32 kLogPeriod = 25;

std::string makePadding(u32 size) {
    std::string padding(size, '\0');
    std::iota(padding.begin(), padding.end(), u8{'a'});
    return padding;
}

}  // namespace

AudioDetectLink::AudioDetectLink(ILinkDataHandler& dispatcher)
    : m_dispatcher(dispatcher), m_link(this, this, TransportThread::instance()) {}

AudioDetectLink::~AudioDetectLink() {
    m_link.close();
}

void AudioDetectLink::startDetect(const DetectEntry& entry) {
    reset();
    m_entry = entry;
    const u32 ip = entry.m_item.m_proxyIp;
    const bool started = m_link.connect(ip, {entry.m_ports.begin(), entry.m_ports.end()});
    logMessage(kLogInfo, "%s audio detect link,start detect,proxyip:%s,ret:%u,connid:%u", kTag,
               ipToString(ip).c_str(), started, m_link.getConnId());
}

void AudioDetectLink::reset() {
    m_entry = {};
    m_seq = 0;
    m_rttSumMs = 0;
    m_port = 0;
    m_portSet = false;
    m_link.close();
}

void AudioDetectLink::collectResult(DetectEntry& entry) const {
    entry.m_item = m_entry.m_item;
    entry.m_item.m_rtt = entry.m_item.m_downA == 0 ? 0 : m_rttSumMs / entry.m_item.m_downA;
}

u16 AudioDetectLink::getPort() {
    const std::set<u16>& ports = m_entry.m_ports;
    if (!m_portSet && !ports.empty()) {
        const auto next = ports.upper_bound(m_port);
        m_port = next == ports.end() ? *ports.begin() : *next;
    }
    return m_port;
}

void AudioDetectLink::ping(u32 paddingBytes, u32 now) {
    if (!m_link.isReady()) {
        logEvent("ping failed,link is not ready");
        return;
    }
    const u16 port = getPort();
    if (port == 0) {
        logMessage(kLogInfo, "%s audio detect link,ping failed, port: 0, size:%u, connid:%u", kTag,
                   static_cast<u32>(m_entry.m_ports.size()), m_link.getConnId());
        return;
    }
    DetectSortedItem& item = m_entry.m_item;
    if (m_portSet) {
        ++m_seq;
        ++item.m_upB;
    }

    PDetectPing ping;
    ping.m_seq = m_seq;
    ping.m_stamp = now;
    ping.m_port = port;
    ping.m_padding = makePadding(paddingBytes);
    const bool isQvs = VXTransMod::isQVSMode();
    m_link.sendTo(item.m_proxyIp, port, isQvs ? PQVSDetectPing::kUri : PDetectPing::kUri, ping);
    if (m_seq % kLogPeriod == 0) {
        logMessage(kLogInfo, "%s %s audio detect link,ping seq:%u,count:%u,ip:%s,port:%u,connid:%u",
                   kTag, isQvs ? "qvs" : "wq", m_seq, item.m_upB,
                   ipToString(item.m_proxyIp).c_str(), port, m_link.getConnId());
    }
}

void AudioDetectLink::onAnswer(const PDetectPingRes& answer, const char* logPrefix) {
    if (answer.m_maxSeq == 0) {
        logMessage(kLogInfo,
                   "%s %saudio detect link,ping res "
                   "bset:%u,setport:%u,resport:%u,maxseq:%u,lastseq:%u,connid:%u",
                   kTag, logPrefix, m_portSet, m_port, answer.m_port, answer.m_maxSeq, m_seq,
                   m_link.getConnId());
        fixPort(answer.m_port);
        return;
    }
    if (!m_portSet || answer.m_port != m_port) {
        return;
    }
    DetectSortedItem& item = m_entry.m_item;
    item.m_upA = item.m_downB = answer.m_recvCount;
    ++item.m_downA;
    const u32 rttMs = host::tickCount() - answer.m_stampc;
    m_rttSumMs += rttMs;
    if (item.m_downA % kLogPeriod == 0) {
        logMessage(kLogInfo,
                   "%s %saudio detect link,ping res server/client recvCount:%u/%u, rtt:%u port:%u "
                   "maxSeq:%u connid:%u",
                   kTag, logPrefix, answer.m_recvCount, item.m_downA, rttMs, m_port,
                   answer.m_maxSeq, m_link.getConnId());
    }
}

void AudioDetectLink::fixPort(u16 port) {
    if (!m_entry.m_ports.contains(port)) {
        logMessage(kLogInfo, "%s audio detect link,set port[%u] failed connid:%u", kTag, port,
                   m_link.getConnId());
    } else if (!m_portSet) {
        m_portSet = true;
        m_port = port;
        logMessage(kLogInfo, "%s audio detect link,set port:%u connid:%u", kTag, port,
                   m_link.getConnId());
    }
}

void AudioDetectLink::onData(const u8* data, u32 length, u32 recvTime, LinkBase& link, u32 now) {
    // The socket hears anyone, and the dispatcher takes every frame for a proxy's.
    if (link.getPeerIp() == m_entry.m_item.m_proxyIp) {
        m_dispatcher.onData(data, length, recvTime, link, now);
    }
}

void AudioDetectLink::logEvent(const char* event, const std::string& detail) const {
    logMessage(kLogInfo, "%s audio detect link,%s connid:%u%s", kTag, event, m_link.getConnId(),
               detail.c_str());
}

void AudioDetectLink::onChannelClosed(LinkBase&) {
    logEvent("onChannelClosed");
}

void AudioDetectLink::onChannelConnected(LinkBase& link) {
    link.onReady();  // There is no login.
    logEvent("onChannelConnected");
}

void AudioDetectLink::onChannelPing(LinkBase&) {
    logEvent("onChannelPing");
}

void AudioDetectLink::onOpenTcpChannel(LinkBase&, int result) {
    logEvent("onOpenTcpChannel", " errorCode " + std::to_string(static_cast<u32>(result)));
}

void AudioDetectLink::onThreeShakeHands(LinkBase&) {
    logEvent("onThreeShakeHands");
}

bool AudioDetectLink::findFailPort(u16 port) {
    logEvent("findFailPort", " port " + std::to_string(port));
    return false;
}

void AudioDetectLink::addFailPort(u16 port) {
    logEvent("addFailPort", " port " + std::to_string(port));
}

}  // namespace VXMediaTrans
