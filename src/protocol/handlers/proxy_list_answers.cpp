/*
 * Turns the answers to three kinds of proxy request, for the CDN, the audience and the presenter,
 * into addresses for the video link manager. Each entry point at the end decodes the body, lets a
 * check function judge the result and tell the host, and then lets an apply function update the
 * books and pass the list on. The check has to come before the apply, which relies on a list that
 * is not empty. The kinds share the host notices, the retry path and the GroupIdHelper, which is
 * cleared before new addresses are handed over.
 */
#include "protocol/handlers/proxy_list_answers.h"

#include <vector>

#include <vxmediatrans/events/proxy.h>

#include "audio/audio_manager.h"
#include "core/config/media_trans_config.h"
#include "core/state/app_id_info.h"
#include "core/state/group_id_helper.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "protocol/handlers/inbound_packet.h"
#include "protocol/handlers/owners.h"
#include "protocol/messages/proxy_list.h"
#include "stats/report/report_callback_manager.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using Outcome = ProxyListOutcome;

const VXUserInfo& user() {
    return *VXUserInfo::instance();
}

// Notices to the host.

void notifyListState(u32 state, u32 appId) {
    AudioLinkStateEvent event;
    // The same event type can speak of other media, so the host needs this mark to tell that the
    // state is about video.
    event.m_media = AudioLinkStateEvent::kVideo;
    event.m_state = state;
    event.m_appId = appId;
    host::deliver(event);
}

void notifyStreamState(u32 state, const std::string& streamName, u64 streamId,
                       bool isVideo = false) {
    SendViaSignalEvent event;
    event.m_isVideo = isVideo;
    event.m_state = state;
    event.m_streamName = streamName;
    // The group comes from the user's current app state and not from the list that is being
    // answered.
    event.m_groupId = owners::appIdInfo().getGroupId();
    event.m_streamId = streamId;
    host::deliver(event);
}

/// A stream with audio and video has an item for each, and only the video one is reported.
void notifyItemAllocated(const char* logName, u32 state, const std::string& streamName,
                         u64 streamId, const StreamGroupId& groupId) {
    logMessage(kLogInfo,
               "debug-info %s status:%u, streamType:%u, userGroupId:%llu, streamId: %llu, "
               "streamName: %s streamGroupId %s",
               logName, state, groupId.isVideo(), owners::appIdInfo().getGroupId(), streamId,
               streamName.c_str(), groupId.toString().c_str());
    // The type comes from the books, so the stream must be registered before this is called. A
    // stream with audio and video sends one notice, from its video item; an audio-only stream
    // sends one from its audio item; a stream of unknown type sends none.
    const u32 mediaType = owners::books().getStreamMediaType(streamId);
    const bool speaksForStream = mediaType == StreamMediaType::kAudioVideo
                                     ? groupId.isVideo()
                                     : mediaType != StreamMediaType::kUnknown;
    if (speaksForStream) {
        notifyStreamState(state, streamName, streamId, groupId.isVideo());
    }
}

// Steps that the kinds share.

void onVideoServerRejectService(const Outcome& outcome) {
    logMessage(kLogInfo, "%s recv PRequestVpInfoRes video no service retryType %u retryFreq %u",
               LogTag::kVideoFetch, outcome.m_retryType, outcome.m_retryFreq);
    // The host is told before the app is looked up, so it hears of the refusal even when the app
    // is not found. The fetcher hears of it only when the app exists.
    notifyListState(ProxyState::kServiceRejected, outcome.m_appId);
    if (VideoManager::instance()->getAppManager(outcome.m_appId) == nullptr) {
        logMessage(kLogInfo, "%s failed to find app manager %u in func %s", LogTag::kVideoFetch,
                   outcome.m_appId,
                   "VXMediaTrans::SignalProtocolHandler::onVideoServerRejectService");
        return;
    }
    owners::videoLinks().getProxyFetcher()->onRejectService(
        outcome.m_retryType, outcome.m_retryFreq, /*useDefaultWait=*/true);
}

/// The app that a list is for; null, with a log line, when it is not the user's.
VideoAppManager* findApp(u32 appId, const char* funcName) {
    // funcName serves the log line alone. On null the caller has to leave out the steps that hand
    // the addresses to the links.
    VideoAppManager* app = VideoManager::instance()->getAppManager(appId);
    if (app == nullptr) {
        logMessage(kLogInfo, "%s failed to find vx app manager %u in func %s", LogTag::kVideoFetch,
                   appId, funcName);
    }
    return app;
}

