#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "video/downlink/resend/resend_send_queue.h"

namespace VXMediaTrans {

class VideoReceiver;
struct ResendRecord;

/// Sends the ordinary resend requests of a video stream, one packet to a message and within the
/// budget. Requests for packets that the server lacks itself are parked until it reports them.
///
/// `onTick` runs on the media-task thread, the rest on any. The lock guards what is parked.
class VideoDownlinkResend {
public:
    explicit VideoDownlinkResend(VideoReceiver& receiver) : m_receiver(receiver) {}

    /// False without UDP: over TCP nothing is lost that asking again would bring.
    bool push(u32 seq);
    /// The packet has come, or is no longer wanted.
    void onSeqReceived(u32 seq);
    void parkServerMissing(ResendRecord& record);
    /// Asks for a parked packet. Returns the requests now counted for it; 0 if it was not parked.
    u32 onServerReceived(u32 seq, u32 now);
    void onTick(u32 now);
    void reset();

private:
    /// How often a packet was parked when the server's reports had already moved past it.
    struct ParkCount {
        u32 m_seq = 0;
        u32 m_count = 0;
    };

    void dropExpired();
    void send(u32 seq, u32 now);
    // Under the lock
    u32 takeParkCount(u32 seq);
    void raiseParkCount(u32 seq);

    VideoReceiver& m_receiver;
    ResendSendQueue m_queue;

    std::mutex m_parkLock;
    std::map<u32, u32> m_lossTimeByParkedSeq;
    std::deque<ParkCount> m_parkCounts;  ///< The one raised last is last.
};

}  // namespace VXMediaTrans
