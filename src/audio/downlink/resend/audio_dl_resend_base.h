#pragma once

#include <atomic>
#include <list>
#include <mutex>

#include "foundation/object_pool.h"
#include "foundation/resend_record.h"

namespace VXMediaTrans {

class AudioReceiver;

/// Turns the gaps in a stream's sequence numbers into records of missing packets; a subclass
/// decides when and how to ask for them. Normal and fast-access packets are followed separately.
///
/// Packets come on the transport thread, `checkResendTimeout` on the media-task thread. The lock
/// guards the records and the newest sequences; protected functions need it held.
class AudioDLResendBase {
public:
    explicit AudioDLResendBase(AudioReceiver& receiver) : m_receiver(receiver) {}
    virtual ~AudioDLResendBase() = default;

    /// `nakKind`: the packet came in a form that is asked for with `PResendVoice2`. Returns the
    /// newest normal sequence.
    virtual u32 recvAudio(u32 seq, bool nakKind, u32 now, bool fast) = 0;
    /// Sends the requests that are due and gives up on hopeless packets.
    virtual void checkResendTimeout(u32 now) = 0;
    virtual void reset();

    /// Nothing up to it is worth asking for. 0 changes nothing.
    void setPlayedSeq(u32 seq);
    u32 getPlayedSeq() const { return m_playedSeq; }
    void calcDownlinkResendStat(u32 tick);

protected:
    using Records = std::list<PoolPtr<ResendRecord>>;

    static constexpr u32 kSeqStep = 2;
    /// A longer jump is a new start rather than a loss.
    static constexpr u32 kMaxGap = 200;

    struct Counts {
        u32 m_validResends = 0;
        u32 m_invalidResends = 0;
        u32 m_requested = 0;
        u32 m_packets = 0;
        u32 m_missing = 0;
    };

    u32& lastSeq(bool fast) { return fast ? m_lastFastSeq : m_lastSeq; }
    /// Closes the packet's record, if it has one.
    void onRecvSeq(u32 seq);
    /// Counts and records all that lies between the two, which are at most kMaxGap apart.
    void onGap(u32 last, u32 seq, bool nakKind, u32 now, bool fast);
    void onPacketLoss(u32 seq, bool nakKind, u32 now, bool fast);
    void dropPlayedRecords();

    AudioReceiver& m_receiver;
    std::mutex m_mutex;
    Records m_pending;
    Counts m_counts;

private:
    u32 m_lastSeq = 0;  ///< 0 for none, like the next three.
    u32 m_lastFastSeq = 0;
    u32 m_lastLoggedSeq = 0;
    std::atomic<u32> m_playedSeq = 0;
};

}  // namespace VXMediaTrans
