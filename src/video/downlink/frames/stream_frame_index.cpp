/*
 * Maps frame ids to the packet sequences they covered, with the lowest id first, so both the size
 * limit and `pruneBySeq` remove from the front.
 */
#include "video/downlink/frames/stream_frame_index.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMaxFrames = 1400;
constexpr u32 kSeqStep = 2;

}  // namespace

void StreamFrameIndex::add(u32 frameId, const FrameIndexRecord& record) {
    // The record is acquired and filled before locking, which keeps the locked part short.
    auto pooled = ObjectPool<FrameIndexRecord>::acquire();
    *pooled = record;

    const std::lock_guard lock(m_lock);
    m_records.insert_or_assign(frameId, std::move(pooled));
    // One call adds at most one entry, so one removal restores the limit. A new frame with the
    // lowest id is itself the one removed.
    if (m_records.size() > kMaxFrames) {
        m_records.erase(m_records.begin());
    }
}

bool StreamFrameIndex::contains(u32 frameId) const {
    const std::lock_guard lock(m_lock);
    return m_records.contains(frameId);
}

u32 StreamFrameIndex::lookup(u32 frameId) const {
    const std::lock_guard lock(m_lock);
    const auto found = m_records.find(frameId);
    return found != m_records.end() ? found->second->m_endSeq : 0;
}

u32 StreamFrameIndex::getBeginSeq(u32 frameId) const {
    const std::lock_guard lock(m_lock);
    const auto found = m_records.find(frameId);
    if (found == m_records.end()) {
        return 0;
    }
    // Packets of a frame are 2 apart: end 120 with 4 packets begins at 120 - 2 * 3 = 114.
    return found->second->m_endSeq - kSeqStep * (found->second->m_packetCount - 1);
}

// An empty range, `first` above `last`, gives true. Each lookup locks separately, so the answer is
// no snapshot if other threads change the index meanwhile.
bool StreamFrameIndex::hasFrames(u32 first, u32 last) const {
    // The 64-bit counter lets the loop end when `last` is the highest 32-bit id.
    for (u64 frameId = first; frameId <= last; ++frameId) {
        if (lookup(static_cast<u32>(frameId)) == 0) {
            return false;
        }
    }
    return true;
}

void StreamFrameIndex::pruneBySeq(u32 seq) {
    const std::lock_guard lock(m_lock);
    while (!m_records.empty()) {
        const FrameIndexRecord& oldest = *m_records.begin()->second;
        // End 120 with 4 packets is kept until `seq` reaches 128. The first frame kept ends the
        // pruning, whatever follows it.
        if (oldest.m_endSeq + kSeqStep * oldest.m_packetCount > seq) {
            break;
        }
        m_records.erase(m_records.begin());
    }
}

void StreamFrameIndex::clear() {
    const std::lock_guard lock(m_lock);
    m_records.clear();
}

}  // namespace VXMediaTrans
