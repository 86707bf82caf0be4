/*
 * Mends a queue whose capture stamps jump. repair copies the queue into a walk from one end,
 * measures the unbroken run there, and when that run is long enough restamps the rest and refills
 * the queue. modify tries from the newest end, then from the oldest, and the second try starts
 * from the same queue because a refused repair changes nothing.
 */
#include "video/downlink/jitter/capture_stamp_modifier.h"

#include <algorithm>
#include <vector>

#include "foundation/log.h"

namespace VXMediaTrans::CaptureStampModifier {
namespace {

constexpr u64 kMaxStepPerFrameMs = 10000;
constexpr std::size_t kMinRunLength = 10;

enum class Direction { kFromNewest, kFromOldest };

/// The way from one record to the next one of a walk.
struct Step {
    u32 m_idDistance;
    u32 m_stampDistance;  ///< Huge when the stamp moves against the walk.
    bool m_idMovesAgainstWalk;

    // The product is 64-bit, so it cannot wrap. Ids 3 apart allow 30000 ms; a stamp 1 ms against
    // the walk gives 4294967295 and fails for neighbouring ids.
    bool isPlausible() const { return m_idDistance * kMaxStepPerFrameMs >= m_stampDistance; }
    bool continuesRun() const {
        return isPlausible() && !(m_idMovesAgainstWalk && m_stampDistance > kMaxStepPerFrameMs);
    }
};

Step stepBetween(const FrameBufferInfo& from, const FrameBufferInfo& to, Direction direction) {
    // Whichever way the walk goes, the distance is newer minus older, so a sound step is small in
    // both.
    const FrameBufferInfo& older = direction == Direction::kFromOldest ? from : to;
    const FrameBufferInfo& newer = direction == Direction::kFromOldest ? to : from;
    const auto [lowId, highId] = std::minmax(older.m_frameId, newer.m_frameId);
    return {highId - lowId, newer.m_captureStamp - older.m_captureStamp,
            older.m_frameId > newer.m_frameId};
}

std::size_t runLength(const std::vector<FrameBufferInfo>& walk, Direction direction) {
    std::size_t length = std::min<std::size_t>(1, walk.size());
    while (length < walk.size() &&
           stepBetween(walk[length - 1], walk[length], direction).continuesRun()) {
        ++length;
    }
    return length;
}

void restamp(u64 logId, std::vector<FrameBufferInfo>& walk, Direction direction) {
    u32 paceMs = 0;
    for (std::size_t i = 1; i < walk.size(); ++i) {
        // This may already have been restamped, so a correction carries on. From the oldest, ids 1
        // to 4 at 1000, 1040, 900000 and 900040 set a pace of 40, and the last two become 1080 and
        // 1120.
        const FrameBufferInfo& reference = walk[i - 1];
        FrameBufferInfo& record = walk[i];
        const Step step = stepBetween(reference, record, direction);
        if (step.isPlausible()) {
            if (step.m_idDistance > 0) {
                paceMs = step.m_stampDistance / step.m_idDistance;
            }
            continue;
        }
        const u32 distance = step.m_idDistance * paceMs;
        const u32 stamp = direction == Direction::kFromOldest ? reference.m_captureStamp + distance
                                                              : reference.m_captureStamp - distance;
        logMessage(kLogInfo, "%llu modify capture stamp %u %u %u %u", logId, record.m_frameType,
                   record.m_frameId, record.m_captureStamp, stamp);
        record.m_captureStamp = stamp;
    }
}

bool repair(u64 logId, FrameQueue& queue, Direction direction) {
    std::vector<FrameBufferInfo> walk(queue.begin(), queue.end());
    if (direction == Direction::kFromNewest) {
        std::ranges::reverse(walk);
    }
    const std::size_t length = runLength(walk, direction);
    if (length == walk.size()) {
        return true;
    }
    // At least half must be sound: 24 frames need a run of 12. Nothing in the queue has changed
    // yet.
    if (length < kMinRunLength || walk.size() > 2 * length) {
        return false;
    }

    restamp(logId, walk, direction);
    if (direction == Direction::kFromNewest) {
        std::ranges::reverse(walk);
    }
    // New stamps can change the order, so the records are inserted afresh rather than overwritten.
    queue.clear();
    for (const FrameBufferInfo& record : walk) {
        queue.insert(record);
    }
    return true;
}

}  // namespace

bool modify(u64 logId, FrameQueue& queue) {
    return repair(logId, queue, Direction::kFromNewest) ||
           repair(logId, queue, Direction::kFromOldest);
}

}  // namespace VXMediaTrans::CaptureStampModifier
