/*
 * Each task is kept under its stream name and sent to the media proxy when the host changes it,
 * when resendAllTasks() runs and on every sixth timer tick. An answer to the task's current
 * version is passed to the host, repeats of it are held back, and the answer to a stop also
 * removes the task. checkTimeout() measures silence from m_lastAnswerTime, which sending does not
 * move.
 */
#include "core/cloud_task_manager.h"

#include <vxmediatrans/events/server_tasks.h>

#include "core/link_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "protocol/messages/server_task.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kRepeatTicks = 6;
constexpr u32 kTimeoutMs = 120000;

void notifyHost(const std::string& streamName, u32 version, u32 resCode,
                const CloudTaskManager::Params& result) {
    CloudTaskEvent event;
    event.m_streamName = streamName;
    event.m_version = version;
    event.m_resCode = resCode;
    event.m_resJson = result;
    host::deliver(event);
}

}  // namespace

void CloudTaskManager::cloudStreamTaskModifyReq(u32 version, const std::string& streamName,
                                                const Params& params) {
    const bool exists = m_tasks.contains(streamName);
    logMessage(kLogInfo,
               "CloudTaskManager cloudStreamTaskModifyReq bStopTask = %d, bTaskExist = %d",
               params.empty(), exists);
    // Stopping an unknown task sends nothing and creates no entry.
    if (!exists && params.empty()) {
        return;
    }
    // Adds the task when it is new, which is why its existence had to be looked up before.
    CloudTask& task = m_tasks[streamName];
    if (!exists) {
        // Only a new task starts the silence clock. Changing one that already waits does not grant
        // it another 120 seconds.
        task.m_createTime = host::tickCount();
        task.m_lastAnswerTime = task.m_createTime;
    }
    task.m_version = version;
    task.m_params = params;
    task.m_resent = false;
    innerSendCloudStreamTaskModify(streamName, task);
}

void CloudTaskManager::onCloudStreamTaskModifyRes(const std::string& streamName, u32 version,
                                                  u32 sentTime, const Params& result) {
    const auto found = m_tasks.find(streamName);
    if (found == m_tasks.end()) {
        logMessage(kLogError, "CloudTaskManager onCloudStreamTaskModifyRes error, streamName %s ",
                   streamName.c_str());
        return;
    }
    CloudTask& task = found->second;
    const u32 now = host::tickCount();
    // Set before the version is looked at, so a late answer to an older request also counts as a
    // sign of life.
    task.m_lastAnswerTime = now;
    logMessage(
        kLogInfo,
        "CloudTaskManager onCloudStreamTaskModifyRes, streamName : %s, version : %u, spent : %ums",
        streamName.c_str(), version, now - sentTime);

    // A second answer to version 3 is dropped, but after a resend or a reported timeout the same
    // version reaches the host again. An answer to version 2 while the task is at 3 is dropped in
    // any case.
    const bool isKnown =
        task.m_ackedVersion >= version && !task.m_timeoutNotified && !task.m_resent;
    if (isKnown || version != task.m_version) {
        return;
    }
    task.m_ackedVersion = version;
    task.m_timeoutNotified = false;
    task.m_resent = false;
    notifyHost(streamName, version, CloudTaskEvent::kAnswered, result);

    // Taken before the erase, after which the task reference is no longer valid. A stop stays in
    // the map until this point, so it is repeated like any other task.
    const bool isStop = task.m_params.empty();
    if (isStop) {
        m_tasks.erase(found);
    }
    logMessage(kLogInfo,
               "CloudTaskManager onCloudStreamTaskModifyRes, notify to app, resCode : "
               "VX_E_RES_NORMAL, bStop : %d, streamName : %s, version : %u, spent : %ums, resJson "
               "size : %d",
               isStop, streamName.c_str(), version, now - sentTime,
               static_cast<int>(result.size()));
}

void CloudTaskManager::resendAllTasks() {
    for (auto& [streamName, task] : m_tasks) {
        // Lets the answer to this sending through to the host even if the version was acknowledged
        // before.
        task.m_resent = true;
        innerSendCloudStreamTaskModify(streamName, task);
    }
}

void CloudTaskManager::onTimer(u32 tick, u32 now) {
    // Tick 0 would pass the remainder test, so it is excluded; sending happens at 6, 12, 18 and so
    // on. These repeats leave m_resent alone, so their answers stay unreported.
    if (tick != 0 && tick % kRepeatTicks == 0) {
        for (const auto& [streamName, task] : m_tasks) {
            innerSendCloudStreamTaskModify(streamName, task);
        }
    }
    checkTimeout(now);
}

void CloudTaskManager::innerSendCloudStreamTaskModify(const std::string& streamName,
                                                      const CloudTask& task) const {
    PCloudStreamTaskModify message;
    message.m_appId = VXUserInfo::instance()->getAppId();
    message.m_streamName = streamName;
    message.m_version = task.m_version;
    // Comes back in the answer as sentTime, from which the time spent is worked out.
    message.m_time = host::tickCount();
    message.m_params = task.m_params;
    const u32 sentBytes = LinkManager::instance()->getVideoLinkManager()->send(message);
    logMessage(kLogInfo,
               "CloudTaskManager innerSendCloudStreamTaskModify, total task num : %d, streamName : "
               "%s, create time : before %ums, version : %u, stgJson size : %d, sendMsg size : %u",
               static_cast<int>(m_tasks.size()), streamName.c_str(),
               message.m_time - task.m_createTime, task.m_version,
               static_cast<int>(task.m_params.size()), sentBytes);
}

void CloudTaskManager::checkTimeout(u32 now) {
    for (auto& [streamName, task] : m_tasks) {
        // With the last answer at 1000, the timeout is due from 121000 on.
        if (task.m_timeoutNotified || !seqNotOlder(now, task.m_lastAnswerTime + kTimeoutMs)) {
            continue;
        }
        notifyHost(streamName, task.m_version, CloudTaskEvent::kTimedOut, {});
        // Gives one notice per silence. The task stays and is still repeated, and an answer to its
        // current version clears the mark.
        task.m_timeoutNotified = true;
        logMessage(kLogInfo,
                   "CloudTaskManager onCloudStreamTaskModifyRes, resCode : VX_E_RES_TIMEOUT, "
                   "streamName : %s, version : %u, timeout : %ums",
                   streamName.c_str(), task.m_version, now - task.m_lastAnswerTime);
    }
}

}  // namespace VXMediaTrans
