#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/object_pool.h"

namespace VXMediaTrans {

class P2PCdnSignalStreamFrameInfo;
struct P2PCdnStreamDataPacket;

/// Joins the slices of a signal stream into messages, hands these to the host in batches, and
/// counts those that come late or never.
///
/// Slices come on the transport thread and the timer on the media-task thread. The host is called
/// without the lock.
class SignalStreamPacketProcessor {
public:
    explicit SignalStreamPacketProcessor(u64 streamId);

    /// A slice with a packet count of 0 is a bundle of whole messages.
    void processSignalStreamPacket(const P2PCdnStreamDataPacket& slice, u32 now);
    void onTimer(u32 now);

private:
    struct Completion {
        u32 m_time = 0;
        u64 m_sliceSeq = 0;
    };

    void deliverFrames(u32 now);

    // These need the lock held.
    void splitBundle(const P2PCdnStreamDataPacket& bundle, u32 now);
    void addFragment(const P2PCdnStreamDataPacket& slice, u32 now);
    std::vector<std::string> takeCompleteFrames();
    u32 countLosses(u32 now);
    void dropStaleFrames(u32 now);
    void printStreamInfo();

    const u64 m_streamId;
    u32 m_lastDeliverTime;
    u32 m_lastPrintTime;
    u32 m_lastStaleCheckTime;

    std::mutex m_lock;
    u64 m_recvFrames = 0;
    u64 m_lostFrames = 0;
    u64 m_lateFrames = 0;
    u32 m_lastHandledIndex = 0;  ///< Frames up to it have come or been given up.
    std::string m_lossText;
    std::map<u32, Completion> m_readyFrames;  ///< Kept until the gaps after them are settled.
    std::map<u32, PoolPtr<P2PCdnSignalStreamFrameInfo>> m_pendingFrames;  ///< Not yet delivered.
};

}  // namespace VXMediaTrans
