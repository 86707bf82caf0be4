// What a VideoPublisher tells the proxy about its stream.

#include <vxmediatrans/events/publish.h>

#include "audio/audio_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/channel_meta_data_manager.h"
#include "core/state/meta_data_handler.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/system/host_switches.h"
#include "foundation/text/masking.h"
#include "protocol/messages/server_task.h"
#include "protocol/messages/video_stream.h"
#include "stats/video/video_recv_statics.h"
#include "video/uplink/channel_configs.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

// Keys of the meta data that only the proxy reads.
constexpr u8 kTopSidKey = 36;
// The five keys here are plain numbers beside the MetaDataKey names. Three are filled for every
// user of getMetaData(); the scene and use case keys are set only on the stream notice.
constexpr u8 kAppIdKey = 39;
constexpr u8 kSceneKey = 51;
constexpr u8 kUseCaseKey = 52;
constexpr u8 kStartValueKey = 101;

// Looked up per stream in the publisher configs. A missing entry reads as 0, so a stream without
// this setting is announced as a plain broadcast.
constexpr u32 kLinkMicConfig = 499;
constexpr u32 kUseCaseBroadcast = 6;
constexpr u32 kUseCaseLinkMic = 7;
constexpr u32 kAccepted = 200;

// Keys of the two maps in a video broadcast. kUserText goes into the text map and the others into
// the number map, so a new key has to be written to the map that matches its value's type.
enum BroadcastKey : u32 {
    kUserText = 200,
    kBitRate = 201,
    kNetState = 202,
    kFrameRate = 203,
    kActualBitRate = 204,
    kResolution = 205,
    kFlowCtrlDrops = 206,
    kPublishRatePercent = 207,
    kBackground = 208,
};

}  // namespace

// Builds the description of the stream that both the stream notice and the stream config carry. It
// starts from the extra meta data and then writes the publisher's own values, so an extra entry
// with the same key is overwritten. The result is a fresh copy, which callers may extend without
// changing the publisher.
MetaData VideoPublisher::getMetaData() const {
    MetaData metaData = m_app.getMetaDataHandler().getMyExtraMetaData();
    metaData[MetaDataKey::kBitRate] = m_bitrate;
    metaData[MetaDataKey::kCurrentBitRate] = getProxyConfig().proxyMinCodeRate();
    metaData[MetaDataKey::kMaxBitRate] = host::settings().getPublishMetaValue();
    // Copies the entry written one line above, so the order of these two lines matters.
    metaData[MetaDataKey::kTotalBitRate] = metaData[MetaDataKey::kMaxBitRate];
    // Width is in the upper 16 bits and height in the lower: 1280 x 720 gives 1280 * 65536 + 720 =
    // 83886800.
    metaData[MetaDataKey::kResolution] = resolution();
    metaData[MetaDataKey::kFrameRate] = m_frameRate;
    // The upper half of the stream id serves as the start time, so the id 0x0000000500000007
    // yields 5.
    metaData[MetaDataKey::kStartTime] = static_cast<u32>(m_streamId >> 32);
    metaData[kTopSidKey] = static_cast<u32>(VXUserInfo::instance()->getTopSid());
    metaData[MetaDataKey::kCodeRate] = m_app.getVideoConfig().getCodeRate();
    metaData[kAppIdKey] = getAppId();
    metaData[MetaDataKey::kClientType] = getPlatformType();
    metaData[MetaDataKey::kEncodeType] = m_encodeType;
    metaData[MetaDataKey::kTranscoded] = 0;
    metaData[MetaDataKey::kSameAsOriginal] = 0;
    metaData[MetaDataKey::kCopyOfChannel] = 0;
    metaData[kStartValueKey] = m_startValue;
    return metaData;
}

void VideoPublisher::announceStreams(u32 linkId) {
    AudioManager::instance()->sendStreamNotify(m_streamId);
    sendNotifyCurrentStream(linkId);
}

// Sends the notice again over the link that is best at this moment, whereas a login announces on
// the very link that logged in. It does nothing while the stream is not published.
void VideoPublisher::resendNotifyCurrentStream() {
    if (m_isPublishing) {
        sendNotifyCurrentStream(uplink::links().getBestLinkId());
    }
}

