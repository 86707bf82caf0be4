#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct PSetMediaParam;
struct PSetMultiResendParams;

/// When the audio uplink resends and when it gives up, as the servers have set it. Times are
/// milliseconds. A null message stands for "the server has set nothing".
struct ResendParams {
    static constexpr u32 kDefaultMaxResendTimes = 6;
    static constexpr u32 kDefaultIntervalMs = 100;
    static constexpr u32 kDefaultTimeoutMs = 600;

    enum class Mode : u32 {
        kResend = 0,
        kHold = 1,  ///< Packets are kept, but never resent.
    };

    /// Starts with the defaults of the module's service family.
    ResendParams();

    void setNonMergeLinkParam(const PSetMediaParam* message);
    void setMergeLinkParam(const PSetMediaParam* message);
    void setMultiResendParam(const PSetMultiResendParams* message);
    void setVideoProxyResendParam(u32 maxResendTimes, u32 minIntervalMs, u32 intervalMs,
                                  bool pureAudio);
    /// Fits the resend interval to the path. `ackIntervalMs` is the measured one.
    void updateParam(u32 rttMs, u32 ackIntervalMs);
    /// The longest that an acknowledgement should take to follow the one before.
    u32 expectedAckInterval() const;

    Mode m_mode = Mode::kResend;
    u32 m_minResendInterval = kDefaultIntervalMs;
    u32 m_resendInterval = kDefaultIntervalMs;
    u32 m_sackInterval = kDefaultIntervalMs;
    u32 m_serverMaxResendTimeout = kDefaultTimeoutMs;  ///< In force from the next updateParam().
    u32 m_maxResendTimeout = kDefaultTimeoutMs;
    u32 m_maxResendTimes = kDefaultMaxResendTimes;  ///< Counts the first send too.
    bool m_enableDouble = true;                     ///< Sends an early second copy.
    bool m_pureAudio = false;

private:
    void setDefaults(Mode mode, u32 intervalMs);
    void readKeys(const PSetMediaParam* message);
    void logSet(const char* form) const;
};

}  // namespace VXMediaTrans
