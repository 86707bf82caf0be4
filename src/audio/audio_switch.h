#pragma once

#include <atomic>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct PMVoiceTextSwitchRes;

/// The mute of all playback, which the application and interruptions by the system set apart from
/// each other. Any thread may call.
class AudioSwitch {
public:
    /// An interruption dated before the last leave is ignored.
    void switchMuteState(bool mute, bool isApp, u32 time);
    bool getMuteState() const { return m_appMute || m_interruptMute; }
    void onLeaveChannel(bool interruptMute = false, bool keepTime = false);
    void logState(u32 tick) const;

    // The proxies' answers, which are only logged
    void onMobileVoiceTextSwitchRes(const PMVoiceTextSwitchRes& answer) const;
    void onQVSMobileVoiceTextSwitchRes(const PMVoiceTextSwitchRes& answer) const;
    void onMVoiceTextSwitchRes(const PMVoiceTextSwitchRes& answer) const;

private:
    std::atomic<bool> m_appMute = false;
    std::atomic<bool> m_interruptMute = false;
    std::atomic<u32> m_leaveTime = 0;
};

}  // namespace VXMediaTrans