// Sends the stream's identity, meta data and name over the one link given. The group id is looked
// up anew on each call, so a change in the books shows in the next notice.
void VideoPublisher::sendNotifyCurrentStream(u32 linkId) {
    // std::exchange sets the flag and returns its old value, so the time stamp is reported once
    // and repeated notices leave it alone until the flag is cleared.
    if (!std::exchange(m_isFirstNoticeSent, true)) {
        uplink::reports().addReportData(m_streamId, ReportKey::kVideoSendNotifyStamp,
                                        host::tickCount64());
    }
    const VxStreamGroupIdBooks& books = getAppIdInfo().getStreamGroupIdBooks();
    PNotifyCurrentStream4 notice;
    notice.m_streamGroupId = books.getStreamGroupId(m_streamId, /*video=*/true);
    // Without a video group id the notice could not name the stream, so none is sent.
    // sendStopStream() differs here: it falls back to the id kept in the publisher.
    if (!notice.m_streamGroupId.isVideo()) {
        return;
    }
    const bool isLinkMic =
        getAppIdInfo().getPublisherConfigsValue(m_streamId, kLinkMicConfig, 0) != 0;
    // Any nonzero setting selects link-mic: 0 gives use case 6, while 1 or 5 gives 7.
    const u32 useCase = isLinkMic ? kUseCaseLinkMic : kUseCaseBroadcast;
    notice.m_uid = VXUserInfo::instance()->getUid();
    notice.m_metaDatasMap = getMetaData();
    notice.m_metaDatasMap[kSceneKey] = 0;
    notice.m_metaDatasMap[kUseCaseKey] = useCase;
    notice.m_streamName = books.getStreamName(m_streamId);
    const std::string extParam = books.getExtParamBy(m_streamId);
    // The entry is left out when there is no parameter, so the proxy sees no key instead of an
    // empty value.
    if (!extParam.empty()) {
        notice.m_textMap["urlparam"] = extParam;
    }
    uplink::links().send(notice, linkId);
    // The parameter goes to the proxy in full but is masked in the log; keep the masking when
    // changing this line.
    logMessage(kLogInfo,
               "%s sendNotifyCurrentStream debug-info %u send video notify uid %llu, myStreamId "
               "%llu, streamGroupId:%s, bitRate %u fps %u, extParam %s, useCase:%u",
               LogTag::kVideoUpload, getAppId(), notice.m_uid, m_streamId,
               notice.m_streamGroupId.toString().c_str(), getBitrate(), getFrameRate(),
               maskSecret(extParam).c_str(), useCase);
}

// Sends the current figures of the stream. The caller must not hold m_lock, because it is taken
// below and a std::mutex cannot be locked twice by one thread.
void VideoPublisher::sendVideoBroadcast() const {
    const VXUserInfo& user = *VXUserInfo::instance();
    PVideoBroadcast4 broadcast;
    broadcast.m_streamGroupId =
        getAppIdInfo().getStreamGroupIdBooks().getStreamGroupId(m_streamId, /*video=*/true);
    broadcast.m_uid = user.getUid();
    auto& numbers = broadcast.m_intDatas;
    // The extra data comes first, so that the publisher's own entries written afterwards win where
    // keys coincide.
    m_app.getMetaDataHandler().getMyExtraBroadcastData(numbers, broadcast.m_strDatas);
    broadcast.m_strDatas[kUserText] = user.getAccountText();
    numbers[kNetState] = user.getNetState();
    numbers[kResolution] = resolution();
    numbers[kFlowCtrlDrops] = getRecvStatics().getFlowCtrlDrops();
    numbers[kBackground] = getRecvStatics().takeBackgroundFlag();
    {
        // The upload statistics also change on the media-task thread. The braces end the lock
        // before the message is sent and the log text is built, so frames do not wait for either.
        const std::lock_guard lock(m_lock);
        numbers[kBitRate] = numbers[kActualBitRate] = m_uploadStatics.getSentBitRateAverage();
        numbers[kFrameRate] = m_uploadStatics.getFrameRateAverage();
        numbers[kPublishRatePercent] = m_uploadStatics.getPublishRatePercent();
    }
    uplink::links().send(broadcast);

    const auto text = StringStreamPool::acquire();
    text->appendString("intDatas ");
    for (const auto& [key, value] : numbers) {
        text->appendFormat("%u:%u,", key, value);
    }
    text->appendString(" strDatas ");
    for (const auto& [key, value] : broadcast.m_strDatas) {
        text->appendFormat("%u:\"%s\",", key, value.c_str());
    }
    logMessage(kLogInfo, "%s %u send VideoBroadcast4 uid %llu, streamId %llu, groupId %u - %u, %s",
               LogTag::kVideoUpload, getAppId(), broadcast.m_uid, m_streamId, 0, 0, text->c_str());
}

// Uses the group id now in the books, and the one given at construction if the books no longer
// hold a video id, so a stop can still name the stream.
void VideoPublisher::sendStopStream() const {
    const VxStreamGroupIdBooks& books = getAppIdInfo().getStreamGroupIdBooks();
    const StreamGroupId current = books.getStreamGroupId(m_streamId, /*video=*/true);
    PStopStream3 stop;
    stop.m_streamGroupId = current.isVideo() ? current : m_streamGroupId;
    stop.m_uid = VXUserInfo::instance()->getUid();
    uplink::links().send(stop);
    logMessage(
        kLogInfo,
        "%s %u send stopVideo(PStopStream3) to server, uid %llu streamId %llu streamGroupId:%s",
        LogTag::kVideoUpload, getAppId(), stop.m_uid, m_streamId,
        stop.m_streamGroupId.toString().c_str());
}

