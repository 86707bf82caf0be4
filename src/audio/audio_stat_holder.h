#pragma once

#include <memory>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class AudioStatics;
class AudioDLLinkStatus;
class AudioMediaPing;
class AudioUplinkStatics;
class FirstAudioStatics;

/// Owns the audio side's statistics objects, each of which guards itself. Any thread may use the
/// accessors; ticking and resetting belong to the transport thread.
class AudioStatHolder {
public:
    AudioStatHolder();
    ~AudioStatHolder();

    AudioStatics& getAudioStatics() const { return *m_audioStatics; }
    FirstAudioStatics& getFirstAudioStatics() const { return *m_firstAudioStatics; }
    AudioMediaPing& getMediaPing() const { return *m_mediaPing; }
    AudioDLLinkStatus& getDLLinkStatus() const { return *m_dlLinkStatus; }
    AudioUplinkStatics& getUplinkStatics() const { return *m_uplinkStatics; }

    void onTimer(u32 tick, u32 now);
    /// Leaves the uplink's statistics alone: their uploader resets them.
    void reset();

private:
    const std::unique_ptr<AudioStatics> m_audioStatics;
    const std::unique_ptr<FirstAudioStatics> m_firstAudioStatics;
    const std::unique_ptr<AudioMediaPing> m_mediaPing;
    const std::unique_ptr<AudioUplinkStatics> m_uplinkStatics;
    const std::unique_ptr<AudioDLLinkStatus> m_dlLinkStatus;
};

}  // namespace VXMediaTrans
