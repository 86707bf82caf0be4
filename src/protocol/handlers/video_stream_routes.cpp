// The streams themselves: their packets and acknowledgements, announcements and configuration.

#include <string>
#include <utility>

#include <vxmediatrans/events/stream.h>

#include "audio/audio_manager.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/downlink/stats/audio_dl_link_status.h"
#include "core/media_manager.h"
#include "core/state/runtime_info_store.h"
#include "foundation/counters.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/object_pool.h"
#include "net/link/link_base.h"
#include "protocol/handlers/handlings.h"
#include "protocol/handlers/owners.h"
#include "protocol/messages/stream_config.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_stream.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/video_statics.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/sync/server_time_sync.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/uplink/video_publisher.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

// Measured on the sequence number of the acknowledgement, not on how many have arrived: 0, 500 and
// 1000 are logged, and a lost one leaves a gap in the log.
constexpr u32 kSeqsPerAckLogLine = 500;
constexpr u32 kBroadcastsPerLogLine = 100;
/// What the host is told of a stream that a proxy announced, with its statistics.
constexpr u32 kProxyNotifyKind = 4;
constexpr u16 kCommonNotifyValueKey = 1;

/// The audio stream types that this module publishes, and so expects acknowledgements for.
bool isOwnAudioType(u8 streamType) {
    return streamType == StreamGroupId::kAudio || streamType == 40 || streamType == 41;
}

// Takes over the pooled record and passes it on to the subscriptions. The statistics come first
// because the payload size must be read before the record is moved away. The first counter takes
// the size of the whole packet, the second only that of the payload.
void onVideoPacket(PoolPtr<PStreamData3> data, const InboundPacket& packet) {
    owners::videoStatics().addRecvStreamDataFlow(packet.size(), &packet.link());
    owners::videoStatics().getP2PStatics().addStreamDataFlow(
        static_cast<u32>(data->m_payload.size()));
    owners::subscriptions().onRecvPacket3(std::move(data), packet.link());
}

// Only borrows the record, which onStreamData still owns, so a reference to it must not outlive
// this call. The resend flag has to be settled before the counters and the FEC step, as both
// depend on it.
void onAudioPacket(PStreamData3& data, const InboundPacket& packet) {
    markLinkActive(packet);
    // The link status is fed only by packets with nonzero flags that came over a transport other
    // than TCP and belong to a stream with a nonzero id.
    if (data.m_flags != 0 && !data.m_isTcp && data.m_streamId != 0) {
        audioRecv::linkStatus().onStreamData(data.m_streamId, data.m_seq, data.m_recvTime,
                                             data.m_ext, data.frameType());
    }
    // Whether this is a resend is worked out here, by asking the packet handler if this sequence
    // number of the stream had been requested again.
    data.m_isResend =
        audioRecv::packetHandler().isRequestedResend(data.m_streamId, data.m_seq, data.m_stamp);
    AudioStatics& statics = audioRecv::statics();
    if (data.m_isResend) {
        statics.addDownlinkResendBytes(packet.size());
        statics.countDownlinkResendPacket();
    } else {
        statics.addDownlinkTotalBytes(packet.size());
        statics.countDownlinkNormalPacket();
    }
    const ReportKey flow =
        data.m_isResend ? ReportKey::kAudioResendFlow : ReportKey::kAudioNormalFlow;
    // Resent and normal bytes are reported under separate keys, each packet under exactly one. The
    // flow by uid in the next line takes both kinds together.
    owners::reports().addReportData(data.m_streamId, flow, packet.size());
    statics.getDownlinkFlow().addDownlinkFlow(data.m_uid, packet.size(), data.m_recvTime);
    audioRecv::packetHandler().addStreamDataToRsFec(data, data.m_recvTime);
}