// The CDN list.

void notifyNoCdnProxy() {
    VpAvailabilityEvent event;
    // The ids are taken from the user's own state, so the notice does not depend on what an
    // invalid list carried.
    event.m_appId = owners::appIdInfo().getAppId();
    event.m_uid = user().getUid();
    event.m_sid = user().getSubSid();
    event.m_code = VpAvailabilityEvent::kNoVideoProxy;
    logMessage(kLogInfo, "%s vp-info noAvaiableVpNotify appId:%u, uid:%llu, sid:%llu",
               LogTag::kCdnProxyLink, event.m_appId, event.m_uid, event.m_sid);
    host::deliver(event);
}

void notifyCdnListState(u32 state, u32 appId) {
    notifyListState(state, appId);
    logMessage(kLogInfo, "debug-info notifyVpListOnlyResult:%u", state);
    // The second event carries just the state. The stream name and ids keep their defaults,
    // because this result is about the whole list.
    SendViaSignalEvent event;
    event.m_state = state;
    host::deliver(event);
}

bool checkCdnList(const PCDNGetProxyListRsp& list) {
    // The order of the checks decides what the host hears. A list with no streams and the result
    // kNoMatchingProxy ends here as "no video proxy", and does not reach the no-match notice
    // below.
    if (list.m_allocatedStreams.empty() || list.m_result == Outcome::kInvalid) {
        logMessage(kLogInfo,
                   "%s Error! PCDNGetProxyListRsp is invalid, allocatedStreams size %u result %u "
                   "appId:%u",
                   LogTag::kP2pCdn, static_cast<u32>(list.m_allocatedStreams.size()), list.m_result,
                   list.m_loggedAppId);
        notifyNoCdnProxy();
        return false;
    }
    if (list.m_result == Outcome::kNoMatchingProxy) {
        logMessage(kLogInfo,
                   "%s Error! PCDNGetProxyListRsp is invalid, no matching result %u appId:%u",
                   LogTag::kP2pCdn, list.m_result, list.m_loggedAppId);
        notifyCdnListState(ProxyState::kCdnListNoMatch, list.m_appId);
        return false;
    }
    // A list with a result other than those checked here passes as well, but without a success
    // notice to the host.
    if (list.m_result == Outcome::kAllocated) {
        logMessage(kLogInfo, "%s PCDNGetProxyListRsp getCDNProxy succeed %u appId:%u",
                   LogTag::kP2pCdn, list.m_result, list.m_loggedAppId);
        notifyCdnListState(ProxyState::kCdnListOk, list.m_appId);
    }
    return true;
}

void applyCdnList(const PCDNGetProxyListRsp& list) {
    if (!owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "%s PCDNGetProxyListRsp, Do NOT support CDN P2P mode %u appId:%u",
                   LogTag::kP2pCdn, MediaTransConfig::instance()->getMediaTransMode(),
                   list.m_loggedAppId);
        return;
    }
    // A retry-only answer brings no addresses to use. It returns before the GroupIdHelper is
    // cleared and before the links are touched, so the current state stays while the fetcher is
    // told when to try again.
    if (list.m_retryType == Outcome::kRetryOnly) {
        logMessage(kLogInfo, "%s recv PCDNGetProxyListRsp retry only %u %llu appId:%u",
                   LogTag::kP2pCdn, list.m_appId, list.m_uid, list.m_loggedAppId);
        onVideoServerRejectService(list);
        return;
    }
    logMessage(kLogInfo, "%s recv PCDNGetProxyListRsp appId:%u uid:%llu sid: %llu result:%u",
               LogTag::kP2pCdn, list.m_loggedAppId, list.m_uid, user().getTopSid(), list.m_result);
    GroupIdHelper::instance()->clear();
    // The app is looked up by the user's own id, where the other two kinds take it from the first
    // group id in the list.
    if (findApp(user().getAppId(),
                "VXMediaTrans::SignalProtocolHandler::onVXSCdnVideoProxyHasAppId") != nullptr) {
        owners::videoLinks().onCdnProxyAddr(list);
    }
}

// The audience list.

u64 audienceStreamId(const std::string& streamName) {
    // The lookup is by name in the audience role. reportAudienceStream() takes a result of 0 to
    // mean that there is no id to report under.
    return owners::books().getStreamIdByName(streamName, StreamRole::kAudience);
}

