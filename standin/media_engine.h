#pragma once

#include <span>
#include <vector>

#include <vxmediatrans/callback.h>
#include <vxmediatrans/media_engine.h>

namespace VXMediaTrans::standin {

/// A media engine for the payloads that proxies and CDNs carry: an FLV video tag with its 4-byte
/// trailer, and in front of a key frame a little-endian u32 length and the decoder configuration.
class MediaEngine : public IHostMediaEngine {
public:
    static constexpr u32 kIFrame = 0;
    static constexpr u32 kPFrame = 1;
    static constexpr u32 kBFrame = 2;
    static constexpr u32 kIdrFrame = 4;

    /// Frames are freed through this callback.
    explicit MediaEngine(ITransModCallback& host) : m_host(host) {}

    const char* getFrameTypeName(u32 frameType) override;
    u32 getCaptureStamp(const AVFrame& frame) override;
    u32 getPtsOffset(const AVFrame& frame) override;
    i32 getCodecType(const u8* payload, u32 length, u32 frameType) override;
    void releaseFrame(AVFrame& frame) override;

private:
    ITransModCallback& m_host;
};

/// What a video payload holds. The spans borrow.
struct VideoPayload {
    i32 m_codec = kCodecH264;
    bool m_isKeyFrame = false;
    u32 m_dts = 0;
    i32 m_ptsOffset = 0;
    std::span<const u8> m_decoderConfig;  ///< Key frames only.
    std::span<const u8> m_nalUnits;       ///< Each behind a big-endian u32 length.
};

std::vector<u8> buildVideoPayload(const VideoPayload& payload);

/// Reads a payload, or its first packet. The codec is kCodecUnknown when it is malformed.
VideoPayload parseVideoPayload(std::span<const u8> bytes, bool isKeyFrame);

}  // namespace VXMediaTrans::standin
