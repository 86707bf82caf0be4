#pragma once

#include <optional>
#include <string>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// What the log lines of the dialing tests have between brackets.
inline constexpr char kDialingTag[] = "dialingTest";

/// One item of a dialing test: get some video proxies, and perhaps ping them.
struct GetVpParam {
    u64 m_uid = 0;
    bool m_ping = false;
    u32 m_rounds = 0;
    u32 m_roundIntervalSeconds = 3;
    u32 m_pingsPerProxy = 100;
    u32 m_proxyCount = 1;
    u32 m_fillSize = 1;
    u32 m_pingIntervalMs = 100;
};

/// A dialing test as its JSON text describes it.
struct TestTaskParam {
    std::string m_taskId;
    std::string m_startTime;
    std::string m_endTime;
    u32 m_interval = 0;  ///< Only logged.
    std::vector<GetVpParam> m_items;
};

/// Nothing when the text is no JSON object. Members of the wrong type are skipped, and negative
/// numbers count as 0. `myUid` goes into every item that names a target.
std::optional<TestTaskParam> parseTestContent(const std::string& content, u64 myUid);

}  // namespace VXMediaTrans
