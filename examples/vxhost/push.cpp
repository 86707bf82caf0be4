// vxhost push: start the push, wait for the connection, describe the media, send its frames, and
// stop once the module has sent them all, or fail when it sends no more.
//
// The module tells what it has sent only through the figures of a stream that the host has named
// as its own: once a second, PublishStatusEvent gives the pictures and the sound frames that went
// out in that second. Its send queue keeps the newest picture, and all behind it, until a newer
// picture comes, so after the last frame one more picture goes in; it stays queued and stopping
// drops it. The progress lines and the sum at the end come from those figures alone, so they count
// what the module wrote to the server's connection, never what it was merely given.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands.h"
#include "host.h"
#include "media_file.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;

/// Frames go in a few at a time, since waking threads costs more than handling a frame does.
constexpr vx::u32 kBatchMs = 100;
/// How long the figures may stand still before the push stops without the rest: several of their
/// periods of a second.
constexpr auto kStallTime = 5s;
/// A server that closes the connection as the stream begins, before any frame has gone out, this
/// many times in a row, refuses the stream, as nginx does for an application that denies
/// publishing: the module connects again after each.
constexpr vx::u32 kMostClosedBeforeAnyFrame = 3;
/// The figures that come after Ctrl-C, before the sum: the frames already handed over go out at
/// once, and the figures of a second come in the next.
constexpr vx::u32 kFiguresAfterStop = 2;
constexpr auto kMostWaitAfterStop = 3s;
constexpr char kStreamName[] = "push";
/// The longest stream key that the RTMP client's publish command has room for.
constexpr std::size_t kMaxKeyBytes = 974;

/// What follows rtmp://HOST:PORT/APP/, which names the stream.
std::string_view streamKey(std::string_view url) {
    std::size_t slash = url.find("://");
    for (int slashes = 0; slash != std::string_view::npos && slashes < 2; ++slashes) {
        slash = url.find('/', slash + (slashes == 0 ? 3 : 1));
    }
    return slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
}

class Push {
public:
    explicit Push(const Options& options)
        : m_file(options.m_arguments[0], MediaFile::VideoForm::kAnnexB, MediaFile::Needs::kAudio),
          m_host(options, [this](vx::TransMessage* event) { onEvent(event); }) {}

    void run(const std::string& url) {
        start(url);
        while (!m_needsParameters && keepGoing()) {
            std::this_thread::sleep_for(10ms);
        }
        try {
            sendFrames();
            drain();
        } catch (...) {
            endProgressLine();  // the failure takes a line of its own
            throw;
        }
        vx::StopRtmpPublishRequest stop;
        stop.m_streamId = kStreamId;
        m_host.call(stop);
    }

private:
    /// Each frame that the module takes, in order: the bytes up to its end, and its stamp.
    struct Given {
        std::size_t m_bytesUpTo = 0;
        vx::u32 m_dtsMs = 0;
    };

