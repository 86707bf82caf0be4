#pragma once

#include <atomic>
#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The first capture time of each video stream, by stream id.
using VideoCaptureTimes = std::map<u64, u32>;

/// How much past audio a link asks for with its first login. Where the video side says in time how
/// much it starts with, the audio asks for as much, so that both start in step.
class FastAccessState {
public:
    static constexpr i32 kNoDuration = -1;

    explicit FastAccessState(bool isMaster);

    /// Fast access can only be switched off, also here.
    void reset(bool isMaster);
    void setFastAccess(bool on, const char* role);
    /// False when it comes too late to be of use.
    bool onVideoStreamNotify(i32 durationMs, const VideoCaptureTimes& frames);
    /// Whether the login should wait a little for the video side.
    bool wantVideoDuration() const;
    i32 getVideoDuration() const { return m_videoDuration; }
    u32 getFastAccessInterval() const;
    /// The times for the login, moved on by the wait; none when they are of no use.
    VideoCaptureTimes refreshVideoCapTime(u32 now) const;
    /// After a TCP login: tells the module whether audio and video start in step.
    void endFastAvSyncWait();

private:
    bool isFirstFastLogin() const { return m_firstTcpLogin && m_fastAccess; }
    bool canUseVideoDuration() const;
    void forgetVideo();

    /// Switched off by the decode thread of every stream that the link carries.
    std::atomic<bool> m_fastAccess;
    bool m_firstTcpLogin;
    i32 m_videoDuration = kNoDuration;
    u32 m_videoNotifyTime = 0;
    VideoCaptureTimes m_videoFrames;
};

constexpr const char* audioRoleName(bool isMaster) {
    return isMaster ? "master" : "slave";
}

}  // namespace VXMediaTrans
