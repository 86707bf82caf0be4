#pragma once

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

struct P2PCdnStreamDataPacket;

/// Knows the newest slice of each sub-stream, and picks from them the slice at which a new CDN pull
/// starts: between the slowest sub-stream and the CDN's newest. Transport thread only.
class CdnBaseIndexSelector {
public:
    void updateSubStreamSeq(const P2PCdnStreamDataPacket& slice);
    /// 0 for none.
    u64 getSubStreamSeq(u32 index) const;

    /// Takes any sub-stream as the slowest, and never goes past the CDN's newest slice.
    u64 getCdnBaseIndex() const;
    /// Takes only a peer's sub-stream as the slowest, which may be ahead of the CDN's.
    u64 getCdnBaseIndexNew() const;

private:
    struct Newest {
        u64 m_seq = 0;
        bool m_fromPeer = false;
    };

    u64 m_maxSeq = 0;
    PerSubStream<Newest> m_subStreams;
};

}  // namespace VXMediaTrans