// Restores the stream on a link that has just logged in. Old resends are dropped before the stream
// is announced, and the RTMP notice follows last. While nothing is published the login has no
// effect here.
void VideoPublisher::onLoginProxySuccess(u32 linkId) {
    if (!m_isPublishing) {
        logMessage(kLogInfo, "%s %u onLoginProxySuccess, and current user is not Presenter",
                   LogTag::kVideoUpload, getAppId());
        return;
    }
    logMessage(kLogInfo, "%s %u onLoginProxySuccess, streamId:%llu", LogTag::kVideoUpload,
               getAppId(), m_streamId);
    // The link to the proxy was lost after it had taken the stream: what waited meanwhile is
    // resent only from the newest key frame on. Older resends would go ahead of the live
    // pictures, and a path limit that their burst engages would drop those instead. Nor may
    // the proxy's first, slow answers set a limit for the path.
    if (std::exchange(m_isLinkLostSinceAck, false)) {
        m_flowCtrl.getPathSendLimit().onLinkBack();
        // The sender is shared with the media-task thread, so it is touched only under the lock.
        // The lock ends with this block, before the announcements go out.
        const std::lock_guard lock(m_lock);
        m_sender.dropResendsBeforeLatestKeyFrame(host::tickCount());
    }
    announceStreams(linkId);
    sendNotifyRtmpStream("VideoPublisher");
}

void VideoPublisher::sendNotifyRtmpStream(const char* sender) const {
    const i32 state = getAppIdInfo().getRtmpStreamState();
    // Until the host has chosen, there is nothing to pass on. This differs from a host that has
    // switched the stream off, which is sent as a start value of 0.
    if (state == AppIdInfo::kRtmpStreamNeverTold) {
        return;
    }
    const VXUserInfo& user = *VXUserInfo::instance();
    PNotifyRtmpStream notice;
    notice.m_uid = user.getUid();
    notice.m_appId = getAppId();
    notice.m_topSid = static_cast<u32>(user.getTopSid());
    notice.m_subSid = static_cast<u32>(user.getSubSid());
    notice.m_start = static_cast<u32>(state);
    notice.m_rtmpParams = getAppIdInfo().getRtmpStreamParams();
    logMessage(kLogInfo, "%s %s sendNotifyRtmpStream. appId = %u, bStart = %s", LogTag::kRtmpStream,
               sender, notice.m_appId, state != 0 ? "true" : "false");
    uplink::links().send(notice);
}

// Handles the proxy's answer to sendStreamConfig(). Any status but 200 raises a refused event for
// the host and sends the config again, built from the values of that moment.
void VideoPublisher::onSpeakerStreamConfigRes(const PSpeakerStreamConfigRes& answer) {
    logMessage(kLogInfo,
               "%s %u %u %u recv speaker stream configure res.(publishId %u streamId 0x%llx "
               "pubStatus %u auth %hhu->%hhu)",
               LogTag::kVideoUpload, answer.m_appId, answer.m_topSid, answer.m_subSid,
               answer.m_publishId, answer.m_streamId, answer.m_status, m_auth, answer.m_auth);
    // Stored for refusals too, and only after the log line above, which prints the old value
    // beside the new one.
    m_auth = answer.m_auth;
    if (answer.m_status == kAccepted) {
        return;
    }
    logMessage(kLogWarning, "%s fail to publish, status %u publishId %u streamId %llu",
               LogTag::kVideoUpload, answer.m_status, answer.m_publishId, answer.m_streamId);
    UplinkStateEvent event;
    event.m_state = UplinkStateEvent::kRefused;
    event.m_streamId = answer.m_streamId;
    host::deliver(event);
    sendStreamConfig();
}

// Describes the stream per channel. The meta data is read once and used for both the channel
// configs and the message itself, so the two agree even if the bitrate changes meanwhile.
void VideoPublisher::sendStreamConfig() const {
    const MetaData metaData = getMetaData();
    ChannelConfigs channels =
        getChannelConfigs(VideoManager::instance()->getChannelMetaDataManager(), getAppId(),
                          metaData, getProxyConfig());
    PSpeakerStreamConfig config;
    config.m_uid = VXUserInfo::instance()->getUid();
    config.m_subSid = VXUserInfo::instance()->getSubSid();
    config.m_appId = getAppId();
    config.m_streamId = m_streamId;
    // The map is moved out of channels here, so the log below takes its size from the message; the
    // description is a separate member and stays usable.
    config.m_channelConfigs = std::move(channels.m_byChannelId);
    config.m_metaData = toChannelMetaData(metaData);
    uplink::links().send(config);
    logMessage(
        kLogInfo,
        "%s %u send stream config %llu, bitRate %u fps %u channelConfigs size %zu, channelIds[%s",
        LogTag::kVideoUpload, getAppId(), m_streamId, getBitrate(), getFrameRate(),
        config.m_channelConfigs.size(), channels.m_description.c_str());
}

}  // namespace VXMediaTrans