/// The bulk of the traffic: read into a pooled record, which a video packet then travels on in.
void onStreamData(const InboundPacket& packet) {
    // Handling in three steps: decode into the record, fill in what only the receiver knows, then
    // split by medium. A video packet takes the record with it, while an audio packet leaves it
    // here until the call returns.
    PoolPtr<PStreamData3> data = ObjectPool<PStreamData3>::acquire();
    // Decoded silently because a broken packet is reported right here, through the route's own
    // limiter. At the rate of media packets a line for each would flood the log.
    if (!packet.decodeSilently(*data)) {
        u32 leftOut = 0;
        if (packet.logLimits().m_malformed.pass(leftOut, packet.now(), PacketLogLimits::kSpanMs)) {
            logMessage(kLogInfo, "%s ProtocolHandler onStreamData up pack error!%s",
                       LogTag::kProtocolError, LeftOutNote(leftOut).c_str());
        }
        return;
    }
    // These three fields describe the arrival, not the body. They must be set before the split:
    // onAudioPacket reads all of them, and the report below needs the stream id.
    data->m_recvTime = host::lastTickCount();
    data->m_isTcp = packet.link().isTcp();
    data->m_streamId = owners::watchedStreamId(data->m_streamGroupId);
    // Counts audio and video alike. An audio packet is reported a second time in onAudioPacket,
    // under its resend or normal key, so the keys overlap and must not be added up.
    owners::reports().addReportData(data->m_streamId, ReportKey::kCdnTotalBytes, packet.size());

    if (data->m_streamGroupId.isVideo()) {
        // `data` is empty after the move and must not be used below this call.
        onVideoPacket(std::move(data), packet);
    } else {
        onAudioPacket(*data, packet);
    }
}

void onStreamDataAck3(PStreamDataAck3& ack, const InboundPacket& packet) {
    // The link manager hears of every acknowledgement, including those of stream types that
    // neither branch below handles.
    owners::videoLinks().onStreamDataAck(packet.link());
    const u8 streamType = ack.m_streamGroupId.m_streamType;
    const u64 streamId = owners::publishedStreamId(ack.m_streamGroupId);
    if (ack.m_seqNum % kSeqsPerAckLogLine == 0) {
        logMessage(kLogInfo,
                   "debug-info ProtocolHandler::onStreamDataAck3.%s connId:%d, streamGroupId:%s, "
                   "streamId:%llu, streamType:%u, seqNum:%u, stampc:%u statusL:%x,%llx",
                   packet.transportName(), packet.link().getConnId(),
                   ack.m_streamGroupId.toString().c_str(), streamId, streamType, ack.m_seqNum,
                   ack.m_stampc, ack.m_statusL, ack.m_status64);
    }

    // The route itself is kUncounted, so each branch does its own accounting: video counts the
    // bytes as signal flow, audio only marks the link as active, and any other type does neither.
    if (streamType == StreamGroupId::kVideo) {
        countSignalFlow(packet);
        if (VideoPublisher* publisher = owners::publishers().getPublisher(streamId)) {
            publisher->onStreamDataAck(ack, host::lastTickCount(), packet.link().getValue(),
                                       packet.link().isTcp());
        }
    } else if (isOwnAudioType(streamType)) {
        markLinkActive(packet);
        // In server mode the bandwidth estimate comes with the acknowledgement. The audio manager
        // is told the mode either way, while the publisher's flow control is fed from audio
        // acknowledgements in that mode only.
        const bool isServerBwe = owners::app().getVideoConfig().getProxyConfig().bweMode() ==
                                 VideoProxyConfig::BweMode::kServer;
        AudioManager::instance()->onStreamDataAck3(streamId, ack, host::lastTickCount(),
                                                   isServerBwe);
        VideoPublisher* publisher = owners::publishers().getPublisher(streamId);
        // A publisher may be missing, for instance when only audio is being sent; the audio
        // manager has had its acknowledgement by then.
        if (publisher != nullptr && isServerBwe) {
            publisher->getUpFlowCtrlManager().onStreamDataAckBw(
                ack.m_serverBandwidthKbps, ack.m_serverLossRate, /*rttMs=*/0, host::lastTickCount(),
                packet.link().getValue());
        }
    }
}

// Chooses who sets the audio resends. Only when the host's transport mode is 2 do the count,
// interval and timeout come from the proxy's configuration. Any other value, including the default
// 0, passes nullptr for the upload parameters and leaves the proxy's numbers unused.
void applyAudioResendConfig() {
    constexpr u32 kProxySetResends = 2;
    AudioManager& audio = *AudioManager::instance();
    if (host::settings().getConfig(SettingKey::kAudioTransportMode, 0) != kProxySetResends) {
        audio.setNonMergeLinkUploadParam(nullptr);
        return;
    }
    const auto params = owners::app().getVideoConfig().getProxyConfig().audioResendParams();
    audio.setVideoProxyResendParam(params.resendCount, params.minResendIntervalMs,
                                   params.maxResendTimeoutMs, /*pureAudio=*/true);
}

