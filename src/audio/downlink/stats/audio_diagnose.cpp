/*
 * Holds the last complaint and reason code for one speaker's audio and reports the code together
 * with the line the audio came over. Setters only store atomically, so they can run on any thread
 * while a report is being made. The line is looked up at report time from the path fixed at
 * construction.
 */
#include "audio/downlink/stats/audio_diagnose.h"

#include <iterator>

#include "audio/downlink/receive/receive_context.h"
#include "cdn/flv/flv_manager.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/statics_via_sig.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kProxyLineId = 4;
constexpr u32 kUnknownLineId = 255;

const char* audioDiagnoseKindName(u32 kind) {
    constexpr const char* kNames[] = {"[no audio]", "[bad audio]", "[noiseecho]"};
    return kind < std::size(kNames) ? kNames[kind] : "[--]";
}

}  // namespace

void AudioDiagnose::setDiagnoseKind(u32 kind) {
    logMessage(kLogInfo, "%s meet-audio-diagnose from app.(%s->%s)", LogTag::kAudiodiagnose,
               audioDiagnoseKindName(m_kind.exchange(kind)), audioDiagnoseKindName(kind));
}

void AudioDiagnose::reportDiagnose() {
    // Taking the code and clearing it is one atomic step, so each code is reported once and one
    // set meanwhile waits for the next report. With nothing set, 0 is reported.
    StaticsViaSig::reportAudioNoAudio(m_speakerUid, static_cast<i32>(m_reasonCode.exchange(0)),
                                      getLineId(), VXUserInfo::instance()->getTransVersion());
}

u32 AudioDiagnose::getLineId() const {
    // Looked up only when called, as the proxy path has a fixed line and needs no stream.
    const auto streamId = [this] {
        return audioRecv::app().getAppIdInfo().getStreamIdByUid(m_speakerUid,
                                                                static_cast<u32>(m_path));
    };
    switch (m_path) {
        case AudioStreamMode::kProxy:
            return kProxyLineId;
        case AudioStreamMode::kFlv:
            return MediaManager::instance()->getFlvManager()->getSource(streamId()).m_lineId;
        case AudioStreamMode::kP2p:
            return p2p::manager().getLineId(streamId());
    }
    return kUnknownLineId;
}

}  // namespace VXMediaTrans
