#pragma once

#include "foundation/stats/seq_flag_window.h"
#include "p2p/signal/signal_stream_packet_processor.h"

namespace VXMediaTrans {

/// A stream of application messages that travels in slices like the media. While it exists, the
/// stream has a resender and its slices are taken in and passed on to peers.
///
/// Made, fed and destroyed on the transport thread; ticked on the media-task thread.
class SignalStream {
public:
    explicit SignalStream(u64 streamId);
    ~SignalStream();

    SignalStream(const SignalStream&) = delete;
    SignalStream& operator=(const SignalStream&) = delete;

    void addPacket(const P2PCdnStreamDataPacket& slice, u32 now);
    void onTimer(u32 now) { m_processor.onTimer(now); }

private:
    const u64 m_streamId;
    SignalStreamPacketProcessor m_processor;
    SeqFlagWindow m_seqWindow;
};

}  // namespace VXMediaTrans
