#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoReceiver;

/// The quick start of a stream: instead of waiting for the next key frame, the viewer gets the
/// backlog since the last one. The server either pushes it or names its range, which is then pulled
/// in batches whose pace follows the number of packets outstanding.
///
///     idle -> push or pull -> normal, once play has reached the live packets
///
/// The transport, media-task and decode threads come in. The lock guards the pull and comes before
/// the resend queue's; the state and the range are read without it.
class FastAccessHandler {
public:
    explicit FastAccessHandler(VideoReceiver& receiver) : m_receiver(receiver) {}

    /// Whether a pull has begun. Without a range (both ends `kUnknownSeq`) the server pushes.
    bool start(u32 firstSeq, u32 lastSeq);
    /// Pulls the next batch when it is time.
    void checkFastAccess(u32 now);
    void onSeqReceived(u32 seq);
    void finish();
    /// Back to idle. The range stays, so that its stragglers are still recognised.
    void reset();
    /// The play-out delay that was asked for; the first pace of a pull follows from it.
    void setFastAccessInterval(u32 intervalMs);

    bool isIdle() const { return m_state == State::kIdle; }
    /// Whether the last start was a pull, even if it is over.
    bool isPullMode() const { return m_isPullMode; }
    /// Whether the sequence lies in the last range named, whatever the state.
    bool isExpected(u32 seq) const;
    bool inPullRange(u32 seq) const { return m_state == State::kPull && isExpected(seq); }
    /// Nothing unless a pull is under way.
    std::optional<u32> getPullEndSeq() const;

private:
    enum class State : u32 { kIdle, kPush, kPull, kNormal };

    // Under the lock
    void startPull(u32 firstSeq, u32 lastSeq);
    bool checkFlowCtrl(u32 now) const;
    void adjustSendInterval(u32 rto, u32 now);
    std::set<u32> takeBatch(u32 rto, u32 now);
    void clearPull();

    VideoReceiver& m_receiver;
    std::atomic<State> m_state = State::kIdle;
    std::atomic<bool> m_isPullMode = false;
    std::atomic<bool> m_hasRange = false;
    std::atomic<u32> m_beginPkgSeq = 0;
    std::atomic<u32> m_endPkgSeq = 0;

    std::mutex m_lock;
    std::set<u32> m_expRecvPkgSeqs;  ///< Pulled, and not yet here.
    u32 m_curPkgSeq = 0;             ///< The next to pull.
    u32 m_lastReqTimestamp = 0;
    u32 m_sendInterval = 0;
    u32 m_lastStepTime = 0;
    u32 m_fastAccessInterval = 0;
    u32 m_recvCount = 0;
};

}  // namespace VXMediaTrans
