#pragma once

#include <map>

#include "p2p/loss/stream_loss_calculater.h"

namespace VXMediaTrans {

/// The packet loss of all the app's watched proxy streams, in total and by sub-stream.
/// Transport thread only. Calls for a stream that was not added do nothing.
class P2PLossCalculator {
public:
    /// The window is borrowed until the stream is removed.
    void addStream(u64 streamId, const SeqFlagWindow& window);
    void removeStream(u64 streamId) { m_streams.erase(streamId); }
    void resetStream(u64 streamId);

    void onRecvSeq(u64 streamId, u32 seq);
    void updateMaxSeq(u64 streamId, u32 seq);

    /// Once a second.
    void statisticsAll();
    /// Takes the streams' counts, which the getters below then sum up.
    void logLossResult();
    u32 getRecvLate() const { return m_totals.m_recvLate; }
    u32 getNotInServer() const { return m_totals.m_notInServer; }
    /// Per mille.
    u32 getLossRate() const { return mulDiv(m_totals.m_lost, 1000, m_totals.m_due); }
    const SubStreamRateWindow& getRateWindow(u32 index) const { return m_rateWindows[index]; }
    /// Forgets the totals and the sub-streams' rates.
    void clearTotals();

private:
    PerSubStream<SubStreamRateWindow> m_rateWindows;
    std::map<u64, StreamLossCalculater> m_streams;
    StreamLossCalculater::Counts m_totals;
};

}  // namespace VXMediaTrans
