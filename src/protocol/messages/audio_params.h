#pragma once

// The parameters that an audio proxy sets in its clients.

#include <map>

#include "protocol/wire/message.h"

namespace VXMediaTrans {

struct PSetMediaParam : Message<PSetMediaParam> {
    static constexpr u32 kUri = makeUri(14001, ServerType::kMediaProxy);
    static constexpr u32 kQvsUri = makeUri(23, ServerType::kQvsAudio);
    static constexpr u32 kMergeLinkUri = makeUri(21, ServerType::kMergeLink);

    u32 m_reserved1 = 0;
    u32 m_reserved2 = 0;
    std::map<u16, u32> m_params;

    static void fields(auto& io, auto& self) {
        io(self.m_reserved1, self.m_reserved2, self.m_params);
    }
};

/// Times are milliseconds.
struct PSetMultiResendParams : Message<PSetMultiResendParams> {
    static constexpr u32 kUri = makeUri(14000, ServerType::kMediaProxy);

    bool m_enableMultiResend = false;
    bool m_upLinkDoubleCopy = false;
    u32 m_jitterBufferLen = 0;  ///< Serves as the resend timeout.
    u32 m_minResendInterval = 0;
    u32 m_minNoDataInterval = 0;  ///< Serves as the NAK interval.
    u32 m_sackInterval = 50;
    bool m_sendNakViaTcp = false;

    static void fields(auto& io, auto& self) {
        io(self.m_enableMultiResend, self.m_upLinkDoubleCopy, self.m_jitterBufferLen,
           self.m_minResendInterval, self.m_minNoDataInterval);
        io.trailingIfLeft(sizeof(u32), self.m_sackInterval);
        io.trailing(self.m_sendNakViaTcp);
    }
};

}  // namespace VXMediaTrans
