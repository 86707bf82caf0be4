/*
 * Keeps two separate mute flags, one set by the app and one by system interruptions, so that
 * neither overwrites the other. Leaving a channel records a time against which later interruptions
 * are checked. Answers to switch requests are logged and change nothing.
 */
#include "audio/audio_switch.h"

#include "foundation/host.h"
#include "foundation/log.h"
#include "protocol/messages/audio_link.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioSwitch;
constexpr u32 kLogPeriodTicks = 60;

}  // namespace

// The app's switch applies whatever its time. An interruption stamped before the last leave is
// logged and dropped: with a leave at 5000, one stamped 4990 is ignored, while 5000 itself still
// counts.
void AudioSwitch::switchMuteState(bool mute, bool isApp, u32 time) {
    const bool appMute = m_appMute;
    const bool interruptMute = m_interruptMute;
    if (isApp) {
        logMessage(kLogInfo, "%s app switch audio mute state %hhu->%hhu interrupt %hhu.", kTag,
                   appMute, mute, interruptMute);
        m_appMute = mute;
    } else if (time < m_leaveTime) {
        logMessage(
            kLogInfo,
            "%s interrupt switch audio mute state after leave channel. state %hhu->%hhu app %hhu.",
            kTag, interruptMute, mute, appMute);
    } else {
        logMessage(kLogInfo, "%s interrupt switch audio mute state %hhu->%hhu app %hhu.", kTag,
                   interruptMute, mute, appMute);
        m_interruptMute = mute;
    }
}

// With `keepTime` the earlier leave time goes on deciding which interruptions are stale. The app's
// mute is not touched, so it outlasts the channel.
void AudioSwitch::onLeaveChannel(bool interruptMute, bool keepTime) {
    if (!keepTime) {
        m_leaveTime = host::tickCount();
    }
    m_interruptMute = interruptMute;
}

void AudioSwitch::logState(u32 tick) const {
    // Holds at tick 0 too, then at 60, 120 and so on.
    if (tick % kLogPeriodTicks == 0) {
        logMessage(kLogInfo, "%s audio switch state app %hhu interrupt %hhu", kTag,
                   m_appMute.load(), m_interruptMute.load());
    }
}

void AudioSwitch::onMobileVoiceTextSwitchRes(const PMVoiceTextSwitchRes& answer) const {
    logMessage(kLogInfo, "%s recv audio switch res %hhu %hhu,%hhu", kTag, answer.m_switchValue,
               m_appMute.load(), m_interruptMute.load());
}

void AudioSwitch::onQVSMobileVoiceTextSwitchRes(const PMVoiceTextSwitchRes& answer) const {
    onMobileVoiceTextSwitchRes(answer);
}

void AudioSwitch::onMVoiceTextSwitchRes(const PMVoiceTextSwitchRes& answer) const {
    logMessage(kLogInfo, "%s recv PMVoiceTextSwitchRes %u", kTag, answer.m_switchValue);
}

}  // namespace VXMediaTrans
