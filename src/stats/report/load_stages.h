#pragma once

#include <vector>

#include "stats/report/report_key.h"

namespace VXMediaTrans {

class ReportData;

/// Stands in a load-time report for a stage that did not happen, or happened out of order.
inline constexpr u64 kNotReached = 99999;

/// How the start of a stream through the proxies went.
struct LoadStages {
    u64 m_totalMs = kNotReached;  ///< Until the first frame or the first acknowledgement.
    std::vector<u64> m_delaysMs;  ///< Of each stage, counted from the base stamp.
    i32 m_step = 0;               ///< Video only: 0 when done, else the furthest stage reached.
};

/// From `start` to `end` when both stamps exist and `end` is the later one, else `kNotReached`.
u64 loadTime(u64 end, u64 start);

/// From the stamp `base` to the stamp `key`, or `kNotReached` when `key` is the earlier one. With
/// `lenient`, a stamp that exists but is earlier counts as 0.
u64 stageDelay(const ReportData& data, ReportKey key, ReportKey base, bool lenient = false);

LoadStages computePublishStages(const ReportData& data);
LoadStages computeAudioPublishStages(const ReportData& data);
LoadStages computeVideoDownloadStages(const ReportData& data, u64 createTime);
LoadStages computeAudioDownloadStages(const ReportData& data, u64 createTime);

}  // namespace VXMediaTrans
