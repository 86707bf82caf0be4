#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class IProxyLinkInfo;
class Marshallable;
struct SpeakingNotice;

/// The master audio link at one moment; all zero while there is none.
struct AudioLinkState {
    struct ChannelState {
        u32 m_port = 0;
        u32 m_rttMs = 0;
        bool m_ready = false;
        bool m_silent = false;
    };

    ChannelState m_tcp;
    ChannelState m_udp;
    u32 m_proxyIp = 0;
    u32 m_wanIp = 0;
    u32 m_wanIsp = 0;
    u32 m_udpSendCount = 0;
    bool m_twoProxies = false;
};

}  // namespace VXMediaTrans

/// What the audio statistics read of the link and the receivers. Transport thread only.
namespace VXMediaTrans::audio_report {

/// A channel without data for so long is silent.
inline constexpr u32 kSilentAfterMs = 5000;

struct ReceiverFacts {
    u32 m_framesPerPacket = 1;
    u32 m_voiceType = 0;
};

/// Null while there is none.
const IProxyLinkInfo* masterLink();
AudioLinkState getLinkState(u32 now);
void sendOnMasterLink(u32 uri, const Marshallable& message);

ReceiverFacts getFirstReceiverFacts();
bool verifiesChecksums();
/// False when the speaker has no receiver.
bool tellReceiver(u64 uid, const SpeakingNotice& notice, u32 now);

}  // namespace VXMediaTrans::audio_report
