#include "p2p/exchange/cdn_base_index_selector.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "core/state/vx_user_info.h"
#include "p2p/p2p_context.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {
namespace {

/// In `lowest`, 0 means none yet.
void lowerTo(u64& lowest, u64 seq) {
    if (lowest == 0 || seq < lowest) {
        lowest = seq;
    }
}

u64 midpointRoundedDown(u64 first, u64 second) {
    return std::midpoint(std::min(first, second), std::max(first, second));
}

}  // namespace

void CdnBaseIndexSelector::updateSubStreamSeq(const P2PCdnStreamDataPacket& slice) {
    m_maxSeq = std::max(m_maxSeq, slice.m_sliceSeq);
    Newest& newest = m_subStreams[p2p::user().getSubStreamIndex(slice.m_sliceSeq)];
    if (slice.m_sliceSeq > newest.m_seq) {
        newest = {slice.m_sliceSeq, slice.m_source == SliceSource::kPeer};
    }
}

u64 CdnBaseIndexSelector::getSubStreamSeq(u32 index) const {
    return index < p2p::subStreamCount() ? m_subStreams[index].m_seq : 0;
}

u64 CdnBaseIndexSelector::getCdnBaseIndex() const {
    u64 cdnMax = 0;
    u64 lowest = 0;
    for (const Newest& newest : std::span(m_subStreams).first(p2p::subStreamCount())) {
        if (!newest.m_fromPeer && newest.m_seq > cdnMax) {
            cdnMax = newest.m_seq;
        } else {
            lowerTo(lowest, newest.m_seq);
        }
    }
    cdnMax = cdnMax != 0 ? cdnMax : m_maxSeq;
    lowest = lowest != 0 ? lowest : m_maxSeq;
    return midpointRoundedDown(std::min(lowest, cdnMax), cdnMax);
}

u64 CdnBaseIndexSelector::getCdnBaseIndexNew() const {
    u64 cdnMax = 0;
    u64 peerMin = 0;
    for (const Newest& newest : std::span(m_subStreams).first(p2p::subStreamCount())) {
        if (newest.m_fromPeer) {
            lowerTo(peerMin, newest.m_seq);
        } else {
            cdnMax = std::max(cdnMax, newest.m_seq);
        }
    }
    cdnMax = cdnMax != 0 ? cdnMax : m_maxSeq;
    return peerMin == 0 ? cdnMax : midpointRoundedDown(peerMin, cdnMax);
}

}  // namespace VXMediaTrans
