/*
 * Opens, closes and feeds media streams of several kinds, and passes proxy lists, tokens and host
 * lookups on to the managers that own them. Opening a stream records its kind under its id, and
 * closing reads the kind back to pick the manager that must let go of it, so the two sides have to
 * agree. Stream names for the proxies are measured against the wire limits before anything is
 * stored. No handler here has a guard; those that open streams in a channel test the join state
 * themselves and log a refusal.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <vxmediatrans/events/core.h>

#include "cdn/flv/flv_manager.h"
#include "core/cloud_task_manager.h"
#include "core/config/config_manager.h"
#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/requests/request_handler.h"
#include "core/requests/request_owners.h"
#include "core/state/signal_manager.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/handlers/signal_protocol_handler.h"
#include "protocol/wire/pack.h"
#include "stats/report/stat_callbacker.h"
#include "stats/video/video_statics.h"
#include "video/link/video_link.h"
#include "video/link/video_link_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

// The media manager must already hold its FLV manager when this is called, since the result is a
// reference.
FlvManager& flvManager() {
    return *MediaManager::instance()->getFlvManager();
}

using namespace requests;

// Streams of the media proxies

/// Whether the names of the request are more than a UDP login can carry, where it would never get
/// through and the proxy would seem not to answer on UDP. The login goes whole in one datagram and
/// names each stream once for each of its stream group ids; what is left of the datagram beside
/// the login's other fields is the room for the names of the request, together.
bool overfillsUdpLogin(const SetStreamInfosRequest& request) {
    std::vector<std::string> names;
    std::size_t nameBytes = 0;
    for (const auto& stream : request.m_streams) {
        names.push_back(stream.m_streamName);
        nameBytes += stream.m_streamName.size();
    }
    const u32 useCase = request.m_proxyParams.m_hostValueD;
    // Measures the complete login, with each name repeated for its group ids; a login of exactly
    // the datagram limit still passes.
    const std::size_t loginBytes = VideoLink::loginFrameBytes(names, useCase);
    if (loginBytes <= VideoLink::kMaxDatagramBytes) {
        return false;
    }
    const u32 copies = VideoLink::groupIdsPerStream(useCase);
    // Taking the names' share out of the measured size leaves the other fields. If the limit were
    // 1400, with 2 copies, 700 name bytes and a login of 1600, the other fields would take 1600 -
    // 2 * 700 = 200 and the names could have (1400 - 200) / 2 = 600 bytes. This holds only while
    // loginFrameBytes counts each name exactly groupIdsPerStream times; otherwise the unsigned
    // subtraction could wrap.
    const std::size_t otherBytes = loginBytes - copies * nameBytes;
    // Where the other fields alone fill the datagram the room is 0; without this test the unsigned
    // subtraction would wrap to a huge number. The division rounds down, so names of the reported
    // size do fit.
    const std::size_t mostNameBytes = otherBytes < VideoLink::kMaxDatagramBytes
                                          ? (VideoLink::kMaxDatagramBytes - otherBytes) / copies
                                          : 0;
    // With several names the limit applies to their sum and no single one is at fault, so the
    // other message gives their number and total instead.
    if (names.size() == 1) {
        logMessage(kLogError,
                   "onSetStreamInfos refused: its streamName has %llu bytes, more than the %llu "
                   "that a UDP login carries, which names it once for each of %u stream group ids",
                   static_cast<u64>(nameBytes), static_cast<u64>(mostNameBytes), copies);
    } else {
        logMessage(kLogError,
                   "onSetStreamInfos refused: its %llu streamNames have %llu bytes together, more "
                   "than the %llu that a UDP login carries, which names each once for each of %u "
                   "stream group ids",
                   static_cast<u64>(names.size()), static_cast<u64>(nameBytes),
                   static_cast<u64>(mostNameBytes), copies);
    }
    return true;
}

/// Whether a name of the request is too long for the wire: where its 16-bit count cannot hold it,
/// every login and proxy request that carries it would fail to pack, and the proxy would seem
/// not to answer; or the names are more than the UDP login holds. Such a request is refused whole,
/// and the error line names the field and the limit.
bool carriesTooLongName(const SetStreamInfosRequest& request) {
    // Tests and logs in one step. As any_of and || stop at the first hit, a refused request gets
    // one error line, about the first name that is too long.
    const auto isTooLong = [](const char* field, const std::string& name) {
        if (name.size() <= Pack::kMaxStringBytes) {
            return false;
        }
        logMessage(kLogError,
                   "onSetStreamInfos refused: its %s has %llu bytes, more than the %llu that the "
                   "wire carries",
                   field, static_cast<u64>(name.size()), static_cast<u64>(Pack::kMaxStringBytes));
        return true;
    };
    // The single names are checked before the datagram as a whole, so overfillsUdpLogin measures
    // only names that already fit their 16-bit count.
    return std::ranges::any_of(
               request.m_streams,
               [&](const auto& stream) { return isTooLong("streamName", stream.m_streamName); }) ||
           std::ranges::any_of(request.m_proxyParams.m_streamNames,
                               [&](const std::string& name) {
                                   return isTooLong("proxy request's streamName", name);
                               }) ||
           isTooLong("proxy request's streamName", request.m_proxyParams.m_streamName) ||
           overfillsUdpLogin(request);
}

void onSetStreamInfos(const SetStreamInfosRequest& request) {
    // Tested before anything is stored, so a refused request leaves no metadata, uid or proxy
    // parameters behind.
    if (carriesTooLongName(request)) {
        return;
    }
    const u32 role = request.m_isPresenter ? StreamRole::kPresenter : StreamRole::kAudience;
    for (const auto& [streamName, streamId] : request.m_streams) {
        // Naming the stream also gives it its report collector, so this comes before the dimension
        // that is added for a presenter.
        appIdInfo().getStreamGroupIdBooks().addStreamMetaData(streamId, streamName, role);
        // The kind recorded here is what later leads closeStream to stop the video link for this
        // stream.
        appIdInfo().putUid(streamId, 0, StreamKind::kProxy);
        if (request.m_isPresenter) {
            reports().addReportDimension(streamId, DimensionKey::kStreamSource,
                                         request.m_streamSource);
        }
    }
    // Handed over last, when each stream of the request is in the books and has its kind recorded.
    LinkManager::instance()->getVideoLinkManager()->getVideoProxyRequester()->addVideoProxyParams(
        request.m_proxyParams);
}

void onSetVPServerList(const VideoProxyListAnswer& answer) {
    SignalProtocolHandler& handler =
        MediaManager::instance()->getSignalManager()->getProtocolHandler();
    // A presenter's answer is matched with its stream name and sequence id, so it has a call of
    // its own. Other answers are plain signalling data and take the same way in as onSignalData.
    if (answer.m_answerType == VideoProxyListRequest::kPresenterAnswer) {
        handler.handlePresenterVideoProxy(answer.m_uri, answer.m_data, answer.m_streamName,
                                          answer.m_seqId, answer.m_extParam);
    } else {
        handler.handle(answer.m_uri, answer.m_data);
    }
}

void onSetVPStatistics(const VideoProxyStatisticsRequest& request) {
    appIdInfo().setVPStatistics(request.m_statistics);
}

// The answer goes back to the host as an event, because a queued request returns nothing. Its list
// has exactly one entry, the address that the video link manager gives at this moment.
void onGetVpInfo(const VideoProxyInfoRequest& /*request*/) {
    logMessage(kLogInfo, "onGetVpInfo");
    const u32 proxyIp = LinkManager::instance()->getVideoLinkManager()->getConnectAddr().m_ip;
    VpInfoEvent event;
    event.m_proxyIps.push_back(ipToString(proxyIp));
    host::deliver(event);
}

