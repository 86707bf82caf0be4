/*
 * Supplies the built-in settings and applies the pushed values that need a log line or a
 * conversion. The constructor also goes through reset(), so the defaults stand in one place.
 */
#include "audio/audio_server_config.h"

#include <algorithm>

#include <vxmediatrans/settings.h>

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kBigDataStepMs = 5000;
constexpr u32 kDefaultBigDataIntervalMs = 20000;

}  // namespace

// Each field is stored on its own, so a reader on another thread may see old and new values side
// by side.
void AudioServerConfig::reset() {
    m_multiResend = true;
    m_quality = false;
    m_nakViaTcp = false;
    m_upDoubleCopies = false;
    m_doubleLink = false;
    m_fastAccessEnable = true;
    m_resendTimeout = 0;
    m_resendInterval = 0;
    m_nakInterval = 0;
    m_sackInterval = 0;
    m_proxyEncodeQuality = IHostSettings::kNoAudioQuality;
    m_pullPlayMode = false;
    m_bigDataSwitch = false;
    m_bigDataInterval = kDefaultBigDataIntervalMs;
}

void AudioServerConfig::setPlayMode(bool pull) {
    // Logged before the store, so that the line can show the old value.
    logMessage(kLogInfo, "%s recv config audio play mode from server.(%s->%s)", LogTag::kAudioParam,
               playModeText(m_pullPlayMode), playModeText(pull));
    m_pullPlayMode = pull;
}

void AudioServerConfig::setBigDataSwitch(bool on) {
    logMessage(kLogInfo, "%s recv big data switch config from server.(%hhu->%hhu)",
               LogTag::kAudioParam, m_bigDataSwitch.load(), on);
    m_bigDataSwitch = on;
}

void AudioServerConfig::setBigDataInterval(u32 steps) {
    // Zero steps are raised to one: 0 gives 5000 ms, 3 gives 15000 ms. The default of 20000 ms
    // equals 4 steps.
    m_bigDataInterval = std::max(steps * kBigDataStepMs, kBigDataStepMs);
    logMessage(kLogInfo, "%s recv big data interval config from server.(%ums)", LogTag::kAudioParam,
               m_bigDataInterval.load());
}

}  // namespace VXMediaTrans
