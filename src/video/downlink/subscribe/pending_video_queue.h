#pragma once

#include <deque>
#include <map>

#include "foundation/object_pool.h"

namespace VXMediaTrans {

class VideoAppManager;
struct PStreamData3;

/// Keeps, for two seconds, the packets that overtake their stream's announcement. That happens only
/// where the proxy sends unasked, so without the host's auto-subscribe setting nothing is kept.
/// Used on the transport thread.
class PendingVideoQueue {
public:
    using Packets = std::deque<PoolPtr<PStreamData3>>;

    explicit PendingVideoQueue(VideoAppManager& app) : m_app(app) {}
    ~PendingVideoQueue() { reset(); }

    void push(PoolPtr<PStreamData3> packet);
    /// Takes out a stream's packets, in the order of their arrival.
    Packets fetch(u64 streamId);
    void onTick(u32 now);
    void reset();

    /// Tells the statistics of a packet for which there is no use.
    void countUnwanted(const PStreamData3& packet) const;

private:
    void dropOldest(Packets& packets) const;
    void dropExpired(u64 streamId, Packets& packets, u32 now) const;
    u32 appId() const;

    VideoAppManager& m_app;
    std::map<u64, Packets> m_pending;
};

}  // namespace VXMediaTrans
