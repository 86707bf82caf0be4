// What the proxy says about streams: that they exist, that they have stopped, and where their
// backlog lies.

#include <algorithm>

#include <vxmediatrans/requests/stream.h>

#include "audio/audio_context.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/link/audio_link_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/meta_data_handler.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/text_utils.h"
#include "protocol/messages/video_stream.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/video_seq.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

// Turns the proxy's messages into subscription state for video and audio. A stream notice is
// resolved from its group to a stream id, checked for an end marker and for metadata, and then
// takes a video path, which creates a stream manager and may subscribe at once, or an audio path,
// which adds a receiver and may request backlog. Answers to subscriptions bring the backlog range
// later. A stop notice leaves a mark on the manager, which the next notice reads to tell a new
// session from a repeat. The groups must already be in the books, or the lookups find nothing.
constexpr const char* kTag = LogTag::kSubscribe;

// What the stream registry calls the two media.
constexpr u32 kVideoContent = 0;
constexpr u32 kAudioContent = 1;

/// The value of MetaDataKey::kStreamContent for a stream without video.
constexpr u32 kAudioOnlyStream = 5;
/// The value of MetaDataKey::kAudioSubscribe when there is a backlog to pull.
constexpr u32 kPullBacklog = 1;

// The keys of a publisher's broadcast.
constexpr u32 kDroppedFramesKey = 206;
constexpr u32 kAckedPercentKey = 207;
constexpr u32 kBackgroundKey = 208;

const char* mediaName(const StreamGroupId& groupId) {
    return groupId.isVideo() ? "VIDEO" : "AUDIO";
}

// With echo off, the user's own stream comes back from the servers but must not be played; both
// the video and the audio path ask here before they take a stream.
bool isOwnUnechoedStream(u64 uid) {
    return uid == downlink::user().getUid() && !downlink::user().isEchoStreamEnabled();
}

// Keeps a missing key apart from a real 0, which matters for sequence numbers and stamps, where 0
// can be a value.
u32 valueOrUnset(const MetaData& metaData, u8 key) {
    return valueOr(metaData, key, kMetaDataUnset);
}

void logEmptyNotice(u64 streamId, const PNotifyCurrentStream4& notice) {
    const StreamGroupId& groupId = notice.m_streamGroupId;
    logMessage(kLogInfo,
               "onNotifyCurrentStream4, PNotifyCurrentStream4 meta data info, %s Stream , "
               "metaDatasMap is EMPTY!!! uid: %llu, streamGroupId: %s streamId: %llu; seq:%u",
               mediaName(groupId), notice.m_uid, groupId.toString().c_str(), streamId,
               groupId.m_serverGenSeq);
    logMessage(kLogInfo,
               "Error! PNotifyCurrentStream4 map is empty, but uid %llu is not equal to 0",
               notice.m_uid);
}

void logNotice(u64 streamId, const PNotifyCurrentStream4& notice) {
    const StreamGroupId& groupId = notice.m_streamGroupId;
    const MetaData& metaData = notice.m_metaDatasMap;
    const std::string line = formatText(
        "onNotifyCurrentStream4, PNotifyCurrentStream4 meta data debug-info, %s Stream , "
        "metaDatasMap.size: %u, uid: %llu, streamName: %s, streamGroupId: %s streamId: %llu; "
        "bFastAccess: %u fastAccessMode: %u firstSeq: %u lastSeq: %u firstDts: %u lastDts: %u "
        "publishId: %u curBitRate: %u serviceType: %u",
        mediaName(groupId), static_cast<u32>(metaData.size()), notice.m_uid,
        notice.m_streamName.c_str(), groupId.toString().c_str(), streamId,
        metaData.contains(MetaDataKey::kAudioSubscribe),
        valueOr(metaData, MetaDataKey::kAudioSubscribe),
        valueOrUnset(metaData, MetaDataKey::kFirstFastSeq),
        valueOrUnset(metaData, MetaDataKey::kLastFastSeq),
        valueOrUnset(metaData, MetaDataKey::kFirstFastStamp),
        valueOrUnset(metaData, MetaDataKey::kLastFastStamp),
        valueOr(metaData, MetaDataKey::kPublishId), valueOr(metaData, MetaDataKey::kBitRate),
        valueOr(metaData, MetaDataKey::kServiceType));
    if (!isOwnUnechoedStream(notice.m_uid)) {
        logMessage(kLogInfo, "%s,seq:%u startTs:%u,codecType:%u", line.c_str(),
                   groupId.m_serverGenSeq, groupId.m_startTs, groupId.m_codecType);
    }
    logMessage(kLogInfo, "%s", line.c_str());

    std::string entries;
    for (const auto& [key, value] : metaData) {
        entries += formatText(", [%u:%u]", key, value);
    }
    logMessage(kLogInfo, "PNotifyCurrentStream4 metaDatasMap: %s", entries.c_str());
}

