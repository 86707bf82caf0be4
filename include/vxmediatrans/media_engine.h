#pragma once

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

/// The host's knowledge of video payloads, which the module carries without looking inside, and
/// the way back for every frame's memory. One engine serves all streams; it is called from the
/// transport, media-task and decode threads at once. Frames are borrowed, except by releaseFrame.
class IHostMediaEngine {
public:
    /// getRefFrameId: the payload does not say.
    static constexpr u32 kNoRefFrame = 0xFFFFFFFF;

    virtual ~IHostMediaEngine() = default;

    /// A frame type's name for the log, valid for ever.
    virtual const char* getFrameTypeName(u32 /*frameType*/) { return "?"; }

    /// The frame's decode stamp in milliseconds, read from its payload.
    virtual u32 getCaptureStamp(const AVFrame& frame) = 0;

    /// Its presentation stamp less its decode stamp.
    virtual u32 getPtsOffset(const AVFrame& /*frame*/) { return 0; }

    /// The id of the key frame it depends on.
    virtual u32 getRefFrameId(const AVFrame& /*frame*/) { return kNoRefFrame; }

    /// The frame type that a packet's type byte gives for the frame so many places back.
    virtual u32 getFrameType(u32 netFrameType, u32 framesBack) {
        return (netFrameType >> (2 * (framesBack & 3))) & 3;
    }

    /// kCodecH264 or kCodecH265, from the first bytes of a frame. Any other value drops the frame.
    virtual i32 getCodecType(const u8* payload, u32 length, u32 frameType) = 0;

    /// The codes of the frame types. A publishing host labels key frames with the IDR code.
    virtual u32 getIFrameType() { return 0; }
    virtual u32 getPFrameType() { return 1; }
    virtual u32 getBFrameType() { return 2; }
    virtual u32 getIdrFrameType() { return 4; }

    virtual bool isKeyFrame(const AVFrame& frame) {
        return frame.m_frameType == getIFrameType() || frame.m_frameType == getIdrFrameType();
    }

    virtual bool isBFrame(const AVFrame& frame) { return frame.m_frameType == getBFrameType(); }

    /// Whether the statistics should count the frame as discarded.
    virtual bool isMarkedDiscard(const AVFrame& /*frame*/) { return false; }

    /// Whether the frame can be decoded when its key frame is all that came before it.
    virtual bool isResumeFrame(const AVFrame& /*frame*/) { return false; }

    /// Frees the payload of an audio or video frame, coded or decoded, and sets m_data to null.
    /// A frame without a payload is allowed.
    virtual void releaseFrame(AVFrame& frame) = 0;
};

}  // namespace VXMediaTrans
