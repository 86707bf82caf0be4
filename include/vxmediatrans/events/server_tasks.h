#pragma once

#include <map>
#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// The servers have taken a recording on, and name its program.
struct ServerRecordEvent : Record<1027> {
    u32 m_appId = 0;
    std::string m_businessId;
    std::string m_programId;
};

/// The servers' answer to a `CloudStreamTaskRequest`, or two minutes without one.
struct CloudTaskEvent : Record<6100> {
    static constexpr u32 kAnswered = 0;
    static constexpr u32 kTimedOut = 1;

    std::string m_streamName;
    u32 m_version = 0;
    u32 m_resCode = kAnswered;
    std::map<std::string, std::string> m_resJson;
};

/// A dialing test wants proxies to probe. Ask the servers, and pass their answer in with
/// `DialingProxyListRequest`. Unanswered, it comes five times in all, five seconds apart.
struct DialingGetVpEvent : Record<6300> {
    u64 m_uid = 0;
    u8 m_proxyCount = 0;
    u32 m_reserved = 0;
    u32 m_requestId = 0;  ///< The answer must carry it.
    std::map<u32, std::string> m_params;
};

}  // namespace VXMediaTrans
