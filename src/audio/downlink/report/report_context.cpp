#include "audio/downlink/report/report_context.h"

#include "net/link/link_statics.h"
#include "net/proxy_link_info.h"

namespace VXMediaTrans::audio_report {

const IProxyLinkInfo* masterLink() {
    // TODO(audio-link): return the AudioLinkManager's master link.
    return nullptr;
}

AudioLinkState getLinkState(u32 now) {
    const IProxyLinkInfo* link = masterLink();
    if (link == nullptr) {
        return {};
    }
    const auto stateOf = [link, now](Channel channel) {
        return AudioLinkState::ChannelState{
            .m_port = link->getPort(channel),
            .m_rttMs = link->getChannelRtt(channel),
            .m_ready = link->isChannelReady(channel),
            .m_silent = link->isRecvTimeout(channel, kSilentAfterMs, now),
        };
    };
    // TODO(audio-link): m_twoProxies = the AudioLinkManager's two-proxy flag.
    return {
        .m_tcp = stateOf(Channel::kTcp),
        .m_udp = stateOf(Channel::kUdp),
        .m_proxyIp = link->getIp(Channel::kTcp),
        .m_wanIp = link->getWanIp(),
        .m_udpSendCount = link->getLinkStatics(Channel::kUdp).getSendCount(),
    };
}

void sendOnMasterLink([[maybe_unused]] u32 uri, [[maybe_unused]] const Marshallable& message) {
    // TODO(audio-link): AudioLinkManager::sendPacket(uri, message) on the master link.
}

ReceiverFacts getFirstReceiverFacts() {
    // TODO(audio-downlink): {getFramesPerPacket(), getCodetype()} of getFirstAudioReceiver().
    return {};
}

bool verifiesChecksums() {
    // TODO(audio-downlink): return the AudioPacketHandler's checksum flag.
    return false;
}

bool tellReceiver([[maybe_unused]] u64 uid, [[maybe_unused]] const SpeakingNotice& notice,
                  [[maybe_unused]] u32 now) {
    // TODO(audio-downlink): the receiver with getUid() == uid gets
    // getQualityStatics().onSpeakerSpeaking(now, notice); then return true.
    return false;
}

}  // namespace VXMediaTrans::audio_report
