// How the manager learns the stream groups to log in for: from the proxy lists that come through
// the host or, when the host stays silent, from a proxy itself.

#include <utility>

#include <vxmediatrans/events/proxy.h>
#include <vxmediatrans/events/video_link.h>

#include "audio/audio_manager.h"
#include "core/state/group_id_helper.h"
#include "core/state/proxy_addr_lists.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/text_utils.h"
#include "protocol/messages/proxy_list.h"
#include "protocol/messages/video_link.h"
#include "video/link/code_rate_choice.h"
#include "video/link/link_context.h"
#include "video/link/login_report.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kVideoFetch;
constexpr const char* kAudienceHandler = "onVXSAudienceVideoProxyAddr";
constexpr const char* kPresenterHandler = "onVXSPresenterVideoProxyAddr";

const char* hasText(bool has) {
    return has ? "has" : "no";
}

/// The line that sums up one entry of a proxy list.
void logListEntry(const char* handler, const std::string& detail, bool hasStream,
                  size_t proxyCount) {
    const AppIdInfo& app = appIdInfo();
    logMessage(kLogInfo, "%s %s, %s virAppId:%u, appId %u, hasStream %s, proxy size %u", kTag,
               handler, detail.c_str(), app.getOrgAppId(), app.getAppId(), hasText(hasStream),
               static_cast<u32>(proxyCount));
}

/// Applies the choice and describes the step for the log.
std::string applyCodeRate(const CodeRateChoice& choice) {
    // apply() has to run before the level is read for the text, and it returns the level it
    // replaced. Calling this function therefore changes the code rate, even where the result looks
    // like mere log text.
    const u32 previous = choice.apply();
    return formatText("coderate:%d %d", previous, choice.chosenLevel());
}

/// Tells the host that a proxy has named a stream's group. A stream with both kinds of media is
/// announced once, by its video.
void announceFetchedGroup(const char* logName, u32 role, const std::string& streamName,
                          const StreamGroupId& groupId) {
    SendViaSignalEvent event;
    event.m_isVideo = groupId.isVideo() ? 1 : 0;
    // The host learns the role from this state, as the event gets no separate role field here.
    event.m_state =
        role == StreamRole::kPresenter ? ProxyState::kPresenterListOk : ProxyState::kAudienceListOk;
    event.m_streamName = streamName;
    event.m_groupId = appIdInfo().getGroupId();
    // The lookup is by name, so the stream must already be entered in the books. Both callers see
    // to that by calling setVpPresenterInfo or setVpAudienceInfo first.
    event.m_streamId = streamBooks().getStreamIdByName(streamName, role);

    // Reported for every group passed in, including those that the media test below keeps from the
    // host.
    reportDirectFetch(event.m_streamId, "onFetch");
    logMessage(kLogInfo,
               "debug-info %s status:%u, streamType:%u, userGroupId:%llu, streamId: %llu, "
               "streamName: %s streamGroupId %s",
               logName, event.m_state, event.m_isVideo, event.m_groupId, event.m_streamId,
               streamName.c_str(), groupId.toString().c_str());

    const u32 mediaType = streamBooks().getStreamMediaType(event.m_streamId);
    // With both kinds of media, only the video group passes. A stream with a single known kind
    // passes with whichever group it has, and one of unknown kind is not delivered at all.
    if (mediaType == StreamMediaType::kAudioVideo ? groupId.isVideo()
                                                  : mediaType != StreamMediaType::kUnknown) {
        host::deliver(event);
    }
}

}  // namespace