// The presence test has to come first, because at() throws on a missing key. A range with both
// ends named can still be refused by isPullableRange.
bool namesPullableBacklog(const MetaData& metaData) {
    const auto isNamed = [&](u8 key) { return metaData.contains(key); };
    const auto keys = {MetaDataKey::kFirstFastSeq, MetaDataKey::kLastFastSeq,
                       MetaDataKey::kFirstFastStamp, MetaDataKey::kLastFastStamp};
    return std::ranges::all_of(keys, isNamed) &&
           isPullableRange(metaData.at(MetaDataKey::kFirstFastSeq),
                           metaData.at(MetaDataKey::kLastFastSeq));
}

}  // namespace

// Each check ends the handling early, so the arrival time at the bottom is reported for accepted
// notices alone. A refused audio notice skips the report, while a video notice is reported even if
// its stream was already known.
void SubscribeManager::onNotifyCurrentStream4(const PNotifyCurrentStream4& notice) {
    const StreamGroupId& groupId = notice.m_streamGroupId;
    const u64 streamId = books().getStreamIdBySgid(groupId, StreamRole::kAudience);
    if (streamId == 0) {
        logMessage(kLogInfo,
                   "Error! PNotifyCurrentStream4 can't found valid streamId, streamGroupId:%s",
                   groupId.toString().c_str());
        return;
    }
    if (notice.m_uid == 0) {
        logMessage(kLogInfo, "Error! PNotifyCurrentStream4 uid is equal to 0");
        return;
    }
    // Done before the status and metadata checks, so the registry learns who owns the stream even
    // from a notice that is then turned away.
    m_app.getAppIdInfo().putUid(streamId, notice.m_uid, StreamKind::kProxy,
                                groupId.isVideo() ? kVideoContent : kAudioContent);
    // Asked before the test for empty metadata: a stop is carried in the text map, and a stop
    // notice without metadata must still end the stream.
    if (!checkStreamStatus(streamId, notice)) {
        logMessage(kLogInfo, "onNotifyCurrentStream4, %s stream is no exist streamGroupId: %s",
                   mediaName(groupId), groupId.toString().c_str());
        return;
    }
    if (notice.m_metaDatasMap.empty()) {
        logEmptyNotice(streamId, notice);
        return;
    }
    logNotice(streamId, notice);

    if (groupId.isVideo()) {
        onVideoStreamNotice(streamId, notice);
    } else if (!onAudioStreamNotice(streamId, notice)) {
        return;
    }
    reportStreamNotifyTime(groupId);
}

/// False when the stream has ended. It is then left, and asked for anew in case it comes back.
bool SubscribeManager::checkStreamStatus(u64 streamId, const PNotifyCurrentStream4& notice) {
    if (valueOr(notice.m_textMap, "streamStatus") != "stop") {
        return true;
    }
    // The subscription is called off first, while the stream's groups are still joined. Leaving
    // them and asking the proxies again happens just when there is a video link to ask through.
    subscribeStreamByApp(streamId, /*subscribe=*/false, /*autoSubscribe=*/false);
    if (downlink::links().getFirstVideoLink() != nullptr) {
        leaveStreamGroups(streamId);
        downlink::links().getVideoProxyRequester()->requestAllAudienceVideoProxy(
            host::tickCount(), VideoProxyRequester::kStreamEnded);
    }
    return false;
}

