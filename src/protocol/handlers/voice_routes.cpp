// Voice packets, their parities and recovery blocks, and the notices that a speaker has stopped.

#include "protocol/handlers/handlings.h"
#include "protocol/handlers/owners.h"
#include "protocol/messages/voice.h"
#include "protocol/messages/voice_repair.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

void countSpeakerFlow(u64, const InboundPacket&) {
    // TODO(audio-downlink): AudioErrorFlow::addDownlinkFlow(key, packet.size(),
    // host::lastTickCount()) on AudioStatics::getDownlinkFlow().
}

void onVeXaMediaRsFEC(PVeXaMediaRsFEC& block, const InboundPacket& packet) {
    if (!block.m_streamGroupId.isAudio()) {
        return;
    }
    const u64 streamId = owners::watchedStreamId(block.m_streamGroupId);
    countSpeakerFlow(block.m_streamId, packet);
    // TODO(audio-downlink): AudioStatics::countDownlinkFecPacket(),
    // addDownlinkFecBytes(packet.size()).
    // TODO(audio-downlink): AudioPacketHandler::onVeXaVoiceRsFEC(block, host::lastTickCount(),
    // streamId).
    owners::reports().addReportData(streamId, ReportKey::kAudioFecFlow, packet.size());
}

template <class Stop>
void onStopVoice(Stop&, const InboundPacket&) {
    // TODO(audio-downlink): AudioPacketHandler::onStopVoice(stop.m_uid, stop.m_topSid).
}

void addSingleVoiceRoutes(RouteTable& routes) {
    routes.add<PVoice>("onVoice", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onVoice(message, host::lastTickCount()).
    });
    routes.add<PQualityVoice>("onQualityVoice", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onQualityVoice(message, host::lastTickCount()).
    });
    routes.add<PQualityVoiceRes>("onQualityVoiceRes", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onQualityVoiceRes(message,
        // host::lastTickCount()).
    });
    routes.add<PQualityVoiceEx>("onQualityVoiceEx", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onQualityVoiceEx(message,
        // host::lastTickCount()).
    });
    routes.add<PQualityVoiceExRes>("onQualityVoiceExRes", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onQualityVoiceExRes(message,
        // host::lastTickCount()).
    });
    routes.add<PBroadcastVoice2>("onBroadcastVoice2", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onBroadcastVoice2(message,
        // host::lastTickCount()).
    });
    routes.add<PFastAccessVoice>("onFastAccessVoice", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onFastAccessVoice(message,
        // host::lastTickCount()).
    });
    routes.add<PFastAccessVoice2>("onFastAccessVoice2", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onFastAccessVoice2(message,
        // host::lastTickCount()).
    });
    routes.add<PMChatVoice>("onMChatVoice", kMergeLink, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onMChatVoice(message, host::lastTickCount()).
    });
    routes.add<PMBroadcastVoice>("onMBroadcastVoice", kMergeLink, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onMBroadcastVoice(message,
        // host::lastTickCount()).
    });
    routes.add<PMFastVoice>("onMFastVoice", kMergeLink, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        // TODO(audio-downlink): AudioPacketHandler::onMFastVoice(message, host::lastTickCount()).
    });
}

void addPacketSetRoutes(RouteTable& routes) {
    routes.add<PVoicePacketSet>("onVoicePacketSet", kAudio, [](auto&, auto&) {
        // TODO(audio-downlink): AudioPacketHandler::onVoicePacketSet(message,
        // host::lastTickCount()).
    });
    routes.add<PFastAccessVoicePacketSet>("onFastAccessVoicePacketSet", kAudio, [](auto&, auto&) {
        // TODO(audio-downlink): AudioPacketHandler::onFastAccessVoicePacketSet(message,
        // host::lastTickCount()).
    });
    routes.add<PQVSVoicePacketSet>("onQVSVoicePacketSet", kAudio, [](auto&, auto&) {
        // TODO(audio-downlink): AudioPacketHandler::onQVSVoicePacketSet(message,
        // host::lastTickCount()).
    });
    routes.add<PQVSFastAccessVoicePacketSet>("onQVSFastAccessVoicePacketSet", kAudio,
                                             [](auto&, auto&) {
                                                 // TODO(audio-downlink):
                                                 // AudioPacketHandler::onQVSFastAccessVoicePacketSet(message,
                                                 // host::lastTickCount()).
                                             });
    routes.add<PMVoicePacketSet>("onMVoicePacketSet", kMergeLink, [](auto&, auto&) {
        // TODO(audio-downlink): AudioPacketHandler::onMVoicePacketSet(message,
        // host::lastTickCount()).
    });
    routes.add<PMFastAccessVoicePacketSet>("onMFastAccessVoicePacketSet", kMergeLink,
                                           [](auto&, auto&) {
                                               // TODO(audio-downlink):
                                               // AudioPacketHandler::onMFastAccessVoicePacketSet(message,
                                               // host::lastTickCount()).
                                           });
}

void addFecRoutes(RouteTable& routes) {
    routes.add<PVoiceFEC>("onVoiceFEC", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_speaker, packet);
        // TODO(audio-downlink): AudioPacketHandler::onVoiceFEC(message, host::lastTickCount()).
    });
    routes.add<PQVSVoiceFEC>("onQVSVoiceFEC", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_speaker, packet);
        // TODO(audio-downlink): AudioPacketHandler::onQVSVoiceFEC(message, host::lastTickCount()).
    });
    routes.add<PVoiceRsFEC>("onVoiceRsFEC", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_speakerUid, packet);
        // TODO(audio-downlink): AudioPacketHandler::onVoiceRsFEC(message, host::lastTickCount()).
    });
    routes.add<PMRSFecData>("onMRSFecData", kMergeLink, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_speakerUid, packet);
        // TODO(audio-downlink): AudioPacketHandler::onMRSFecData(message, host::lastTickCount()).
    });
    routes.add<PVeXaMediaRsFEC>("onVeXaMediaRsFEC", kAudio, onVeXaMediaRsFEC);
}

}  // namespace

void addVoiceRoutes(RouteTable& routes) {
    addSingleVoiceRoutes(routes);
    addPacketSetRoutes(routes);
    addFecRoutes(routes);

    routes.add<PStopVoice>("onStopVoice", kAudio, onStopVoice);
    routes.add<PStopVoiceEx>("onStopVoiceEx", kAudio, onStopVoice);
    routes.add<PMStopVoice>("onMStopVoice", kMergeLink, onStopVoice);

    routes.addUnread(kVoiceAckUri, "onVoiceAck");
    routes.addUnread(kQvsVoiceAckUri, "onQVSVoiceAck");
    routes.addUnread(kMVoiceAckUri, "onMVoiceAck");
    routes.addUnread(PResendVoice::kUri, "onResendVoice");
    routes.addUnread(PResendVoice2::kUri, "onResendVoice2");
    routes.addUnread(kCanSpeakUri, "onCanSpeak");
    routes.addUnread(kMCanSpeakUri, "onMCanSpeak");
}

}  // namespace VXMediaTrans
