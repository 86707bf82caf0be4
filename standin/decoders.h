#pragma once

#include <atomic>
#include <vector>

#include <vxmediatrans/decoders.h>

#include "standin/counted_memory.h"
#include "standin/recording.h"

namespace VXMediaTrans::standin {

/// A frame that a decoder was given, with a copy of its payload.
struct CodedFrame {
    u64 m_streamId = 0;
    AVFrame m_frame;  ///< Detached from its payload.
    std::vector<u8> m_payload;
};

/// Records each coded frame and gives it back, payload and all, as its own picture. Like a real
/// host it lists the unregistered user data of the frame's SEI units.
class VideoDecoder : public IHostVideoDecoder {
public:
    VideoDecoder(u64 streamId, Recording<CodedFrame>& frames)
        : m_streamId(streamId), m_frames(frames) {}

    void onFrameReceived(AVFrame& frame) override;
    void open(i32 codecType, u32 micPosition, bool flag123, bool flag126) override;
    bool isOpen() override { return m_open; }
    bool decode(AVFrame& frame, AVFrameArray& pictures) override;
    bool wantsMoreFrames() override { return true; }

private:
    const u64 m_streamId;
    Recording<CodedFrame>& m_frames;
    std::atomic<bool> m_open{false};
    u32 m_decodeIdx = 0;
};

/// Records each coded frame and gives a copy of its bytes back as the PCM.
class AudioDecoder : public IHostAudioDecoder {
public:
    AudioDecoder(u64 streamId, Recording<CodedFrame>& frames, CountedMemory& memory)
        : m_streamId(streamId), m_frames(frames), m_memory(memory) {}

    void decode(const AVFrameArray& coded, AVFrameArray& decoded) override;

private:
    const u64 m_streamId;
    Recording<CodedFrame>& m_frames;
    CountedMemory& m_memory;
};

}  // namespace VXMediaTrans::standin
