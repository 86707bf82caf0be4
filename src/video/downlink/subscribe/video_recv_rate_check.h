#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class SubscribeManager;

/// Tells the host when too few packets come at the first try and a lower code rate is on offer.
/// Of several streams the one with the highest id is judged. Used on the transport thread.
class VideoRecvRateCheck {
public:
    explicit VideoRecvRateCheck(SubscribeManager& owner) : m_owner(owner) {}

    void onPacket(u32 now);
    void reset() { m_lastCheckTime = 0; }

private:
    void check(u32 received, u32 expected) const;
    bool hasLowerCodeRate() const;

    SubscribeManager& m_owner;
    u32 m_lastCheckTime = 0;
};

}  // namespace VXMediaTrans
