#pragma once

// Access tokens of the video proxies.

#include "protocol/messages/signal_channel.h"
#include "protocol/wire/message.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// Presents the app's access-point token.
struct PApTokenRequest : Message<PApTokenRequest> {
    static constexpr u32 kUri = makeUri(3, ServerType::kVideoLogin);

    u32 m_value = 0;
    u64 m_uid = 0;
    StreamGroupId m_streamGroupId;
    PSignalStringMsg m_token;

    static void fields(auto& io, auto& self) {
        io(self.m_value, self.m_uid, self.m_streamGroupId, self.m_token);
    }
};

struct PUpdateVideoApTokenRes : Message<PUpdateVideoApTokenRes> {
    static constexpr u32 kUri = makeUri(4, ServerType::kVideoLogin);

    u32 m_appId = 0;
    u64 m_uid = 0;
    u64 m_sid = 0;
    StreamGroupId m_streamGroupId;
    u32 m_result = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_uid, self.m_sid, self.m_streamGroupId, self.m_result);
    }
};

/// The proxy hands out a new token for a stream group.
struct PUpdateVpToken : Message<PUpdateVpToken> {
    static constexpr u32 kUri = makeUri(5, ServerType::kVideoLogin);

    StreamGroupId m_streamGroupId;
    PSignalStringMsg m_token;

    static void fields(auto& io, auto& self) { io(self.m_streamGroupId, self.m_token); }
};

}  // namespace VXMediaTrans
