#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Judges each burst of the user's voice packets ten seconds after its start, and hands the host a
/// speaking notice for a sustained one. Used under the uploader's lock.
class SpeakingNotify {
public:
    /// Another `subSid` starts another burst.
    void onVoicePacket(u32 subSid, u32 seq, u32 now);
    void checkIamSpeaking(u32 now);
    /// No notice goes out until this allows it.
    void setCanSpeak(bool canSpeak);
    bool getCanSpeak() const { return m_canSpeak; }
    void reset() { *this = {}; }

private:
    void sendNotice(u32 now) const;

    bool m_canSpeak = false;
    bool m_pending = false;
    u32 m_firstTime = 0;
    u32 m_count = 0;
    u32 m_lastSubSid = 0;
    u32 m_currentSeq = 0;
};

}  // namespace VXMediaTrans