void onVideoConfig(PVideoConfig& config, const InboundPacket& packet) {
    // One message type serves both media: codec types below kFirstVideoCodecType are for audio.
    // Those are logged and then dropped, before any bytes are counted or settings touched.
    const bool isForAudio = config.m_streamCodecType < PVideoConfig::kFirstVideoCodecType;
    logMessage(kLogInfo,
               "debug-info ProtocolHandler::onVideoConfig.%s connId:%d, appid:%d, config_size:%d, "
               "streamCodecType:%d, ignore audio stream:%d",
               packet.transportName(), packet.link().getConnId(), static_cast<int>(config.m_appId),
               static_cast<int>(config.m_config.size()), static_cast<int>(config.m_streamCodecType),
               isForAudio);
    if (isForAudio) {
        return;
    }
    countSignalFlow(packet);
    // Must come before the calls below. applyAudioResendConfig reads the proxy's numbers back from
    // this same configuration object and would otherwise apply the previous ones.
    owners::app().getVideoConfig().onVideoConfig(config);
    owners::subscriptions().setResendLimit();
    owners::subscriptions().updatePacketSeqGapOfAll();
    applyAudioResendConfig();
}

void onNotifyCurrentStream(PNotifyCurrentStream4& notice, const InboundPacket& packet) {
    logMessage(kLogInfo,
               "[login] onNotifyCurrentStream PNotifyCurrentStream4 %s rtt:%d streamGroupId %s "
               "streamName %s",
               packet.transportName(), static_cast<int>(packet.link().getLinkStatics().getRtt()),
               notice.m_streamGroupId.toString().c_str(), notice.m_streamName.c_str());
    // The subscriptions see the notice before the stream is looked up, so the lookup works on the
    // state that the notice has left behind.
    owners::subscriptions().onNotifyCurrentStream4(notice);
    const u64 streamId = owners::watchedStreamId(notice.m_streamGroupId);
    owners::reports().addReportData(streamId, ReportKey::kSignalDownBytes, packet.size());
    // The stream may still be unknown here. The bytes are reported under its id regardless, and
    // only the two notify fields are skipped.
    if (StreamManager* stream = owners::subscriptions().getStreamManager(streamId)) {
        stream->setNotifyValue(notice.m_streamGroupId.m_sid);
        stream->setNotifyKind(kProxyNotifyKind);
    }
}

void onSyncSpeakerTime(PSyncSpeakerTime& sample, const InboundPacket&) {
    // The user's own sample is ignored, so the time sync is fed by other speakers only.
    if (sample.m_uid == owners::myUid()) {
        return;
    }
    owners::app().getServerTimeSync().onSpeakerSyncTime3(sample);
    logMessage(kLogInfo, "ProtocolHandler::onSyncSpeakerTime uid - localTime - osTime %u ",
               static_cast<u32>(sample.m_uid));
}

// Flattens both maps into one line for the log. An entry 1 -> 5 and a string entry 2 -> a give:
// intDatas 1:5,strDatas 2:"a", with a comma after every entry, the last one too.
std::string describe(const PVideoBroadcast4& broadcast) {
    std::string text = "intDatas ";
    for (const auto& [key, value] : broadcast.m_intDatas) {
        text += std::to_string(key) + ':' + std::to_string(value) + ',';
    }
    text += "strDatas ";
    for (const auto& [key, value] : broadcast.m_strDatas) {
        text += std::to_string(key) + ":\"" + value + "\",";
    }
    return text;
}