    void onEvent(vx::TransMessage* event) {
        if (const auto* status = vx::recordAs<vx::PublishStatusEvent>(event)) {
            if (status->m_streamId == kStreamId) {
                m_sentPictures += status->m_videoUploadFrameRate;
                m_sentSounds += status->m_audioUploadFrameRate;
                ++m_figures;
            }
        } else if (vx::recordAs<vx::RtmpReconnectEvent>(event)) {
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
                m_sentAtConnect = m_sentPictures + m_sentSounds;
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
            case vx::RtmpResult::kNoAnswer:
                m_failure =
                    "the server did not answer: it took the connection, and then said nothing for "
                    "the 15 s that the module waits";
                break;
            case vx::RtmpResult::kWaitTimeout:
                m_failure = "the file gave no media for a minute";
                break;
            case vx::RtmpResult::kSendError:
                // The module connects again by itself.
                if (m_sentPictures + m_sentSounds != m_sentAtConnect) {
                    m_closedBeforeAnyFrame = 0;
                } else if (++m_closedBeforeAnyFrame == kMostClosedBeforeAnyFrame) {
                    m_failure =
                        "the server refused the stream: it closed the connection as the stream "
                        "began, 3 times in a row, before it took any frame";
                }
                break;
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
        // Named as the host's own, the stream gets the figures that tell what has been sent.
        vx::SetStreamInfosRequest infos;
        infos.m_streams.push_back({kStreamName, kStreamId});
        infos.m_isPresenter = true;
        m_host.call(infos);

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
        audio.m_audio.m_channels = m_file.audio()->ch_layout.nb_channels;
        audio.m_audio.m_sampleRate = m_file.audio()->sample_rate;
        audio.m_audio.m_bitrate = static_cast<vx::u32>(m_file.audio()->bit_rate);
        m_host.call(audio);
    }

    void sendFrames() {
        const auto begin = std::chrono::steady_clock::now();
        while (keepGoing()) {
            const auto frame = m_file.read();
            if (!frame) {
                break;
            }
            if (!sleepUntil(begin + frame->m_dtsMs / kBatchMs * kBatchMs * 1ms)) {
                break;
            }
            if (m_needsParameters.exchange(false)) {
                sendParameters();
            }
            sendFrame(*frame);
            showProgress();
        }
    }

    /// How far the file has gone out, as the module's figures tell.
    void showProgress() {
        const auto reach = [](const std::vector<Given>& given, vx::u32 sent) {
            return sent == 0 || given.empty()
                       ? Given{}
                       : given[std::min<std::size_t>(sent, given.size()) - 1];
        };
        const Given pictures = reach(m_pictures, m_sentPictures);
        const Given sounds = reach(m_sounds, m_sentSounds);
        const vx::u32 seconds = std::max(pictures.m_dtsMs, sounds.m_dtsMs) / 1000;
        if (seconds > m_shownSeconds) {
            m_shownSeconds = seconds;
            m_isProgressLineOpen = true;
            std::printf("\rpushed %u s, %zu KiB", seconds,
                        (pictures.m_bytesUpTo + sounds.m_bytesUpTo) / 1024);
            std::fflush(stdout);
        }
    }

    void endProgressLine() {
        if (std::exchange(m_isProgressLineOpen, false)) {
            std::putchar('\n');
        }
    }

    void sendFrame(const MediaFile::Frame& frame) {
        const auto send = [&](auto& request) {
            request.m_streamId = kStreamId;
            request.m_length = static_cast<vx::u32>(frame.m_data.size());
            request.m_data = m_host.copyForModule(frame.m_data);
            m_host.call(request);
        };
        m_lastDtsMs = std::max(m_lastDtsMs, frame.m_dtsMs);
        if (frame.m_isVideo) {
            vx::RtmpVideoDataRequest video;
            video.m_pts = frame.m_ptsMs;
            video.m_dts = frame.m_dtsMs;
            video.m_isKeyFrame = frame.m_isKeyFrame;
            send(video);
            m_lastPicture.assign(frame.m_data.begin(), frame.m_data.end());
            // The module refuses pictures, as it does sound, until the first key frame.
            m_hasKeyFrame = m_hasKeyFrame || frame.m_isKeyFrame;
            if (m_hasKeyFrame) {
                ++m_givenPictures;
                given(m_pictures, frame);
            }
        } else {
            // The module refuses sound until the first key frame.
            if (m_hasKeyFrame || !m_file.video()) {
                ++m_givenSounds;
                given(m_sounds, frame);
            }
            vx::RtmpAudioDataRequest audio;
            audio.m_stamp = frame.m_dtsMs;
            send(audio);
        }
    }

    static void given(std::vector<Given>& frames, const MediaFile::Frame& frame) {
        const std::size_t before = frames.empty() ? 0 : frames.back().m_bytesUpTo;
        frames.push_back({before + frame.m_data.size(), frame.m_dtsMs});
    }

    /// Waits until the module has sent what it was given, as far as it can without more frames;
    /// throws when the figures stand still before that.
    void drain() {
        if (!m_lastPicture.empty()) {
            // Moves the file's last picture, and the sound behind it, out of the queue's hold.
            vx::RtmpVideoDataRequest video;
            video.m_streamId = kStreamId;
            video.m_pts = video.m_dts = m_lastDtsMs + 1;
            video.m_length = static_cast<vx::u32>(m_lastPicture.size());
            video.m_data = m_host.copyForModule(m_lastPicture);
            m_host.call(video);
        }
        const auto isSent = [&] {
            return m_sentPictures >= m_givenPictures && m_sentSounds >= m_givenSounds;
        };
        vx::u32 lastSent = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        bool isStalled = false;
        while (keepGoing() && !isSent()) {
            showProgress();
            const vx::u32 sent = m_sentPictures + m_sentSounds;
            const auto now = std::chrono::steady_clock::now();
            if (sent != lastSent) {
                lastSent = sent;
                lastProgress = now;
            } else if (now - lastProgress > kStallTime) {
                isStalled = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        // Short of those figures, the sum is only a lower bound, and says so.
        bool isLowerBound = false;
        if (isInterrupted()) {
            // What went in before the stop still goes out, and is told in the next figures.
            const vx::u32 figuresAtStop = m_figures;
            const auto until = std::chrono::steady_clock::now() + kMostWaitAfterStop;
            const auto hasFigures = [&] {
                return isSent() || m_figures >= figuresAtStop + kFiguresAfterStop;
            };
            while (!hasFigures() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(10ms);
            }
            isLowerBound = !hasFigures();
        }
        endProgressLine();
        const std::string sent = std::to_string(m_sentPictures) + " of " +
                                 std::to_string(m_givenPictures) + " pictures and " +
                                 std::to_string(m_sentSounds) + " of " +
                                 std::to_string(m_givenSounds) + " frames of sound";
        std::printf("sent %s%s\n", isLowerBound ? "at least " : "", sent.c_str());
        // A server that stops reading with its connection open raises no error for as long as its
        // socket still takes a few bytes now and then, and the module drops what it cannot send:
        // only the figures tell that the file did not all go out. They count what went into the
        // socket, of which the server may not have read all. The same figures stand short when
        // the module dropped frames behind a slow server, or lost its queue to a reconnect, so
        // the message does not say that the server stopped.
        // The queue sends in the order of the stamps and leaves out pictures alone, never sound:
        // once all the sound has gone, so has every picture that stayed in the queue, and the
        // rest were left out by the push, to keep up with a path narrower than the file.
        if (isStalled && m_sentSounds >= m_givenSounds) {
            std::printf(
                "the path carried %u of %u pictures; the push left out the rest to keep up\n",
                static_cast<vx::u32>(m_sentPictures), m_givenPictures);
        } else if (isStalled) {
            throw std::runtime_error("the server did not get the whole file; it took at most " +
                                     sent);
        }
    }

    // Set on the module's threads.
    std::atomic<vx::u32> m_sentPictures = 0;
    std::atomic<vx::u32> m_sentSounds = 0;
    std::atomic<vx::u32> m_figures = 0;
    /// The frames sent before the latest connect.
    std::atomic<vx::u32> m_sentAtConnect = 0;
    std::atomic<vx::u32> m_closedBeforeAnyFrame = 0;
    std::atomic<bool> m_needsParameters = false;
    std::atomic<bool> m_wasConnected = false;
    std::atomic<const char*> m_failure = nullptr;

    MediaFile m_file;
    /// What went in, but for what the module refuses before the first key frame.
    vx::u32 m_givenPictures = 0;
    vx::u32 m_givenSounds = 0;
    std::vector<Given> m_pictures;
    std::vector<Given> m_sounds;
    vx::u32 m_shownSeconds = 0;
    bool m_isProgressLineOpen = false;
    bool m_hasKeyFrame = false;
    vx::u32 m_lastDtsMs = 0;
    std::vector<vx::u8> m_lastPicture;
    Host m_host;
};

}  // namespace

void push(const Options& options) {
    const std::string& url = options.m_arguments[1];
    // Else the server would seem to refuse the stream.
    if (const std::size_t keyBytes = streamKey(url).size(); keyBytes > kMaxKeyBytes) {
        throw std::runtime_error("the stream key can have at most " + std::to_string(kMaxKeyBytes) +
                                 " bytes, which is what the RTMP client's publish command carries; "
                                 "this one has " +
                                 std::to_string(keyBytes));
    }
    Push(options).run(url);
}

}  // namespace vxhost