// Metadata is stored and old streams are resubscribed for known streams too, so a repeated notice
// still refreshes them. What is done once per session, such as creating the manager and setting
// the sequence gap, hangs on the result of applyOneStreamId.
void SubscribeManager::onVideoStreamNotice(u64 streamId, const PNotifyCurrentStream4& notice) {
    const bool isNew = applyOneStreamId(notice.m_uid, streamId, notice.m_streamGroupId);
    m_app.getMetaDataHandler().updatePublisherExtraMetaDataEx(notice.m_uid, notice.m_metaDatasMap);
    resubscribeOldStreams();
    if (isNew) {
        m_app.getVideoConfig().onNotifyMetaData(notice.m_uid, streamId, notice.m_metaDatasMap);
        addNewStreamsEx(streamId, notice, StreamKind::kProxy);
        // Needs the manager that addNewStreamsEx has just created, so it comes after it.
        updatePacketSeqGap(streamId);
    } else {
        // Reached on a repeated notice of a known stream and on the user's own stream, as
        // applyOneStreamId answers false for both.
        logMessage(kLogInfo, "%s bug in fuc addNewStreamsEx, no find streamIds speakerUid:%llu",
                   kTag, notice.m_uid);
    }
    onRecvStreamIds();
    setResendLimit();
}

/// False for the user's own stream.
bool SubscribeManager::onAudioStreamNotice(u64 streamId, const PNotifyCurrentStream4& notice) {
    if (isOwnUnechoedStream(notice.m_uid)) {
        logMessage(kLogInfo,
                   "PNotifyCurrentStream4 ignore my audio stream when EchoStream close. uid: %llu",
                   notice.m_uid);
        return false;
    }
    downlink::reports().addReportDimension(streamId, DimensionKey::kAnchorUid, notice.m_uid);

    const MetaData& metaData = notice.m_metaDatasMap;
    // Any one of three signs is enough: a service type other than 0, the audio-only content value,
    // or the media type in the books. A stream with service type 0 and content 5 is therefore
    // audio only.
    const bool isAudioOnly = valueOr(metaData, MetaDataKey::kServiceType) != 0 ||
                             valueOr(metaData, MetaDataKey::kStreamContent) == kAudioOnlyStream ||
                             books().getStreamMediaType(streamId) == StreamMediaType::kAudioOnly;
    const bool hasBacklog = valueOr(metaData, MetaDataKey::kAudioSubscribe) == kPullBacklog;
    const auto receiver = audioRecv::packetHandler().addAudioReceiver(
        notice.m_uid, host::lastTickCount(), isAudioOnly, AudioStreamMode::kProxy, streamId);
    receiver->setStreamGroupId(notice.m_streamGroupId);
    // Set from the metadata flag alone, so the receiver knows of a backlog even when its range is
    // missing or cannot be pulled.
    receiver->setFastAccess(hasBacklog);
    // Packets are requested here just for audio that accompanies video, and after
    // namesPullableBacklog has shown that the keys read with at() exist. For sequences 100 to 180
    // the receiver first learns the range with its stamps and then asks for those packets.
    if (!isAudioOnly && hasBacklog && namesPullableBacklog(metaData)) {
        const u32 firstSeq = metaData.at(MetaDataKey::kFirstFastSeq);
        const u32 lastSeq = metaData.at(MetaDataKey::kLastFastSeq);
        receiver->onFastAccessRange(metaData.at(MetaDataKey::kFirstFastStamp),
                                    metaData.at(MetaDataKey::kLastFastStamp), firstSeq, lastSeq);
        receiver->requestFastAccessPackets(notice.m_streamGroupId, firstSeq, lastSeq);
    }
    return true;
}

