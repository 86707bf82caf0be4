/*
 * Asks the server to record video and keeps repeating the request until the recording is stopped.
 * Starting only notes what to record; the start message needs a task id, which arrives later with
 * the record ids. From then on it is sent at once, after each proxy login and at regular timer
 * ticks, as long as m_recording is set. Stopping clears that flag and sends one stop message with
 * the stored ids.
 */
#include "video/uplink/video_server_record.h"

#include <utility>

#include <vxmediatrans/events/server_tasks.h>

#include "core/link_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "protocol/messages/server_task.h"
#include "video/link/video_link_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

// Counted in onTimer() ticks: starts are repeated at ticks 10, 20, 30 and so on, so the first
// repeat may follow sooner than ten ticks after the start.
constexpr u32 kRepeatTicks = 10;

}  // namespace

void VideoServerRecord::startServerRecord(const std::string& id, u32 mode, std::set<u64> uids) {
    std::string uidsText;
    // The text is built before the set is moved into m_uids below.
    for (const u64 uid : uids) {
        uidsText += ' ' + std::to_string(uid);
    }
    logMessage(kLogInfo, "%s %u startServerRecord businessId \"%s\" mode %u uids (%s)",
               LogTag::kVideoRecord, appId(), id.c_str(), mode, uidsText.c_str());
    m_recording = true;
    m_mode = mode;
    m_uids = std::move(uids);
    // Ids of an earlier recording must go first: with an old task id left, the next tick would
    // send a start for that task. The given id is then stored as program id in kOwnVideoByProgram
    // mode and as business id otherwise.
    m_businessId.clear();
    m_programId.clear();
    m_taskId.clear();
    (mode == kOwnVideoByProgram ? m_programId : m_businessId) = id;
}

void VideoServerRecord::onGetRecordIdRes(const std::string& businessId,
                                         const std::string& programId, const std::string& taskId) {
    logMessage(kLogInfo, R"(%s %u onGetRecordIdRes, businessId "%s" programId "%s" taskId "%s")",
               LogTag::kVideoRecord, appId(), businessId.c_str(), programId.c_str(),
               taskId.c_str());
    // An answer to an earlier request may arrive after a new start. If "b" is wanted and the
    // answer is for "a", the stored ids stay as they are.
    if (businessId != m_businessId) {
        logMessage(kLogInfo,
                   R"(%s %u onGetRecordIdRes businessId diff resBusinessId "%s" myBusinessId "%s")",
                   LogTag::kVideoRecord, appId(), businessId.c_str(), m_businessId.c_str());
        return;
    }
    m_taskId = taskId;
    m_programId = programId;
    // In kOwnVideoByProgram mode the host supplied the program id itself, so it gets no event.
    if (m_mode != kOwnVideoByProgram) {
        ServerRecordEvent event;
        event.m_appId = appId();
        event.m_businessId = businessId;
        event.m_programId = programId;
        host::deliver(event);
    }
    // The recording may have been stopped while the answer was on its way; then the ids are kept
    // but no start is sent.
    if (m_recording) {
        sendStartServerRecord();
    }
}

void VideoServerRecord::onLoginProxySuccess() const {
    if (m_recording) {
        logMessage(kLogInfo, "%s %u onLoginProxySuccess, ready to send start server record",
                   LogTag::kVideoRecord, appId());
        sendStartServerRecord();
    }
}

void VideoServerRecord::onTimer(u32 tick) const {
    if (m_recording && tick % kRepeatTicks == 0) {
        sendStartServerRecord();
    }
}

void VideoServerRecord::sendStartServerRecord() const {
    // Reached when a login or tick comes before the record ids. Nothing is lost, since m_recording
    // stays set and a later call tries again.
    if (m_taskId.empty()) {
        logMessage(kLogInfo,
                   "%s %u sendStartServerRecord failed m_taskId empty, resend getRecordId",
                   LogTag::kVideoRecord, appId());
        return;
    }
    const VXUserInfo& user = *VXUserInfo::instance();
    const AppIdInfo& ids = m_app.getAppIdInfo();
    const bool isNewGroup = m_app.getVideoConfig().isNewBroadcastGroup();
    const bool isOwnVideo = m_mode == kOwnVideo || m_mode == kOwnVideoByProgram;

    PStartServerRecord request;
    request.m_uid = user.getUid();
    request.m_topSid = static_cast<u32>(user.getTopSid());
    request.m_subSid = static_cast<u32>(user.getSubSid());
    request.m_appId = appId();
    request.m_programId = m_programId;
    // Own-video modes record just this user, with flag 1; other modes record the uids given at the
    // start, with flag 0. It reads request.m_uid, which must therefore be filled in earlier.
    request.m_uids = isOwnVideo ? std::set{request.m_uid} : m_uids;
    request.m_taskId = m_taskId;
    request.m_recordFlag = isOwnVideo ? 1 : 0;
    request.m_videoType = isNewGroup ? ids.getChannelId() : ids.getOrgAppId();
    LinkManager::instance()->getVideoLinkManager()->send(request);
    logMessage(kLogInfo,
               "%s %u send server record, videoType %u uidCount %u, subsid %llu, mode %u "
               "appServerRecordMode %u programId \"%s\" taskId \"%s\" newGroup %u",
               LogTag::kVideoRecord, appId(), request.m_videoType,
               static_cast<u32>(request.m_uids.size()), user.getSubSid(), request.m_recordFlag,
               m_mode, m_programId.c_str(), m_taskId.c_str(), isNewGroup);
}

void VideoServerRecord::stopServerRecord() {
    // Clearing the flag ends the repeats, and its old value makes a second stop, or one without a
    // start, do nothing.
    if (!std::exchange(m_recording, false)) {
        return;
    }
    const VXUserInfo& user = *VXUserInfo::instance();
    PStopServerRecord request;
    request.m_uid = user.getUid();
    request.m_topSid = user.getTopSid();
    request.m_subSid = user.getSubSid();
    request.m_appId = appId();
    request.m_programId = m_programId;
    request.m_taskId = m_taskId;
    request.m_channelId = m_app.getAppIdInfo().getChannelId();
    LinkManager::instance()->getVideoLinkManager()->send(request);
    logMessage(
        kLogInfo,
        R"(%s %u stop server record mode %u, subSid %llu programId "%s" taskId "%s" newGroup %u)",
        LogTag::kVideoRecord, appId(), m_mode, request.m_subSid, m_programId.c_str(),
        m_taskId.c_str(), m_app.getVideoConfig().isNewBroadcastGroup());
}

u32 VideoServerRecord::appId() const {
    return m_app.getAppIdInfo().getAppId();
}

}  // namespace VXMediaTrans
