// Feeds packets to a subscribed video stream: loss detection, frame assembly, the SEI reader, the
// jitter buffer and the decode thread. Each input begins with a fresh subscription, and is a run of
//
//     u8 kind, u8 ms to pass, u8 steps ahead in the stream, u16 length, that many bytes
//
// It ends once the decode thread rests. Run it through scripts/isolated only.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <vxmediatrans/requests/video_play.h>

#include "support/dispatch_harness.h"
#include "support/watched_stream.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

using namespace VXMediaTrans;

namespace {

enum class Kind : u8 {
    kFrame,      ///< The bytes are the NAL units of an otherwise sound frame.
    kPayload,    ///< They are the payload of an otherwise sound packet.
    kPacket,     ///< They are a packet's body behind its group id.
    kSubscribe,  ///< They are the ranges at the end of the answer to the subscription.
    kCount,
};

/// The stand-in decoder, which also counts the decode thread's cycles (each begins by asking
/// whether the decoder is open) and its decodes.
class CountingDecoder final : public standin::VideoDecoder {
public:
    struct Progress {
        std::mutex m_lock;
        std::condition_variable m_moved;
        u64 m_cycles = 0;
        u64 m_decodes = 0;
        u32 m_decoders = 0;
    };

    CountingDecoder(u64 streamId, standin::Recording<standin::CodedFrame>& frames,
                    Progress& progress)
        : VideoDecoder(streamId, frames), m_progress(progress) {
        const std::scoped_lock lock(m_progress.m_lock);
        ++m_progress.m_decoders;
    }

    ~CountingDecoder() override {
        const std::scoped_lock lock(m_progress.m_lock);
        --m_progress.m_decoders;
    }

    bool isOpen() override {
        count(m_progress.m_cycles);
        return VideoDecoder::isOpen();
    }

    bool decode(AVFrame& frame, AVFrameArray& pictures) override {
        const bool decoded = VideoDecoder::decode(frame, pictures);
        count(m_progress.m_decodes);
        return decoded;
    }

private:
    void count(u64& counter) {
        const std::scoped_lock lock(m_progress.m_lock);
        ++counter;
        m_progress.m_moved.notify_all();
    }

    Progress& m_progress;
};

/// Outlives the viewer, whose module releases its decoders as it ends.
CountingDecoder::Progress g_decodeProgress;

/// A frame of that message with its body replaced from `offset` on.
template <typename Message>
std::string withTail(const Message& message, size_t offset, std::string_view tail) {
    std::string frame = frameOf(message).substr(0, offset).append(tail);
    for (size_t byte = 0; byte < sizeof(u32); ++byte) {
        frame[byte] = static_cast<char>(frame.size() >> 8 * byte);
    }
    return frame;
}

class Viewer : public DispatchHarness {
public:
    Viewer() {
        host().stopRecording();
        host().settings().m_minVideoBufferMs = kGateMs;
        host().m_absoluteTimeOffsetMs = 1;  // Without it no SEI is read.
        host().m_makeVideoDecoder = [this](u64 streamId) {
            return std::make_unique<CountingDecoder>(streamId, host().videoFrames(),
                                                     g_decodeProgress);
        };
        joinWithStreams();
        passList(audienceList());
    }

    void restart() {
        fromProxy(frameOf(m_stream.notice()));
        for (const bool subscribe : {false, true}) {
            SubscribeStreamRequest request;
            request.m_appId = TestUser().m_appId;
            request.m_streamId = m_watched.m_id;
            request.m_subscribe = subscribe;
            call(request);
        }
        flush();
        host().videoFrames().clear();
        m_index = 0;
        if (!subscriptions().hasAppSubscribedStream()) {
            std::abort();  // Nothing would be tested.
        }
    }

    void feed(Kind kind, u32 passedMs, u32 steps, std::string_view bytes) {
        host().clock().advance(passedMs);
        m_index += steps;
        if (kind == Kind::kFrame) {
            feedFrame(bytes);
        } else if (kind == Kind::kPayload) {
            PStreamData3 packet = m_stream.packet(m_index, host().clock().now());
            packet.m_payload = bytes;
            fromProxy(frameOf(packet));
        } else if (kind == Kind::kPacket) {
            fromProxy(withTail(m_stream.packet(0, 0), PacketHeader::kSize + kGroupIdSize, bytes));
        } else {
            feedAnswer(bytes);
        }
        subscriptions().onMediaTaskCycle(host().clock().now());
    }

    /// Waits until the decode thread has begun two cycles with no decode between them, so that
    /// it has decoded all that is due and rests. Otherwise the leak check between two inputs can
    /// meet a decoded frame on its way into the recording, and miss the pointer that holds it.
    void settle() {
        constexpr auto kCyclePatience = std::chrono::seconds(5);
        std::unique_lock lock(g_decodeProgress.m_lock);
        while (g_decodeProgress.m_decoders != 0) {
            const u64 cycles = g_decodeProgress.m_cycles;
            const u64 decodes = g_decodeProgress.m_decodes;
            if (!g_decodeProgress.m_moved.wait_for(lock, kCyclePatience, [&] {
                    return g_decodeProgress.m_decoders == 0 ||
                           g_decodeProgress.m_cycles >= cycles + 2;
                })) {
                std::abort();  // The decode thread has stopped with its decoder alive.
            }
            if (g_decodeProgress.m_decodes == decodes) {
                return;
            }
        }
    }

private:
    static constexpr u32 kGateMs = 200;
    static constexpr size_t kGroupIdSize = 18;

    static SubscribeManager& subscriptions() {
        return VideoManager::instance()->getMyAppManager().getSubscribeManager();
    }

    void feedFrame(std::string_view nalUnits) {
        const std::span bytes(reinterpret_cast<const u8*>(nalUnits.data()), nalUnits.size());
        const u32 first = m_index - m_index % WatchedStream::kPacketsPerFrame;
        for (u32 index = first; index < first + WatchedStream::kPacketsPerFrame; ++index) {
            fromProxy(frameOf(m_stream.packet(index, host().clock().now(), bytes)));
        }
    }

    void feedAnswer(std::string_view ranges) {
        PSubscribeStreamRes3 answer;
        answer.m_streamGroupIds = {m_stream.m_groupId};
        answer.m_subscribe = true;
        fromProxy(withTail(answer, frameOf(answer).size() - 4 * sizeof(u32), ranges));
    }

    const WatchedStream m_stream{.m_groupId = m_watched.video()};
    u32 m_index = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static Viewer s_viewer;
    s_viewer.restart();

    constexpr size_t kHeadSize = 5;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (input.size() >= kHeadSize) {
        const auto byte = [input](size_t offset) -> u32 { return static_cast<u8>(input[offset]); };
        const std::string_view bytes = input.substr(kHeadSize, byte(3) | byte(4) << 8);
        const auto kind = static_cast<Kind>(byte(0) % static_cast<u32>(Kind::kCount));
        s_viewer.feed(kind, byte(1), byte(2), bytes);
        input.remove_prefix(kHeadSize + bytes.size());
    }
    s_viewer.settle();
    return 0;
}