void onVideoBroadcast4(PVideoBroadcast4& broadcast, const InboundPacket&) {
    // A broadcast may concern a stream that the user publishes or one that the user watches. The
    // published id is tried first, and 0 means that there is none.
    u64 streamId = owners::publishedStreamId(broadcast.m_streamGroupId);
    if (streamId == 0) {
        streamId = owners::watchedStreamId(broadcast.m_streamGroupId);
    }
    // Static, so one count runs across the broadcasts of all streams and links. The text is built
    // inside the branch, which spares describe for the broadcasts that are not logged.
    static EveryNth s_logLimit(kBroadcastsPerLogLine);
    if (s_logLimit.pass()) {
        logMessage(kLogInfo, "onVideoBroadcast4 uid %lld streamId %llu %s",
                   static_cast<long long>(broadcast.m_uid), streamId, describe(broadcast).c_str());
    }
    // The log line and the subscriptions need the maps intact, so both come before the moves into
    // the event below.
    owners::subscriptions().onVideoBroadcast4(broadcast);

    VideoBroadcastEvent event;
    event.m_uid = broadcast.m_uid;
    event.m_streamId = streamId;
    event.m_intDatas = std::move(broadcast.m_intDatas);
    event.m_strDatas = std::move(broadcast.m_strDatas);
    host::deliver(event);
}

void onCommonNotify(PCommonNotify& notice, const InboundPacket&) {
    RuntimeInfoStore& store = *MediaManager::instance()->getRuntimeInfoStore();
    for (const PStreamKeyValues& item : notice.m_items) {
        // There is one key for each medium, not for each stream. When a notice holds several video
        // items, they all write the same key and the last one stands. An item without the expected
        // value still writes, with the fallback of valueOr.
        const u32 key = item.m_streamGroupId.isVideo() ? RuntimeInfoKey::kVideoNotifyValue
                                                       : RuntimeInfoKey::kAudioNotifyValue;
        store.set(key, valueOr(item.m_values, kCommonNotifyValueKey));
    }
}

void addSubscriptionRoutes(RouteTable& routes) {
    routes.add<PSubscribeStreamRes3>(
        "onSubscribeStreamRes", kVideoSignal,
        [](auto& message, auto&) { owners::subscriptions().onSubscribeStreamRes3(message); });
    // For this message and the next only the arrival matters. The body is decoded, which rejects a
    // malformed one, but its content is not passed on.
    routes.add<PStreamStatus>("onStreamStatus", kVideoSignal,
                              [](auto&, auto&) { owners::subscriptions().onStreamStatus(); });
    routes.add<PAudienceStreamConfig>("onAudienceStreamConfig", kVideoSignal, [](auto&, auto&) {
        owners::subscriptions().onAudienceStreamConfig();
    });
    routes.add<PStopStream3>("onStopStream", kVideoSignal, [](auto& message, auto&) {
        owners::subscriptions().onStopStream3(message);
    });
    routes.add<PDownlinkResendFailRes>(
        "onDownlinkResendFailRes", kVideoSignal,
        [](auto& message, auto&) { owners::subscriptions().onDownlinkResendFailRes(message); });
}

}  // namespace

void addVideoStreamRoutes(RouteTable& routes) {
    // These three count their bytes themselves, by what they find in the message.
    routes.registerHandler(PStreamData3::kUri, "onStreamData", hasSuccessCode, onStreamData);
    routes.add("onStreamDataAck3", kUncounted, onStreamDataAck3);
    routes.add("onVideoConfig", kUncounted, onVideoConfig);

    routes.add("onNotifyCurrentStream", kVideoSignal, onNotifyCurrentStream);
    routes.add("onSyncSpeakerTime", kVideoSignal, onSyncSpeakerTime);
    routes.add("onVideoBroadcast4", kVideoSignal, onVideoBroadcast4);
    routes.add("onCommonNotify", kVideoSignal, onCommonNotify);
    // Both this and the next route end after counting, without telling anyone.
    routes.add<PVideoBroadcast>("onVideoBroadcast", kVideoSignal);
    routes.add<PReSendStreamData3>("onResendStream", kVideoSignal);
    routes.add<PSpeakerStreamConfigRes>(
        "onSpeakerStreamConfigRes", kVideoSignal, [](auto& answer, auto&) {
            // The publisher may be gone by the time the answer arrives, and the answer is then
            // dropped.
            if (VideoPublisher* publisher = owners::publishers().getPublisher(answer.m_streamId)) {
                publisher->onSpeakerStreamConfigRes(answer);
            }
        });
    addSubscriptionRoutes(routes);
}

}  // namespace VXMediaTrans
