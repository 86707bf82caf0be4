#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class LinkBase;

/// What the owner of a link hears from it: on the transport thread, one call at a time and never
/// one inside another, in the order in which the link's state changed. From within any of these
/// calls the owner may call the link, which runs that call once the current one has returned or
/// thrown (only onReady() changes the status at once), and it may destroy the link, which then
/// touches nothing of itself and tells nothing more; no other thread's call of the link may overlap
/// that destruction. A call that throws is logged once by the transport thread, and the link, its
/// later calls and the other links' events go on. Outside these calls, on the transport thread,
/// onReady() and meetRetryFromLogin() tell what they tell only once the thread's current work has
/// returned, so the code that called them may go on with the link. onReady(),
/// meetRetryFromLogin(), removePort() and keepCurrentPort() act on the connection that was current
/// when they were called (on another thread: once that thread's earlier calls of the link have
/// run), and do nothing when it has gone by the time they run.
class ILinkHandler {
public:
    virtual ~ILinkHandler() = default;

    /// The connection failed and no port is left to try.
    virtual void onChannelClosed(LinkBase& link) = 0;
    /// The transport is up: time to log in, and to call LinkBase::onReady() on the answer.
    virtual void onChannelConnected(LinkBase& link) = 0;
    /// On becoming ready, and every three seconds from then on.
    virtual void onChannelPing(LinkBase& /*link*/) {}
    /// A TCP connect was started; the result is that of netConnect().
    virtual void onOpenTcpChannel(LinkBase& /*link*/, int /*result*/) {}
    /// TCP is up on an encrypted link, and its key exchange has begun.
    virtual void onThreeShakeHands(LinkBase& /*link*/) {}
    /// Whether the TCP port is known to fail; such ports are tried last.
    virtual bool findFailPort(u16 /*port*/) { return false; }
    virtual void addFailPort(u16 /*port*/) {}
    /// After every TCP error, before the next port is tried.
    virtual void onLinkError(LinkBase& /*link*/) {}
};

/// Receives each packet of a link on the transport thread; calls on the link from it run at once
/// (what onReady() and meetRetryFromLogin() tell the owner comes once onData() has returned), and
/// it may destroy the link, as an owner may.
class ILinkDataHandler {
public:
    virtual ~ILinkDataHandler() = default;

    /// One frame, or one block of an unframed link. The bytes are valid only during the call.
    virtual void onData(const u8* data, u32 length, u32 recvTime, LinkBase& link, u32 now) = 0;
};

}  // namespace VXMediaTrans
