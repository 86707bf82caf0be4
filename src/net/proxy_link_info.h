#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class LinkBase;
class LinkStatics;
struct NetAddr;

/// The two connections that make up a link to a proxy.
enum class Channel : u8 { kTcp, kUdp };

Channel channelOf(const LinkBase& link);

constexpr const char* channelName(Channel channel) {
    return channel == Channel::kTcp ? "tcp" : "udp";
}

/// What statistics and senders may ask of a link to an audio, video or CDN proxy. Each kind of
/// link has its own idea of which channel is the live one.
class IProxyLinkInfo {
public:
    virtual ~IProxyLinkInfo() = default;

    virtual bool isChannelReady(Channel channel) const = 0;
    /// UDP fell silent and is not tried again on this address.
    virtual bool isUdpOff() const = 0;
    virtual bool isRecvTimeout(Channel channel, u32 timeoutMs, u32 now) const = 0;
    virtual bool isVipProxy() const = 0;
    /// The link has no address and there is none left to take.
    virtual bool isAddressExhausted() const = 0;

    /// The live channel's round trip: over its latest samples, over the last ten seconds, and the
    /// first sample of that window alone.
    virtual u32 getRtt() const = 0;
    virtual u32 getAverageRtt(u32 now) const = 0;
    virtual u32 getFirstRtt() const = 0;
    virtual u32 getChannelRtt(Channel channel) const = 0;

    virtual u32 getIp(Channel channel) const = 0;
    virtual u16 getPort(Channel channel) const = 0;
    /// This client's address as the proxy sees it.
    virtual u32 getWanIp() const = 0;
    virtual LinkStatics& getLinkStatics(Channel channel) const = 0;
    /// Transport thread only.
    virtual const NetAddr& getCurAddr() const = 0;
};

}  // namespace VXMediaTrans
