#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "stats/report/report_key.h"

namespace VXMediaTrans {

/// The per-second samples of one figure, oldest first.
class SampleList {
public:
    void add(u32 sample) { m_samples.push_back(sample); }

    /// These three give 0 for an empty list.
    u32 last() const { return m_samples.empty() ? 0 : m_samples.back(); }
    u32 sum() const;
    u32 mean() const;

    /// The form in which reports carry a list: "size:3,k3:5,k2:7,k1:9", where k1 is the newest.
    std::string toText() const;

private:
    std::vector<u32> m_samples;
};

/// The samples of the proxy link on one network path (WiFi or 4G).
struct PathSamples {
    SampleList m_rtts;
    SampleList m_rtos;
    SampleList m_tcpStatus;
    SampleList m_udpStatus;
};

/// The system's monotonic clock, which unlike the module clock is not the host's.
u32 systemTimeMs();

/// Consecutive keys from `first` to `last`, both included.
std::vector<ReportKey> keyRange(ReportKey first, ReportKey last);

/// Everything that was written for one stream and sampled from it. It has no lock: a collector
/// guards its own, and builds each report from a copy.
class ReportData {
public:
    /// Combines a value into its slot by the rule of the key's range. The key must be valid.
    void write(ReportKey key, u64 value);
    u64 operator[](ReportKey key) const { return m_values[static_cast<u32>(key)]; }

    /// Appends the slot to the key's list.
    void sample(ReportKey key);
    void sampleAndClear(ReportKey key);
    /// Appends the mean of the writes since the last call to the list of an averaged key.
    void sampleMean(ReportKey key);
    const SampleList& list(ReportKey key) const;

    /// The text of a dimension, or null when it was never set.
    const std::string* dimension(DimensionKey key) const;

    /// Starts the next heart period. The dimensions and the keys that do not add up stay.
    void resetReportData();

    std::map<std::string, std::string> m_dimensions;
    std::string m_text;
    std::map<std::string, u32> m_subSelectCounts;
    PathSamples m_wifi;
    PathSamples m_cellular;

private:
    static constexpr u32 kFirstAveraged = static_cast<u32>(ReportKey::kEncodeAudioDelay);
    static constexpr u32 kLastAveraged = static_cast<u32>(ReportKey::kVideoRenderDelay);

    u64& slot(ReportKey key) { return m_values[static_cast<u32>(key)]; }
    u32& delayCount(ReportKey key) { return m_delayCounts[static_cast<u32>(key) - kFirstAveraged]; }

    std::array<u64, kReportKeyCount> m_values{};
    std::array<u32, kLastAveraged - kFirstAveraged + 1> m_delayCounts{};
    std::map<ReportKey, SampleList> m_lists;
    SampleList m_noSamples;
};

}  // namespace VXMediaTrans
