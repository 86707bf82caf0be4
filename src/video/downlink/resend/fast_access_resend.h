#pragma once

#include <set>

#include "video/downlink/resend/resend_send_queue.h"

namespace VXMediaTrans {

class VideoReceiver;

/// Asks again, several to a message, for the packets of the backlog that their pull did not bring.
/// `onTick` runs on the media-task thread, the rest on any.
class FastAccessResend {
public:
    explicit FastAccessResend(VideoReceiver& receiver) : m_receiver(receiver) {}

    /// False without UDP, and when the sequence is waiting already.
    bool push(u32 seq);
    void onSeqReceived(u32 seq) { m_queue.remove(seq); }
    void onTick(u32 now);
    void clear() { m_queue.clear(); }

private:
    std::set<u32> takeBatch(u32 now);
    void send(std::set<u32> seqs, u32 now);

    VideoReceiver& m_receiver;
    ResendSendQueue m_queue;
};

}  // namespace VXMediaTrans
