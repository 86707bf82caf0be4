#pragma once

#include <atomic>

#include "rtmp/queue/data_process_base.h"
#include "rtmp/queue/task_thread.h"

namespace VXMediaTrans::force {

/// The send queue of a push with video. It accepts nothing before the first key frame, keeps the
/// packets in order of decode time, holds back the newest until audio and video are interleaved,
/// and drops video when the backlog grows too long.
///
/// Packets are inserted on two threads of its own, so that pushing never waits for the list.
class AVDataProcessor final : public DataProcessBase {
public:
    void start() override;
    void stop() override;
    i32 pushVideoData(const PushedVideoFrame& frame, RtmpEncodeType encodeType) override;
    bool pushAudioData(const PushedAudioFrame& frame) override;
    PacketList pop() override;

private:
    static constexpr i32 kAcceptAll = -1;

    void clear();
    bool passesKeyframeGate(const PushedVideoFrame& frame);
    void postInsertion(TaskThread& tasks, EncoderPacket packet);
    void insert(PacketList& single);
    void dropFrames();
    PacketList::iterator findSplit();

    std::atomic<bool> m_gotFirstKeyframe = false;
    std::atomic<i64> m_lastVideoDts = 0;
    std::atomic<i64> m_lastAudioDts = 0;
    /// Video must be above this priority: after a drop, later frames would miss their references.
    std::atomic<i32> m_minPriority = kAcceptAll;
    i64 m_lastDropDtsUsec = 0;  ///< Under `m_mutex`.

    TaskThread m_audioTasks;
    TaskThread m_videoTasks;
};

}  // namespace VXMediaTrans::force
