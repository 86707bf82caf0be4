/*
 * Collects what the reports say about a watched stream. describeSource picks by stream kind where
 * the data comes from: the FLV manager, a P2P receiver or the parameters of the playout.
 * describeStream joins that with decoder and client facts into text dimensions, and
 * deliverQualityReport sends dimensions and numbers to the host as one event. What cannot be found
 * keeps the defaults of StreamSource, so callers must expect an unknown line and empty names.
 */
#include "stats/video/stream_description.h"

#include <vxmediatrans/events/new_report.h>
#include <vxmediatrans/requests/stream.h>

#include "cdn/flv/flv_manager.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/stats/video_quality_fields.h"
#include "foundation/system/address_utils.h"
#include "foundation/text/masking.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/receiver/p2p_receiver.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

StreamSource describeP2PSource(const P2PReceiver& receiver) {
    StreamSource source;
    source.line = receiver.getLineId();
    source.codeRate = receiver.getCodeRate();
    source.anchorUid = receiver.getAnchorUid();
    source.name = receiver.getStreamName();
    source.host = receiver.getCdnUrl();
    source.url = withoutQuery(receiver.getStreamUrl());
    u16 port = 0;
    // emplace() first gives the optional a value that the receiver can fill, so cdnIp is set for a
    // P2P source from here on. The port is needed for the call alone and is dropped.
    receiver.getCdnIpPort(source.cdnIp.emplace(), port);
    return source;
}

StreamSource describeFlvSource(u64 streamId) {
    const FlvSource flv = MediaManager::instance()->getFlvManager()->getSource(streamId);
    // No anchorUid is filled in here, so describeStream falls back on the speaker uid of the
    // playout.
    StreamSource source;
    source.line = flv.m_lineId;
    source.codeRate = flv.m_codeRate;
    source.name = flv.m_streamName;
    source.host = flv.m_host;
    source.url = flv.m_streamUrl;
    source.cdnIp = flv.m_cdnIp;
    return source;
}

}  // namespace

const VideoPlayout* findPlayout(VideoAppManager& app, u64 streamId) {
    StreamManager* stream = app.getSubscribeManager().getStreamManager(streamId);
    // The playout belongs to its stream manager, so the pointer must not be kept beyond the life
    // of that manager.
    return stream != nullptr ? &stream->getPlayout() : nullptr;
}

StreamSource describeSource(VideoAppManager& app, u64 streamId, u32 kind) {
    StreamSource source;
    switch (kind) {
        case StreamKind::kFlv:
            source = describeFlvSource(streamId);
            break;
        case StreamKind::kP2P:
        case StreamKind::kP2PFlac:
            if (const auto receiver = p2p::manager().getP2PReceiver(streamId)) {
                source = describeP2PSource(*receiver);
            }
            break;
        case StreamKind::kProxy:
            source.line = StreamSource::kProxyLine;
            // The line is known from the kind alone; the code rate needs the playout and stays 0
            // when the stream is not watched.
            if (const VideoPlayout* playout = findPlayout(app, streamId)) {
                source.codeRate = playout->getParams().m_bitRate;
            }
            break;
        default:
            break;
    }
    return source;
}

std::optional<Dimensions> describeStream(VideoAppManager& app, u64 streamId, const char* caller,
                                         bool withCdnIp) {
    const VideoPlayout* playout = findPlayout(app, streamId);
    if (playout == nullptr) {
        logMessage(kLogError,
                   "[%s]getStreamManager fail then not to get other dimensions, streamId = %llu\n",
                   caller, streamId);
        return std::nullopt;
    }
    const u32 kind = playout->getParams().m_subscribeType;
    const bool fromCdn = kind == StreamKind::kFlv || kind == StreamKind::kP2P;
    const StreamSource source = describeSource(app, streamId, fromCdn ? kind : StreamKind::kProxy);
    // The uid of the source goes before that of the playout if the source knows one. A code rate
    // of 0 gives "coderate" 0 and "originalPainting" 1, a rate of 2000000 gives "originalPainting"
    // 0.
    Dimensions dimensions{
        {"h265", flagText(playout->isH265())},
        {"hardDecode", flagText(!playout->getDecoderHandle().isSoftwareDecoding())},
        {"appid", std::to_string(playout->getAppId())},
        {"sdkver", std::to_string(VXUserInfo::kTransVersion)},
        {"simcardtype", VXUserInfo::instance()->getSimCardType()},
        {"line", std::to_string(source.line)},
        {"anchorUid", std::to_string(source.anchorUid.value_or(playout->getSpeakerUid()))},
        {"coderate", std::to_string(source.codeRate)},
        {"originalPainting", flagText(source.codeRate == 0)},
        {"p2p", flagText(kind == StreamKind::kP2P)},
    };
    // The key is left out, not set to an empty text, when the address was not asked for or is
    // unknown.
    if (withCdnIp && source.cdnIp) {
        dimensions["cdnip"] = ipToString(*source.cdnIp);
    }
    return dimensions;
}

void deliverQualityReport(const char* name, Dimensions dimensions, std::map<u32, u32> statistics,
                          const std::map<u64, std::map<u32, u32>>& streamStatistics) {
    NewReportEvent event;
    event.m_name = name;
    event.m_dims = std::move(dimensions);
    // The dimensions have to be in the event before this call, since it is handed the event's own
    // maps.
    buildVideoQualityReport(statistics, streamStatistics, event.m_dims, event.m_values);
    host::deliver(event);
}

}  // namespace VXMediaTrans
