#pragma once

#include <set>
#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoAppManager;

/// Has the servers record the published video. The request needs a task id, which the proxy pushes;
/// it is then repeated every ten seconds and after each login. Used on the transport thread.
class VideoServerRecord {
public:
    explicit VideoServerRecord(VideoAppManager& app) : m_app(app) {}

    /// Mode 0 records the given users and 1 this user, under a business id. With mode 2, also this
    /// user, `id` is a program id.
    void startServerRecord(const std::string& id, u32 mode, std::set<u64> uids);
    void stopServerRecord();
    void onGetRecordIdRes(const std::string& businessId, const std::string& programId,
                          const std::string& taskId);
    void onLoginProxySuccess() const;
    void onTimer(u32 tick) const;

private:
    static constexpr u32 kOwnVideo = 1;
    static constexpr u32 kOwnVideoByProgram = 2;

    void sendStartServerRecord() const;
    u32 appId() const;

    VideoAppManager& m_app;
    bool m_recording = false;
    u32 m_mode = kOwnVideoByProgram;
    std::set<u64> m_uids;
    std::string m_businessId;
    std::string m_programId;
    std::string m_taskId;
};

}  // namespace VXMediaTrans
