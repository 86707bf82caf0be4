#pragma once

// "I am speaking" notices, which travel over the signal channel. Each form continues an older one.

#include <string>
#include <vector>

#include "protocol/wire/message.h"

namespace VXMediaTrans {

struct PIAmSpeaking : Message<PIAmSpeaking> {
    static constexpr u32 kUri = makeUri(13600, ServerType::kMediaProxy);

    u32 m_seq = 0;
    u32 m_from = 0;
    u32 m_subSid = 0;

    static void fields(auto& io, auto& self) { io(self.m_seq, self.m_from, self.m_subSid); }
};

struct PIAmSpeaking2 : Message<PIAmSpeaking2, PIAmSpeaking> {
    static constexpr u32 kUri = makeUri(13601, ServerType::kMediaProxy);

    u32 m_extra = 0;
    bool m_canSpeak = false;
    std::string m_digest;  ///< MD5 of extra, sub sid, can-speak and from, in the wire encoding.
    u32 m_trailer = 0;

    static void fields(auto& io, auto& self) {
        PIAmSpeaking::fields(io, self);
        io(self.m_extra, self.m_canSpeak, self.m_digest);
        io.trailing(self.m_trailer);
    }
};

struct PIAmSpeaking3 : Message<PIAmSpeaking3, PIAmSpeaking2> {
    static constexpr u32 kUri = makeUri(13602, ServerType::kMediaProxy);

    u32 m_reserved = 0;
    std::vector<u64> m_reservedList;

    static void fields(auto& io, auto& self) {
        PIAmSpeaking2::fields(io, self);
        io(self.m_reserved);
        io.trailing(self.m_reservedList);
    }
};

/// The form that this module sends for its own speaker.
struct PIAmSpeaking4 : Message<PIAmSpeaking4, PIAmSpeaking2> {
    static constexpr u32 kUri = makeUri(13603, ServerType::kMediaProxy);

    u32 m_version = 2;
    u64 m_reserved = 0;
    u16 m_clientType = 0;  ///< From version 1.
    u32 m_lossRate1 = 0;   ///< Percent; this and the rest from version 2.
    u32 m_lossRate2 = 0;
    u32 m_rtt = 0;  ///< Milliseconds.

    static void fields(auto& io, auto& self) {
        PIAmSpeaking2::fields(io, self);
        io(self.m_version, self.m_reserved);
        io.since(self.m_version >= 1, self.m_clientType);
        io.since(self.m_version >= 2 && io.more(), self.m_lossRate1, self.m_lossRate2, self.m_rtt);
    }
};

/// The notice of the QVS service family.
struct PCIAmSpeaking3 : Message<PCIAmSpeaking3> {
    static constexpr u32 kUri = makeUri(51, ServerType::kQvsAudio);

    u32 m_version = 0;
    u32 m_seq = 0;
    u32 m_from = 0;
    u32 m_subSid = 0;
    u32 m_extra = 0;
    bool m_canSpeak = false;
    std::string m_reservedText;
    u32 m_mediaProxyIp = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_seq, self.m_from, self.m_subSid, self.m_extra, self.m_canSpeak,
           self.m_reservedText, self.m_mediaProxyIp);
    }
};

}  // namespace VXMediaTrans