void onSetStreamName(const SetStreamNameRequest& request) {
    logMessage(kLogError,
               "%s onSetStreamName current do nothing, seqId:%llu, streamName:%s, ext_size:%u",
               LogTag::kP2pCdn, request.m_seqId, request.m_streamName.c_str(),
               static_cast<u32>(request.m_extParam.size()));
}

void onCloudStreamTaskModify(const CloudStreamTaskRequest& request) {
    MediaManager::instance()->getCloudTaskManager()->cloudStreamTaskModifyReq(
        request.m_version, request.m_streamName, request.m_params);
}

// Opening and closing streams of the other kinds

FlvStreamParams toFlvStreamParams(const OpenStreamRequest& request) {
    FlvStreamParams params;
    params.m_appId = user().getAppId();
    params.m_uid = request.m_uid;
    params.m_publishId = request.m_publishId;
    // The FLV id is the publish id cut to 32 bits: a publish id of 4294967297 would give 1.
    params.m_flvId = static_cast<u32>(request.m_publishId);
    params.m_streamId = request.m_streamId;
    params.m_codeRate = request.m_codeRate;
    params.m_url = request.m_url;
    // The request has one URL for whichever kind it opens. It fills both fields because the result
    // goes to onSetFlvParam as well as to onStartFlacStream.
    params.m_flacUrl = request.m_url;
    params.m_ipList = request.m_ipList;
    params.m_params = request.m_params;
    return params;
}

// The uid is passed in because the kinds differ: FLV and FLAC streams are stored under the uid of
// the request, while P2P, on-demand and external streams use their own stream id. The stored kind
// is the one that closeStream reads back.
void registerStream(const OpenStreamRequest& request, u64 uid) {
    appIdInfo().putUid(request.m_streamId, uid, request.m_streamKind);
    appIdInfo().setStreamParams(request.m_streamId, request.m_params);
}

