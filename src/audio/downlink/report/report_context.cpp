/*
 * Answers the questions that the audio statistics ask about the network link and the receivers.
 * Link questions go to the master link of the audio link manager, receiver questions to the audio
 * packet handler, and nothing is stored here between calls. getLinkState turns the master link
 * into a plain value for the moment the caller names.
 */
#include "audio/downlink/report/report_context.h"

#include "audio/audio_context.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/link/audio_link_manager.h"
#include "net/link/link_statics.h"
#include "net/proxy_link_info.h"

namespace VXMediaTrans::audio_report {

const IProxyLinkInfo* masterLink() {
    return &audio::audioLinks().master();
}

AudioLinkState getLinkState(u32 now) {
    const IProxyLinkInfo* link = masterLink();
    // Both channels are read with the same now, so their silence is judged at one moment against
    // kSilentAfterMs.
    const auto stateOf = [link, now](Channel channel) {
        return AudioLinkState::ChannelState{
            .m_port = link->getPort(channel),
            .m_rttMs = link->getChannelRtt(channel),
            .m_ready = link->isChannelReady(channel),
            .m_silent = link->isRecvTimeout(channel, kSilentAfterMs, now),
        };
    };
    return {
        .m_tcp = stateOf(Channel::kTcp),
        .m_udp = stateOf(Channel::kUdp),
        .m_proxyIp = link->getIp(Channel::kTcp),
        .m_wanIp = link->getWanIp(),
        .m_wanIsp = audio::audioLinks().master().getChannel(Channel::kTcp).getWanIsp(),
        .m_udpSendCount = link->getLinkStatics(Channel::kUdp).getSendCount(),
        .m_twoProxies = audio::audioLinks().isDoubleLink(),
    };
}

void sendOnMasterLink(u32 uri, const Marshallable& message) {
    audio::audioLinks().sendPacket(uri, message);
}

// No receiver yields the struct's defaults, one frame per packet and voice type 0.
ReceiverFacts getFirstReceiverFacts() {
    const auto receiver = audioRecv::packetHandler().getFirstAudioReceiver();
    return receiver ? ReceiverFacts{receiver->getFramesPerPacket(), receiver->getCodetype()}
                    : ReceiverFacts{};
}

bool verifiesChecksums() {
    return audioRecv::packetHandler().verifiesChecksums();
}

// Stops at the first receiver with this uid, so a notice reaches one receiver at most.
bool tellReceiver(u64 uid, const SpeakingNotice& notice, u32 now) {
    for (const auto& receiver : audioRecv::packetHandler().getAudioReceivers()) {
        if (receiver->getUid() == uid) {
            receiver->getQualityStatics().onSpeakerSpeaking(now, notice);
            return true;
        }
    }
    return false;
}

}  // namespace VXMediaTrans::audio_report