// Handles the proxy list for watched streams. It gathers the groups of all streams, then goes
// through the streams one by one, either logging in over a TCP link that is up or adding the
// addresses to connect to.
void VideoLinkManager::onVXSAudienceVideoProxyAddr(const PAudienceGetProxyListRsp& answer) {
    // hasStream and the code rate rest on the groups the client already holds, not on those in the
    // answer.
    const std::vector<StreamGroupId> ownGroupIds = appIdInfo().getAudienceStreamGroupIdList();
    const bool hasStream = !ownGroupIds.empty();
    const CodeRateChoice codeRate(kAudienceHandler, ownGroupIds);
    if (answer.m_allocatedStreams.empty()) {
        logMessage(kLogInfo, "%s Error! There is NO audience stream!!!", LogTag::kAppIdInfo);
        return;
    }
    // Collected over the whole answer before the main loop, because a single login names all
    // groups and may be sent at the first stream.
    std::set<StreamGroupId> groupIds;
    for (const auto& [name, entries] : answer.m_allocatedStreams) {
        for (const StreamAllocateInfo& entry : entries) {
            groupIds.insert(entry.m_sgid);
        }
    }
    appIdInfo().setAppId(appIdInfo().getAppId());

    for (const auto& [name, entries] : answer.m_allocatedStreams) {
        // A stream listed without entries still counts as answered, so its request is settled
        // before the empty test skips it. That test also guards front() below.
        m_videoProxyRequester.onRequestAudienceVideoProxyRsp(
            name, /*success=*/true, answer.m_retryType, answer.m_intervalMin, answer.m_intervalMax);
        if (entries.empty()) {
            continue;
        }
        // Only the first entry's proxies are used for a stream; the other entries contribute their
        // groups to the login.
        const StreamAllocateInfo& entry = entries.front();
        const std::vector<NetAddr> addresses = convertVideoProxyAddrs(entry.m_videoProxyInfo);
        noteProxyList(entry.m_videoProxyInfo, answer.m_retryType, hasStream);

        // True only for a lone audio entry. Audio together with video gives two entries and so
        // false, and the code rate is then applied; for audio alone that step is left out.
        const bool audioOnly = entries.size() == 1 && entry.m_sgid.isAudio();
        notifyFirstVideoProxyAddr(hasStream, audioOnly);
        logListEntry(kAudienceHandler, audioOnly ? "AudioOnlyStream," : applyCodeRate(codeRate),
                     hasStream, addresses.size());
        // Once the login has gone out over TCP, the remaining lists have nothing to add, since it
        // already covered every group.
        if (loginOrConnect(groupIds, /*fastAccess=*/true, addresses)) {
            return;
        }
    }
}

// The presenter's answer is a flat list of entries rather than a map by stream name, so each
// entry's proxies are taken in turn. Login works as for the audience, but without fast access.
void VideoLinkManager::onVXSPresenterVideoProxyAddr(const PPresenterGetProxyListRsp& answer) {
    std::vector<StreamGroupId> listedIds;
    for (const StreamAllocateInfo& entry : answer.m_allocatedStreams) {
        listedIds.push_back(entry.m_sgid);
    }
    // The set must be built before the next line moves listedIds away.
    const std::set<StreamGroupId> groupIds(listedIds.begin(), listedIds.end());
    const CodeRateChoice codeRate(kPresenterHandler, std::move(listedIds));
    appIdInfo().setAppId(appIdInfo().getAppId());

    for (const StreamAllocateInfo& entry : answer.m_allocatedStreams) {
        const std::vector<NetAddr> addresses = convertVideoProxyAddrs(entry.m_videoProxyInfo);
        logMessage(kLogInfo, "%s [%s], vp server count:%d,%d.", kTag,
                   "VXMediaTrans::VideoLinkManager::onVXSPresenterVideoProxyAddr",
                   static_cast<int>(entry.m_videoProxyInfo.size()),
                   static_cast<int>(addresses.size()));
        noteProxyList(entry.m_videoProxyInfo, answer.m_retryType, /*hasStream=*/true);
        notifyFirstVideoProxyAddr(/*hasStream=*/true, /*audioOnly=*/false);
        logListEntry(kPresenterHandler, applyCodeRate(codeRate), /*hasStream=*/true,
                     addresses.size());
        if (loginOrConnect(groupIds, /*fastAccess=*/false, addresses)) {
            return;
        }
    }
}

// Records the fetch in the statistics and passes the proxies' extension values to the video
// configuration. It runs for each list handled, before anyone logs in or connects.
void VideoLinkManager::noteProxyList(const std::vector<ProxyAddrInfo>& proxies, u32 retryType,
                                     bool hasStream) {
    videoRecvStatics().setFirstProxyAddrStamp(host::tickCount());
    firstVideoStatics().setProxyFetchResultVideo(retryType, proxies.empty(), hasStream);
    // One map per proxy, in list order. An empty proxy list still sends an empty vector on.
    std::vector<std::map<u8, u32>> configs;
    configs.reserve(proxies.size());
    for (const ProxyAddrInfo& proxy : proxies) {
        configs.push_back(proxy.m_extensions);
    }
    videoApp().getVideoConfig().onVideoEncodeConfig(configs);
}