void refuseAudienceList(const PAudienceGetProxyListRsp& list, u32 state) {
    // The list state goes out once, then each named stream gets its own notice and its requester
    // gets the retry terms. With an empty list the loop does not run and the list state is all
    // that is sent.
    notifyListState(state, list.m_appId);
    for (const auto& [name, items] : list.m_allocatedStreams) {
        notifyStreamState(state, name, audienceStreamId(name));
        owners::videoLinks().getVideoProxyRequester()->onRequestAudienceVideoProxyRsp(
            name, /*success=*/false, list.m_retryType, list.m_intervalMin, list.m_intervalMax);
    }
}

bool checkAudienceList(const PAudienceGetProxyListRsp& list) {
    // Comes first, so a list without streams is refused as invalid even if its result says that no
    // proxy matched.
    if (list.m_allocatedStreams.empty() || list.m_result == Outcome::kInvalid) {
        logMessage(
            kLogInfo,
            "debug-info Error! PAudienceGetProxyListRsp is invalid, allocatedStreams size %u "
            "result %u",
            static_cast<u32>(list.m_allocatedStreams.size()), list.m_result);
        refuseAudienceList(list, ProxyState::kAudienceListInvalid);
        return false;
    }
    if (list.m_result == Outcome::kNoMatchingProxy) {
        logMessage(kLogInfo,
                   "debug-info Error! PAudienceGetProxyListRsp is invalid, getVp no matching");
        refuseAudienceList(list, ProxyState::kAudienceListNoMatch);
        return false;
    }
    if (list.m_result != Outcome::kAllocated) {
        logMessage(kLogInfo, "debug-info OK! PAudienceGetProxyListRsp getVp success");
        notifyListState(ProxyState::kAudienceListOk, list.m_appId);
        return true;
    }
    for (const auto& [name, items] : list.m_allocatedStreams) {
        // A stream without items is reported here, because the item loop in reportAudienceStream()
        // would have nothing to run on. The list still passes, so that its other streams can be
        // applied.
        if (items.empty()) {
            logMessage(kLogInfo,
                       "debug-info Error! PAudienceGetProxyListRsp, result:%u, StreamAllocateInfo "
                       "empty!!!",
                       list.m_result);
            notifyStreamState(ProxyState::kAudienceListInvalid, name, audienceStreamId(name));
        }
    }
    return true;
}

/// Enters the streams in the books, and takes those that the host did not ask for off the list.
/// False when the list is of no use.
bool registerAudienceStreams(PAudienceGetProxyListRsp& list) {
    // Asked before the list is entered, so it tells whether there was a proxy without this answer.
    const bool hasProxy = owners::videoLinks().isProxyAvailable();
    std::vector<std::string> unwantedNames;
    const bool hasNewStream = owners::appIdInfo().setVpAudienceInfo(list, unwantedNames);
    // Both conditions must hold for the list to be dropped. With no new stream and no proxy the
    // list goes on, since its addresses are still needed; with a new stream it goes on even if a
    // proxy is available.
    if (!hasNewStream && hasProxy) {
        logMessage(kLogInfo,
                   "debug-info OK! PAudienceGetProxyListRsp getVp no-found-new-stream and current "
                   "VideoLinkManager is ProxyAvailiable.");
        return false;
    }
    // The names were collected in a vector of their own, so erasing from the list does not disturb
    // this loop. A stream taken off here gets no report or success notice, and the link manager
    // does not see it.
    for (const std::string& name : unwantedNames) {
        list.m_allocatedStreams.erase(name);
        logMessage(kLogInfo, "%s deleteAudienceAllocatedStream %s", LogTag::kVideoFetch,
                   name.c_str());
    }
    return true;
}

