// vxhost publish: log in as a presenter, describe the video, then send the file's frames.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "media_file.h"
#include "proxy_login.h"
#include "sent_parts.h"
#include "standin/aac_frames.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;
using vx::standin::MediaEngine;

/// Stopping ends the resends, and makes the viewers drop what they have buffered: the presenter
/// waits out a viewer's buffer (`--buffer`), and the resends of its last frames, first.
constexpr auto kResendTime = 500ms;
/// The most by which a viewer's delay grows at once when it loses pictures, as at a gap in the
/// stream. It comes down by 300 ms every 6 s after, and never while the viewer keeps less than
/// 3 s that it could drop, so a viewer may hold that much more at the end.
constexpr auto kDelayAfterFault = 4000ms;
/// How often the publish says how much got through, in seconds of the clip, and how long after a
/// frame is given its acknowledgement has surely been counted: the flow queue may hold it a
/// second, and the module tells the acknowledged frames once a second.
constexpr std::uint32_t kProgressEverySeconds = 10;
constexpr std::uint32_t kCountedAfterMs = 3000;

class Publish {
public:
    explicit Publish(const Options& options)
        : m_path(options.m_arguments[0]),
          m_file(m_path, MediaFile::VideoForm::kLengthPrefixed, MediaFile::Needs::kAudioOrVideo),
          m_host(options, [this](vx::TransMessage* event) { onEvent(event); }) {}

    void run(const Options& options) {
        m_login.logIn(m_host, options, ProxyLogin::Role::kPresenter, m_file.video() != nullptr,
                      m_file.audio() != nullptr);
        if (m_file.video()) {
            startVideo(*m_file.video());
        }
        const bool isCut = !sendFrames();
        if (m_takenAtMs) {
            // The viewers are the other presenter's now: there is nothing of theirs to wait for.
            stop();
            throw std::runtime_error(takenEnd(options));
        }
        auto wait = options.m_bufferMs * 1ms + kResendTime;
        if (m_sent.hadGap()) {
            wait += kDelayAfterFault;
            std::printf(
                "waiting %.1f s before the stop, as the viewers keep a longer delay after "
                "a gap\n",
                std::chrono::duration<double>(wait).count());
        }
        if (isCut) {
            std::printf(
                "interrupted: waiting %.1f s before the stop, so that the viewers play what was "
                "sent; interrupt again to stop at once\n",
                std::chrono::duration<double>(wait).count());
        }
        std::fflush(stdout);  // what was sent shows while the viewers' buffer is waited out
        // An interruption ends the sending, as the end of the file does; the next one, also when it
        // comes before this wait has begun, cuts the wait for the viewers short.
        sleepUntil(std::chrono::steady_clock::now() + wait, isCut ? 2 : 1);
        // Only now have the resends of what went out while no proxy had the stream been counted.
        for (const std::string& line : m_sent.lines(notThrough())) {
            std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
        stop();
        if (m_readFailure) {
            std::rethrow_exception(m_readFailure);
        }
        if (const std::string lost = m_sent.lostEnd(); !lost.empty()) {
            throw std::runtime_error(lost);
        }
        reportThrough();
    }

private:
    void onEvent(vx::TransMessage* event) {
        m_login.onEvent(event);
        // Once a second: the pictures and the sound frames that the proxy acknowledged in it.
        if (const auto* status = vx::recordAs<vx::PublishStatusEvent>(event);
            status != nullptr && status->m_streamId == kStreamId) {
            m_throughPictures += status->m_videoUploadFrameRate;
            m_throughSounds += status->m_audioUploadFrameRate;
            m_hasFigures = true;
        }
        // The proxy refuses a stream that it has given to another presenter under the name.
        const auto* state = vx::recordAs<vx::UplinkStateEvent>(event);
        if (state != nullptr && state->m_state == vx::UplinkStateEvent::kRefused &&
            state->m_streamId == kStreamId) {
            m_isTaken = true;
        }
    }

    std::string takenEnd(const Options& options) const {
        char line[100];
        std::snprintf(line, sizeof(line), " at %.1f s of the clip; the rest was not sent",
                      static_cast<double>(*m_takenAtMs) / 1000);
        return "another presenter took the stream \"" + options.m_streamName + "\"" + line;
    }

    void startVideo(const AVCodecParameters& video) {
        vx::StartPublishVideoRequest request;
        request.m_appId = kAppId;
        request.m_streamId = kStreamId;
        request.m_bitRate = static_cast<vx::u32>(m_file.bitrate());  // the module paces by it
        request.m_frameRate = static_cast<vx::u32>(std::lround(m_file.framesPerSecond()));
        request.m_width = video.width;
        request.m_height = video.height;
        m_host.call(request);
    }

    /// False when an interruption cut the sending short.
    bool sendFrames() {
        const auto begin = std::chrono::steady_clock::now();
        const vx::u32 beginStamp = m_host.getTickCount();
        vx::u32 pictures = 0;
        vx::u32 sounds = 0;
        std::chrono::milliseconds mostBehind{0};
        bool isCut = false;
        for (auto frame = readFrame(); frame; frame = readFrame()) {
            if (frame->m_leapMs) {
                reportLeap(*frame);
            }
            const auto due = begin + frame->m_dtsMs * 1ms;
            if (!sleepUntil(due)) {
                isCut = true;
                break;
            }
            if (m_isTaken) {
                m_takenAtMs = frame->m_dtsMs;
                break;
            }
            mostBehind = std::max(mostBehind, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - due));
            m_sent.add(frame->m_isVideo, frame->m_dtsMs, m_login.isLoggedIn());
            showProgress(frame->m_dtsMs);
            if (frame->m_isVideo) {
                sendPicture(*frame, beginStamp);
                ++pictures;
            } else {
                sendSound(*frame, beginStamp);
                ++sounds;
            }
        }
        std::printf("sent %u pictures and %u frames of sound, at most %lld ms behind the clip\n",
                    pictures, sounds, static_cast<long long>(mostBehind.count()));
        std::fflush(stdout);  // before a failure that goes to stderr
        return !isCut;
    }