void VideoLinkManager::notifyFirstVideoProxyAddr(bool hasStream, bool audioOnly) {
    // exchange() sets the flag and returns its old value in one step: the first call gets false
    // and goes on, later ones get true and leave. The audience, presenter and fetch handlers share
    // the flag, so the host sees the values of whichever comes first.
    if (std::exchange(m_firstProxyAddrNotified, true)) {
        return;
    }
    firstVideoStatics().setHasVideoLive(hasStream);
    FirstVideoProxyAddrEvent event;
    event.m_appId = appIdInfo().getAppId();
    event.m_uid = userInfo().getUid();
    event.m_hasStream = hasStream;
    event.m_audioOnly = audioOnly;
    host::deliver(event);
}

// Returns true when the login was sent over an existing TCP link, which tells the caller to stop
// going through its lists. False means that the addresses were only added and no login has been
// sent, so the caller should offer the next list.
bool VideoLinkManager::loginOrConnect(const std::set<StreamGroupId>& groupIds, bool fastAccess,
                                      const std::vector<NetAddr>& addresses) {
    if (m_links.isAnyTcpUp()) {
        m_links.sendTcpLoginAll(groupIds, fastAccess);
        return true;
    }
    addProxyAddrs(addresses);
    return false;
}

// Handles groups for published streams that a proxy named directly. Streams are accepted one by
// one, so a bad one does not hold back the others, and a single login then covers all accepted
// groups.
void VideoLinkManager::onFetchAnchorStreamGroupId(const PFetchStreamGroupIdRes& answer) {
    videoApp().getVideoConfig().setNonMergeLinkMode(LinkMode::kNotSet);
    std::set<StreamGroupId> accepted;
    for (const auto& [name, groupIds] : answer.m_streamName2StreamIdsMap) {
        if (acceptPresenterGroups(name, groupIds)) {
            accepted.insert(groupIds.begin(), groupIds.end());
        }
    }
    if (accepted.empty()) {
        logMessage(kLogError, "%s onFetchAnchorStreamGroupId, no any stream", kTag);
        return;
    }

    // Cleared only once at least one group has been accepted, so a useless answer leaves the
    // helper as it was.
    GroupIdHelper::instance()->clear();
    const CodeRateChoice codeRate("onFetchAnchorStreamGroupId", {accepted.begin(), accepted.end()});
    logMessage(kLogInfo, "%s %s, %s", kTag, kPresenterHandler, applyCodeRate(codeRate).c_str());
    // This answer brings no proxy addresses, so without a TCP link there is nothing to connect to
    // and no login is sent from here.
    if (m_links.isAnyTcpUp()) {
        m_links.sendTcpLoginAll(accepted, /*fastAccess=*/false);
    }
}

