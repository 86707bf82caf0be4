#include "audio/link/probing/audio_media_ping.h"

#include <string>
#include <vector>

#include "audio/audio_context.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/link/audio_link_manager.h"
#include "core/config/media_trans_config.h"
#include "core/vx_trans_mod.h"
#include "foundation/log.h"
#include "protocol/messages/audio_statics.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioParam;
constexpr u32 kPingIntervalMs = 10000;
constexpr u8 kTypeRtt = 1;
constexpr u32 kLogPeriod = 10;

template <class Ping>
void sendPing(Ping ping, u32 seq) {
    ping.m_subSid = audio::user().getSubSid();
    ping.m_uid = audio::user().getUid();
    ping.m_seq = seq;
    ping.m_type = kTypeRtt;
    ping.m_hops = {{0, audio::audioLinks().getLinkRtt()}};
    audio::audioLinks().sendPacket(Ping::kUri, ping);
}

bool isValid(const auto& ping, const char* name) {
    if (ping.m_type == kTypeRtt && !ping.m_hops.empty()) {
        return true;
    }
    logMessage(kLogInfo, "%s recv invalid type %s: %u %u", kTag, name, ping.m_type,
               static_cast<u32>(ping.m_hops.size()));
    return false;
}

/// Records the round trip of another speaker's valid ping, and gives the completed hops.
std::vector<PingHop> measure(const auto& ping, const char* name) {
    std::vector<PingHop> hops = ping.m_hops;
    hops.back().m_value = audio::audioLinks().master().getLastRtt();

    u32 totalMs = 0;
    std::string text;
    for (const PingHop& hop : hops) {
        totalMs += hop.m_value;
        text += " (hopid:" + std::to_string(hop.m_uid) + ",rtt:" + std::to_string(hop.m_value);
        text += "ms)";
    }
    if (ping.m_seq % kLogPeriod == 1) {
        logMessage(kLogInfo, "%s recv %s from speaker.(speaker:%llu,sid:%llu)%s", kTag, name,
                   ping.m_uid, audio::user().getSubSid(), text.c_str());
    }
    // Receivers are kept by stream, which a ping does not name.
    for (const auto& receiver : audio::manager().getAudioPacketHandler().getAudioReceivers()) {
        if (receiver->getUid() == ping.m_uid) {
            receiver->getQualityStatics().addMediaPingRtt(totalMs);
        }
    }
    return hops;
}

template <class Answer>
void measureAndAnswer(const auto& ping, const char* name) {
    const u64 myUid = audio::user().getUid();
    if (ping.m_uid == myUid) {
        logMessage(kLogWarning, "%s miss media ping from myself.(myuid:%llu,fromuid:%u,seqnum:%u)",
                   kTag, myUid, static_cast<u32>(ping.m_uid), ping.m_seq);
        return;
    }
    Answer answer;
    answer.m_appId = ping.m_appId;
    answer.m_uid = myUid;
    answer.m_subSid = static_cast<decltype(answer.m_subSid)>(audio::user().getSubSid());
    answer.m_hops = measure(ping, name);
    audio::audioLinks().sendPacket(Answer::kUri, answer);
}

}  // namespace

void AudioMediaPing::onTimer(u32 now) {
    const u32 last = m_lastPingTime;
    if (last == 0) {
        m_lastPingTime = now;
    } else if (now - last >= kPingIntervalMs) {
        m_lastPingTime = now;
        sendMediaPing();
    }
}

void AudioMediaPing::reset() {
    m_seq = 0;
    m_lastPingTime = 0;
}

void AudioMediaPing::sendMediaPing() {
    const u32 seq = ++m_seq;
    if (MediaTransConfig::instance()->isMediaTransModeOne()) {
        sendPing(PMVoiceP2PPing{}, seq);
    } else if (VXTransMod::isQVSMode()) {
        PSdkToSdkPing ping;
        ping.m_appId = audio::user().getAppId();
        sendPing(ping, seq);
    } else {
        sendPing(PP2pPing3{}, seq);
    }
}

void AudioMediaPing::onP2pMediaPing(const PP2pPing3& ping) {
    if (isValid(ping, "PP2pPing3") && ping.m_uid != audio::user().getUid()) {
        measure(ping, "media ping");
    }
}

void AudioMediaPing::onQVSP2pMediaPing(const PSdkToSdkPing& ping) {
    if (isValid(ping, "PSdkToSdkPing")) {
        measureAndAnswer<PSdkToSdkPingRes>(ping, "media ping");
    }
}

void AudioMediaPing::onMVoiceP2PPing(const PMVoiceP2PPing& ping) {
    if (isValid(ping, "PMVoiceP2PPing")) {
        measureAndAnswer<PMVoiceP2PPingRes>(ping, "PMVoiceP2PPing");
    }
}

}  // namespace VXMediaTrans
