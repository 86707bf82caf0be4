#pragma once

#include <atomic>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The audio settings that the proxy has pushed; they outlast a channel. Times are milliseconds.
/// The transport thread writes, and any thread may read.
class AudioServerConfig {
public:
    AudioServerConfig() { reset(); }

    /// Puts the built-in values back.
    void reset();

    void setMultiResend(bool on) { m_multiResend = on; }
    bool isMultiResend() const { return m_multiResend; }
    void setQuality(bool high) { m_quality = high; }
    void setNakViaTcp(bool on) { m_nakViaTcp = on; }
    bool isNakViaTcp() const { return m_nakViaTcp; }
    void setUpDoubleCopies(bool on) { m_upDoubleCopies = on; }
    bool isUpDoubleCopies() const { return m_upDoubleCopies; }
    void setDoubleLink(bool on) { m_doubleLink = on; }
    bool isDoubleLink() const { return m_doubleLink; }
    void setFastAccessEnable(bool on) { m_fastAccessEnable = on; }
    bool isFastAccessEnabled() const { return m_fastAccessEnable; }
    void setResendTimeout(u32 ms) { m_resendTimeout = ms; }
    u32 getResendTimeout() const { return m_resendTimeout; }
    void setResendInterval(u32 ms) { m_resendInterval = ms; }
    u32 getResendInterval() const { return m_resendInterval; }
    void setNakInterval(u32 ms) { m_nakInterval = ms; }
    u32 getNakInterval() const { return m_nakInterval; }
    void setSackInterval(u32 ms) { m_sackInterval = ms; }
    u32 getSackInterval() const { return m_sackInterval; }
    void setProxyEncodeQuality(u32 quality) { m_proxyEncodeQuality = quality; }
    u32 getProxyEncodeQuality() const { return m_proxyEncodeQuality; }

    void setPlayMode(bool pull);
    void setBigDataSwitch(bool on);
    bool getBigDataSwitch() const { return m_bigDataSwitch; }
    /// In steps of five seconds, of which there is at least one.
    void setBigDataInterval(u32 steps);
    u32 getBigDataInterval() const { return m_bigDataInterval; }

private:
    std::atomic<bool> m_multiResend;
    std::atomic<bool> m_quality;
    std::atomic<bool> m_nakViaTcp;
    std::atomic<bool> m_upDoubleCopies;
    std::atomic<bool> m_doubleLink;
    std::atomic<bool> m_fastAccessEnable;
    std::atomic<u32> m_resendTimeout;
    std::atomic<u32> m_resendInterval;
    std::atomic<u32> m_nakInterval;
    std::atomic<u32> m_sackInterval;
    std::atomic<u32> m_proxyEncodeQuality;
    std::atomic<bool> m_pullPlayMode;
    std::atomic<bool> m_bigDataSwitch;
    std::atomic<u32> m_bigDataInterval;
};

/// A play mode as log lines show it.
constexpr const char* playModeText(bool pull) {
    return pull ? "pull" : "push";
}

}  // namespace VXMediaTrans
