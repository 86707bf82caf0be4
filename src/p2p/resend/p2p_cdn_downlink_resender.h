#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "p2p/resend/seq_flags_window.h"
#include "p2p/resend/seq_range_tracker.h"
#include "p2p/resend/seq_stamp_map.h"
#include "p2p/resend/slice_resend_queue.h"

namespace VXMediaTrans {

class P2PManager;
class StreamManager;
class VideoStreamHolder;

/// Keeps the books on one stream's slices, and has those that stay missing pulled from the CDN.
///
///     hole seen -> resend queue (may still come) -> pull list -> one range request at a time
///
/// Slices come on the transport thread; onDecodeRequire() runs on the media-task thread. The lock
/// guards the pull list.
class P2PCdnDownlinkResender {
public:
    /// `streamManager` is borrowed, and null for a signal stream.
    P2PCdnDownlinkResender(P2PManager& manager, StreamManager* streamManager, u64 streamId,
                           u32 streamType);
    ~P2PCdnDownlinkResender();

    /// For every slice: flags it when it answers a pull of ours.
    void checkDownlinkResend(P2PCdnStreamDataPacket& slice) const;
    /// For every slice that is taken in.
    void recvSliceData(P2PCdnStreamDataPacket& slice, u32 now);
    void onDecodeRequire(u32 now);
    void onFastAccessFinish() const;

    /// False when the slice is on the list already.
    bool addToPullList(u64 seq);
    void removeSeq(u64 seq);

    const std::shared_ptr<SeqFlagsWindow>& getSeqFlagsWindow() const { return m_seqFlagsWindow; }
    StreamManager* getStreamManager() const { return m_streamManager; }
    SeqRangeTracker& getSeqRangeTracker() { return m_seqRangeTracker; }
    const SeqStampMap& getSeqStampMap() const { return m_seqStampMap; }
    /// The newest slice that came from the CDN; 0 for none.
    u64 getLastMaxSeq() const { return m_lastMaxSeq; }
    /// Slices up to this one are of no use any more; 0 for none.
    u64 getFloorSeq() const;
    /// How long the stream can wait for a slice, in ms.
    u32 getJitterDelay() const;

private:
    void updateJumpSeq(const P2PCdnStreamDataPacket& slice);
    void checkSliceJump(const P2PCdnStreamDataPacket& slice);
    void reportSliceJump(u64 seq) const;
    void checkSliceHoles(u64 seq, u32 now);
    void requestSlice(u64 seq, u32 now);
    /// Slices from this one on belong to the quick start, which has its gaps by design.
    u64 getFastAccessStartSeq() const;

    void dropUnwantedPulls();
    bool isPullDue(u32 now);
    void pull(u32 now);

    P2PManager& m_manager;
    StreamManager* const m_streamManager;
    const VideoStreamHolder* const m_holder;  ///< The stream manager's.
    const u64 m_streamId;
    const u32 m_streamType;
    const u32 m_signalStreamSaveAliveTime;

    SeqRangeTracker m_seqRangeTracker;
    const std::shared_ptr<SeqFlagsWindow> m_seqFlagsWindow;
    SeqStampMap m_seqStampMap;
    SliceResendQueue m_resendQueue{*this};
    std::atomic<u64> m_maxJumpSeq = 0;  ///< The target of the last jump that was announced.
    std::atomic<u64> m_lastMaxSeq = 0;

    std::mutex m_pullLock;
    std::set<u64> m_pullList;
    u32 m_lastPullCheck = 0;  ///< 0 for never, like the next.
    u32 m_lastPull = 0;
};

}  // namespace VXMediaTrans