// Enters one stream in the books and tells those who depend on it. Any failed check returns false
// before the first announcement, and the caller then leaves the stream's groups out of the login.
bool VideoLinkManager::acceptPresenterGroups(const std::string& streamName,
                                             const std::set<StreamGroupId>& groupIds) {
    if (groupIds.empty()) {
        m_videoProxyRequester.onFetchPresenterResult(streamName, /*success=*/false);
        logMessage(
            kLogError,
            "debug-info onFetchAnchorStreamGroupId error, StreamGroupID size = 0, stream = %s",
            streamName.c_str());
        return false;
    }
    const VideoProxyParams* params = m_videoProxyRequester.getAnchorParamsByStreamName(streamName);
    if (params == nullptr) {
        logMessage(kLogError,
                   "debug-info onFetchAnchorStreamGroupId error, getAnchorParamsByStreamName fail, "
                   "stream = %s",
                   streamName.c_str());
        return false;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Halves of 1 and 5 give 4294967301.
    const u64 namedStreamId = u64{params->m_presenterValueH} << 32 | params->m_presenterValueG;
    if (!appIdInfo().setVpPresenterInfo(groupIds, streamName, namedStreamId,
                                        params->m_presenterText)) {
        logMessage(
            kLogError,
            "debug-info onFetchAnchorStreamGroupId error, setVpPresenterInfo fail, stream = %s",
            streamName.c_str());
        return false;
    }

    // Success is reported only after the stream has been registered, and the name lookups in the
    // loop depend on that registration too.
    m_videoProxyRequester.onFetchPresenterResult(streamName, /*success=*/true);
    for (const StreamGroupId& groupId : groupIds) {
        announceFetchedGroup("onFetchAnchorStreamGroupId", StreamRole::kPresenter, streamName,
                             groupId);
        const u64 streamId = streamBooks().getStreamIdByName(streamName, StreamRole::kPresenter);
        // A video group is handed to the publisher under its stream id, while an audio group calls
        // for an uploader. A group of neither kind is announced but starts nothing.
        if (groupId.isVideo()) {
            videoApp().getPublishManager().onStreamGroupId(streamId, groupId);
        } else if (groupId.isAudio()) {
            AudioManager::instance()->createAudioUploader(streamId);
        }
    }
    return true;
}

// The audience counterpart for groups named by a proxy. It drops unwanted streams, settles each
// remaining request and logs in once for all groups found.
void VideoLinkManager::onFetchAudienceStreamGroupId(const PFetchStreamGroupIdRes& answer) {
    // A copy, because unwanted streams are erased from it while the answer is const.
    std::map<std::string, std::set<StreamGroupId>> streams = answer.m_streamName2StreamIdsMap;
    std::vector<std::string> unwanted;
    // Both conditions are needed to stop. With nothing new but no proxy available, the handler
    // goes on, so that the known streams can still be logged in.
    if (!appIdInfo().setVpAudienceInfo(streams, unwanted) && isProxyAvailable()) {
        logMessage(kLogInfo,
                   "debug-info OK! PFetchAudienceStreamGroupIdRes getVp no-found-new-stream and "
                   "current VideoLinkManager is ProxyAvailiable.");
        return;
    }
    for (const std::string& name : unwanted) {
        logMessage(kLogInfo, "%s onFetchAudienceStreamGroupId delete streamName  %s", kTag,
                   name.c_str());
        streams.erase(name);
    }
    logMessage(kLogInfo, "%s debug-info recv onFetchAudienceStreamGroupId, linkMode:%u", kTag,
               LinkMode::kCdn);

    std::set<StreamGroupId> accepted;
    for (const auto& [name, groupIds] : streams) {
        // Each remaining stream's request is settled either way, with an empty group set counting
        // as failure; only then is the stream skipped.
        m_videoProxyRequester.onFetchAudienceResult(name, !groupIds.empty());
        if (groupIds.empty()) {
            logMessage(kLogError,
                       "debug-info onFetchAudienceStreamGroupId error, StreamGroupID size = 0, "
                       "stream = %s",
                       name.c_str());
            continue;
        }
        accepted.insert(groupIds.begin(), groupIds.end());
        // Valid because empty sets were skipped just above. The set is sorted, so this is its
        // lowest group, and the only one announced for the stream.
        const StreamGroupId& first = *groupIds.begin();
        announceFetchedGroup("notifyAudienceVpListSuccessFrom", StreamRole::kAudience, name, first);

        const bool audioOnly = groupIds.size() == 1 && first.isAudio();
        notifyFirstVideoProxyAddr(/*hasStream=*/true, audioOnly);
        if (!audioOnly) {
            // Built from the audience list as setVpAudienceInfo left it, not from this stream's
            // groups alone, and chosen afresh for each stream that is not audio only.
            const CodeRateChoice codeRate(kAudienceHandler,
                                          appIdInfo().getAudienceStreamGroupIdList());
            logMessage(kLogInfo, "%s %s, %s", kTag, kAudienceHandler,
                       applyCodeRate(codeRate).c_str());
        }
    }

    // The link mode is reset even when no group was accepted, and before any login goes out.
    videoApp().getVideoConfig().setNonMergeLinkMode(LinkMode::kNotSet);
    if (accepted.empty()) {
        logMessage(kLogError, "%s onFetchAudienceStreamGroupId, no any stream", kTag);
    } else if (m_links.isAnyTcpUp()) {
        m_links.sendTcpLoginAll(accepted, /*fastAccess=*/true);
    }
}

}  // namespace VXMediaTrans
