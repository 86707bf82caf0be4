/*
 * Turns the settings of several server messages into one set of resend rules. Each setter
 * overwrites the same fields, so the last message wins, and updateParam() later fits the interval
 * to the measured path. setDefaults() leaves m_sackInterval alone, so that value outlives a reset.
 */
#include "audio/uplink/resend_params.h"

#include <algorithm>

#include "audio/media_param_keys.h"
#include "core/state/vx_user_info.h"
#include "core/vx_trans_mod.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "protocol/messages/audio_params.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioParam;

/// A resend must reach the receivers while their buffer still waits for it.
u32 timeoutWithin(u32 bufferMs) {
    // The larger of the buffer and 800 is taken before 200 comes off, so the unsigned subtraction
    // cannot wrap and the result is at least 600. A buffer of 1000 gives 800; one of 300, or of 0,
    // gives 600.
    constexpr u32 kMarginMs = 200;
    return std::max(bufferMs, ResendParams::kDefaultTimeoutMs + kMarginMs) - kMarginMs;
}

}  // namespace

ResendParams::ResendParams() {
    setMergeLinkParam(nullptr);
    // Runs after the setter above, so the defaults chosen here stand. Those of
    // setMultiResendParam() start from 50 ms instead of 100 when the upload flag is set.
    if (VXTransMod::isQVSMode()) {
        setNonMergeLinkParam(nullptr);
    } else {
        setMultiResendParam(nullptr);
    }
}

void ResendParams::setNonMergeLinkParam(const PSetMediaParam* message) {
    readKeys(message);
    logSet("nonMergeLink ");
}

void ResendParams::setMergeLinkParam(const PSetMediaParam* message) {
    readKeys(message);
    logSet("mergeLink ");
}

void ResendParams::setMultiResendParam(const PSetMultiResendParams* message) {
    constexpr u32 kFastIntervalMs = 50;
    const bool isFast = VXUserInfo::instance()->getUploadFlag();
    const u32 intervalMs = isFast ? kFastIntervalMs : kDefaultIntervalMs;
    if (message == nullptr || !message->m_enableMultiResend) {
        // No message means resending with the defaults, but a message that leaves resending off
        // means holding.
        setDefaults(message == nullptr ? Mode::kResend : Mode::kHold, intervalMs);
    } else {
        // Saved first, because setDefaults() overwrites it. Without the upload flag the old
        // timeout stays in force, and the server's new one waits for updateParam().
        const u32 timeoutInForce = m_maxResendTimeout;
        // The message can shorten the interval but not lengthen it: against 100, a value of 80
        // gives 80 and one of 150 gives 100.
        setDefaults(Mode::kResend, std::min(message->m_minResendInterval, intervalMs));
        m_sackInterval = message->m_sackInterval;
        m_serverMaxResendTimeout = timeoutWithin(message->m_jitterBufferLen);
        m_maxResendTimeout = isFast ? kDefaultTimeoutMs : timeoutInForce;
    }
    // Has to follow setDefaults(), which turns the second copy on. It counts in hold mode too.
    m_enableDouble = message == nullptr || message->m_upLinkDoubleCopy;
    logSet("");
}

void ResendParams::setVideoProxyResendParam(u32 maxResendTimes, u32 minIntervalMs, u32 intervalMs,
                                            bool pureAudio) {
    // The reset comes first and the arguments go over it. What the call has no argument for
    // returns to its default, such as the timeout of 600 ms.
    setDefaults(Mode::kResend, intervalMs);
    m_minResendInterval = minIntervalMs;
    m_maxResendTimes = maxResendTimes;
    m_pureAudio = pureAudio;
    logMessage(kLogInfo,
               "%s VieoProxyConfig server set audio upload param .(mode:%u maxResendTimeout:%u "
               "minResendInterval:%u enableDouble:%hhu pureAudio:%u)",
               kTag, static_cast<u32>(m_mode), m_resendInterval, m_minResendInterval,
               m_enableDouble, m_pureAudio);
}

void ResendParams::updateParam(u32 rttMs, u32 ackIntervalMs) {
    m_maxResendTimeout = m_serverMaxResendTimeout;
    // With a sack interval of 100, a measured interval of 150 and a round trip of 80, this is
    // min(120, 150) + 80 = 200.
    m_resendInterval = std::min(expectedAckInterval(), ackIntervalMs) + rttMs;
    if (m_resendInterval < m_minResendInterval) {
        m_resendInterval = m_minResendInterval;
    } else if (m_resendInterval > m_maxResendTimeout / 2) {
        // One more than half, so that two intervals outlast the timeout: for 600 the result is
        // 301, and twice that is 602.
        m_resendInterval = m_maxResendTimeout / 2 + 1;
    }
    logMessage(kLogInfo,
               "%s update audio upload param.(mode:%u rtt:%u actualackintv:%u paramackintv:%u "
               "resendintv:%u maxtimeout:%u)",
               kTag, static_cast<u32>(m_mode), rttMs, ackIntervalMs, m_sackInterval,
               m_resendInterval, m_maxResendTimeout);
}

u32 ResendParams::expectedAckInterval() const {
    constexpr u32 kSlackMs = 20;
    return m_sackInterval + kSlackMs;
}

void ResendParams::setDefaults(Mode mode, u32 intervalMs) {
    m_mode = mode;
    m_minResendInterval = intervalMs;
    m_resendInterval = intervalMs;
    m_serverMaxResendTimeout = kDefaultTimeoutMs;
    m_maxResendTimeout = kDefaultTimeoutMs;
    m_maxResendTimes = kDefaultMaxResendTimes;
    m_enableDouble = true;
    m_pureAudio = false;
}

void ResendParams::readKeys(const PSetMediaParam* message) {
    namespace Key = MediaParamKey;
    if (message == nullptr) {
        setDefaults(Mode::kResend, kDefaultIntervalMs);
        return;
    }
    const auto& params = message->m_params;
    if (valueOr(params, Key::kEnableMultiResend) == 0) {
        setDefaults(Mode::kHold, kDefaultIntervalMs);
    } else {
        m_mode = Mode::kResend;
        m_maxResendTimes = kDefaultMaxResendTimes;
        m_pureAudio = false;
        // A 0 keeps the interval already in force. The timeout below differs, as a 0 there becomes
        // 600.
        if (const u32 intervalMs = valueOr(params, Key::kMultiResendInterval)) {
            m_minResendInterval = intervalMs;
            m_resendInterval = intervalMs;
        }
        if (const u32 intervalMs = valueOr(params, Key::kMultiResendSackInterval)) {
            m_sackInterval = intervalMs;
        }
        m_serverMaxResendTimeout = timeoutWithin(valueOr(params, Key::kMultiResendTimeout));
        // In force at once, whereas setMultiResendParam() leaves the server's timeout to the next
        // updateParam().
        m_maxResendTimeout = m_serverMaxResendTimeout;
    }
    m_enableDouble = valueOr(params, Key::kEnableUpDoubleCopies) != 0;
}

void ResendParams::logSet(const char* form) const {
    logMessage(kLogInfo,
               "%s server set %saudio upload param.(mode:%u maxResendTimeout:%u "
               "minResendInterval:%u enableDouble:%hhu)",
               kTag, form, static_cast<u32>(m_mode), m_maxResendTimeout, m_minResendInterval,
               m_enableDouble);
}

}  // namespace VXMediaTrans
