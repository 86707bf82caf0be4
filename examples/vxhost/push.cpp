// vxhost push: start the push, wait for the connection, describe the media, then send its frames.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "commands.h"
#include "host.h"
#include "media_file.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;

/// Stopping overtakes the frames that the module has not sent yet.
constexpr auto kDrainTime = 300ms;
/// Frames go in a few at a time, since waking threads costs more than handling a frame does.
constexpr vx::u32 kBatchMs = 100;

class Push {
public:
    explicit Push(const Options& options)
        : m_file(options.m_arguments[0], MediaFile::VideoForm::kAnnexB),
          m_host(options, [this](vx::TransMessage* event) { onEvent(event); }) {}

    void run(const std::string& url) {
        start(url);
        while (!m_needsParameters && keepGoing()) {
            std::this_thread::sleep_for(10ms);
        }
        sendFrames();
        std::this_thread::sleep_for(kDrainTime);
        keepGoing();
        vx::StopRtmpPublishRequest stop;
        stop.m_streamId = kStreamId;
        m_host.call(stop);
    }

private:
    void onEvent(vx::TransMessage* event) {
        if (vx::recordAs<vx::RtmpReconnectEvent>(event)) {
            m_failure = "the connection keeps breaking";
        } else if (const auto* result = vx::recordAs<vx::RtmpPushResultEvent>(event)) {
            onResult(result->m_result);
        }
    }

    void onResult(vx::RtmpResult result) {
        switch (result) {
            case vx::RtmpResult::kConnectSuccess:
                m_wasConnected = true;
                m_needsParameters = true;
                break;
            case vx::RtmpResult::kBadUrl:
                m_failure = "bad URL; expected rtmp://HOST:PORT/APP/KEY";
                break;
            case vx::RtmpResult::kConnectError:
                // The module connects again after a send error, and that may fail.
                m_failure =
                    m_wasConnected
                        ? "the connection to the server was lost, and connecting again failed"
                        : "cannot connect to the server";
                break;
            case vx::RtmpResult::kInvalidStream:
                m_failure = "the server refused the stream, or libobs.so.0 is missing";
                break;
            case vx::RtmpResult::kWaitTimeout:
                m_failure = "the file gave no media for a minute";
                break;
            case vx::RtmpResult::kSendError:
                break;  // the module connects again by itself
        }
    }

    /// False after Ctrl-C; throws when the push has failed.
    bool keepGoing() const {
        if (const char* failure = m_failure) {
            throw std::runtime_error(failure);
        }
        return !isInterrupted();
    }

    void start(const std::string& url) {
        vx::RtmpFlowControlRequest flowControl;  // a file's bitrate cannot be adapted
        flowControl.m_streamId = kStreamId;
        flowControl.m_policy = vx::RtmpFlowControlRequest::kNone;
        m_host.call(flowControl);

        vx::StartRtmpPublishRequest request;
        request.m_streamId = kStreamId;
        request.m_url = url;
        m_host.call(request);
    }

    /// All three parts are needed after every connect, also for a file without video.
    void sendParameters() {
        const AVCodecParameters* picture = m_file.video();
        vx::RtmpMediaParamRequest video;
        video.m_streamId = kStreamId;
        vx::RtmpVideoDataRequest header;
        header.m_streamId = kStreamId;
        header.m_isHeader = true;
        if (picture) {
            video.m_video.m_width = picture->width;
            video.m_video.m_height = picture->height;
            video.m_video.m_fps = static_cast<vx::u32>(std::lround(m_file.framesPerSecond()));
            video.m_video.m_initBitrate = static_cast<vx::u32>(m_file.bitrate());
            header.m_length = picture->extradata_size;
            header.m_data = m_host.copyForModule({picture->extradata, header.m_length});
        } else {
            video.m_video.m_encodeType = vx::RtmpMediaParamRequest::kEncodeNoVideo;
        }
        m_host.call(video);
        m_host.call(header);

        vx::RtmpMediaParamRequest audio;
        audio.m_streamId = kStreamId;
        audio.m_isAudio = 1;
        audio.m_audio.m_channels = m_file.audio().ch_layout.nb_channels;
        audio.m_audio.m_sampleRate = m_file.audio().sample_rate;
        audio.m_audio.m_bitrate = static_cast<vx::u32>(m_file.audio().bit_rate);
        m_host.call(audio);
    }

    void sendFrames() {
        const auto begin = std::chrono::steady_clock::now();
        vx::u32 shownSeconds = 0;
        std::size_t bytes = 0;
        while (keepGoing()) {
            const auto frame = m_file.read();
            if (!frame) {
                break;
            }
            std::this_thread::sleep_until(begin + frame->m_dtsMs / kBatchMs * kBatchMs * 1ms);
            if (m_needsParameters.exchange(false)) {
                sendParameters();
            }
            sendFrame(*frame);
            bytes += frame->m_data.size();
            if (frame->m_dtsMs / 1000 > shownSeconds) {
                shownSeconds = frame->m_dtsMs / 1000;
                std::printf("\rpushed %u s, %zu KiB", shownSeconds, bytes / 1024);
                std::fflush(stdout);
            }
        }
        std::putchar('\n');
    }

    void sendFrame(const MediaFile::Frame& frame) {
        const auto send = [&](auto& request) {
            request.m_streamId = kStreamId;
            request.m_length = static_cast<vx::u32>(frame.m_data.size());
            request.m_data = m_host.copyForModule(frame.m_data);
            m_host.call(request);
        };
        if (frame.m_isVideo) {
            vx::RtmpVideoDataRequest video;
            video.m_pts = frame.m_ptsMs;
            video.m_dts = frame.m_dtsMs;
            video.m_isKeyFrame = frame.m_isKeyFrame;
            send(video);
        } else {
            vx::RtmpAudioDataRequest audio;
            audio.m_stamp = frame.m_dtsMs;
            send(audio);
        }
    }

    // Set on the module's threads.
    std::atomic<bool> m_needsParameters = false;
    std::atomic<bool> m_wasConnected = false;
    std::atomic<const char*> m_failure = nullptr;

    MediaFile m_file;
    Host m_host;
};

}  // namespace

void push(const Options& options) {
    Push(options).run(options.m_arguments[1]);
}

}  // namespace vxhost
