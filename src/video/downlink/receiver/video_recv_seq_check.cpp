/*
 * Turns the decoder's expected position into a sequence number and has the resend helper bring
 * forward the requests for packets on the way there. Each tick passes a 30 ms gate and the
 * configuration switch, then findTargetSeq names the target and requireUpTo picks where the walk
 * towards it begins. m_lastTarget ties the checks together, since it keeps the target moving
 * forward and marks how far the previous walk went.
 */
#include "video/downlink/receiver/video_recv_seq_check.h"

#include "foundation/sequence.h"
#include "foundation/stats/rtt_estimator.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/stream_manager.h"
#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kCheckIntervalMs = 30;
/// How far back the very first check looks.
constexpr u32 kFirstCheckSpan = 5 * kVideoSeqStep;

}  // namespace

void VideoRecvSeqCheck::onTick(u32 now) {
    if (m_lastCheckTime == 0) {
        m_lastCheckTime = now;
    }
    // The very first tick has just stored its own time, so it leaves here and the first check
    // comes 30 ms later.
    if (!seqNotOlder(now, m_lastCheckTime + kCheckIntervalMs)) {
        return;
    }
    m_lastCheckTime = now;
    if (!m_receiver.getProxyConfig().bOpenDecodeForceResend()) {
        return;
    }
    const u32 target = findTargetSeq(now);
    if (target != 0 && (m_lastTarget == 0 || seqNewer(target, m_lastTarget))) {
        requireUpTo(target, now);
        m_lastTarget = target;
    }
}

void VideoRecvSeqCheck::clear() {
    m_lastCheckTime = 0;
    m_lastTarget = 0;
}

u32 VideoRecvSeqCheck::findTargetSeq(u32 now) const {
    StreamManager& stream = m_receiver.getStreamManager();
    const u32 rto = m_receiver.getRttEstimator().getRto();
    const u32 frameId = stream.getVideoStreamHolder().estimateDecodeFrameId(rto, now);
    if (frameId == 0) {
        return 0;
    }
    // The playout's frame index is asked first, and the parser serves only when the index yields
    // 0.
    const u32 endSeq = stream.getPlayout().getStreamFrameIndex().lookup(frameId);
    return endSeq != 0 ? endSeq : stream.getVideoParser().getSeqOfFrame(frameId);
}

void VideoRecvSeqCheck::requireUpTo(u32 target, u32 now) {
    StreamManager& stream = m_receiver.getStreamManager();
    u32 start = stream.getVideoStreamHolder().getLastDecodedEndSeq();
    // The previous walk may have gone further than the decoder has, and that stretch need not be
    // walked again.
    if (m_lastTarget != 0) {
        advanceTo(start, m_lastTarget);
    }
    // With neither a decoded frame nor an earlier target there is no place to begin, so a short
    // span before the target is used.
    if (start == 0) {
        start = target - kFirstCheckSpan;
    }
    if (seqNewer(target, start)) {
        stream.getPlayStatics().addDecodeRequireResends(
            m_receiver.getResendReqHelper().addDecodeRequireResend(start, target, m_lastTarget,
                                                                   now));
    }
}

}  // namespace VXMediaTrans
