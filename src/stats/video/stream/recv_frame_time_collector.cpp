/*
 * Pairs, by frame id, a frame's local arrival stamp with its stage stamps. The half that comes
 * first waits in its own map; the second takes it out again and both go to the decoder handle, so
 * an id is never held in both maps. The arrival stamp is also moved to the server's clock, with
 * the offset read at the moment of arrival.
 */
#include "stats/video/stream/recv_frame_time_collector.h"

#include "foundation/log.h"
#include "foundation/random.h"
#include "stats/video/stream/video_play_delay.h"
#include "video/downlink/playout/video_playout.h"

namespace VXMediaTrans {
namespace {

constexpr size_t kMaxWaiting = 1200;
constexpr u8 kServerRecvTimeKey = 65;
constexpr u8 kLocalRecvTimeKey = 66;

bool isSampledForLog() {
    return randomBelow(500) == 0;
}

// Evicts before the insertion, so the new entry stays even if its id is the lowest; otherwise the
// lowest id goes first.
void makeRoom(auto& waiting) {
    if (waiting.size() >= kMaxWaiting) {
        waiting.erase(waiting.begin());
    }
}

}  // namespace

bool RecvFrameTimeCollector::pushRecvVideoFrameId(u32 frameId, u32 recvStamp) {
    const ServerTimeSyncEvent clocks = readClockSync(m_playout);
    // The offset may be negative, since the unsigned sum wraps back: with local 1000 and server
    // 900, a stamp of 1500 becomes 1400.
    const Arrival arrival{recvStamp, recvStamp + (clocks.m_serverTime - clocks.m_localTime)};
    if (auto waiting = m_timeQuality.extract(frameId)) {
        if (isSampledForLog()) {
            logMessage(kLogInfo,
                       "RecvFrameTimeCollector pushRecvVideoFrameId, found correspond "
                       "sendTimeQuality FrameId:%u, videoRecvTimeStamp:%u",
                       frameId, arrival.serverTime);
        }
        handOver(frameId, std::move(waiting.mapped()), arrival);
        return true;
    }
    if (isSampledForLog()) {
        logMessage(kLogInfo,
                   "RecvFrameTimeCollector pushRecvVideoFrameId, no correspond sendTimeQuality, so "
                   "save video FrameId:%u, recvFrameTime:%u",
                   frameId, arrival.serverTime);
    }
    makeRoom(m_recvFrames);
    m_recvFrames[frameId] = arrival;
    return false;
}

bool RecvFrameTimeCollector::pushRecvTimeQuality(u32 frameId, const StageStamps& stages) {
    if (const auto waiting = m_recvFrames.extract(frameId)) {
        if (isSampledForLog()) {
            logMessage(kLogInfo,
                       "RecvFrameTimeCollector pushRecvTimeQuality, found correspond "
                       "sendTimeQuality FrameId:%u, videoRecvTimeStamp:%u",
                       frameId, waiting.mapped().serverTime);
        }
        handOver(frameId, stages, waiting.mapped());
        return true;
    }
    if (isSampledForLog()) {
        logMessage(kLogInfo,
                   "RecvFrameTimeCollector pushRecvTimeQuality, no correspond recvVideoFrameId, so "
                   "save recv Time Quality frameId:%u",
                   frameId);
    }
    makeRoom(m_timeQuality);
    // Stamps for the same id that come in several parts are merged; insert keeps the first value
    // of a repeated key.
    m_timeQuality[frameId].insert(stages.begin(), stages.end());
    return false;
}

void RecvFrameTimeCollector::handOver(u32 frameId, StageStamps stages, Arrival arrival) const {
    stages[kServerRecvTimeKey] = arrival.serverTime;
    stages[kLocalRecvTimeKey] = arrival.localTime;
    m_playout.getDecoderHandle().onTimeQuality(frameId, stages);
}

}  // namespace VXMediaTrans
