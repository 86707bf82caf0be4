#pragma once

#include <atomic>

#include "rtmp/queue/data_process_base.h"

namespace VXMediaTrans {

/// The send queue of a push without video: packets leave in the order in which they came, each as
/// soon as the sender takes it, and none is dropped.
class AudioOnlyDataProcess final : public force::DataProcessBase {
public:
    void start() override;
    void stop() override;
    i32 pushVideoData(const PushedVideoFrame&, RtmpEncodeType) override { return 0; }
    bool pushAudioData(const PushedAudioFrame& frame) override;
    force::PacketList pop() override;

private:
    std::atomic<i64> m_lastAudioDts = 0;
};

}  // namespace VXMediaTrans
