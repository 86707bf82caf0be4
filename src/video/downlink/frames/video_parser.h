#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include <vxmediatrans/av_frame.h>

#include "foundation/object_pool.h"

namespace VXMediaTrans {

class P2PCdnVideoFrameInfo;
class VideoFrameInfo;
struct P2PCdnStreamDataPacket;
struct PStreamData3;

/// Groups the proxy packets or P2P-CDN slices of one watched stream into frames.
///
/// Packets come on the transport thread, the stream's timer sets the assembly time, and the resend
/// logic asks from the media-task thread. The lock guards the frames under assembly, of which at
/// most 1200 of each kind are kept, and none whose first packet came more than the assembly time
/// before the newest frame's: what a path too narrow for the stream leaves incomplete is held for
/// the time in which it could still play, so the bytes held are at most that time of the path's
/// rate, however long the stream stays broken.
class VideoParser {
public:
    /// Longer than the deepest play delay and its resends: a frame not whole by then cannot play.
    static constexpr u32 kMaxAssemblyMs = 10000;

    /// Hears of each frame of slices whether it was built or lost.
    using SliceFrameCounter = std::function<void(bool built)>;

    VideoParser(
        u32 appId, u64 uid, SliceFrameCounter countSliceFrame = [](bool) {})
        : m_appId(appId), m_uid(uid), m_countSliceFrame(std::move(countSliceFrame)) {}

    /// The frame that this packet completes, if any. Its payload passes to the caller, and its
    /// number of packets is the one that the packet states.
    std::optional<AVFrame> addVideoPacket(const PStreamData3& packet, u32 recvStamp);
    std::optional<AVFrame> addP2PCdnPacket(const P2PCdnStreamDataPacket& slice, u32 recvStamp);

    /// How long, in ms, a frame may take from its first packet to its last and still play; at most
    /// `kMaxAssemblyMs`, which holds until it is set.
    void setAssemblyMs(u32 assemblyMs);

    void clear();
    /// Gives up on the incomplete frames up to and including `frameId`.
    void eraseUpTo(u32 frameId);

    /// The highest sequence held of that incomplete frame; failing that, the lowest one of an
    /// incomplete frame at most two ids later; else 0.
    u32 getSeqOfFrame(u32 frameId) const;
    /// How many packets an incomplete frame should have; 0 for any other frame.
    u32 getPacketCount(u32 frameId) const;

    // How far frames were given up for lack of room; resending up to there is pointless.
    u32 getEvictedMaxSeq() const { return m_evictedMaxSeq; }
    u64 getEvictedMaxSliceSeq() const { return m_evictedMaxSliceSeq; }

private:
    template <typename Info>
    using InfoMap = std::map<u32, PoolPtr<Info>>;

    template <typename Info, typename Packet>
    PoolPtr<Info> collect(InfoMap<Info>& frames, const Packet& packet, u32 recvStamp,
                          const char* logTag);
    template <typename Info>
    void expireStale(InfoMap<Info>& frames, u32 newFrameId, u32 now, const char* logTag);
    void onEvicted(const VideoFrameInfo& info);
    void onEvicted(const P2PCdnVideoFrameInfo& info);

    const u32 m_appId;
    const u64 m_uid;
    const SliceFrameCounter m_countSliceFrame;

    mutable std::mutex m_lock;
    InfoMap<VideoFrameInfo> m_frames;
    InfoMap<P2PCdnVideoFrameInfo> m_sliceFrames;
    std::atomic<u32> m_evictedMaxSeq = 0;
    std::atomic<u64> m_evictedMaxSliceSeq = 0;
    std::atomic<u32> m_assemblyMs = kMaxAssemblyMs;
    u32 m_expiredCount = 0;
};

}  // namespace VXMediaTrans