/// Enters the stream among those of the channel. False when it is known, or is not to be watched.
/// A known stream is in a new session when its presenter stopped it, whose notice of the stream
/// then starts it again under the same groups, or when the notice names a video group of its own
/// and the host's list no longer names the group of the stream: the servers give each session of a
/// stream its own groups. The old session's stream goes, and the new one is added, and announced to
/// the host again. Other groups that the list names beside the stream's own (other code rates)
/// leave the stream as it is.
bool SubscribeManager::applyOneStreamId(u64 uid, u64 streamId, const StreamGroupId& groupId) {
    AppIdInfo& ids = m_app.getAppIdInfo();
    if (isOwnUnechoedStream(uid)) {
        logMessage(kLogInfo, "%s debug-info %u ignore my stream, uid: %llu streamId: %llu", kTag,
                   appId(), uid, streamId);
        return false;
    }
    if (ids.getStreamIds().contains(streamId)) {
        const StreamManager* stream = getStreamManager(streamId);
        // Suppose the manager holds group A and the notice names B. If the books still map A to
        // this id, B is another code rate and the stream stays; if A now leads to 0 or to another
        // id, the session is new. An id without a manager, or one whose manager is not of the
        // proxy kind, counts as known and is left alone.
        const bool isNewSession =
            stream != nullptr && stream->getSubscribeType() == StreamKind::kProxy &&
            (stream->isEndedByPresenter() ||
             (stream->getStreamGroupId() != groupId &&
              books().getStreamIdBySgid(stream->getStreamGroupId(), StreamRole::kAudience) !=
                  streamId));
        if (!isNewSession) {
            logMessage(kLogInfo, "%s debug-info %u stream existed, uid: %llu streamId: %llu", kTag,
                       appId(), uid, streamId);
            return false;
        }
        logMessage(kLogInfo, "%s debug-info %u %s stream uid: %llu streamId: %llu", kTag, appId(),
                   "Replace", uid, streamId);
        // The host hears of the removal before the caller announces the arrival of the new
        // session, so it sees the two in order. The old manager must be gone before
        // addNewStreamsEx creates its successor under the same id.
        m_statusNotifier.notifyRemoved({streamId});
        unsubscribeAndDeleteStreams({streamId});
        return true;
    }
    logMessage(kLogInfo, "%s debug-info %u %s stream uid: %llu streamId: %llu", kTag, appId(),
               "Add", uid, streamId);
    ids.updateStreamIds({streamId}, {});
    return true;
}

// Shared by the proxy and FLV notices, which differ in the subscribe type passed in. The host is
// told of the arrival first, then the manager is created, and subscriptions follow, since they
// work on that manager.
void SubscribeManager::addNewStreamsEx(u64 streamId, const PNotifyCurrentStream4& notice,
                                       u32 subscribeType) {
    const MetaData& metaData = notice.m_metaDatasMap;
    if (metaData.empty()) {
        logMessage(kLogInfo,
                   "%s bug in fuc addNewStreamsEx, no find meta data speakerUid:%llu, "
                   "streamId:%llu, pVideoAppManager:%p",
                   kTag, notice.m_uid, streamId, static_cast<void*>(&m_app));
        return;
    }
    m_statusNotifier.notifyArrival(notice.m_uid, streamId, metaData,
                                   books().getStreamName(streamId));
    StreamManager& stream =
        createStreamManager({.m_speakerUid = notice.m_uid,
                             .m_streamId = streamId,
                             .m_publisherId = valueOr(metaData, MetaDataKey::kPublishId),
                             .m_subscribeType = subscribeType,
                             .m_groupId = notice.m_streamGroupId});
    m_app.getVideoStatics().getFirstVideoStatics().setFastAccessMode(
        valueOr(metaData, MetaDataKey::kAudioSubscribe));

    // The presence of the key decides, not its value: a notice that carries it with 0 subscribes
    // the stream too.
    const bool isSentUnasked = metaData.contains(MetaDataKey::kAudioSubscribe);
    logMessage(kLogInfo, "addNewStreamsEx audo subscribe:%u ", isSentUnasked);
    if (isSentUnasked) {
        autoSubscribeStream(stream, metaData);
    }
    // A subscription the host holds for this id could not take effect on a manager that did not
    // exist, so it is applied now.
    if (m_statusNotifier.isSubscribed(streamId)) {
        subscribeStreamByApp(streamId, /*subscribe=*/true, /*autoSubscribe=*/false);
    }
}