    /// The next frame; at a failure, nothing, and the failure is kept. A file that breaks off still
    /// ends the stream as a whole one does, so that the viewers play what came before the break.
    std::optional<MediaFile::Frame> readFrame() {
        try {
            return m_file.read();
        } catch (const std::exception&) {
            m_readFailure = std::current_exception();
            return std::nullopt;
        }
    }

    void reportLeap(const MediaFile::Frame& frame) const {
        const double toS = static_cast<double>(frame.m_fileDtsMs) / 1000;
        const double fromS = toS - static_cast<double>(*frame.m_leapMs) / 1000;
        std::fprintf(
            stderr,
            "vxhost: the %s stamps of %s %s from %.1f s to %.1f s; they go on from %.1f s\n",
            frame.m_isVideo ? "picture" : "sound", m_path.c_str(),
            *frame.m_leapMs < 0 ? "step back" : "leap", fromS, toS,
            static_cast<double>(frame.m_dtsMs) / 1000);
    }

    void sendPicture(const MediaFile::Frame& frame, vx::u32 beginStamp) {
        const AVCodecParameters& video = *m_file.video();
        vx::VideoUploadDataRequest request;
        request.m_streamId = kStreamId;
        request.m_dts = beginStamp + frame.m_dtsMs;
        request.m_pts = beginStamp + frame.m_ptsMs;
        request.m_frameType = frame.m_isKeyFrame ? MediaEngine::kIdrFrame : MediaEngine::kPFrame;

        const std::vector<vx::u8> payload = vx::standin::buildVideoPayload(
            {.m_isKeyFrame = frame.m_isKeyFrame,
             .m_dts = request.m_dts,
             .m_ptsOffset = static_cast<vx::i32>(frame.m_ptsMs - frame.m_dtsMs),
             .m_decoderConfig = {video.extradata, video.extradata + video.extradata_size},
             .m_nalUnits = frame.m_data});
        request.m_length = static_cast<vx::u32>(payload.size());
        request.m_data = m_host.copyForModule(payload);
        m_host.call(request);
    }

