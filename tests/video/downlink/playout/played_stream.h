#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "standin/decoders.h"
#include "support/running_module.h"
#include "video/downlink/jitter/video_jitter_buffer.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/stream_manager.h"

namespace VXMediaTrans {

/// The stand-in decoder with the traits of real ones.
class TunableDecoder : public standin::VideoDecoder {
public:
    enum class Kind { kSoftware, kToScreen, kUnknown };

    TunableDecoder(u64 streamId, standin::Host& host)
        : VideoDecoder(streamId, host.videoFrames()), m_clock(host.clock()) {}

    bool decode(AVFrame& frame, AVFrameArray& pictures) override {
        m_clock.advance(m_decodeMs);
        return VideoDecoder::decode(frame, pictures) && !m_fails;
    }
    void reset() override { ++m_resetCount; }
    bool wantsMoreFrames() override { return m_decodeMs == 0; }
    bool isSoftwareDecoding() override { return m_kind == Kind::kSoftware; }
    bool isHardwareDecodingToScreen() override { return m_kind == Kind::kToScreen; }

    Kind m_kind = Kind::kSoftware;
    u32 m_decodeMs = 0;
    bool m_fails = false;
    u32 m_resetCount = 0;

private:
    standin::Clock& m_clock;
};

/// A watched stream of 25 frames a second, with a key frame each second from frame 1 on. The test
/// plays the publisher and runs the cycles of the decode and media-task threads by hand.
class PlayedStream {
public:
    static constexpr u32 kFrameMs = 40;
    static constexpr u32 kGopFrames = 25;
    static constexpr u32 kCycleMs = 10;

    struct Options {
        u64 m_streamId = 0x700000001;
        u32 m_gateMs = 1000;
        u32 m_captureBase = 500'000;  ///< The capture stamp that frame 0 would have.
        u32 m_subscribeType = 0;      ///< A `StreamKind`.
    };

    struct Shown {
        u32 m_frameId;
        u32 m_delayMs;  ///< From its arrival.
        u32 m_at;
    };

    /// Changes a frame before it arrives; false loses it.
    using Network = std::function<bool(AVFrame&)>;

    PlayedStream(RunningModule& module, const Options& options);

    /// Frame `id` as assembly would deliver it now, with these NAL units.
    AVFrame makeFrame(u32 id, std::span<const u8> nalUnits = kReferenceSlice) const;
    void deliver(AVFrame frame);
    /// Delivers the frames in real time, running the threads in between.
    void stream(u32 firstId, u32 lastId, const Network& network = nullptr);
    void run(u32 ms);
    /// One cycle of both threads, without moving the clock.
    void cycle(FrameHolder* audio = nullptr);

    VideoPlayout& playout() { return m_stream->getPlayout(); }
    VideoStreamHolder& holder() { return playout().getVideoStreamHolder(); }
    VideoJitterBuffer& buffer() { return holder().getVideoJitterBuffer(); }
    TunableDecoder& decoder() { return static_cast<TunableDecoder&>(playout().getDecoderHandle()); }

    std::vector<u32> decodedIds() const;
    std::vector<Shown> shown() const { return m_shown->all(); }
    std::vector<u32> shownIds() const;

    static constexpr u8 kReferenceSlice[] = {0, 0, 0, 2, 0x41, 0x9A};
    static constexpr u8 kDisposableSlice[] = {0, 0, 0, 2, 0x01, 0x9A};

private:
    standin::Host& m_host;
    const Options m_options;
    const std::shared_ptr<standin::Recording<Shown>> m_shown;
    std::unique_ptr<StreamManager> m_stream;
};

/// The ids of both-inclusive ranges, one after the other.
std::vector<u32> idRanges(std::initializer_list<std::pair<u32, u32>> ranges);

}  // namespace VXMediaTrans
