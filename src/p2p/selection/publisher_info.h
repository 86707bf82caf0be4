#pragma once

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

/// Whom one sub-stream is taken from, and how far it has come. Transport thread only.
///
///     none -addPublishing()-> subscribing -answer or first slice-> publishing -> none
class PublisherInfo {
public:
    enum class Status : u8 { kNone = 0, kSubscribing = 1, kPublishing = 2 };

    /// `force` exempts the sub-stream from being chosen again; `compete` leaves it to the proxy.
    void addPublishing(u64 uid, u32 ssid, u32 now, bool force, bool compete);
    /// Whether `uid` is the one whose answer is awaited.
    bool confirmPublisher(u64 uid, u32 ssid) const;
    /// The sub-stream is not chosen again before `reselectBase` and an interval have passed.
    void setPublishing(u32 now, u32 reselectBase);
    /// Back to none. The sequences stay.
    void reset();

    /// The proxy answers under its own uid also for a sub-stream that is on `kCdnUid`.
    u64 normalizeUid(u64 uid) const;
    bool isOnCdn() const { return m_uid == kCdnUid && m_status != Status::kNone; }
    bool isCdnPublisher() const { return isCdnUid(m_uid); }
    bool hasPeerPublisher() const { return m_status != Status::kNone && !isCdnPublisher(); }
    bool isPublishing() const { return m_status == Status::kPublishing; }

    bool isSubscribingTimeout(u32 now) const { return now - m_stateStamp >= timeoutMs(); }
    bool isPublishingTimeout(u32 now) const { return now - m_lastRecvStamp >= timeoutMs(); }
    bool isReselectDue(u32 intervalMs, u32 now) const;

    /// True when `seq` is the highest so far.
    bool recordRecvSeq(u64 streamId, u64 seq);
    /// Notes how far a peer that was publishing has come, as it is given up.
    void saveRecvSeqs(u64 uid, Status status);
    void clearSeqs();
    const SeqsByStream& getRecvSeqs() const { return m_recvSeqs; }
    /// These two give `kNoSliceSeq` for none.
    u64 getRecvSeq(u64 streamId) const;
    u64 getOldRecvSeq(u64 streamId) const;
    SeqsByStream mergeRecvSeqs() const;
    /// Lowers what a subscriber claims to hold, where it is implausibly far ahead of us.
    void verifyNewSubscriberSeqs(SeqsByStream& seqs) const;

    u64 m_uid = 0;
    Status m_status = Status::kNone;
    u32 m_lastRecvStamp = 0;
    u32 m_stateStamp = 0;
    u32 m_retryStamp = 0;
    u32 m_rsc = 0;  ///< The slices that had to be pulled although this publisher should send them.
    bool m_force = false;
    bool m_compete = false;

private:
    u32 timeoutMs() const;

    SeqsByStream m_recvSeqs;
    SeqsByStream m_oldRecvSeqs;
};

}  // namespace VXMediaTrans
