#pragma once

// Probing video proxies.

#include <string>
#include <vector>

#include "protocol/wire/message.h"
#include "protocol/wire/proxy_addr_info.h"

namespace VXMediaTrans {

/// The proxies to probe. The host passes it in.
struct PDialingTestGetVPRes : Message<PDialingTestGetVPRes> {
    static constexpr u32 kUri = makeUri(20760, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_requestId = 0;
    std::vector<ProxyAddrInfo> m_proxies;
    std::string m_token;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_requestId, self.m_proxies, self.m_token);
    }
};

struct PDialingTestUdpPing : Message<PDialingTestUdpPing> {
    static constexpr u32 kUri = makeUri(20761, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_requestId = 0;
    u32 m_sendTime = 0;
    std::string m_token;
    std::string m_filler;  ///< Brings the ping to the size under test.

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_requestId, self.m_sendTime, self.m_token, self.m_filler);
    }
};

struct PDialingTestUdpPingRes : Message<PDialingTestUdpPingRes> {
    static constexpr u32 kUri = makeUri(20762, ServerType::kMediaProxy);

    u32 m_requestId = 0;
    u32 m_sendTime = 0;  ///< The ping's, echoed.
    u32 m_answerMark = 0;
    std::string m_reservedText;

    static void fields(auto& io, auto& self) {
        io(self.m_requestId, self.m_sendTime, self.m_answerMark, self.m_reservedText);
    }
};

}  // namespace VXMediaTrans
