#pragma once

#include <map>

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

/// The host's decoder for one watched video stream. It is called on the stream's decode thread
/// unless an operation says otherwise. Frames are borrowed, except by decode.
class IHostVideoDecoder {
public:
    virtual ~IHostVideoDecoder() = default;

    /// Called once the codec is known. The flags are the stream's configuration keys 123 and 126.
    virtual void open(i32 /*codecType*/, u32 /*micPosition*/, bool /*flag123*/, bool /*flag126*/) {}

    /// Called when the codec changes and when the decode thread ends.
    virtual void reset() {}

    /// The frame is the next to be decoded.
    virtual void onFrameTaken(const AVFrame& /*frame*/) {}

    /// Describes a picture that the host has rendered by itself, without its payload. Called on
    /// the thread that handles the host's render notices.
    virtual void getRenderedFrame(u32 /*decodeIdx*/, AVFrame& /*frame*/) {}

    /// Sees each frame before it is buffered, on the transport thread, and may fill m_seiList.
    virtual void onFrameReceived(AVFrame& /*frame*/) {}

    virtual bool isOpen() { return true; }

    /// Takes over the frame's payload, also on failure, and appends the pictures that are ready.
    /// Each keeps the ids and stamps of its coded frame and has a rising m_decodeIdx. Their
    /// payloads pass to the module, which hands them back to be rendered or released.
    virtual bool decode(AVFrame& frame, AVFrameArray& pictures) = 0;

    /// Whether to decode another frame in the same cycle.
    virtual bool wantsMoreFrames() { return false; }

    virtual bool isSoftwareDecoding() { return true; }

    /// Hardware decoding whose pictures come back to the module, which times their rendering.
    virtual bool isHardwareDecodingToMemory() { return false; }

    /// Hardware decoding whose pictures the host plays by itself.
    virtual bool isHardwareDecodingToScreen() { return false; }

    /// The times, by stage, that the sender measured for a frame. On the transport thread.
    virtual void onTimeQuality(u32 /*frameId*/, const std::map<u8, u32>& /*stages*/) {}

    /// A value of the host's choice that DecoderReadyEvent carries. On the transport thread.
    virtual u32 getDecoderId() { return 0; }

    virtual void getPictureSize(u32& /*width*/, u32& /*height*/) {}
};

/// The host's decoder for one received audio stream. It is called on the stream's decode thread,
/// for each batch in the order setNetCodec, isReady, decode.
class IHostAudioDecoder {
public:
    virtual ~IHostAudioDecoder() = default;

    /// False drops the batch.
    virtual bool isReady() { return true; }

    /// Decodes up to three borrowed frames. Each decoded frame keeps the id, duration, speech flag
    /// and stamps of its coded frame, has m_consumedLen 0, and holds 16-bit PCM in host memory that
    /// passes to the module.
    virtual void decode(const AVFrameArray& coded, AVFrameArray& decoded) = 0;

    virtual void setNetCodec(i32 /*codec*/) {}
};

}  // namespace VXMediaTrans
