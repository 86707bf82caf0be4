/*
 * Keeps a record of the video streams announced to the host and turns its changes into arrival and
 * stop events. An entry made by notifyArrival carries the speaker, session and name, from which
 * makeEvent later builds the stop event as well. The subscribe flag lives in the same entry, so it
 * vanishes with it. Entries leave through notifyRemoved, which tells the host, or through
 * removeStreamId and clear, which do not.
 */
#include "video/downlink/subscribe/video_status_notifier.h"

#include <vxmediatrans/events/watch.h>
#include <vxmediatrans/requests/stream.h>

#include "core/state/app_id_info.h"
#include "core/state/meta_data_handler.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

bool isFlacStream(u32 streamType) {
    return streamType == StreamKind::kFlac || streamType == StreamKind::kP2PFlac;
}

}  // namespace

void VideoStatusNotifier::notifyArrival(u64 speakerUid, u64 streamId, const MetaData& metaData,
                                        const std::string& streamName) {
    const AppIdInfo& ids = m_app.getAppIdInfo();
    // A repeated arrival stops here, so the first speaker and name stay on record.
    if (isFlacStream(ids.getStreamType(streamId)) || m_announced.contains(streamId)) {
        return;
    }
    const StreamArriveInfo info{.m_speakerUid = speakerUid,
                                .m_subSid = VXUserInfo::instance()->getSubSid(),
                                .m_streamName = streamName};
    m_announced.emplace(streamId, info);

    AudioSpeakerEvent event = makeEvent(AudioSpeakerEvent::kArrived, streamId, info);
    // The publisher's metadata is the base, and the stream's own bit rate and service type are
    // laid over it. If the publisher says 1500000 and the stream 800000, the host sees 800000; a
    // key missing from the stream keeps the publisher's value.
    event.m_metaData = m_app.getMetaDataHandler().getMetaDataByUid(speakerUid);
    for (const u8 key : {MetaDataKey::kBitRate, MetaDataKey::kServiceType}) {
        if (const u32* value = findValue(metaData, key)) {
            event.m_metaData[key] = *value;
        }
    }
    logMessage(kLogInfo,
               "%s debug-info %u notify stream arrive new mode, userGroupId %llu, speakerUid %llu "
               "streamId %llu streamName %s publishId %llu sid %llu metaDataSize %u metasSize %u, "
               "pVideoAppManager:%p",
               LogTag::kSubscribe, ids.getAppId(), event.m_groupId, speakerUid, streamId,
               streamName.c_str(), u64{valueOr(metaData, MetaDataKey::kPublishId)}, info.m_subSid,
               static_cast<u32>(event.m_metaData.size()), static_cast<u32>(metaData.size()),
               static_cast<void*>(&m_app));
    host::deliver(event);
}

void VideoStatusNotifier::notifyRemoved(const std::set<u64>& streamIds) {
    for (const u64 streamId : streamIds) {
        const StreamArriveInfo* info = findValue(m_announced, streamId);
        // The type comes from AppIdInfo, so the caller must not delete the stream there before
        // this call.
        const u32 streamType = m_app.getAppIdInfo().getStreamType(streamId);
        if (info == nullptr || isFlacStream(streamType)) {
            continue;
        }
        AudioSpeakerEvent event = makeEvent(AudioSpeakerEvent::kStopped, streamId, *info);
        logMessage(kLogInfo, "%s %llu remove notify streamId %llu streamType %u new mode",
                   LogTag::kSubscribe, event.m_groupId, streamId, streamType);
        host::deliver(event);
        // Erased last, because info points into the map and dies with the entry. A second removal
        // of the same id then finds nothing and sends no event.
        removeStreamId(streamId);
    }
}

void VideoStatusNotifier::removeStreamId(u64 streamId) {
    if (m_announced.erase(streamId) != 0) {
        logMessage(kLogInfo, "VideoStatusNotifier::removeStreamId %llu", streamId);
    }
}

void VideoStatusNotifier::setSubscribeFlag(u64 streamId, bool subscribed) {
    if (StreamArriveInfo* info = findValue(m_announced, streamId)) {
        info->m_subscribed = subscribed;
    }
}

// False for an unknown stream as well as for an unwanted one.
bool VideoStatusNotifier::isSubscribed(u64 streamId) const {
    const StreamArriveInfo* info = findValue(m_announced, streamId);
    return info != nullptr && info->m_subscribed;
}

// Fills what both kinds of event share. The speaker, session and name come from the entry, so a
// stop event matches its arrival, while the group id is read at the time of the event.
AudioSpeakerEvent VideoStatusNotifier::makeEvent(u32 action, u64 streamId,
                                                 const StreamArriveInfo& info) const {
    AudioSpeakerEvent event;
    event.m_media = AudioSpeakerEvent::kVideo;
    event.m_action = action;
    event.m_videoUid = info.m_speakerUid;
    event.m_groupId = m_app.getAppIdInfo().getGroupId();
    event.m_streamId = streamId;
    event.m_subSid = info.m_subSid;
    event.m_streamName = info.m_streamName;
    return event;
}

}  // namespace VXMediaTrans
