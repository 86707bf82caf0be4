#pragma once

#include <map>
#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Named figures about one watched stream, for the host to pass on to its reporting service.
struct MetricsEvent : Record<1029> {
    u32 m_lineId = 0;
    u32 m_appId = 0;
    u32 m_codeType = 2;  ///< The video decoder's type.
    u64 m_anchorUid = 0;
    u32 m_codeRate = 0;  ///< 0 for the source quality.
    u32 m_reserved = 0;
    u32 m_retCode = 0;  ///< The outcome that the figures count, for those that go by outcome.
    u32 m_errCode = 0;  ///< The last fault of the stream's CDN links; 0 for none.
    u64 m_streamId = 0;
    std::map<std::string, i32> m_values;
    std::map<std::string, i32> m_bases;  ///< The denominators of the values that are ratios.
    std::map<std::string, std::string> m_texts;
    std::map<u32, u64> m_counters;  ///< The period's raw counters, by the servers' numbers.
};

}  // namespace VXMediaTrans
