#pragma once

#include <map>
#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Keeps the servers' tasks that the host has asked for, by stream name: repeats each to the media
/// proxy until its stop is answered, and tells the host of answers and of long silence. Used on the
/// transport thread alone.
class CloudTaskManager {
public:
    using Params = std::map<std::string, std::string>;

    /// Starts or changes a task; without parameters it stops it.
    void cloudStreamTaskModifyReq(u32 version, const std::string& streamName, const Params& params);
    /// `sentTime` is the request's time, echoed.
    void onCloudStreamTaskModifyRes(const std::string& streamName, u32 version, u32 sentTime,
                                    const Params& result);
    /// After a login, when the proxy may know nothing of the tasks.
    void resendAllTasks();
    void onTimer(u32 tick, u32 now);

private:
    struct CloudTask {
        u32 m_ackedVersion = 0;
        u32 m_version = 0;
        u32 m_createTime = 0;
        u32 m_lastAnswerTime = 0;
        bool m_timeoutNotified = false;
        bool m_resent = false;
        Params m_params;
    };

    void innerSendCloudStreamTaskModify(const std::string& streamName, const CloudTask& task) const;
    void checkTimeout(u32 now);

    std::map<std::string, CloudTask> m_tasks;
};

}  // namespace VXMediaTrans
