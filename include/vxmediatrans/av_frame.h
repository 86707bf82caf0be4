#pragma once

#include <array>
#include <string>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

inline constexpr i32 kCodecUnknown = -1000;
inline constexpr i32 kCodecH264 = 2000;
inline constexpr i32 kCodecH265 = 2002;

/// One received frame of audio or video, coded or decoded. Stamps are on the module's clock unless
/// a field says otherwise; ids, sequence numbers and stamps all wrap.
///
/// Copies share the payload. Exactly one holder gives it to IHostMediaEngine::releaseFrame.
struct AVFrame {
    /// m_mediaType
    static constexpr u32 kAudio = 1;
    static constexpr u32 kVideo = 2;
    static constexpr u32 kFlvAudio = 3;

    /// The bits of m_origin.
    static constexpr u8 kRecoveredByFec = 1;
    static constexpr u8 kResent = 2;

    static constexpr u32 kUnknownFrameType = 255;

    /// Makes this a copy that describes the frame without sharing its payload.
    void detach() {
        m_data = nullptr;
        m_dataLen = 0;
        m_seiList.clear();
    }

    bool m_bAddition = false;        ///< Audio: made up by the decoder in place of a lost frame.
    bool m_bKeyFrame = false;        ///< Video: known to be a key frame without asking the engine.
    bool m_bVoiceActive = false;     ///< Audio: speech, not silence.
    bool m_bFastAccess = false;      ///< Arrived with the quick start.
    bool m_bDownlinkResent = false;  ///< At least one of its packets was resent.
    bool m_bDiscarded = false;       ///< Audio: to be decoded but not played.
    u8 m_ssrc = 0;                   ///< Audio: changes when the speaker's stream restarts.

    u32 m_mediaType = 0;
    u32 m_frameType = kUnknownFrameType;     ///< As the media engine numbers it.
    u32 m_netFrameType = kUnknownFrameType;  ///< Two bits each for it and the three before it.
    i32 m_codecType = kCodecUnknown;

    u32 m_beginSeq = 0;    ///< Its first packet's sequence number.
    u32 m_endSeq = 0;      ///< Its last packet's.
    u32 m_idx = 0;         ///< The frame id.
    u32 m_refFrameId = 0;  ///< The id of the key frame it depends on.

    u32 m_capStamp = 0;      ///< The capture stamp (dts), on the sender's clock.
    u32 m_recvStamp = 0;     ///< When its last packet came.
    u32 m_duration = 0;      ///< Audio: milliseconds. Video: 1.
    u32 m_pendingStamp = 0;  ///< When it left the jitter buffer.
    u32 m_decodeStamp = 0;   ///< When it was taken for decoding, or pulled by the host.
    u32 m_decodedStamp = 0;  ///< When decoding finished.
    u32 m_readyStamp = 0;    ///< When it is due for decoding; once decoded, when it went to play.
    u32 m_renderStamp = 0;   ///< When it was handed over for rendering.

    u32 m_decodeOut1 = 0;  ///< The decoder's first value for the picture, such as its width.
    u32 m_decodeOut2 = 0;  ///< Its second, such as the height.
    u32 m_dataLen = 0;
    u32 m_decodeIdx = 0;         ///< The decoder's running number for the picture.
    u32 m_pts = 0;               ///< The presentation stamp, on the sender's clock.
    u32 m_consumedLen = 0;       ///< Decoded audio: the bytes that have been played.
    u32 m_audioRenderDelta = 0;  ///< Play time less capture stamp of the audio tied to it.

    u64 m_speakerUid = 0;     ///< Audio.
    u64 m_beginSliceSeq = 0;  ///< Its first slice's sequence number.
    u64 m_endSliceSeq = 0;    ///< Its last slice's.
    u32 m_packetCount = 0;    ///< The number of slices it was made of, when there were several.

    u8* m_data = nullptr;                ///< The payload, in host memory.
    std::vector<std::string> m_seiList;  ///< The user-data SEI payloads found in it.
    u8 m_origin = 0;                     ///< Audio: how it was obtained; 0 when it simply came.

    /// \name Its way through the servers, read from the stream's SEI
    /// @{
    bool m_hasNetTime = false;
    u64 m_netRecvTime = 0;  ///< When it came, on the clock of ITransModCallback::getTime64.
    bool m_hasSeiDelay = false;
    u32 m_seiDtsOffset = 0;  ///< Its capture stamp less that of the frame the stages were read in.
    u64 m_seiStage1 = 0;
    u64 m_seiStage2 = 0;
    u64 m_seiStage3 = 0;
    u8 m_uploaderType = 0;
    u8 m_encoderSource = 0;
    u64 m_seiLastPStamp = 0;
    /// @}
};

/// Up to 30 frames, as decoders and the audio pulls take and give them.
struct AVFrameArray {
    static constexpr u32 kCapacity = 30;

    /// False when the array is full; the payload then stays with the caller.
    bool append(const AVFrame& frame) {
        if (m_count >= kCapacity) {
            return false;
        }
        m_frames[m_count++] = frame;
        return true;
    }

    u32 size() const { return m_count < kCapacity ? m_count : kCapacity; }
    AVFrame* begin() { return m_frames.data(); }
    AVFrame* end() { return begin() + size(); }
    const AVFrame* begin() const { return m_frames.data(); }
    const AVFrame* end() const { return begin() + size(); }

    u32 m_count = 0;
    std::array<AVFrame, kCapacity> m_frames;
};

using AudioFrameArray = AVFrameArray;

}  // namespace VXMediaTrans
