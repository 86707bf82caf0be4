#include "audio/link/fast_access_state.h"

#include <algorithm>

#include "audio/audio_config_manager.h"
#include "audio/audio_context.h"
#include "core/state/switch_handler.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioLink;
constexpr u32 kDefaultIntervalMs = 7000;
constexpr u32 kMaxIntervalMs = 15000;

bool isNormalLatency() {
    return audio::manager().getAudioConfigManager().isNormalLatency();
}

}  // namespace

FastAccessState::FastAccessState(bool isMaster)
    : m_fastAccess(isMaster && !audio::user().isLowLatency()), m_firstTcpLogin(isMaster) {}

void FastAccessState::reset(bool isMaster) {
    setFastAccess(isMaster && isNormalLatency(), audioRoleName(isMaster));
    m_firstTcpLogin = isMaster;
    forgetVideo();
}

void FastAccessState::setFastAccess(bool on, const char* role) {
    if (on) {
        logMessage(kLogInfo, "%s Not enable audio fast access in lowlate.", kTag);
    } else if (m_fastAccess.exchange(false)) {
        logMessage(kLogInfo, "%s fastAccess-debug audio link fastAccess to %s, role %s", kTag,
                   "false", role);
    }
}

bool FastAccessState::onVideoStreamNotify(i32 durationMs, const VideoCaptureTimes& frames) {
    logMessage(
        kLogInfo,
        "%s receive video stream notify event.(isfirsttcplogin:%hhu vduration:%d - %d size:%d)",
        kTag, m_firstTcpLogin, m_videoDuration, durationMs, static_cast<int>(frames.size()));
    if (!isFirstFastLogin()) {
        logMessage(kLogInfo,
                   "%s meet disable fast audio video sync play mode for audio link connected.",
                   kTag);
        SwitchHandler::enableFastHighQuatliyMode(false);
        return false;
    }
    m_videoDuration = durationMs;
    m_videoFrames = frames;
    m_videoNotifyTime = host::tickCount();
    return true;
}

bool FastAccessState::wantVideoDuration() const {
    return isFirstFastLogin() && m_videoDuration == kNoDuration && isNormalLatency();
}

bool FastAccessState::canUseVideoDuration() const {
    return isFirstFastLogin() && m_videoDuration > 0 &&
           static_cast<u32>(m_videoDuration) < kMaxIntervalMs && isNormalLatency();
}

u32 FastAccessState::getFastAccessInterval() const {
    if (!m_fastAccess) {
        return 0;
    }
    if (!m_firstTcpLogin || m_videoDuration == 0 || m_videoDuration == kNoDuration) {
        return kDefaultIntervalMs;
    }
    return std::min(static_cast<u32>(m_videoDuration), kMaxIntervalMs);
}

VideoCaptureTimes FastAccessState::refreshVideoCapTime(u32 now) const {
    if (!canUseVideoDuration() || m_videoFrames.empty()) {
        return {};
    }
    const u32 waitedMs = stampSpan(m_videoNotifyTime, now);
    VideoCaptureTimes frames = m_videoFrames;
    for (auto& [streamId, captureTime] : frames) {
        captureTime += waitedMs;
    }
    logMessage(kLogInfo, "%s refresh video first captime %u", kTag, waitedMs);
    return frames;
}

void FastAccessState::endFastAvSyncWait() {
    const bool inStep = canUseVideoDuration();
    logMessage(kLogInfo, "%s meet %s fast audio video sync play mode.", kTag,
               inStep ? "enable" : "disable");
    SwitchHandler::enableFastHighQuatliyMode(inStep);
    forgetVideo();
    m_firstTcpLogin = false;
}

void FastAccessState::forgetVideo() {
    m_videoDuration = kNoDuration;
    m_videoNotifyTime = 0;
    m_videoFrames.clear();
}

}  // namespace VXMediaTrans