// Subscribes without waiting for the host, because the proxy is already sending. The backlog range
// is handed to the stream and its playout before the pending packets are moved in, so that they
// meet a stream that knows where its backlog lies.
void SubscribeManager::autoSubscribeStream(StreamManager& stream, const MetaData& metaData) {
    const CaptureRange backlog{.m_first = valueOrUnset(metaData, MetaDataKey::kFirstFastStamp),
                               .m_last = valueOrUnset(metaData, MetaDataKey::kLastFastStamp)};
    // Raised just for the length of this method and lowered again below, so later subscriptions
    // are not taken for automatic ones.
    stream.setAutoSubscribe(true);
    subscribeStreamByApp(stream.getStreamId(), /*subscribe=*/true, /*autoSubscribe=*/true);
    stream.onNotifyStreamFastAccessInfo(valueOr(metaData, MetaDataKey::kAudioSubscribe),
                                        valueOrUnset(metaData, MetaDataKey::kFirstFastSeq),
                                        valueOrUnset(metaData, MetaDataKey::kLastFastSeq));
    stream.getPlayout().onFastAccessStampInfo(backlog.m_first, backlog.m_last);
    movePendingPackets(stream);
    stream.setAutoSubscribe(false);
    notifyStreamCaptureTime(stream.getSpeakerUid(), backlog);
}

/// Lets the audio side fetch as much backlog as the video has.
void SubscribeManager::notifyStreamCaptureTime(u64 uid, CaptureRange range) {
    // Stays unset, with an empty map, unless the fast-play HQ mode is on and both stamps are
    // known. The audio side is called in that case as well, so it has to cope with an unset
    // duration.
    u32 durationMs = kMetaDataUnset;
    std::map<u64, u32> firstStampByUid;
    if (m_app.getVideoConfig().isFastPlayHQMode() && range.m_first != kMetaDataUnset &&
        range.m_last != kMetaDataUnset) {
        // Stamps 12000 and 13500 give 1500 ms, and audio is told to start from 12000 for this
        // speaker.
        durationMs = range.m_last - range.m_first;
        firstStampByUid[uid] = range.m_first;
        logMessage(kLogInfo,
                   "%s %u receive video stream notify event.(speakeruid:%llu captime:%u,%u "
                   "vduration:%u)",
                   kTag, appId(), uid, range.m_first, range.m_last, durationMs);
    }
    // In QVS mode the audio links are not told, whatever was worked out above.
    if (!VXTransMod::isQVSMode()) {
        audio::audioLinks().onVideoStreamNotify(static_cast<i32>(durationMs), firstStampByUid);
    }
}

void SubscribeManager::onRecvStreamIds() {
    m_app.getVideoStatics().getVideoRecvStatics().markSubscribed();
    m_app.getVideoStatics().getFirstVideoStatics().setRecvStreamIdStamp(host::tickCount());
}

// The same group can be looked up as presenter or as audience, so the role picks both the stream
// id and the key. An audio group of the presenter, for example, goes under the up-stream audio key
// with the presenter's id.
void SubscribeManager::reportStreamNotifyTime(const StreamGroupId& groupId) const {
    const bool isPresenter = books().isPresenterStreamGroupId(groupId);
    const ReportKey videoKey =
        isPresenter ? ReportKey::kVideoUpStreamNoticeStamp : ReportKey::kVideoDownStreamNoticeStamp;
    const ReportKey audioKey =
        isPresenter ? ReportKey::kAudioUpStreamNoticeStamp : ReportKey::kAudioDownStreamNoticeStamp;
    const u32 role = isPresenter ? StreamRole::kPresenter : StreamRole::kAudience;
    downlink::reports().addReportData(books().getStreamIdBySgid(groupId, role),
                                      groupId.isVideo() ? videoKey : audioKey, host::tickCount64());
}

