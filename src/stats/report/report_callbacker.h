#pragma once

#include <map>
#include <mutex>
#include <span>
#include <string>

#include "foundation/pending_events.h"
#include "stats/report/report_data.h"
#include "stats/report/report_key.h"

namespace VXMediaTrans {

/// Collects the report data of one stream. Once a second it samples the values into lists and
/// sends the load-time reports that have become due; every 20 seconds (5 for a cloud game) it
/// sends a heart report. Its destructor sends what is outstanding and a last heart report.
///
/// Writes and `reportLoadEvent` come from any thread and meet under `m_dataLock`, which is never
/// held while the host or another manager is called. The other members belong to the one thread
/// that calls `onTimer`.
///
/// The tick and `reportLoadEvent` give their events to the caller instead of the host: the caller
/// holds the lock that keeps the collector alive, and delivers them once it has let go of it. The
/// destructor delivers the final reports itself.
class ReportCallbacker {
public:
    ReportCallbacker(u64 streamId, StreamType streamType);
    ~ReportCallbacker();

    ReportCallbacker(const ReportCallbacker&) = delete;
    ReportCallbacker& operator=(const ReportCallbacker&) = delete;

    StreamType getStreamType() const { return m_streamType; }

    void addReportData(ReportKey key, u64 value);
    void addReportStringData(ReportTextKey key, const std::string& text);
    void addReportDimension(DimensionKey key, const std::string& text);

    /// Builds one event report under the "act" name of the stream's kind into `events`.
    void reportLoadEvent(const std::string& actType, u64 value, std::span<const u64> values,
                         const std::string& extraText, PendingEvents& events) const;

    /// Call once a second. Gives the events for the host that are due, in their order.
    [[nodiscard]] PendingEvents onTimer(u32 now);

private:
    using Dimensions = std::map<std::string, std::string>;

    enum class ReportKind { kHeart, kAct };
    enum class HeartType : u32 { kNone = 0, kPeriodic = 1, kLast = 2, kFirstAndLast = 3 };

    ReportData snapshot() const;
    /// Copies the data and starts the next heart period, so that no write falls between the two.
    ReportData takePeriod();

    // Sampling: report_callbacker.cpp.
    bool isWatchedVideo() const;
    void dealwithPublishInfo();
    void dealwithVideoFrameInfo();
    void dealwithAudioFrameInfo();
    void dealwithDelayInfo();
    void notifyPublishDelay();
    void dealwithPublishLinkInfo();
    void dealwithStampInfo();
    void notifyPublishStatus();

    // Heart reports: report_callbacker_heart.cpp.
    const char* getReportName(ReportKind kind) const;
    void fillCommonDimensions(u32 intervalMs, HeartType heartType, Dimensions& dimensions) const;
    void fillStreamKindDimensions(Dimensions& dimensions) const;
    void checkHeartReport(u32 now, bool force);
    void reportHeart(u32 intervalMs, HeartType heartType);
    void checkCloudGameHeart(u32 now);
    void reportCloudGameUserHeart5s();

    // Load-time and event reports: report_callbacker_load_time.cpp.
    bool hasTimedOut(u32 now, u32 timeoutMs) const;
    void checkLoadTimeReports(u32 now, bool force);
    void checkStreamLoadTime(const ReportData& data, u32 now, bool force);
    void checkSignalLoadTime(const ReportData& data, u32 now, bool force);
    void checkPublishStatus(const ReportData& data, u32 now, bool force);
    void reportLoadTime(const ReportData& data);
    void reportVODLoadTime(const ReportData& data);
    void reportLine4VideoDownStreamLoadTime(const ReportData& data, bool force);
    void reportLine4AudioDownStreamLoadTime(const ReportData& data, bool force);
    void reportLine4VideoUpStreamLoadTime(const ReportData& data, bool force);
    void reportLine4AudioUpStreamLoadTime(const ReportData& data, bool force);
    void reportSignalLoadTime(const ReportData& data);
    void reportUserEventData(const std::string& actType, u64 value, std::span<const u64> values,
                             const std::string& extraText, const Dimensions& extraDimensions,
                             PendingEvents& events) const;

    const u64 m_streamId;
    const StreamType m_streamType;
    const u32 m_createTick;
    const u64 m_createTime;

    u32 m_seconds = 0;
    u32 m_lastHeartTick;
    bool m_mainLoadSent = false;
    bool m_audioLoadSent = false;
    bool m_signalLoadSent = false;
    bool m_publishStatusSent = false;
    /// The events of the tick or of the destruction under way.
    PendingEvents m_pending;

    mutable std::mutex m_dataLock;
    ReportData m_data;
};

}  // namespace VXMediaTrans
