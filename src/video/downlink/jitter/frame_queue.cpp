/*
 * Keeps frame records in playing order by walking back from the newest one; a duplicate is
 * refused, and erase matches by the same three fields.
 */
#include "video/downlink/jitter/frame_queue.h"

#include <algorithm>
#include <tuple>

#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

bool isSameFrame(const FrameBufferInfo& a, const FrameBufferInfo& b) {
    return a.m_captureStamp == b.m_captureStamp && a.m_frameId == b.m_frameId &&
           a.m_frameType == b.m_frameType;
}

// Wrap-aware for stamps: 0xfffffff0 plays before 0x10. Id and type only break ties and compare as
// plain numbers.
bool playsBefore(const FrameBufferInfo& a, const FrameBufferInfo& b) {
    if (a.m_captureStamp != b.m_captureStamp) {
        return seqNewer(b.m_captureStamp, a.m_captureStamp);
    }
    return std::tie(a.m_frameId, a.m_frameType) < std::tie(b.m_frameId, b.m_frameType);
}

}  // namespace

FrameQueue::Iterator FrameQueue::insert(const FrameBufferInfo& info) {
    auto position = end();
    while (position != begin() && playsBefore(info, *std::prev(position))) {
        --position;
    }
    // Neither of two equal records plays before the other, so the walk stops right behind a twin.
    if (position != begin() && isSameFrame(info, *std::prev(position))) {
        return end();
    }
    return m_records.insert(position, info);
}

void FrameQueue::erase(const FrameBufferInfo& info) {
    const auto found = std::ranges::find_if(
        m_records, [&info](const FrameBufferInfo& queued) { return isSameFrame(queued, info); });
    if (found != m_records.end()) {
        m_records.erase(found);
    }
}

}  // namespace VXMediaTrans
