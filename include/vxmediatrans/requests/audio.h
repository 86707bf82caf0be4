#pragma once

#include <map>
#include <string>

#include <vxmediatrans/av_frame.h>
#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Starts sending the audio of a published stream. Needs the channel.
struct StartAudioUploadRequest : Record<14> {
    u64 m_streamId = 0;
};

/// Stops sending the audio of a published stream. Needs the channel.
struct StopAudioUploadRequest : Record<13> {
    u64 m_streamId = 0;
};

/// One encoded audio frame to publish. Needs the channel.
struct AudioUploadDataRequest : Record<15> {
    u8* m_data = nullptr;  ///< Taken over by the module.
    u32 m_codecId = 0;
    u32 m_ssrc = 0;
    u32 m_length = 0;
    u32 m_encodeStamp = 0;
    u32 m_captureStamp = 0;
    u64 m_streamId = 0;
    u8 m_keyFlag = 1;
};

/// Query: the volume of a block of captured audio. It also enters the publisher's statistics.
struct VolumeLevelRequest : Record<10> {
    const i16* m_samples = nullptr;
    u32 m_sampleCount = 0;
    u32 m_level = 0;  ///< Out: 0 to 100.
};

/// Direct: mutes or unmutes all received audio.
struct SwitchMuteRequest : Record<6> {
    static constexpr u32 kSourceApp = 0;
    /// The system interrupted playback, as for a phone call. Ignored outside a channel.
    static constexpr u32 kSourceInterruption = 1;

    u32 m_source = kSourceApp;
    bool m_mute = false;
};

/// Direct: marks one speaker as muted by the application.
struct MuteSpeakerRequest : Record<12> {
    u64 m_uid = 0;
    bool m_mute = false;
};

/// Query: takes decoded PCM of one stream, for a host that lets the module drive its decoder.
struct PullAudioDataRequest : Record<7> {
    bool m_isSpeech = false;  ///< Out.
    u8* m_buffer = nullptr;   ///< Stays the host's. With null the audio is consumed but not copied.
    u32 m_length = 0;         ///< Bytes wanted.
    u32 m_filledLength = 0;   ///< Out: bytes delivered.
    u64 m_streamId = 0;
    float m_deviceDelaySeconds = 0;
    u32 m_playoutParam = 0;
    u32 m_captureStamp = 0;      ///< Out: of the first frame used.
    bool m_singleFrame = false;  ///< Stop at the end of a frame even if the buffer has room.
    u32 m_netCodec = 0;          ///< Out: of the first frame used.
};

/// Query: takes the encoded frames that are due, for a host that decodes by itself.
struct PullAudioFramesRequest : Record<11> {
    bool m_allowCritical = false;  ///< The host is running dry: hand out a frame before it is due.
    u64 m_streamId = 0;
    u32 m_hostBufferedMs = 0;
    u32 m_result = 0;                  ///< Out.
    AVFrameArray* m_frames = nullptr;  ///< Out: the frames, whose data the host must release.
};

/// Query: like `PullAudioFramesRequest`, for a host that can play faster to catch up.
struct PullAudioFramesAcceleratedRequest : Record<76> {
    bool m_allowCritical = false;
    u64 m_streamId = 0;
    u32 m_hostBufferedMs = 0;
    bool m_accelerating = false;       ///< Out: the host should play faster.
    double m_acceleratedMs = 0;        ///< Running total of the time saved by faster play.
    AVFrameArray* m_frames = nullptr;  ///< Out: the frames, whose data the host must release.
};

/// Query: the parameters with which each speaker's stream was opened.
struct SpeakerStreamParamsRequest : Record<8> {
    std::map<u64, std::map<std::string, std::string>> m_paramsByUid;  ///< Out.
};

/// Direct: leaves a value of the host's with a received audio stream.
struct AudioHostStateRequest : Record<63> {
    u32 m_countFlag = 0;  ///< Non-zero also counts the call.
    i32 m_value = 0;
    u64 m_streamId = 0;
};

/// The application's own explanation of why no audio is heard, for the diagnosis reports.
struct AudioDiagnoseRequest : Record<1042> {
    u32 m_diagnoseState = 0;
};

}  // namespace VXMediaTrans
