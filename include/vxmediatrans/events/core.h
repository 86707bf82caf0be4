#pragma once

#include <map>
#include <string>
#include <vector>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Once a second while the user is in a channel, on the transport thread.
struct TickEvent : Record<1000> {
    u32 m_tick = 0;  ///< Seconds since the join, from 1.
    u32 m_now = 0;
};

/// The module switched to low latency by itself, or back. Leaving the channel reports "off".
struct AutoLowLatencyEvent : Record<1056> {
    bool m_on = false;
};

/// Numbered statistics of a viewer or a publisher, or a notice about their losses.
struct StatEvent : Record<1028> {
    static constexpr i32 kViewer = 0;  ///< Also the stage notices of a stream that is loading.
    static constexpr i32 kPublisher = 1;
    static constexpr i32 kViewerLoss = 2;
    static constexpr i32 kPublisherLoss = 3;

    i32 m_kind = kViewer;
    u64 m_uid = 0;
    std::map<u32, u32> m_stats;
    std::map<u64, std::map<u32, u32>> m_statsByStream;
    std::string m_streamName;  ///< This and the next three describe a viewer's stream.
    std::string m_host;
    u32 m_bitrateKbps = 0;
    std::string m_streamUrl;
    u64 m_streamId = 0;
    u32 m_timeoutMs = 20000;
};

/// A named report for the host to forward to its metrics service.
struct ReportEvent : Record<1054> {
    std::string m_name;
    std::map<std::string, std::string> m_dimensions;
    std::map<std::string, u64> m_values;
};

/// The answer to `LoopbackTextRequest`, on the transport thread.
struct TextEvent : Record<1049> {
    std::string m_text;
};

/// The answer to `VideoProxyInfoRequest`.
struct VpInfoEvent : Record<1060> {
    std::vector<std::string> m_proxyIps;  ///< Dotted; "0.0.0.0" while there is no proxy.
};

}  // namespace VXMediaTrans
