#pragma once

#include <atomic>
#include <mutex>

#include "video/downlink/resend/resend_schedule.h"

namespace VXMediaTrans {

class VideoReceiver;

/// Decides when and how often each missing packet of a video stream is asked for. The receiver's
/// two senders do the asking.
///
/// The first request follows a wait for stragglers, and the later ones are one RTO apart. A request
/// is parked while the server lacks the packet itself and either its reports still reach back to
/// it or it has said that it will not resend it; it may be held back while its frame is far from
/// due, and goes out twice once half of the time for repairs is used up. It ends when the packet
/// comes, when decoding passes it, or after more than four tries when its time is over.
///
/// Losses and arrivals come on the transport thread and the ticks on the media-task thread. The
/// lock guards the records and comes before the senders' locks.
class ResendReqHelper {
public:
    explicit ResendReqHelper(VideoReceiver& receiver) : m_receiver(receiver) {}

    void add(u32 seq, u32 firstRto, bool fastAccess, u32 now);
    void removeSeq(u32 seq);
    void onTick(u32 now);
    void clear();

    /// An answer has come to something sent at `sendTime`, so requests that were sent before it and
    /// are still open are taken for lost.
    void onDownlinkRtt(u32 sendTime, u32 now);
    /// The server now has a packet whose request was parked, and `times` requests have gone out.
    void onServerReceived(u32 seq, u32 rto, u32 times, u32 now);
    /// Brings forward the first requests between `start` and `target`, both excluded, because
    /// decoding is about to need them. Returns how many.
    u32 addDecodeRequireResend(u32 start, u32 target, u32 previousTarget, u32 now);
    /// The rounds of requests that the present loss rate calls for.
    void setResendTimes(u32 times);

private:
    static constexpr u32 kMinResendTimes = 4;
    static constexpr u32 kSpareResendTimes = 2;

    bool isGivenUp(const ResendRecord& record, u32 now) const;
    void request(ResendRecord& record, u32 now);
    void pushToResendQueue(ResendRecord& record, u32 now);
    void pushFastAccessToResendQueue(ResendRecord& record);
    bool checkDoubleResend(u32 lossTime, u32 times, u32 now) const;
    bool isTooEarly(const ResendRecord& record, u32 now) const;
    bool advanceFirstRequest(u32 seq, u32 waitMs, u32 now);

    VideoReceiver& m_receiver;
    /// A request is held back only while its frame leaves time for so many RTOs.
    std::atomic<u32> m_rtoMultiplier = kMinResendTimes + kSpareResendTimes;

    std::mutex m_lock;
    ResendSchedule m_schedule;
    u32 m_lastProbeTime = 0;
};

}  // namespace VXMediaTrans
