#pragma once

#include <vxmediatrans/types.h>

#include "foundation/sequence.h"

namespace VXMediaTrans {

/// Guesses whether a speaker sends only while speaking (voice activity detection), which shows as a
/// new ssrc for each talk spurt. Such a stream needs more audio in hand.
class VadGuess {
public:
    /// Sees each frame in order. True when the guess has changed.
    bool update(u32 frameId, u32 captureStamp, u8 ssrc) {
        const bool wasOn = m_on;
        if (m_lastFrameId == 0) {
            m_stamp = captureStamp;
        } else if (ssrc != m_lastSsrc && !seqNewer(frameId, m_lastFrameId + kMaxIdGap)) {
            m_on = true;
            m_stamp = captureStamp;
        } else if (m_on && ssrc == m_lastSsrc && seqNewer(captureStamp, m_stamp + kHoldMs)) {
            m_on = false;
            m_stamp = captureStamp;
        }
        m_lastFrameId = frameId;
        m_lastSsrc = ssrc;
        return m_on != wasOn;
    }

    bool isOn() const { return m_on; }
    const char* text() const { return m_on ? "vad" : "novad"; }

private:
    static constexpr u32 kMaxIdGap = 200;
    static constexpr u32 kHoldMs = 20000;

    bool m_on = false;
    u32 m_stamp = 0;
    u32 m_lastFrameId = 0;
    u8 m_lastSsrc = 0;
};

}  // namespace VXMediaTrans
