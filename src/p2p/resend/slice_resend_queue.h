#pragma once

#include <map>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class P2PCdnDownlinkResender;

/// Holds a stream's missing slices while they may still come by themselves, and then moves them to
/// the resender's pull list.
///
/// Filled on the transport thread and walked on the media-task thread. Its lock comes before the
/// resender's.
class SliceResendQueue {
public:
    explicit SliceResendQueue(P2PCdnDownlinkResender& resender) : m_resender(resender) {}

    /// When the queue is full, its lowest sequence is given up.
    void push(u64 seq, u32 now);
    void removeSeq(u64 seq);
    /// `pullRttMs` is how long a pull takes.
    void onTick(u32 now, u32 pullRttMs);
    bool empty() const;

private:
    struct P2PCdnResendItem {
        u32 m_pendingSince = 0;
        u32 m_lastCheck = 0;  ///< When it was last held back on purpose.
    };

    /// What is the same for all items of one walk.
    struct Pass {
        u32 m_now = 0;
        u32 m_pullRttMs = 0;
        u32 m_waitLimitMs = 0;
        u64 m_floorSeq = 0;
        u64 m_newestPullableSeq = 0;
    };

    /// True when the queue is done with the item.
    bool checkResendItem(u64 seq, P2PCdnResendItem& item, const Pass& pass);
    bool isTooEarlyToResend(u64 seq, u32 pendingSince, const Pass& pass) const;

    P2PCdnDownlinkResender& m_resender;
    mutable std::mutex m_lock;
    std::map<u64, P2PCdnResendItem> m_items;
};

}  // namespace VXMediaTrans