void openP2PStream(const OpenStreamRequest& request) {
    // The test comes before registerStream, so a refused stream leaves no entry behind. The FLV
    // and FLAC openers keep the same order.
    if (!user().isChannelJoined()) {
        logMessage(kLogInfo, "[p2p] setFlvParam.streamId: %llu not joined to exit.",
                   request.m_streamId);
        return;
    }
    registerStream(request, request.m_streamId);
    // The mode is set before the manager gets the stream, as startSignalStream does too.
    p2p::manager().setCdnP2PMode();
    // The kind goes along because this opener serves both P2P kinds, and the parameters do not
    // hold it.
    p2p::manager().onSetFlvParam(toFlvStreamParams(request), request.m_streamKind);
}

void openFlvStream(const OpenStreamRequest& request) {
    if (!user().isChannelJoined()) {
        logMessage(kLogInfo, "[flv] setFlvParam.streamId: %llu  not joined to exit.",
                   request.m_streamId);
        return;
    }
    registerStream(request, request.m_uid);
    flvManager().onSetFlvParam(toFlvStreamParams(request));
}

void openFlacStream(const OpenStreamRequest& request) {
    if (!user().isChannelJoined()) {
        logMessage(kLogInfo, "[flac] setFlvParam.streamId: %llu  not joined to exit.",
                   request.m_streamId);
        return;
    }
    registerStream(request, request.m_uid);
    flvManager().onStartFlacStream(toFlvStreamParams(request));
}

void logWrongStreamKind(u32 streamKind, u64 streamId) {
    logMessage(kLogInfo, "[vexaPri] setFlvParam. streamType:%u ,streamId: %llu,streamType wrong",
               streamKind, streamId);
}

// Sends a stream to the opener for its kind. The P2P, FLV and FLAC kinds need a joined channel,
// which their openers test; on-demand and external streams are only registered, in either state.
void setFlvParam(const OpenStreamRequest& request) {
    const u64 streamId = request.m_streamId;
    switch (request.m_streamKind) {
        case StreamKind::kP2P:
        case StreamKind::kP2PFlac:
            openP2PStream(request);
            break;
        case StreamKind::kFlv:
            openFlvStream(request);
            break;
        case StreamKind::kFlac:
            openFlacStream(request);
            break;
        // Proxy streams are set up by onSetStreamInfos, so nothing is registered for them here.
        case StreamKind::kProxy:
            logMessage(
                kLogInfo,
                "[vexaPri] setFlvParam.streamId: %llu, vexa private Line4 current not use this.",
                streamId);
            break;
        case StreamKind::kOnDemand:
            // No manager opens an on-demand stream here: the time at which its parameters came is
            // kept for the reports, and the stream is registered.
            reports().addReportData(streamId, ReportKey::kStreamParamsStamp, host::tickCount());
            registerStream(request, streamId);
            break;
        case StreamKind::kExternal:
            registerStream(request, streamId);
            break;
        default:
            logWrongStreamKind(request.m_streamKind, streamId);
            break;
    }
}

void onStartFlacStream(const StartFlacStreamRequest& request) {
    if (!user().isChannelJoined()) {
        logMessage(kLogInfo, "[flvp2p] onStartFlacStream. not joined to exit.");
        return;
    }
    // The request is passed on as it is, without the conversion and the registration that
    // openFlacStream does.
    flvManager().onStartFlacStream(request);
}

void closeStream(const CloseStreamRequest& request) {
    const u64 streamId = request.m_streamId;
    // Read up front, because deleteStreamInfo below removes the entry that the kind is looked up
    // in.
    const u32 streamKind = appIdInfo().getStreamType(streamId);
    VideoStatics& statics = VideoManager::instance()->getMyAppManager().getVideoStatics();
    // Statistics and viewer reports are closed for each kind, and before a manager drops the
    // stream, so they end while it is still there.
    statics.getVideoQualityStatistics().onCloseStream(host::tickCount(), streamId);
    MediaManager::instance()->getStatCallbacker()->closeViewerStream(streamId);
    switch (streamKind) {
        case StreamKind::kFlv:
        case StreamKind::kFlac:
            flvManager().RemoveFlvStream(streamId);
            appIdInfo().deleteStreamInfo(streamId);
            break;
        case StreamKind::kP2P:
        case StreamKind::kP2PFlac:
            p2p::manager().removeStream(streamId);
            appIdInfo().deleteStreamInfo(streamId);
            break;
        case StreamKind::kProxy:
            LinkManager::instance()->stopVideoLink(streamKind, streamId);
            break;
        case StreamKind::kOnDemand:
            appIdInfo().deleteStreamInfo(streamId);
            break;
        default:
            // Reached for a kind without a case above. The FLV manager is still asked to remove
            // the id, which covers a stream that it holds without a recorded kind:
            // onStartFlacStream, for one, records none.
            logMessage(kLogInfo, "onCloseStream err, streamType unknow");
            flvManager().RemoveFlvStream(streamId);
            break;
    }
    // Runs after each branch, an unknown kind included, so that settings from onSetStreamConfigs
    // do not outlive the stream.
    ConfigManager::instance()->deleteStreamConfigs(streamId);
}

