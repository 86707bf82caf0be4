#pragma once

#include <atomic>

#include "audio/downlink/receive/audio_stream_mode.h"

namespace VXMediaTrans {

/// Keeps the last problem seen with one speaker's audio until the next periodic report. Any thread
/// may set it.
class AudioDiagnose {
public:
    /// Reason codes.
    static constexpr u32 kNoAudioData = 11;
    static constexpr u32 kDecodedNothing = 15;

    AudioDiagnose(u64 speakerUid, AudioStreamMode path) : m_speakerUid(speakerUid), m_path(path) {}

    /// What the user complains of: 0 no audio, 1 bad audio, 2 noise or echo.
    void setDiagnoseKind(u32 kind);
    void setReasonCode(u32 code) { m_reasonCode = code; }
    void reportDiagnose();

private:
    static constexpr u32 kNoKind = 3;

    u32 getLineId() const;

    const u64 m_speakerUid;
    const AudioStreamMode m_path;
    std::atomic<u32> m_kind = kNoKind;
    std::atomic<u32> m_reasonCode = 0;
};

}  // namespace VXMediaTrans
