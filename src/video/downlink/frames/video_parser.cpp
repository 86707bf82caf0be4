/*
 * Gathers the packets of multi-packet frames in two maps keyed by frame id, one per packet kind,
 * and builds the AVFrame once a frame is whole. Both entry points go through collect, which
 * expires stale frames when a new id appears, caps the map, adds the packet and hands a completed
 * frame to its caller. Frames given up by age or count raise a highest-sequence mark that is read
 * without the lock. The maps themselves are only touched under m_lock.
 */
#include "video/downlink/frames/video_parser.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/sequence.h"
#include "protocol/messages/slice.h"
#include "protocol/messages/stream_data.h"
#include "video/downlink/frames/p2p_cdn_video_frame_info.h"
#include "video/downlink/frames/video_frame_info.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMaxIncompleteFrames = 1200;
constexpr u32 kLogEveryNthEviction = 10240;
constexpr u32 kLogEveryNthExpiry = 300;
constexpr u32 kMaxNeighbourDistance = 2;

}  // namespace

std::optional<AVFrame> VideoParser::addVideoPacket(const PStreamData3& packet, u32 recvStamp) {
    if (packet.m_packetCount == 1) {
        return VideoFrameInfo::frameOfSinglePacket(packet, recvStamp);
    }
    const auto complete = collect(m_frames, packet, recvStamp, LogTag::kVideoRecv);
    if (!complete) {
        return std::nullopt;
    }
    // The frame has already left the map, so it is built without the lock; when that fails, its
    // packets are not kept for another try.
    auto frame = complete->getNetFrame();
    if (!frame) {
        logMessage(kLogError, "%s %u %llu VideoParser get net frame info failed, frameIndex: %u",
                   LogTag::kVideoRecv, m_appId, m_uid, packet.m_frameId);
    }
    return frame;
}

std::optional<AVFrame> VideoParser::addP2PCdnPacket(const P2PCdnStreamDataPacket& slice,
                                                    u32 recvStamp) {
    if (slice.m_packetCount == 1) {
        auto frame = P2PCdnVideoFrameInfo::frameOfSinglePacket(slice, recvStamp);
        m_countSliceFrame(frame.has_value());
        return frame;
    }
    const auto complete = collect(m_sliceFrames, slice, recvStamp, LogTag::kP2pCdn);
    if (!complete) {
        return std::nullopt;
    }
    auto frame = complete->getNetFrame();
    if (!frame) {
        logMessage(kLogError,
                   "%s %u %llu VideoParser get net frame info failed, frameIndex: %u ret %u",
                   LogTag::kP2pCdn, m_appId, m_uid, slice.m_frameId, 0U);
    }
    m_countSliceFrame(frame.has_value());
    return frame;
}

/// Adds the packet to its frame, and takes the frame out when that completes it.
template <typename Info, typename Packet>
PoolPtr<Info> VideoParser::collect(InfoMap<Info>& frames, const Packet& packet, u32 recvStamp,
                                   const char* logTag) {
    const u32 frameId = packet.m_frameId;
    if (packet.m_packetCount == 0) {
        logMessage(
            kLogError,
            "%s %u %llu VideoParser Dropped video packet(frame index: %u) as packet count is 0.",
            logTag, m_appId, m_uid, frameId);
        return nullptr;
    }

    const std::lock_guard lock(m_lock);
    const auto [entry, isNew] = frames.try_emplace(frameId);
    if (isNew) {
        // try_emplace leaves a null pointer behind, and expireStale reads through the pointer of
        // each entry, so this has to come first.
        entry->second = ObjectPool<Info>::acquire();
        // Only a new id triggers the scan; further packets of a frame already held skip it, and a
        // stream that falls silent expires nothing until the next new id.
        expireStale(frames, entry->first, recvStamp, logTag);
    }
    if (frames.size() > kMaxIncompleteFrames) {
        if (frameId % kLogEveryNthEviction == 0) {
            logMessage(kLogInfo, "%s %u %llu !!!bug recv too many packets, erase frameId %u",
                       logTag, m_appId, m_uid, frameId);
        }
        // One removal restores the limit, since a call adds at most one entry. If the new frame
        // itself has the lowest id, it is the one that goes, and the packet with it.
        const auto oldest = frames.extract(frames.begin());
        onEvicted(*oldest.mapped());
        if (oldest.key() == frameId) {
            return nullptr;
        }
    }

    // Still valid after the removal above: extracting a map node leaves iterators to the other
    // nodes intact.
    entry->second->addPacket(packet, recvStamp);
    if (!entry->second->isComplete()) {
        return nullptr;
    }
    return std::move(frames.extract(entry).mapped());
}

