/*
 * Answers whether the user is in normal-latency mode and periodically logs the audio switches,
 * mixing the host's settings with those kept from the proxies.
 */
#include "audio/audio_config_manager.h"

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"

namespace VXMediaTrans {

bool AudioConfigManager::isNormalLatency() const {
    return !VXUserInfo::instance()->isLowLatency();
}

void AudioConfigManager::logSwitchParams(u32 tick) const {
    // Ticks 0, 20 and 40 log, while 1 to 19 return at once, so the caller can pass each tick.
    constexpr u32 kLogPeriodTicks = 20;
    if (tick % kLogPeriodTicks != 0) {
        return;
    }
    // encodeQuality is the host's own choice, so a 3 here means that the proxy decides.
    logMessage(kLogInfo,
               "%s isEnableLowLatency %u minBuffer %u encodeQuality %u resendInterval %u "
               "resendSackIntvl %u resendTimeout %u resendNakInterval %u isDoubleLink %u "
               "isMultiResend %u bSendNakViaTCP %u bUpDoucleCp %u",
               LogTag::kAudioSwitchPara, !isNormalLatency(), host::settings().getMinAudioBufferMs(),
               host::settings().getAudioQuality(), m_config.getResendInterval(),
               m_config.getSackInterval(), m_config.getResendTimeout(), m_config.getNakInterval(),
               m_config.isDoubleLink(), m_config.isMultiResend(), m_config.isNakViaTcp(),
               m_config.isUpDoubleCopies());
}

}  // namespace VXMediaTrans