void startSignalStream(const StartSignalStreamRequest& request) {
    const u64 streamId = request.m_streamId;
    // Signal streams have this request to themselves: setFlvParam has no case for their kind, and
    // another kind is refused here before the join state matters.
    if (request.m_streamKind != StreamKind::kP2PSignal) {
        logWrongStreamKind(request.m_streamKind, streamId);
        return;
    }
    if (!user().isChannelJoined()) {
        logMessage(kLogInfo, "[p2p] onStartSignalStream.streamId: %llu not joined to exit.",
                   streamId);
        return;
    }
    // A signal stream is stored with its own stream id as uid, as the other P2P streams are.
    appIdInfo().putUid(streamId, streamId, StreamKind::kP2PSignal);
    p2p::manager().setCdnP2PMode();
    p2p::manager().onSetP2PSignalStreamParam(request, StreamKind::kP2PSignal);
}

// Unlike the start there is no join test, so the stream can still be removed after the channel was
// left. The kind need not be looked up, since this request goes straight to the P2P manager.
void closeSignalStream(const CloseSignalStreamRequest& request) {
    logMessage(kLogInfo, "[p2p] onCloseSignalStream. stremId:%llu", request.m_streamId);
    p2p::manager().removeStream(request.m_streamId);
    appIdInfo().deleteStreamInfo(request.m_streamId);
}

// Running CDN and P2P pulls

void onSetP2PToken(const SetP2PTokenRequest& request) {
    const auto token = request.m_values.find(SetP2PTokenRequest::kTokenKey);
    // A request without the token key changes nothing, and other keys in the map are not read.
    if (token != request.m_values.end()) {
        p2p::manager().setP2PToken(request.m_streamId, token->second);
    }
}

void onFlvHostIp(const FlvHostIp& result) {
    flvManager().onHostIpParsed(result.m_streamId, result.m_ip);
}

void onP2PHostIp(const P2PHostIp& result) {
    p2p::manager().onP2pCdnHttpParseHost(result.m_streamId, result.m_subStreamId, result.m_ip);
}

void onCdnP2PAccFinished(const CdnP2PAccFinished& notice) {
    logMessage(kLogInfo, "%s recv QCdnP2PAccFinished msg,streamId:%llu", LogTag::kP2pCdn,
               notice.m_streamId);
    // The stream can be gone by the time the queued notice runs. A null manager is therefore an
    // ordinary case, and the notice is passed over.
    if (PeerStreamManager* streams = p2p::manager().getPeerStreamManager(notice.m_streamId)) {
        streams->start();
    }
}

void onCdnP2PNotifyHttp404(const CdnP2PHttp404& notice) {
    logMessage(kLogInfo, "%s onCdnP2PNotifyHttp404 %llu %llu %llu.", LogTag::kP2pCdn, notice.m_uid,
               notice.m_streamId, notice.m_baseIndex);
}

void onSliceHttpStatus(const SliceHttpStatus& status) {
    p2p::manager().handleSliceTimer(status.m_streamId, status.m_on, status.m_kind);
}

}  // namespace

// The closing handlers must also run after a leave, and the opening ones log why they refuse a
// stream; kJoined would drop both in silence.
void RequestHandler::addStreamHandlers() {
    add(Guard::kNone, onSetStreamInfos);
    add(Guard::kNone, onSetVPServerList);
    add(Guard::kNone, onSetVPStatistics);
    add(Guard::kNone, onGetVpInfo);
    add(Guard::kNone, onSetStreamName);
    add(Guard::kNone, onCloudStreamTaskModify);
    ignore<VideoLinkValuesRequest>();

    add(Guard::kNone, setFlvParam);
    add(Guard::kNone, onStartFlacStream);
    add(Guard::kNone, closeStream);
    add(Guard::kNone, startSignalStream);
    add(Guard::kNone, closeSignalStream);

    add(Guard::kNone, onSetP2PToken);
    add(Guard::kNone, onFlvHostIp);
    add(Guard::kNone, onP2PHostIp);
    add(Guard::kNone, onCdnP2PAccFinished);
    add(Guard::kNone, onCdnP2PNotifyHttp404);
    add(Guard::kNone, onSliceHttpStatus);
}

}  // namespace VXMediaTrans