void reportAudienceStream(const std::string& name, const std::vector<StreamAllocateInfo>& items) {
    const u64 streamId = audienceStreamId(name);
    // Report data is keyed by the stream id, so it is skipped for 0. The notices to the host below
    // still go out.
    if (streamId != 0) {
        owners::reports().addReportDimension(streamId, DimensionKey::kStreamName, name);
        owners::reports().addReportData(streamId, ReportKey::kDownProxyListStamp,
                                        host::tickCount64());
    }
    for (const StreamAllocateInfo& item : items) {
        // Judged item by item, and without the media type filter of notifyItemAllocated(). If the
        // audio item has no proxy and the video item has one, the host gets a failure notice for
        // the first and a success notice for the second.
        if (item.m_videoProxyInfo.empty()) {
            logMessage(
                kLogInfo,
                "%s debug-info recv PAudienceGetProxyListRsp videoProxyInfo size == 0, nofify "
                "noResource to app, streamName:%s",
                LogTag::kVideoFetch, name.c_str());
            notifyStreamState(ProxyState::kAudienceListInvalid, name, streamId);
        } else {
            notifyItemAllocated("notifyAudienceVpListSuccessFrom", ProxyState::kAudienceListOk,
                                name, streamId, item.m_sgid);
        }
    }
}

/// All zeros when the list has no item.
StreamGroupId firstGroupId(const PAudienceGetProxyListRsp& list) {
    // Streams without items are skipped, since checkAudienceList() lets them through and front()
    // on an empty vector is undefined.
    for (const auto& [name, items] : list.m_allocatedStreams) {
        if (!items.empty()) {
            return items.front().m_sgid;
        }
    }
    return {};
}

void applyAudienceList(PAudienceGetProxyListRsp& list) {
    // Asked after the check, so the host has already had the notices of checkAudienceList() when a
    // list is dropped here.
    if (!user().isChannelJoined()) {
        logMessage(kLogInfo, "%s not joined channel,channelJoined:%u, to exit!", LogTag::kAppIdInfo,
                   0U);
        return;
    }
    // Must come before the reports, which find the stream ids by name in the books. It also comes
    // before the retry check, so a retry-only list has its streams registered too.
    if (!registerAudienceStreams(list)) {
        return;
    }
    if (list.m_retryType == Outcome::kRetryOnly) {
        logMessage(kLogInfo, "%s debug-info recv PAudienceGetProxyListRsp retry only %u %u",
                   LogTag::kVideoFetch, list.m_appId, static_cast<u32>(list.m_uid));
        onVideoServerRejectService(list);
        return;
    }
    for (const auto& [name, items] : list.m_allocatedStreams) {
        reportAudienceStream(name, items);
    }

    // The app id for the lookup below comes from the first item's group id. The retry path above
    // uses the app id of the list itself.
    const StreamGroupId first = firstGroupId(list);
    logMessage(kLogInfo,
               "%s debug-info recv PAudienceGetProxyListRsp appId:%u uid:%llu sid: %llu result:%u",
               LogTag::kVideoFetch, first.m_appId, list.m_uid, first.m_sid, list.m_result);
    GroupIdHelper::instance()->clear();
    logMessage(kLogInfo, "%s debug-info recv PAudienceGetProxyListRsp, linkMode:%u",
               LogTag::kVideoFetch, LinkMode::kCdn);
    // If the app is not found, the link mode and the links stay as they are, but the GroupIdHelper
    // has already been cleared.
    if (VideoAppManager* app =
            findApp(first.m_appId,
                    "VXMediaTrans::SignalProtocolHandler::onVXSAudienceVideoProxyHasAppId")) {
        app->getVideoConfig().setNonMergeLinkMode(LinkMode::kNotSet);
        owners::videoLinks().onVXSAudienceVideoProxyAddr(list);
    }
}

// The presenter list.

struct PublishedStream {
    // The name comes from the request, because the items of a presenter list are a plain sequence
    // without names. Name and id are kept together so that each notice and report of one answer
    // speaks of the same stream.
    std::string m_name;
    u64 m_id = 0;
};

void tellRequester(const PPresenterGetProxyListRsp& list, const PublishedStream& stream,
                   bool success) {
    // Called once for each list that is checked: with false from refusePresenterList(), or with
    // true at the end of checkPresenterList(). The retry terms go along in both cases.
    owners::videoLinks().getVideoProxyRequester()->onRequestPresenterVideoProxyRsp(
        stream.m_name, success, list.m_retryType, list.m_intervalMin, list.m_intervalMax);
}

void refusePresenterList(const PPresenterGetProxyListRsp& list, const PublishedStream& stream,
                         u32 state, ReportKey reason) {
    notifyListState(state, list.m_appId);
    notifyStreamState(state, stream.m_name, stream.m_id);
    tellRequester(list, stream, false);
    // The caller picks the key, so the reports can tell an invalid list from one without a match.
    owners::reports().addReportData(stream.m_id, reason, 1);
}