    void sendSound(const MediaFile::Frame& frame, vx::u32 beginStamp) {
        const AVCodecParameters& audio = *m_file.audio();
        const std::vector<vx::u8> payload = vx::standin::buildAdtsFrame(
            audio.sample_rate, audio.ch_layout.nb_channels, frame.m_data);

        vx::AudioUploadDataRequest request;
        request.m_streamId = kStreamId;
        request.m_codecId = vx::standin::kAdtsCodec;
        request.m_captureStamp = beginStamp + frame.m_dtsMs;
        request.m_encodeStamp = request.m_captureStamp;
        request.m_length = static_cast<vx::u32>(payload.size());
        request.m_data = m_host.copyForModule(payload);
        m_host.call(request);
    }

    /// What was given and did not get through, as far as the module has counted it.
    Frames notThrough() const {
        const Frames given = m_sent.given();
        return {
            .m_pictures = given.m_pictures - std::min(given.m_pictures, m_throughPictures.load()),
            .m_sounds = given.m_sounds - std::min(given.m_sounds, m_throughSounds.load())};
    }

    /// Every 10 s of the clip, what got through of the frames given until 3 s before.
    void showProgress(std::uint32_t clipMs) {
        const std::uint32_t seconds = clipMs / 1000;
        if (!m_hasFigures || seconds < m_shownSeconds + kProgressEverySeconds) {
            return;
        }
        m_shownSeconds = seconds;
        const Frames given = m_sent.givenUntil(clipMs - std::min(clipMs, kCountedAfterMs));
        const std::uint32_t pictures = m_throughPictures;
        const std::uint32_t sounds = m_throughSounds;
        std::printf(
            "at %u s of the clip: %u pictures and %u frames of sound got through, %u and "
            "%u did not\n",
            seconds, pictures, sounds, given.m_pictures - std::min(given.m_pictures, pictures),
            given.m_sounds - std::min(given.m_sounds, sounds));
        std::fflush(stdout);
    }

    /// Says what did not get through, and fails when that is most of the stream.
    void reportThrough() const {
        if (!m_hasFigures) {
            return;  // the module has not said: nothing is known
        }
        const Frames given = m_sent.given();
        const Frames lost = notThrough();
        if (lost.m_pictures == 0 && lost.m_sounds == 0) {
            return;
        }
        std::printf(
            "%u of %u pictures and %u of %u frames of sound did not get through: dropped "
            "to fit a narrow path, or lost on the way\n",
            lost.m_pictures, given.m_pictures, lost.m_sounds, given.m_sounds);
        if (lost.m_pictures * 2 > given.m_pictures || lost.m_sounds * 2 > given.m_sounds) {
            char line[200];
            std::snprintf(line, sizeof(line),
                          "most of the stream did not get through: only %u of %u pictures and %u "
                          "of %u frames of sound reached the proxy",
                          given.m_pictures - lost.m_pictures, given.m_pictures,
                          given.m_sounds - lost.m_sounds, given.m_sounds);
            throw std::runtime_error(line);
        }
    }

    void stop() {
        vx::StopAudioUploadRequest audio;
        audio.m_streamId = kStreamId;
        m_host.call(audio);

        vx::StopPublishVideoRequest video;
        video.m_appId = kAppId;
        video.m_streamId = kStreamId;
        m_host.call(video);
        // The requests are posted, and uninit would drop them.
        std::this_thread::sleep_for(100ms);
    }

    const std::string m_path;
    MediaFile m_file;
    std::exception_ptr m_readFailure;
    ProxyLogin m_login;
    SentParts m_sent;
    std::atomic<bool> m_isTaken = false;  ///< Set on the transport thread.
    /// What the proxy acknowledged, summed on the transport thread.
    std::atomic<std::uint32_t> m_throughPictures = 0;
    std::atomic<std::uint32_t> m_throughSounds = 0;
    std::atomic<bool> m_hasFigures = false;
    std::uint32_t m_shownSeconds = 0;
    std::optional<vx::u32> m_takenAtMs;  ///< The clip's stamp of the first frame not sent.
    Host m_host;
};

}  // namespace

void publish(const Options& options) {
    Publish(options).run(options);
}

}  // namespace vxhost
