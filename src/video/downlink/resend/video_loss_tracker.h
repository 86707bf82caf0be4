#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>

#include "foundation/object_pool.h"
#include "stats/video/video_loss_analyzer.h"

namespace VXMediaTrans {

class StringBuilder;

/// What has happened since one packet was found missing. Times are in ms.
struct LossRecord {
    static constexpr u32 kTracedRequests = 20;

    u32 m_requestCount = 0;  ///< Refused requests count too.
    u32 m_lossTime = 0;
    u32 m_lastRequestTime = 0;
    u32 m_intervalSum = 0;
    u32 m_recvStatusPending = 0;  ///< From the loss until the server said that it has the packet.
    u32 m_heldBack = 0;
    u32 m_firstRto = 0;
    std::array<u32, kTracedRequests> m_intervals{};  ///< The wait before each request.
    std::array<bool, kTracedRequests> m_refused{};

    void reset() { *this = {}; }
};

/// Keeps the history of each lost packet of a stream, for the statistics and the log. It decides
/// nothing. Any thread may call it.
class VideoLossTracker final : public ILossHistory {
public:
    struct RequestTiming {
        u32 m_intervalMs = 0;  ///< Since the request before it, or since the loss.
        bool m_isFirst = false;
    };

    /// A sequence that is tracked already keeps its record. The others ignore unknown sequences.
    void onLoss(u32 seq, u32 firstRto, u32 now);
    void onServerStatus(u32 seq, u32 now);
    void onTooEarly(u32 seq, u32 heldMs);
    std::optional<RequestTiming> onRequestSent(u32 seq, u32 now);
    void onRequestRefused(u32 seq, u32 now);
    /// Both give the time since the loss; the second also closes the record.
    std::optional<u32> getPendingTime(u32 seq, u32 now) const;
    std::optional<u32> onRecoveredInTime(u32 seq, u32 now);
    /// A packet is no longer asked for although it has not come.
    void addExceedResendAlive();

    void eraseUpTo(u32 seq) override;
    void clear();

    u32 getRequestCount(u32 seq) const override;
    void logLoss(u32 appId, u32 uid, u32 seq, u32 now) override;
    /// Appends how many requests the recovered packets took, and restarts those counts.
    void appendStats(StringBuilder& text);

private:
    static constexpr u32 kHistogramCells = 30;

    LossRecord* find(u32 seq) const;
    std::optional<RequestTiming> addRequest(u32 seq, bool refused, u32 now);

    mutable std::mutex m_lock;
    std::map<u32, PoolPtr<LossRecord>> m_records;
    std::array<u32, kHistogramCells> m_recoveredByRequestCount{};
    u32 m_exceedResendAlive = 0;
};

}  // namespace VXMediaTrans
