#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoAppManager;
struct PP2pVideoPing;
struct StreamGroupId;

/// Measures the whole way from a publisher to its viewers: a publisher sends its round trip to the
/// proxy every third second, and a viewer adds its own to those of the stations on the way.
/// Transport thread only.
class P2pVideoPing {
public:
    explicit P2pVideoPing(VideoAppManager& app) : m_app(app) {}

    void onTimer(u32 tick);
    void onP2pVideoPing(const PP2pVideoPing& ping) const;
    void reset() { m_sequence = 0; }

private:
    void sendPing(u32 rttMs, u32 jitterMs, const StreamGroupId& groupId) const;

    VideoAppManager& m_app;
    u32 m_sequence = 0;
};

}  // namespace VXMediaTrans
