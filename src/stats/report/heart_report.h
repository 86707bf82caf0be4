#pragma once

#include <string>
#include <vector>

#include "stats/report/report_key.h"

namespace VXMediaTrans {

class ReportData;
struct ReportEvent;

/// Writes one period of a stream's data into a heart report: lists and composed texts as
/// dimensions, counters and means as values. There is one public function for each kind of stream.
class HeartReport {
public:
    HeartReport(StreamType streamType, const ReportData& data, ReportEvent& report)
        : m_streamType(streamType), m_data(data), m_report(report) {}

    void fillFlvLive();
    void fillP2pLive();
    void fillP2pSignal();
    void fillVod();
    void fillProxyLine();
    void fillPublish();
    void fillCloudGame();

private:
    void addLists(const std::vector<ReportKey>& keys);
    void addValues(const std::vector<ReportKey>& keys);
    void addMeans(const std::vector<ReportKey>& keys);
    u64 badQuality() const;

    void fillVideoFrameInfo();
    void fillAudioFrameInfo();
    void fillFrameSums();
    void fillStampInfo();
    void fillTotalDelayInfo();
    void fillPlayDelayInfo();
    void fillDelayMeans();
    void fillPlayQuality();
    void fillLinkInfo();
    void fillPublishInfo();
    void fillAudioFlowInfo();
    void fillP2pInfo();
    void fillP2pTraffic();
    void fillPunchInfo();
    void fillSubscribeInfo();
    void fillResendInfo();
    void fillSubSelectInfo();
    void fillSystemInfo();

    const StreamType m_streamType;
    const ReportData& m_data;
    ReportEvent& m_report;
};

}  // namespace VXMediaTrans