bool checkPresenterList(const PPresenterGetProxyListRsp& list, const PublishedStream& stream) {
    // Both failure marks start at 0 and a refusal then adds a 1 under its own key. In the order
    // answered, refused, no match, an invalid list gives 1, 0, 0 and then 1 for refused; a list
    // without a match gives 1, 0, 0 and then 1 for no match.
    owners::reports().addReportData(stream.m_id, ReportKey::kProxyFetchAnswered, 1);
    owners::reports().addReportData(stream.m_id, ReportKey::kProxyFetchRefused, 0);
    owners::reports().addReportData(stream.m_id, ReportKey::kProxyFetchNoMatch, 0);

    // Refusing an empty list here is what lets applyPresenterList() take the first item without a
    // check. An empty list with the result kNoMatchingProxy also counts as refused.
    if (list.m_allocatedStreams.empty() || list.m_result == Outcome::kInvalid) {
        logMessage(
            kLogInfo,
            "Error! PPresenterGetProxyListRsp is invalid, allocatedStreams size %u result %u",
            static_cast<u32>(list.m_allocatedStreams.size()), list.m_result);
        refusePresenterList(list, stream, ProxyState::kPresenterListInvalid,
                            ReportKey::kProxyFetchRefused);
        return false;
    }
    if (list.m_result == Outcome::kNoMatchingProxy) {
        logMessage(kLogInfo, "Error! PPresenterGetProxyListRsp is invalid, getVp no matching");
        refusePresenterList(list, stream, ProxyState::kPresenterListNoMatch,
                            ReportKey::kProxyFetchNoMatch);
        return false;
    }
    logMessage(kLogInfo, "OK! PPresenterGetProxyListRsp getVp success");
    // Any result other than the two above is taken as success. The host and the requester are told
    // now, before setVpPresenterInfo() has accepted the list.
    notifyListState(ProxyState::kPresenterListOk, list.m_appId);
    tellRequester(list, stream, true);
    return true;
}

std::string joinPorts(const std::vector<u16>& ports) {
    std::string text;
    for (const u16 port : ports) {
        // The comma depends on the text so far, so none leads or trails: the ports 80 and 443 give
        // "80,443", and no ports give an empty text.
        text += (text.empty() ? "" : ",") + std::to_string(port);
    }
    return text;
}

std::string describe(const std::vector<ProxyAddrInfo>& proxies) {
    std::string text;
    for (const ProxyAddrInfo& proxy : proxies) {
        // The blank goes in front of every proxy but the first. Two proxies read "address:A,
        // tcpPorts:80,443 udpPorts:90 address:B, tcpPorts:" and so on.
        text += text.empty() ? "address:" : " address:";
        text += ipToString(proxy.m_ip) + ", tcpPorts:" + joinPorts(proxy.m_tcpPorts) +
                " udpPorts:" + joinPorts(proxy.m_udpPorts);
    }
    return text;
}

void preparePublishing(const PublishedStream& stream, const StreamAllocateInfo& item) {
    const StreamGroupId& groupId = item.m_sgid;
    if (stream.m_id != 0) {
        ReportCallbackManager& reports = owners::reports();
        reports.addReportDimension(stream.m_id, DimensionKey::kStreamName, stream.m_name);
        reports.addReportData(stream.m_id, ReportKey::kUpProxyListStamp, host::tickCount64());
        // Audio and video groups go under different keys, so the two items of one stream do not
        // land on the same dimension.
        reports.addReportDimension(
            stream.m_id,
            groupId.isVideo() ? DimensionKey::kVideoGroupId : DimensionKey::kAudioGroupId,
            groupId.toString());
        reports.addReportData(stream.m_id, ReportKey::kProxyFetchAnswered, 0);
    }
    notifyItemAllocated("notifyPresenterVpListSuccessFrom", ProxyState::kPresenterListOk,
                        stream.m_name, stream.m_id, groupId);
    // A video group goes to the publish manager, while an audio group needs an uploader made for
    // its stream. A group that is neither takes no step here.
    if (groupId.isVideo()) {
        owners::publishers().onStreamGroupId(stream.m_id, groupId);
    } else if (groupId.isAudio()) {
        AudioManager::instance()->createAudioUploader(stream.m_id);
    }
    logMessage(kLogInfo, "%s ===>VP PPresenterGetProxyListRsp SlaveProxyInfo: %s",
               LogTag::kVideoFetch, describe(item.m_videoProxyInfo).c_str());
}

