#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class IProxyFetcher;
class ProxyIPMgr;

/// Whose ports a link manager is asked about.
enum class LinkKind : u8 { kCdnProxy = 2, kMediaProxy = 3 };

/// What the audio and the video link manager have in common. Sending is not part of it, because
/// each picks a link by arguments of its own. Transport thread only, except getLinkRtt().
class ILinkManager {
public:
    virtual ~ILinkManager() = default;

    virtual ProxyIPMgr* getProxyIPMgr() const = 0;
    virtual IProxyFetcher* getProxyFetcher() = 0;
    /// The addresses in the pool and those that links have taken from it.
    virtual u32 getProxyCount() const = 0;
    /// The round trip of the main link; 0 without one.
    virtual u32 getLinkRtt() const = 0;

    virtual bool findFailPort(u16 port, LinkKind kind) const = 0;
    virtual void addFailPort(u16 port, LinkKind kind) = 0;
    /// Whether a proxy of the current list has accepted a login.
    virtual bool isProxyAvailable() const = 0;
    virtual void setProxyAvailable(bool available) = 0;

    /// True when the links were dropped in order to get a VIP proxy.
    virtual bool checkFetchProxyOnVipMode() = 0;
    virtual void onTimer(u32 tick, u32 now) = 0;
    virtual void onNetworkChanged() = 0;
    virtual void stopMediaLinkManager() = 0;
    /// Stops, and counts that as a disconnection.
    virtual void stopAndStatics() = 0;
};

}  // namespace VXMediaTrans
