/*
 * Runs one cycle of a receiver: the resend policy learns the played position before its timeouts
 * are checked, and a stream whose handler has no video stream is synced with the other audio at
 * intervals. Without a frame handler only the resend work runs.
 */
#include "audio/downlink/receive/audio_receiver_tick.h"

#include "audio/downlink/playout/audio_frame_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/downlink/resend/audio_dl_resend_base.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/sync/multi_audio_syncer.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSyncPeriodMs = 6000;

}  // namespace

void AudioReceiverTick::tick(u32 now) {
    // The shared pointer keeps this policy alive for the whole cycle, even if another thread
    // switches policies meanwhile.
    const auto policy = m_receiver.getResendPolicy();
    if (const auto handler = audioRecv::frameHandler(m_receiver.getStreamId())) {
        AudioStreamHolder& holder = handler->getStreamHolder();
        if (handler->getVideoStreamId() == 0) {
            syncWithOtherAudio(holder.getJitterBuffer(), now);
        }
        policy->setPlayedSeq(holder.getLastDecodedEndSeq());
    }
    m_receiver.getResendLimit().onFastTick(now);
    policy->checkResendTimeout(now);
}

void AudioReceiverTick::syncWithOtherAudio(JitterBuffer& buffer, u32 now) {
    if (m_syncGate != 0 && now - m_syncGate < kSyncPeriodMs) {
        return;
    }
    JitterBufferInfo info = buffer.getJitterBufferInfo(now);
    // A zero delta leaves the gate untouched, so the next cycle tries again.
    if (info.m_decodeDelta == 0) {
        return;
    }
    // The first non-zero delta only sets the gate; syncing starts 6000 ms later at the earliest.
    if (m_syncGate != 0) {
        const u64 streamId = m_receiver.getStreamId();
        audioRecv::syncer().updateAudioInfo(streamId, info.m_bufferPlayTime, info.m_decodeDelta);
        if (audioRecv::syncer().syncAudio(streamId, info)) {
            buffer.changeDecodeDeltaTo(info.m_decodeDelta, false);
        }
    }
    m_syncGate = now;
}

}  // namespace VXMediaTrans
