/*
 * Replays the tags of an FLV clip to a loaded module on the clip's own timeline, as video and
 * audio upload requests. Construction logs a presenter session in; the start requests announce the
 * streams, send walks the tags and passes pictures and sound to their own helpers, and stop ends
 * both. The first send fixes a wall-clock beginning and a host stamp that later sends share, so
 * successive ranges continue one timeline.
 */
#include "support/clip_presenter.h"

#include <thread>
#include <vector>

#include <vxmediatrans/requests.h>

#include "standin/aac_frames.h"
#include "standin/media_engine.h"

namespace VXMediaTrans {
namespace {

// Announced to the module whatever the clip holds; they agree with the defaults of LiveClip.
constexpr u32 kFrameRate = 25;
constexpr u32 kBitRate = 2'000'000;
constexpr u32 kWidth = 320;
constexpr u32 kHeight = 180;
// Written into each ADTS header in place of the clip's own audio configuration, which send passes
// over.
constexpr u32 kSampleRate = 44100;
constexpr u32 kChannels = 2;

}  // namespace

ClipPresenter::ClipPresenter(const std::string& clip, u32 sessionStart)
    : m_tags(clip),
      m_proxy(std::in_place),
      m_session(m_module, ProxySession::kPresenter, {},
                {.name = "stream", .startTs = sessionStart}) {
    EXPECT_TRUE(m_session.logIn(*m_proxy));
}

ClipPresenter::ClipPresenter(const std::string& clip, const ProxyAddrInfo& proxy, u32 sessionStart)
    : m_tags(clip),
      m_session(m_module, ProxySession::kPresenter, {},
                {.name = "stream", .startTs = sessionStart}) {
    EXPECT_TRUE(m_session.logIn(proxy));
}

void ClipPresenter::startPictures() {
    StartPublishVideoRequest start;
    start.m_appId = TestUser().m_appId;
    start.m_streamId = ProxySession::kStreamId;
    start.m_bitRate = kBitRate;
    start.m_frameRate = kFrameRate;
    start.m_width = kWidth;
    start.m_height = kHeight;
    m_module.call(start);
}

void ClipPresenter::startSound() {
    StartAudioUploadRequest start;
    start.m_streamId = ProxySession::kStreamId;
    m_module.call(start);
}

void ClipPresenter::stop() {
    StopAudioUploadRequest stopSound;
    stopSound.m_streamId = ProxySession::kStreamId;
    m_module.call(stopSound);
    StopPublishVideoRequest stopPictures;
    stopPictures.m_appId = TestUser().m_appId;
    stopPictures.m_streamId = ProxySession::kStreamId;
    m_module.call(stopPictures);
    m_module.flush();
}

void ClipPresenter::send(u32 fromMs, u32 untilMs, const Stamping& stamping) {
    using namespace std::chrono_literals;
    if (!m_begin) {
        m_begin = std::chrono::steady_clock::now();
        m_beginStamp = m_module.host().clock().now();
    }
    for (const FlvTags::Tag& tag : m_tags.tags()) {
        const std::span<const u8> data = m_tags.data(tag);
        // The decoder configuration comes first, and every picture carries it.
        if (tag.m_type == FlvTags::kVideo && !tag.m_isPicture) {
            // Taken before the range check, so a range that starts mid-clip still has it. The five
            // bytes skipped are the frame and codec byte, the packet type and the composition
            // time. The span points into m_tags, which is const and so keeps the bytes in place
            // between calls.
            m_decoderConfig = data.subspan(5);
            continue;
        }
        if (tag.m_stampMs < fromMs || tag.m_stampMs >= untilMs) {
            continue;
        }
        const std::optional<u32> stamp = stamping ? stamping(tag.m_stampMs) : tag.m_stampMs;
        // The wait follows the clip's time and not the stamp, and a left-out frame still takes its
        // time. A moment already past returns at once, so overdue frames go out in a burst.
        std::this_thread::sleep_until(*m_begin + tag.m_stampMs * 1ms);
        if (!stamp) {
            continue;
        }
        if (tag.m_isPicture) {
            sendPicture(data, m_beginStamp + *stamp, m_decoderConfig);
        } else if (tag.m_type == FlvTags::kAudio && data.size() > 2 && data[1] == 1) {
            // Packet type 1 is raw AAC and 0 the configuration; both header bytes come off because
            // an ADTS header replaces them.
            sendSound(data.subspan(2), m_beginStamp + *stamp);
        }
    }
}

void ClipPresenter::sendPicture(std::span<const u8> data, u32 stamp,
                                std::span<const u8> decoderConfig) {
    // The high four bits are the FLV frame type: 0x17 gives 1, a key frame, and 0x27 gives 2.
    const bool isKeyFrame = data[0] >> 4 == 1;
    // Big-endian milliseconds from decoding to showing: bytes 00 00 50 (hex) give 80, so a picture
    // with stamp 1000 gets dts 1000 and pts 1080.
    const auto ptsOffset = static_cast<i32>(data[2] << 16 | data[3] << 8 | data[4]);
    const std::vector<u8> payload = standin::buildVideoPayload({.m_isKeyFrame = isKeyFrame,
                                                                .m_dts = stamp,
                                                                .m_ptsOffset = ptsOffset,
                                                                .m_decoderConfig = decoderConfig,
                                                                .m_nalUnits = data.subspan(5)});
    VideoUploadDataRequest picture;
    picture.m_streamId = ProxySession::kStreamId;
    picture.m_dts = stamp;
    picture.m_pts = stamp + ptsOffset;
    picture.m_frameType =
        isKeyFrame ? standin::MediaEngine::kIdrFrame : standin::MediaEngine::kPFrame;
    picture.m_length = static_cast<u32>(payload.size());
    picture.m_data = m_module.host().memory().copyOf(payload);
    m_module.call(picture);
}

void ClipPresenter::sendSound(std::span<const u8> raw, u32 stamp) {
    const std::vector<u8> payload = standin::buildAdtsFrame(kSampleRate, kChannels, raw);
    AudioUploadDataRequest sound;
    sound.m_streamId = ProxySession::kStreamId;
    sound.m_codecId = standin::kAdtsCodec;
    sound.m_captureStamp = sound.m_encodeStamp = stamp;
    sound.m_length = static_cast<u32>(payload.size());
    sound.m_data = m_module.host().memory().copyOf(payload);
    m_module.call(sound);
}

}  // namespace VXMediaTrans
