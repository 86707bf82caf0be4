/*
 * Logs the end of a slice history and picks the newest slices of one sub-stream from it.
 */
#include "p2p/store/p2p_cdn_stream_receiver.h"

#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "p2p/p2p_context.h"

namespace VXMediaTrans {

P2PCdnStreamReceiver::~P2PCdnStreamReceiver() {
    logMessage(kLogInfo, "%s streamReceiver reset begin %llu size %u", LogTag::kP2pCdn, m_streamId,
               static_cast<u32>(m_pieces.size()));
    logMessage(kLogInfo, "%s destroy P2PCdnStreamReceiver", LogTag::kP2pCdn);
}

std::vector<P2PCdnStreamDataPacket*> P2PCdnStreamReceiver::collectNewest(u32 subStreamIndex,
                                                                         u64 afterSeq) const {
    constexpr std::size_t kMaxCount = 3;
    std::vector<P2PCdnStreamDataPacket*> slices;
    // Walks back from the newest and stops at `afterSeq` or at three matches, so older slices are
    // not visited. The pointers are borrowed and die when their slice is replaced or leaves the
    // history.
    for (auto entry = m_pieces.rbegin();
         entry != m_pieces.rend() && entry->first > afterSeq && slices.size() < kMaxCount;
         ++entry) {
        if (p2p::user().getSubStreamIndex(entry->first) == subStreamIndex) {
            slices.push_back(entry->second.get());
        }
    }
    return slices;
}

}  // namespace VXMediaTrans