void SubscribeManager::onSubscribeStreamRes3(const PSubscribeStreamRes3& answer) {
    const u64 groupKey = AppIdInfo::findVideoStreamGroupKey(
        {answer.m_streamGroupIds.begin(), answer.m_streamGroupIds.end()});
    logMessage(kLogInfo,
               "%s appid:%u recv PSubscribeStreamRes3 streamId:%llu uid:%llu subscribe:%d, "
               "resCode:%d, firstSeq:%u, lastSeq:%u, streamGroupIds.size:%d",
               kTag, appId(), groupKey, answer.m_uid, answer.m_subscribe, answer.m_resCode,
               answer.m_firstSeq, answer.m_lastSeq,
               static_cast<int>(answer.m_streamGroupIds.size()));
    // Answers to an unsubscribe are logged and go no further, as there is no backlog to take from
    // them.
    StreamManager* stream = answer.m_subscribe ? findAnsweredStream(answer, groupKey) : nullptr;
    if (stream == nullptr) {
        return;
    }
    // A late answer to a subscription that was called off would stand in for the next one's.
    if (!stream->isSubscribed()) {
        logMessage(kLogInfo,
                   "%s appid:%u ignore PSubscribeStreamRes3 of unsubscribed streamId:%llu", kTag,
                   appId(), stream->getStreamId());
        return;
    }
    // The sequence range goes to the stream, the stamps to its playout and then to the audio side:
    // the same split as in autoSubscribeStream, but with the range taken from the answer instead
    // of the notice.
    stream->onSubscribeResponse(answer.m_firstSeq, answer.m_lastSeq);
    stream->getPlayout().onFastAccessStampInfo(answer.m_firstFastStamp, answer.m_lastFastStamp);
    notifyStreamCaptureTime(answer.m_uid,
                            {.m_first = answer.m_firstFastStamp, .m_last = answer.m_lastFastStamp});
}

/// A host may name a stream by the key of its group, or by an id of its own.
StreamManager* SubscribeManager::findAnsweredStream(const PSubscribeStreamRes3& answer,
                                                    u64 groupKey) const {
    // The group key is tried first. If the stream goes by another id, the first video group in the
    // answer leads to it; an answer with audio groups alone finds nothing.
    if (StreamManager* stream = getStreamManager(groupKey)) {
        return stream;
    }
    const auto video = std::ranges::find_if(answer.m_streamGroupIds, &StreamGroupId::isVideo);
    return video != answer.m_streamGroupIds.end() ? findStream(*video) : nullptr;
}

// The manager is looked up before the unsubscribe and marked after it, so this relies on
// subscribeStream leaving the manager in place.
void SubscribeManager::onStopStream3(const PStopStream3& notice) {
    const u64 streamId = books().getStreamIdBySgid(notice.m_streamGroupId, StreamRole::kAudience);
    StreamManager* stream = getStreamManager(streamId);
    logMessage(kLogInfo, "%s %u recv PStopStream3 from speaker %llu %llu", kTag, appId(),
               stream != nullptr ? stream->getSpeakerUid() : notice.m_uid, streamId);
    // The host is told of the removal just when the unsubscribe reports success, which keeps a
    // repeated stop from announcing it again if that call then answers false.
    if (subscribeStream(streamId, false)) {
        m_statusNotifier.notifyRemoved({streamId});
    }
    if (stream != nullptr) {
        // The host has been told that the stream went: should the presenter start it again,
        // the host is told that it came.
        stream->markEndedByPresenter();
    }
    logMessage(kLogInfo, "call onStopStream PStopStream3 .");
}

void SubscribeManager::onVideoBroadcast4(const PVideoBroadcast4& broadcast) {
    if (StreamManager* stream = findStream(broadcast.m_streamGroupId)) {
        const auto& values = broadcast.m_intDatas;
        // Missing keys must not make a publisher look bad: the acknowledged share falls back to
        // 100 percent, dropped frames and the background flag to their empty value.
        stream->getPlayStatics().setPublisherStatus(
            host::tickCount(), valueOr(values, kDroppedFramesKey),
            valueOr(values, kAckedPercentKey, 100), valueOr(values, kBackgroundKey));
    }
}

// Logs and changes nothing, as does onAudienceStreamConfig: neither message is expected from the
// proxy here, so its arrival is just made visible.
void SubscribeManager::onStreamStatus() const {
    logMessage(kLogInfo, "%s %u old broadcastGroup, should not recv PStreamStatus, some bug ?",
               kTag, appId());
}

void SubscribeManager::onAudienceStreamConfig() const {
    logMessage(kLogInfo,
               "%s %u old broadcastGroup, should not recv PAudienceStreamConfig, some bug ?", kTag,
               appId());
}

}  // namespace VXMediaTrans
