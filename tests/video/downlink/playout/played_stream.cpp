/*
 * Plays one stream without threads, so that a test decides when anything happens. Construction
 * hooks a decoder and a recording of drawn frames into the host, supplies the stream's metadata,
 * builds the stream and then stops its threads. From there frames are made, delivered and worked
 * off in small steps of the test clock, each step decoding first and drawing after. What was
 * decoded and drawn can then be read back as lists of frame ids.
 */
#include "played_stream.h"

#include <vxmediatrans/events/video_frames.h>

#include "core/media_manager.h"
#include "core/state/meta_data_handler.h"
#include "foundation/host.h"
#include "stats/report/report_callback_manager.h"
#include "video/downlink/playout/video_decode_thread.h"
#include "video/downlink/sync/av_sync.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

PlayedStream::PlayedStream(RunningModule& module, const Options& options)
    : m_host(module.host()),
      m_options(options),
      m_shown(std::make_shared<standin::Recording<Shown>>()) {
    // Has to be set before the stream is built below, so that its decoder comes from here.
    m_host.m_makeVideoDecoder = [&host = m_host](u64 streamId) {
        return std::make_unique<TunableDecoder>(streamId, host);
    };
    // The handler holds its own share of the recording and a copy of the options, so it stays
    // valid in the host after this object is gone. Other streams may draw through the same host,
    // hence the check of the id.
    m_host.on<VideoRenderFrameEvent>([shown = m_shown,
                                      options](const VideoRenderFrameEvent& event) {
        const AVFrame& frame = event.m_frame;
        if (event.m_streamId == options.m_streamId) {
            shown->add({frame.m_idx, frame.m_renderStamp - frame.m_recvStamp, frame.m_renderStamp});
        }
    });
    MediaManager::instance()->getReportCallbackManager()->addReportCallbacker(
        options.m_streamId, StreamType::kProxyLine);

    VideoAppManager& app = VideoManager::instance()->getMyAppManager();
    // The upper half of a stream id is the speaker: 0x700000002 belongs to 7.
    const u64 speakerUid = options.m_streamId >> 32;
    const MetaData metaData{{MetaDataKey::kFrameRate, 1000 / kFrameMs},
                            {MetaDataKey::kBitRate, 2'000'000},
                            {MetaDataKey::kMicPos, 0}};
    app.getMetaDataHandler().updatePublisherExtraMetaDataEx(speakerUid, metaData);
    app.getVideoConfig().onNotifyMetaData(speakerUid, options.m_streamId, metaData);
    m_host.settings().m_minVideoBufferMs = options.m_gateMs;

    StreamManager::Identity identity;
    identity.m_speakerUid = speakerUid;
    identity.m_streamId = options.m_streamId;
    identity.m_subscribeType = options.m_subscribeType;
    m_stream = std::make_unique<StreamManager>(app, identity);
    // With the threads stopped, only cycle() drives decoding and drawing, and results don't depend
    // on scheduling.
    m_stream->stopAllVideoThreads();
    decoder().m_resetCount = 0;  // The thread resets the decoder as it ends.
    playout().setSubscribed(true);
}

AVFrame PlayedStream::makeFrame(u32 id, std::span<const u8> nalUnits) const {
    const bool isKeyFrame = id % kGopFrames == 1;
    AVFrame frame;
    frame.m_mediaType = AVFrame::kVideo;
    frame.m_codecType = kCodecH264;
    frame.m_idx = id;
    frame.m_endSeq = 2 * id;
    frame.m_frameType = isKeyFrame ? standin::MediaEngine::kIFrame : standin::MediaEngine::kPFrame;
    frame.m_netFrameType = 0b01'01'01'00 | frame.m_frameType;
    frame.m_capStamp = m_options.m_captureBase + id * kFrameMs;
    frame.m_pts = frame.m_capStamp;
    frame.m_recvStamp = host::tickCount();

    standin::VideoPayload payload;
    payload.m_isKeyFrame = isKeyFrame;
    payload.m_dts = frame.m_capStamp;
    payload.m_nalUnits = nalUnits;
    const std::vector<u8> bytes = standin::buildVideoPayload(payload);
    // The local bytes end with this call, so the frame gets a copy in the host's memory. Whoever
    // takes the frame must deliver or release it.
    frame.m_data = m_host.memory().copyOf(bytes);
    frame.m_dataLen = static_cast<u32>(bytes.size());
    return frame;
}

void PlayedStream::deliver(AVFrame frame) {
    playout().processVideoFrame(frame, 1, m_host.clock().now());
}

void PlayedStream::stream(u32 firstId, u32 lastId, const Network& network) {
    const u32 start = m_host.clock().now();
    for (u32 id = firstId; id <= lastId; ++id) {
        AVFrame frame = makeFrame(id);
        // Counted from the start, not from the current time, so that a slow decoder delays the
        // work but not the arrival stamps.
        frame.m_recvStamp = start + (id - firstId) * kFrameMs;
        if (!network || network(frame)) {
            deliver(frame);
        } else {
            host::mediaEngine().releaseFrame(frame);
        }
        // A slow decoder moves the clock too, so the next frame may be due already.
        const auto untilNext =
            static_cast<i32>(frame.m_recvStamp + kFrameMs - m_host.clock().now());
        // The signed difference matters: if the clock is 20 ms past the due time, it is -20 and
        // becomes 0, where an unsigned one would run for weeks.
        run(static_cast<u32>(std::max(untilNext, 0)));
    }
}

void PlayedStream::run(u32 ms) {
    const u64 end = m_host.clock().now64() + ms;
    // The clock is read again for each pass because decoding may move it as well. The run ends on
    // the first step at or past the end, and 0 ms does nothing.
    while (m_host.clock().now64() < end) {
        m_host.clock().advance(kCycleMs);
        cycle();
    }
}

void PlayedStream::cycle(FrameHolder* audio) {
    playout().getVideoDecodeThread().step(host::tickCount());
    // Decoding comes first, so a picture finished in this step can be drawn in it. The time is
    // read anew because the decoder may have advanced it.
    playout().getAVSync().sync(audio, host::tickCount());
}

std::vector<u32> PlayedStream::decodedIds() const {
    std::vector<u32> ids;
    for (const standin::CodedFrame& coded : m_host.videoFrames().all()) {
        if (coded.m_streamId == m_options.m_streamId) {
            ids.push_back(coded.m_frame.m_idx);
        }
    }
    return ids;
}

std::vector<u32> PlayedStream::shownIds() const {
    std::vector<u32> ids;
    for (const Shown& picture : shown()) {
        ids.push_back(picture.m_frameId);
    }
    return ids;
}

// Both ends are included: {1, 3} and {6, 7} give 1, 2, 3, 6, 7. A range whose end lies before its
// start adds nothing.
std::vector<u32> idRanges(std::initializer_list<std::pair<u32, u32>> ranges) {
    std::vector<u32> ids;
    for (const auto& [first, last] : ranges) {
        for (u32 id = first; id <= last; ++id) {
            ids.push_back(id);
        }
    }
    return ids;
}

}  // namespace VXMediaTrans
