#include "standin/proxy/viewer_path.h"

#include <algorithm>

#include "foundation/sequence.h"
#include "foundation/text/time_text.h"
#include "standin/media_engine.h"

namespace VXMediaTrans::standin {
namespace {

constexpr u8 kNewestFrameTypeMask = 3;
/// The pace never goes below what the sound needs, with room for the requests' answers.
constexpr double kLeastRateBytesPerSecond = 32 * 1024;
/// The most that the pace sends at once after a pause: about what a path's burst takes.
constexpr double kMostBurstBytes = 15 * 1024;

/// False when it was remembered already.
template <typename Value>
bool remember(std::set<Value>& values, std::deque<Value>& order, Value value, std::size_t most) {
    if (!values.insert(value).second) {
        return false;
    }
    order.push_back(value);
    if (order.size() > most) {
        values.erase(order.front());
        order.pop_front();
    }
    return true;
}

}  // namespace

u32 ViewerPath::wireBytes(const PStreamData3& packet) {
    return static_cast<u32>(packet.m_payload.size()) + kHeaderBytes;
}

bool ViewerPath::offer(Outgoing outgoing, Clock::time_point now, const Send& send) {
    const bool isPicture = outgoing.packet.m_streamGroupId.isVideo();
    if (isPicture && outgoing.isLive && !admits(outgoing.packet)) {
        return false;
    }
    if (!isShort()) {
        sent(outgoing, send);
        return true;
    }
    m_queuedBytes += wireBytes(outgoing.packet);
    (isPicture ? m_rest : m_sound).push_back(std::move(outgoing));
    onTick(now, send);
    return true;
}

bool ViewerPath::admits(const PStreamData3& packet) {
    // A path that is free again still leaves out the rest of a group that it began to.
    const auto found = m_pictures.find(packet.m_streamGroupId);
    if (!isShort() && (found == m_pictures.end() || !found->second.skipsGroup)) {
        return true;
    }
    Pictures& pictures =
        found != m_pictures.end() ? found->second : m_pictures[packet.m_streamGroupId];
    const u32 frameId = packet.m_frameId;
    const bool isNewFrame = !pictures.newestFrameId || seqNewer(frameId, *pictures.newestFrameId);
    if (isNewFrame && packet.isFirstOfFrame()) {
        pictures.newestFrameId = frameId;
        if ((packet.m_netFrameType & kNewestFrameTypeMask) == MediaEngine::kIFrame) {
            pictures.skipsGroup = false;
        }
        const double frameBytes = static_cast<double>(packet.m_packetCount) * wireBytes(packet);
        if (!pictures.skipsGroup && isShort() &&
            static_cast<double>(m_queuedBytes) + frameBytes >
                *m_rateBytesPerSecond * kMostQueuedMs / 1000) {
            pictures.skipsGroup = true;
        }
    }
    // A packet of a picture whose first has not come yet is of the group being left out too.
    const bool isLeftOut = pictures.leftOutFrames.contains(frameId) ||
                           (pictures.skipsGroup && !seqNewer(*pictures.newestFrameId, frameId));
    if (isLeftOut) {
        leaveOut(pictures, packet);
    }
    return !isLeftOut;
}

void ViewerPath::leaveOut(Pictures& pictures, const PStreamData3& packet) {
    remember(pictures.leftOutFrames, pictures.leftOutOrder, packet.m_frameId, kMostRemembered);
    remember(pictures.leftOutSeqs, pictures.leftOutSeqOrder, packet.m_seq, kMostRemembered);
}

void ViewerPath::sent(const Outgoing& outgoing, const Send& send) {
    if (outgoing.isLive && isShort()) {
        PStreamData3 packet = outgoing.packet;
        packet.m_stamp = static_cast<u32>(unixTimeMs());
        send(outgoing.peer, packet);
    } else {
        send(outgoing.peer, outgoing.packet);
    }
    const u32 bytes = wireBytes(outgoing.packet);
    ++m_current.sentPackets;
    m_current.sentBytes += bytes;
    const PacketKey key{outgoing.packet.m_streamGroupId, outgoing.packet.m_seq};
    if (m_sentIn.insert_or_assign(key, SentPacket{.second = m_secondNumber, .bytes = bytes})
            .second) {
        m_sentOrder.push_back(key);
        if (m_sentOrder.size() > kMostRemembered) {
            m_sentIn.erase(m_sentOrder.front());
            m_sentOrder.pop_front();
        }
    }
}

void ViewerPath::onTick(Clock::time_point now, const Send& send) {
    const bool showsShort = !isShort() && m_current.lostPackets >= kFewestLossesToTell &&
                            m_current.lossPercent() > kShortLossPercent;
    if (now - m_current.start >= kJudgeEvery || showsShort) {
        judge(now);
    }
    if (!isShort()) {
        for (auto* queue : {&m_sound, &m_rest}) {
            for (const Outgoing& outgoing : *queue) {
                sent(outgoing, send);
            }
            queue->clear();
        }
        m_queuedBytes = 0;
        m_lastPaced.reset();
        return;
    }
    pace(now, send);
}

void ViewerPath::pace(Clock::time_point now, const Send& send) {
    if (m_lastPaced) {
        const double seconds = std::chrono::duration<double>(now - *m_lastPaced).count();
        m_creditBytes = std::min(m_creditBytes + *m_rateBytesPerSecond * seconds, kMostBurstBytes);
    }
    m_lastPaced = now;
    // What goes out beyond the credit is owed: the next packets wait until the path has taken it.
    while (m_creditBytes > 0 && isQueued()) {
        auto& queue = m_sound.empty() ? m_rest : m_sound;
        const u32 bytes = wireBytes(queue.front().packet);
        sent(queue.front(), send);
        queue.pop_front();
        m_creditBytes -= bytes;
        m_queuedBytes -= bytes;
    }
    m_current.heldBack = m_current.heldBack || isQueued();
}

void ViewerPath::judge(Clock::time_point now) {
    m_current.seconds = std::max(std::chrono::duration<double>(now - m_current.start).count(),
                                 std::chrono::duration<double>(kJudgeEvery).count() / 10);
    const Second& judged = m_previous;
    const bool judgedLost =
        judged.sentPackets >= kFewestJudgedPackets && judged.lossPercent() > kLossPercentWhileShort;
    const auto paceBelow = [](double bytesPerSecond, u32 percent) {
        return std::max(bytesPerSecond * percent / 100, kLeastRateBytesPerSecond);
    };
    if (!isShort()) {
        // The second that has just ended shows a short path before its requests have all come,
        // so before it tells how short: the pace starts well below what went out.
        if (m_current.lostPackets >= kFewestLossesToTell &&
            m_current.lossPercent() > kShortLossPercent) {
            m_rateBytesPerSecond =
                paceBelow(std::min(m_current.reachedBytesPerSecond(),
                                   static_cast<double>(m_current.sentBytes) / m_current.seconds *
                                       kFirstPacePercent / 100),
                          100 - kPaceBelowPercent);
            m_secondsNotHeld = 0;
        }
    } else if (judgedLost) {
        // All that went out in that second beyond what reached the viewer was lost.
        m_rateBytesPerSecond = paceBelow(judged.reachedBytesPerSecond(), 100 - kPaceBelowPercent);
        m_secondsNotHeld = 0;
    } else if (m_current.heldBack) {
        *m_rateBytesPerSecond *= (100.0 + kProbePercent) / 100;
        m_secondsNotHeld = 0;
    } else if (++m_secondsNotHeld >= kFreeAgainSeconds) {
        m_rateBytesPerSecond.reset();
    }
    m_previous = m_current;
    m_current = Second{.heldBack = isQueued(), .start = now};
    ++m_secondNumber;
}

bool ViewerPath::onRequested(const StreamGroupId& groupId, u32 seq) {
    if (const auto pictures = m_pictures.find(groupId);
        pictures != m_pictures.end() && pictures->second.leftOutSeqs.contains(seq)) {
        return false;
    }
    // Counted once for each time it went out: the viewer may ask again before the answer comes.
    const auto sentIn = m_sentIn.find({groupId, seq});
    if (sentIn == m_sentIn.end() || sentIn->second.isAskedFor ||
        sentIn->second.second + 1 < m_secondNumber) {
        return true;
    }
    Second& second = sentIn->second.second == m_secondNumber ? m_current : m_previous;
    ++second.lostPackets;
    second.lostBytes += sentIn->second.bytes;
    sentIn->second.isAskedFor = true;
    return true;
}

u32 ViewerPath::withoutLeftOut(const StreamGroupId& groupId, u32 seq, u32 bitmap) const {
    const auto pictures = m_pictures.find(groupId);
    if (pictures == m_pictures.end() || pictures->second.leftOutSeqs.empty()) {
        return bitmap;
    }
    for (u32 bit = 0; bit < kBitmapBits; ++bit) {
        if (pictures->second.leftOutSeqs.contains(seq - kSeqStep * (bit + 1))) {
            bitmap &= ~(u32{1} << bit);
        }
    }
    return bitmap;
}

}  // namespace VXMediaTrans::standin