void applyPresenterList(const PPresenterGetProxyListRsp& list, const PublishedStream& stream) {
    // All items are prepared before the addresses are handed over below, so the publishers know
    // their groups when the link manager gets the list.
    for (const StreamAllocateInfo& item : list.m_allocatedStreams) {
        preparePublishing(stream, item);
    }
    // checkPresenterList() has refused empty lists, so front() is valid. The app of the first item
    // stands for the whole list.
    const u32 appId = list.m_allocatedStreams.front().m_sgid.m_appId;
    logMessage(kLogInfo, "%s recv PPresenterGetProxyListRsp appId:%u uid:%llu result:%u!",
               LogTag::kVideoFetch, appId, list.m_uid, list.m_result);
    GroupIdHelper::instance()->clear();
    if (VideoAppManager* app = findApp(
            appId, "VXMediaTrans::SignalProtocolHandler::onVXSPresenterVideoProxyHasAppId")) {
        app->getVideoConfig().setNonMergeLinkMode(LinkMode::kNotSet);
        owners::videoLinks().onVXSPresenterVideoProxyAddr(list);
    }
}

}  // namespace

void onVXSCdnVideoProxyAddr(Unpack& body) {
    // Asked before decoding, so an answer that comes in another mode sends no notice to the host.
    if (!owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "%s PCDNGetProxyListRsp, Do NOT support CDN P2P mode %u",
                   LogTag::kP2pCdn, MediaTransConfig::instance()->getMediaTransMode());
        return;
    }
    PCDNGetProxyListRsp list;
    // The check runs only on a list that was decoded whole, so a body that is cut short is logged
    // but not reported to the host as an invalid list.
    if (decodeMessage(body, list, "VXMediaTrans::SignalProtocolHandler::onVXSCdnVideoProxyAddr",
                      PCDNGetProxyListRsp::kUri) &&
        checkCdnList(list)) {
        applyCdnList(list);
    }
}

void onVXSAudienceVideoProxyAddr(Unpack& body) {
    logMessage(kLogInfo, "debug-info ====onVXSAudienceVideoProxyAddr====");
    PAudienceGetProxyListRsp list;
    if (!decodeMessage(body, list,
                       "VXMediaTrans::SignalProtocolHandler::onVXSAudienceVideoProxyAddr",
                       PAudienceGetProxyListRsp::kUri)) {
        return;
    }
    logMessage(kLogInfo, "====onVXSAudienceVideoProxyAddr begin ====");
    // Whether the user has joined the channel is asked in applyAudienceList() and not here, so the
    // result reaches the host either way.
    if (checkAudienceList(list)) {
        applyAudienceList(list);
    }
}

void onVXSPresenterVideoProxyAddr(Unpack& body, const std::string& streamName, u64 seqId,
                                  const std::string& extParam) {
    logMessage(kLogInfo, "====onVXSPresenterVideoProxyAddr, streamName %s", streamName.c_str());
    // Unlike the audience path, this asks first. Outside a channel the body is not decoded, and
    // neither the host nor the requester hears of the answer.
    if (!user().isChannelJoined()) {
        logMessage(kLogInfo, "%s not joined channel, to exit!", LogTag::kAppIdInfo);
        return;
    }
    PPresenterGetProxyListRsp list;
    if (!decodeMessage(body, list,
                       "VXMediaTrans::SignalProtocolHandler::onVXSPresenterVideoProxyAddr",
                       PPresenterGetProxyListRsp::kUri)) {
        return;
    }
    // The id is looked up once, before the list is entered, and the same value serves the check
    // and the apply step.
    const PublishedStream stream{
        streamName, owners::books().getStreamIdByName(streamName, StreamRole::kPresenter)};
    if (!checkPresenterList(list, stream)) {
        return;
    }
    logMessage(kLogInfo, "====onVXSPresenterVideoProxyAddr begin ====");
    // By now the host and the requester have been told of the outcome. A false result keeps the
    // list from the publishers and the links, and leaves the GroupIdHelper uncleared.
    if (!owners::appIdInfo().setVpPresenterInfo(list, streamName, seqId, extParam)) {
        logMessage(kLogInfo, "Error! setVpPresenterInfo failed streamName %s", streamName.c_str());
        return;
    }
    applyPresenterList(list, stream);
}

}  // namespace VXMediaTrans