/// Gives up the frames whose first packet came longer ago than a frame can still complete and play
/// in time, so that a stream whose frames stop completing holds a few seconds of packets rather
/// than the 1200 frames of the count limit. All frames are looked at, not only the oldest id: a
/// late resend may bring back the first packet of an old frame, which is then young itself.
template <typename Info>
void VideoParser::expireStale(InfoMap<Info>& frames, u32 newFrameId, u32 now, const char* logTag) {
    const u32 assemblyMs = m_assemblyMs;
    for (auto entry = frames.begin(); entry != frames.end();) {
        const u32 firstRecvStamp = entry->second->getFirstRecvStamp();
        // The new frame has no packet yet, and a first stamp of 0 is likewise not taken as old.
        // With now at 50000 and a limit of 10000, a frame begun at 39000 goes and one begun at
        // 41000 stays.
        if (entry->first == newFrameId || firstRecvStamp == 0 ||
            !seqNewer(now - assemblyMs, firstRecvStamp)) {
            ++entry;
            continue;
        }
        const u32 frameId = entry->first;
        // Taken out of the node before the erase destroys it, as onEvicted still has to read it.
        const PoolPtr<Info> stale = std::move(entry->second);
        entry = frames.erase(entry);
        if (++m_expiredCount % kLogEveryNthExpiry == 1) {
            logMessage(kLogInfo,
                       "%s %u %llu gave up frame %u, incomplete %u ms after its first packet; "
                       "%u given up so far",
                       logTag, m_appId, m_uid, frameId, now - firstRecvStamp, m_expiredCount);
        }
        onEvicted(*stale);
    }
}

void VideoParser::onEvicted(const VideoFrameInfo& info) {
    // Load and store are two steps, which is enough because the writers hold m_lock; the atomic
    // serves the readers that do not.
    m_evictedMaxSeq = std::max(m_evictedMaxSeq.load(), info.getLastSeq());
}

void VideoParser::onEvicted(const P2PCdnVideoFrameInfo& info) {
    m_evictedMaxSliceSeq = std::max(m_evictedMaxSliceSeq.load(), info.getEndSliceSeq());
    // Called with m_lock held, unlike the counts in addP2PCdnPacket. The callback must therefore
    // not call back into this parser, whose mutex is not recursive.
    m_countSliceFrame(false);
}

void VideoParser::setAssemblyMs(u32 assemblyMs) {
    m_assemblyMs = std::min(assemblyMs, kMaxAssemblyMs);
}

void VideoParser::clear() {
    const std::lock_guard lock(m_lock);
    m_frames.clear();
    m_sliceFrames.clear();
    m_evictedMaxSeq = 0;
    m_evictedMaxSliceSeq = 0;
    m_assemblyMs = kMaxAssemblyMs;  // The stream starts again with its delay not known.
}

void VideoParser::eraseUpTo(u32 frameId) {
    const std::lock_guard lock(m_lock);
    // The bound lies after frameId itself: with 5, 7 and 9 held, eraseUpTo(7) leaves 9. The
    // evicted marks stay as they are.
    m_frames.erase(m_frames.begin(), m_frames.upper_bound(frameId));
    m_sliceFrames.erase(m_sliceFrames.begin(), m_sliceFrames.upper_bound(frameId));
}

u32 VideoParser::getSeqOfFrame(u32 frameId) const {
    const std::lock_guard lock(m_lock);
    // The first id not below frameId, so the subtraction cannot wrap. Asked for 100, a held 102
    // answers with its first sequence, while 103 is too far and gives 0.
    const auto found = m_frames.lower_bound(frameId);
    if (found == m_frames.end() || found->first - frameId > kMaxNeighbourDistance) {
        return 0;
    }
    return found->first == frameId ? found->second->getLastSeq() : found->second->getFirstSeq();
}

u32 VideoParser::getPacketCount(u32 frameId) const {
    const std::lock_guard lock(m_lock);
    const auto found = m_frames.find(frameId);
    return found != m_frames.end() ? found->second->getPacketCount() : 0;
}

}  // namespace VXMediaTrans
