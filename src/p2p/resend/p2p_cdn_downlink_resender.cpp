/*
 * Tracks which slices of one stream have arrived, finds the holes and has the CDN send what stays
 * missing. recvSliceData() records an arriving slice, cancels any wait for it and queues the
 * sequences that were skipped before it. onDecodeRequire() ticks that queue, discards pulls that
 * no longer help and sends the pull list as one batch when a pull is due. The two run on different
 * threads and meet at the pull list, which is touched only under m_pullLock.
 */
#include "p2p/resend/p2p_cdn_downlink_resender.h"

#include <vxmediatrans/requests/stream.h>

#include "core/config/vx_dynamic_configs.h"
#include "core/media_manager.h"
#include "core/requests/request_poster.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "foundation/text/text_utils.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/slice.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/video/stream/video_play_statics.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/stream_manager.h"

namespace VXMediaTrans {
namespace {

/// Keys of a video slice's extension map: the two halves of an announced jump's target.
constexpr u8 kJumpHighKey = 1;
constexpr u8 kJumpLowKey = 2;
// Stands for a missing key, so a jump half that really had this value would also read as absent.
constexpr u32 kNoExtValue = 0xFFFFFFFF;

constexpr u64 kMaxUnannouncedJump = 1000;
constexpr u32 kLinkStatusSliceJump = 10;

constexpr u32 kPullCheckIntervalMs = 20;
/// Pulls keep this distance, unless a whole batch waits.
constexpr u32 kPullIntervalMs = 400;
constexpr std::size_t kPullBatchSize = 15;

}  // namespace

// m_seqStampMap is built from m_holder, which works because the class declares m_holder earlier. A
// null stream manager gives a null m_holder, so one test of m_holder vouches for both pointers.
P2PCdnDownlinkResender::P2PCdnDownlinkResender(P2PManager& manager, StreamManager* streamManager,
                                               u64 streamId, u32 streamType)
    : m_manager(manager),
      m_streamManager(streamManager),
      m_holder(streamManager != nullptr ? &streamManager->getVideoStreamHolder() : nullptr),
      m_streamId(streamId),
      m_streamType(streamType),
      m_signalStreamSaveAliveTime(VxDynamicConfigsWrapper::getSignalStreamResendTime()),
      m_seqFlagsWindow(std::make_shared<SeqFlagsWindow>()),
      m_seqStampMap(m_holder) {
    logMessage(kLogInfo, "P2PCdnDownlinkResender create success, m_signalStreamSaveAliveTime = %u",
               m_signalStreamSaveAliveTime);
}

P2PCdnDownlinkResender::~P2PCdnDownlinkResender() {
    logMessage(kLogInfo, "%s destroy P2PCdnDownlinkResender", LogTag::kP2pCdn);
}

// The highest of the three marks wins. Without a holder the floor is 0, even if a jump has been
// announced.
u64 P2PCdnDownlinkResender::getFloorSeq() const {
    if (m_holder == nullptr) {
        return 0;
    }
    return std::max({m_maxJumpSeq.load(), m_holder->getLastDecodedEndSliceSeq(),
                     m_streamManager->getVideoParser().getEvictedMaxSliceSeq()});
}

u32 P2PCdnDownlinkResender::getJitterDelay() const {
    if (m_holder != nullptr) {
        return m_holder->getJitterBuffer().getMaxJitterMinGate();
    }
    return m_streamType == StreamKind::kP2PSignal ? m_signalStreamSaveAliveTime : 0;
}

// Callers treat sequences from this value on as part of the quick start, so kNoSliceSeq has to lie
// above real sequences for the normal checks to apply outside it.
u64 P2PCdnDownlinkResender::getFastAccessStartSeq() const {
    return m_manager.isInFastAccess(m_streamId) ? m_manager.getFirstSliceSeq(m_streamId)
                                                : kNoSliceSeq;
}

// Has to run before recvSliceData(), where markSlice() and the play statistics read the flag. A
// slice that was never requested keeps its flag untouched.
void P2PCdnDownlinkResender::checkDownlinkResend(P2PCdnStreamDataPacket& slice) const {
    if (m_seqFlagsWindow->test(slice.m_sliceSeq, SeqFlag::kResendRequested)) {
        slice.m_isDownlinkResend = slice.m_source == SliceSource::kCdnRange &&
                                   m_manager.isSlicePulled(m_streamId, slice.m_sliceSeq);
    }
}

void P2PCdnDownlinkResender::recvSliceData(P2PCdnStreamDataPacket& slice, u32 now) {
    const u64 seq = slice.m_sliceSeq;
    // The jump target is taken in first, so that a slice which announces its own jump is not
    // reported by the check that follows.
    updateJumpSeq(slice);
    checkSliceJump(slice);

    slice.m_isDuplicated = m_seqFlagsWindow->test(seq, SeqFlag::kReceived);
    // A duplicate leaves the window unchanged but still goes through the removals and the hole
    // check below.
    if (!slice.m_isDuplicated) {
        const u64 playedSeq = m_holder != nullptr ? m_holder->getLastDecodedEndSliceSeq() : 0;
        m_seqFlagsWindow->markSlice(slice, playedSeq, now);
    }
    if (m_streamManager != nullptr && !slice.m_isDownlinkResend) {
        m_streamManager->getPlayStatics().onSeqRange64(seq);
    }

    // The queue goes before the pull list. The other way round, a tick on the other thread could
    // still move the slice from the queue to the list after the list was cleared.
    m_resendQueue.removeSeq(seq);
    removeSeq(seq);
    checkSliceHoles(seq, now);
    if (slice.m_kind == SliceKind::kVideo) {
        m_seqStampMap.add(seq, slice.m_frameId);
    }
}

void P2PCdnDownlinkResender::updateJumpSeq(const P2PCdnStreamDataPacket& slice) {
    const u32 high = valueOr(slice.m_extMap, kJumpHighKey, kNoExtValue);
    const u32 low = valueOr(slice.m_extMap, kJumpLowKey, kNoExtValue);
    if (slice.m_kind != SliceKind::kVideo || high == kNoExtValue || low == kNoExtValue) {
        return;
    }
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. Halves 1 and 5 give
    // 4294967301.
    const u64 target = u64{high} << 32 | low;
    logMessage(kLogInfo, "%s updateJumpSeq, m_maxJumpSeq %llu newSeq %llu ", LogTag::kP2pCdn,
               m_maxJumpSeq.load(), target);
    m_maxJumpSeq = std::max(m_maxJumpSeq.load(), target);
}

// Reports a leap that no announcement explains. From 5000 to 7000 is 2000 ahead and is reported,
// unless a jump to, say, 6500 was announced, which leaves only 500. Peer slices and older ones do
// not count, nor does the first slice.
void P2PCdnDownlinkResender::checkSliceJump(const P2PCdnStreamDataPacket& slice) {
    const u64 seq = slice.m_sliceSeq;
    if (slice.m_source == SliceSource::kPeer || seq <= m_lastMaxSeq) {
        return;
    }
    const auto isFarBeyond = [seq](u64 mark) {
        // The first comparison keeps the unsigned difference from wrapping when the mark is ahead
        // of the slice.
        return seq > mark && seq - mark > kMaxUnannouncedJump;
    };
    if (m_lastMaxSeq != 0 && isFarBeyond(m_lastMaxSeq) && isFarBeyond(m_maxJumpSeq)) {
        reportSliceJump(seq);
    }
    // Updated last, because the report prints the previous value.
    m_lastMaxSeq = seq;
}

void P2PCdnDownlinkResender::reportSliceJump(u64 seq) const {
    const std::string text = formatText(
        "vxp2pCdn Slice Jump: streamId %llu lastMaxSeq %llu curSeq %llu maxJumpSeq %llu streamName "
        "%s",
        m_streamId, m_lastMaxSeq.load(), seq, m_maxJumpSeq.load(),
        m_manager.getStreamKey(m_streamId).c_str());
    logMessage(kLogInfo, "%s", text.c_str());
    m_manager.setLinkStatus(m_streamId, kLinkStatusSliceJump, text);
    if (P2PCdnStatics* statics = m_manager.getP2PCdnStatics(m_streamId)) {
        statics->addP2pError();
    }
}

void P2PCdnDownlinkResender::checkSliceHoles(u64 seq, u32 now) {
    if (seq >= getFastAccessStartSeq()) {
        return;
    }
    const u64 floorSeq = getFloorSeq();
    // Read before update(), which may move the maximum.
    const u64 previousMaxSeq = m_seqRangeTracker.getMaxSeq();
    if (!m_seqRangeTracker.update(seq, floorSeq) || seq <= previousMaxSeq) {
        return;
    }
    // With a previous maximum of 100 and a floor of 0, slice 104 requests 101, 102 and 103; with a
    // floor of 102 it requests just 103.
    for (u64 missing = std::max(previousMaxSeq, floorSeq) + 1; missing < seq; ++missing) {
        requestSlice(missing, now);
    }
}

void P2PCdnDownlinkResender::requestSlice(u64 seq, u32 now) {
    // The flag keeps a sequence from being queued twice, and checkDownlinkResend() later relies on
    // it.
    if (!m_seqFlagsWindow->test(seq, SeqFlag::kResendRequested)) {
        m_seqFlagsWindow->mark(seq, SeqFlag::kResendRequested);
        m_resendQueue.push(seq, now);
    }
}

bool P2PCdnDownlinkResender::addToPullList(u64 seq) {
    const std::lock_guard lock(m_pullLock);
    return m_pullList.insert(seq).second;
}

void P2PCdnDownlinkResender::removeSeq(u64 seq) {
    const std::lock_guard lock(m_pullLock);
    m_pullList.erase(seq);
}

void P2PCdnDownlinkResender::onDecodeRequire(u32 now) {
    if (!m_resendQueue.empty()) {
        m_resendQueue.onTick(now, m_manager.getRequestSliceRtt(m_streamId));
    }
    dropUnwantedPulls();
    if (isPullDue(now)) {
        pull(now);
    }
}

void P2PCdnDownlinkResender::dropUnwantedPulls() {
    const u64 floorSeq = getFloorSeq();
    const u64 fastAccessStartSeq = getFastAccessStartSeq();
    const std::lock_guard lock(m_pullLock);
    std::erase_if(m_pullList, [&](u64 seq) {
        return seq < fastAccessStartSeq && !m_seqRangeTracker.isSeqWanted(seq, floorSeq);
    });
}

bool P2PCdnDownlinkResender::isPullDue(u32 now) {
    {
        const std::lock_guard lock(m_pullLock);
        if (m_pullList.empty() ||
            (m_lastPullCheck != 0 && now - m_lastPullCheck < kPullCheckIntervalMs)) {
            return false;
        }
        // Stamped even if the pull is then put off, so the next look waits for the check interval.
        m_lastPullCheck = now;
        // Three slices waiting 200 ms after the last pull are held back; fifteen go at once.
        if (m_lastPull != 0 && now - m_lastPull < kPullIntervalMs &&
            m_pullList.size() < kPullBatchSize) {
            return false;
        }
    }
    // The manager is asked after the lock is released, so the receiving thread is not held up by
    // the call.
    return !m_manager.isSliceHttpBusy(m_streamId) && m_manager.getRequestSliceNum(m_streamId) == 0;
}

void P2PCdnDownlinkResender::pull(u32 now) {
    std::unique_lock lock(m_pullLock);
    // Emptying the list under the lock lets new sequences gather while the request is made
    // unlocked.
    std::set<u64> batch = std::exchange(m_pullList, {});
    m_lastPull = now;
    lock.unlock();

    // The batch can be empty, since slices may arrive between isPullDue() and here. After a
    // failure it is merged back with what was added meanwhile; m_lastPull stays set, so a small
    // batch waits out the interval before another try.
    if (!batch.empty() && !m_manager.pullSlices(m_streamId, batch)) {
        lock.lock();
        m_pullList.merge(batch);
    }
}

void P2PCdnDownlinkResender::onFastAccessFinish() const {
    MediaManager::instance()->getRequestPoster()->onCdnP2PAccFinished(m_streamId);
}

}  // namespace VXMediaTrans
