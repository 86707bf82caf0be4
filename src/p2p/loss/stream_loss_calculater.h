#pragma once

#include "p2p/loss/sub_stream_rate_window.h"
#include "p2p/sub_stream.h"

namespace VXMediaTrans {

class SeqFlagWindow;

/// Follows the decoder of one proxy stream through its packet flags, and counts the packets that
/// the proxy had but that did not come by themselves. Not locked.
class StreamLossCalculater {
public:
    struct Counts {
        u32 m_due = 0;
        u32 m_lost = 0;
        u32 m_notInServer = 0;
        u32 m_recvLate = 0;
    };

    explicit StreamLossCalculater(const SeqFlagWindow& window) : m_window(window) {}

    void onRecvSeq(u32 seq);
    /// The decoder has come this far.
    void updateMaxSeq(u32 seq);
    /// Judges the packets that the decoder has passed since the last call.
    void statistics(PerSubStream<SubStreamRateWindow>& rateWindows);
    Counts takeCounts();
    void reset();

private:
    bool isGapPlausible() const;

    const SeqFlagWindow& m_window;
    Counts m_counts;
    u32 m_maxSeq = 0;  ///< 0 for none, like the next.
    u32 m_examinedSeq = 0;
};

}  // namespace VXMediaTrans
