#pragma once

#include <algorithm>
#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Where the latest key frames begin, and the highest sequence number handed out: how far the
/// packets reach that a dropped frame makes useless.
class VideoFrameStampMap {
public:
    void onFrame(u32 frameId, bool isKeyFrame, u32 firstSeq, u32 lastSeq) {
        m_maxSeq = std::max(m_maxSeq, lastSeq);
        if (isKeyFrame) {
            m_keyFrameSeqs[frameId] = firstSeq;
            if (m_keyFrameSeqs.size() > kMaxKeyFrames) {
                m_keyFrameSeqs.erase(m_keyFrameSeqs.begin());
            }
        }
    }

    u32 getMaxSeq() const { return m_maxSeq; }
    /// The first sequence number of the next key frame after this frame; 0 when there is none.
    u32 getNextKeyFrameFirstSeq(u32 frameId) const {
        const auto next = m_keyFrameSeqs.upper_bound(frameId);
        return next == m_keyFrameSeqs.end() ? 0 : next->second;
    }
    /// The first sequence number of the newest key frame; 0 when there is none.
    u32 getLatestKeyFrameFirstSeq() const {
        return m_keyFrameSeqs.empty() ? 0 : m_keyFrameSeqs.rbegin()->second;
    }
    void clear() { *this = {}; }

private:
    static constexpr std::size_t kMaxKeyFrames = 100;

    u32 m_maxSeq = 0;
    std::map<u32, u32> m_keyFrameSeqs;
};

}  // namespace VXMediaTrans
