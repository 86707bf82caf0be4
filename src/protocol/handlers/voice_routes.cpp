// Voice packets, their parities and recovery blocks, and the notices that a speaker has stopped.

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "foundation/host.h"
#include "protocol/handlers/handlings.h"
#include "protocol/handlers/owners.h"
#include "protocol/messages/voice.h"
#include "protocol/messages/voice_repair.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

void countSpeakerFlow(u64 speakerUid, const InboundPacket& packet) {
    audioRecv::statics().getDownlinkFlow().addDownlinkFlow(speakerUid, packet.size(),
                                                           host::lastTickCount());
}

void onVeXaMediaRsFEC(PVeXaMediaRsFEC& block, const InboundPacket& packet) {
    if (!block.m_streamGroupId.isAudio()) {
        return;
    }
    const u64 streamId = owners::watchedStreamId(block.m_streamGroupId);
    countSpeakerFlow(block.m_streamId, packet);
    audioRecv::statics().countDownlinkFecPacket();
    audioRecv::statics().addDownlinkFecBytes(packet.size());
    audioRecv::packetHandler().onVeXaVoiceRsFEC(block, host::lastTickCount(), streamId);
    owners::reports().addReportData(streamId, ReportKey::kAudioFecFlow, packet.size());
}

template <class Stop>
void onStopVoice(Stop& stop, const InboundPacket&) {
    audioRecv::packetHandler().onStopVoice(stop.m_uid, stop.m_topSid);
}

void addSingleVoiceRoutes(RouteTable& routes) {
    routes.add<PVoice>("onVoice", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onVoice(message, host::lastTickCount());
    });
    routes.add<PQualityVoice>("onQualityVoice", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onQualityVoice(message, host::lastTickCount());
    });
    routes.add<PQualityVoiceRes>("onQualityVoiceRes", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onQualityVoiceRes(message, host::lastTickCount());
    });
    routes.add<PQualityVoiceEx>("onQualityVoiceEx", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onQualityVoiceEx(message, host::lastTickCount());
    });
    routes.add<PQualityVoiceExRes>("onQualityVoiceExRes", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onQualityVoiceExRes(message, host::lastTickCount());
    });
    routes.add<PBroadcastVoice2>("onBroadcastVoice2", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onBroadcastVoice2(message, host::lastTickCount());
    });
    routes.add<PFastAccessVoice>("onFastAccessVoice", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onFastAccessVoice(message, host::lastTickCount());
    });
    routes.add<PFastAccessVoice2>("onFastAccessVoice2", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onFastAccessVoice2(message, host::lastTickCount());
    });
    routes.add<PMChatVoice>("onMChatVoice", kMergeLink, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onMChatVoice(message, host::lastTickCount());
    });
    routes.add<PMBroadcastVoice>("onMBroadcastVoice", kMergeLink, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onMBroadcastVoice(message, host::lastTickCount());
    });
    routes.add<PMFastVoice>("onMFastVoice", kMergeLink, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_from, packet);
        audioRecv::packetHandler().onMFastVoice(message, host::lastTickCount());
    });
}

void addPacketSetRoutes(RouteTable& routes) {
    routes.add<PVoicePacketSet>("onVoicePacketSet", kAudio, [](auto& message, auto&) {
        audioRecv::packetHandler().onVoicePacketSet(message, host::lastTickCount());
    });
    routes.add<PFastAccessVoicePacketSet>(
        "onFastAccessVoicePacketSet", kAudio, [](auto& message, auto&) {
            audioRecv::packetHandler().onVoicePacketSet(message, host::lastTickCount());
        });
    routes.add<PQVSVoicePacketSet>("onQVSVoicePacketSet", kAudio, [](auto& message, auto&) {
        audioRecv::packetHandler().onQVSVoicePacketSet(message, /*isFastAccess=*/false,
                                                       host::lastTickCount());
    });
    routes.add<PQVSFastAccessVoicePacketSet>(
        "onQVSFastAccessVoicePacketSet", kAudio, [](auto& message, auto&) {
            audioRecv::packetHandler().onQVSVoicePacketSet(message, /*isFastAccess=*/true,
                                                           host::lastTickCount());
        });
    routes.add<PMVoicePacketSet>("onMVoicePacketSet", kMergeLink, [](auto& message, auto&) {
        audioRecv::packetHandler().onMVoicePacketSet(message, host::lastTickCount());
    });
    routes.add<PMFastAccessVoicePacketSet>(
        "onMFastAccessVoicePacketSet", kMergeLink, [](auto& message, auto&) {
            audioRecv::packetHandler().onMVoicePacketSet(message, host::lastTickCount());
        });
}

void addFecRoutes(RouteTable& routes) {
    routes.add<PVoiceFEC>("onVoiceFEC", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_speaker, packet);
        audioRecv::packetHandler().onVoiceFEC(message, host::lastTickCount());
    });
    routes.add<PQVSVoiceFEC>("onQVSVoiceFEC", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_speaker, packet);
        audioRecv::packetHandler().onQVSVoiceFEC(message, host::lastTickCount());
    });
    routes.add<PVoiceRsFEC>("onVoiceRsFEC", kAudio, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_speakerUid, packet);
        audioRecv::packetHandler().onVoiceRsFEC(message);
    });
    routes.add<PMRSFecData>("onMRSFecData", kMergeLink, [](auto& message, auto& packet) {
        countSpeakerFlow(message.m_speakerUid, packet);
        audioRecv::packetHandler().onVoiceRsFEC(message);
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
