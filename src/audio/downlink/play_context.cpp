/*
 * Gathers the playing side's calls into the rest of the module, so that its code need not know the
 * managers behind them. Each function looks its target up anew and keeps nothing, so an answer
 * reflects the state at the time of the call. Work for a single receiver goes through a lookup by
 * stream id first.
 */
#include "audio/downlink/play_context.h"

#include <vxmediatrans/events/audio_play.h>

#include "audio/audio_context.h"
#include "audio/audio_manager.h"
#include "audio/audio_stat_holder.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/link/audio_link_manager.h"
#include "core/media_manager.h"
#include "foundation/host.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans::audio_play {
namespace {

// The instance is dereferenced without a check, which the five accessors below rely on.
AudioManager& manager() {
    return *AudioManager::instance();
}

}  // namespace

AudioDecodedFrameMgr& decodedFrames() {
    return manager().getAudioDecodedFrameMgr();
}

AudioPullPlay& pullPlay() {
    return manager().getAudioPullPlay();
}

AudioDisableUserList& disabledUsers() {
    return manager().getAudioDisableUserList();
}

AudioStatics& statics() {
    return manager().getAudioStatHolder().getAudioStatics();
}

FirstAudioStatics& firstAudioStatics() {
    return manager().getAudioStatHolder().getFirstAudioStatics();
}

bool askHost(u32 kind, u64 streamId) {
    SubscribeStreamMsg query;
    query.m_kind = kind;
    query.m_streamId = streamId;
    host::deliver(query);
    // The reply comes back in the query itself, so it can be read only once deliver has returned.
    return query.m_answer;
}

// The decoded frame manager calls this while it holds its lock, so nothing reached from here may
// wait for a thread that needs that lock.
bool isMuted() {
    return audioRecv::isMuted();
}

bool isLowLatency() {
    return audioRecv::isLowLatency();
}

bool isPullMode() {
    return audioRecv::isPullPlay();
}

u32 getVideoDelay(u64 streamId) {
    return VideoManager::instance()->getMyAppManager().getVideoDelays().delayOf(streamId);
}

void endFastAccess() {
    audio::audioLinks().master().disableFastAccess();
}

void reportForReceiver(u64 streamId, ReportKey key, u32 value) {
    // The lookup only establishes that the stream has a receiver; the value goes to the report
    // manager.
    if (audioRecv::packetHandler().findAudioReceiver(streamId)) {
        MediaManager::instance()->getReportCallbackManager()->addReportData(streamId, key, value);
    }
}

void diagnoseEmptyDecode(u64 streamId) {
    if (const auto receiver = audioRecv::packetHandler().findAudioReceiver(streamId)) {
        receiver->getDiagnose().setReasonCode(AudioDiagnose::kDecodedNothing);
    }
}

void addAcceleratedTime(u64 streamId, u64 microseconds) {
    if (const auto receiver = audioRecv::packetHandler().findAudioReceiver(streamId)) {
        // The time is passed on in microseconds, without conversion to the milliseconds used for
        // delays.
        receiver->getQualityStatics().addAcceleratedTime(microseconds);
    }
}

}  // namespace VXMediaTrans::audio_play
