// vxhost watch: log in as a viewer, subscribe to the video when it arrives, and record what the
// module gives the decoders. Audio needs no subscription. In pull play the host takes the coded
// sound of each speaker from the module itself, as a player that decodes it would.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "played_share.h"
#include "proxy_login.h"
#include "recorder.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;

/// How often a player asks for sound: well within one frame.
constexpr auto kPullPeriod = 10ms;
/// A stop that comes this long after the last frame played is the proxy's, for a presenter whose
/// link it lost: the proxy ends such a stream 15 s after it last heard the link, when a viewer has
/// played what it held (at most about 5 s, after a fault). A presenter's own stop comes after its
/// --buffer and half a second, 4 s more after a gap, while a viewer still plays what it holds,
/// so it stays below this even with the presenter's --buffer 4000 above the viewer's.
constexpr auto kLostPresenter = 9s;
/// How long a watch goes on without its proxy. The module asks the host for proxies as soon as its
/// links have no address left, and the host answers every 2 s, so a proxy that is back within this
/// time has the streams again within 2 s of its start.
constexpr auto kProxyLostTimeout = 30s;
/// How long the module waits for more sound before it tells that a speaker stopped.
constexpr auto kSoundTimeout = 10s;
constexpr auto kPulledSoundTimeout = 15s;
/// How often a watch says what share of each stream its path carried.
constexpr auto kProgressEvery = 10s;

std::vector<std::string> splitNames(const std::string& names) {
    std::vector<std::string> split;
    for (std::size_t begin = 0; begin <= names.size();) {
        const std::size_t end = std::min(names.find(',', begin), names.size());
        split.push_back(names.substr(begin, end - begin));
        begin = end + 1;
    }
    return split;
}

/// The file of one of several streams: OUT with -NAME before the extension.
std::string pathFor(const std::string& out, const std::string& name) {
    std::filesystem::path path(out);
    const std::string extension = path.extension().string();
    path.replace_extension();
    return path.string() + "-" + name + extension;
}

class Watch {
public:
    Watch(const Options& options, std::map<vx::u64, std::unique_ptr<Recorder>>& recorders,
          PlayedShare& playedShare)
        : m_streamNames(splitNames(options.m_streamName)),
          m_hasSetTime(options.m_seconds != 0),
          m_isPullPlay(options.m_pullPlay),
          m_recorders(recorders),
          m_playedShare(playedShare),
          m_host(
              options, [this](vx::TransMessage* event) { onEvent(event); },
              [this](vx::u64 streamId) { return recorderFor(streamId); }) {}

    /// Returns what failed: the proxy that was lost, or the streams that nobody presented;
    /// empty when nothing did.
    std::string run(const Options& options) {
        std::printf("watching \"%s\"\n", options.m_streamName.c_str());
        std::fflush(stdout);
        m_login.logIn(m_host, options, m_streamNames);
        {
            const std::lock_guard lock(m_speakersLock);
            sayWhoIsAwaited();
        }
        std::jthread puller;
        if (options.m_pullPlay) {
            puller = std::jthread([this](const std::stop_token& stop) { pullSound(stop); });
        }
        // A watch whose files can no longer be written has nothing left to do.
        const auto haveFailed = [this] {
            return std::ranges::all_of(
                m_recorders, [](const auto& recorder) { return recorder.second->hasFailed(); });
        };
        const auto hasLostProxy = [this] { return m_login.timeWithoutProxy() > kProxyLostTimeout; };
        const auto start = std::chrono::steady_clock::now();
        auto nextProgress = start + kProgressEvery;
        waitWhilePlaying(options, [&] {
            if (const auto now = std::chrono::steady_clock::now(); now >= nextProgress) {
                showProgress(now - start);
                nextProgress += kProgressEvery;
            }
            return m_ended.load() || haveFailed() || hasLostProxy();
        });
        // Streams that end while the proxy is gone, as sound that stops coming, end by its loss.
        const bool isProxyLost = hasLostProxy() || (m_ended && m_login.timeWithoutProxy() > 0s);
        if (!isProxyLost) {
            tellStreamsOn();
        }
        std::string ending = isProxyLost ? "the proxy at " + options.m_proxy + " was lost"
                                         : howItEnded(options, haveFailed());
        const std::string unpresented = unpresentedNames();
        if (!unpresented.empty()) {
            ending += "; nobody presented " + unpresented;
        }
        std::printf("the watch ended: %s\n", ending.c_str());
        std::fflush(stdout);
        if (isProxyLost) {
            return "the proxy at " + options.m_proxy + " was lost, and did not come back within " +
                   std::to_string(kProxyLostTimeout / 1s) + " s";
        }
        return unpresented.empty() ? "" : "nobody presented " + unpresented;
    }

private:
    /// What share of each stream the path has carried so far, as far as the module has counted.
    void showProgress(std::chrono::steady_clock::duration watched) const {
        for (const auto& [streamId, recorder] : m_recorders) {
            bool isPlaying = false;
            {
                const std::lock_guard lock(m_speakersLock);
                isPlaying = isOn(streamId);
            }
            const auto line = m_playedShare.line(streamId, nameOf(streamId), *recorder, isPlaying);
            if (line) {
                std::printf("after %lld s: %s\n",
                            static_cast<long long>(
                                std::chrono::duration_cast<std::chrono::seconds>(watched).count()),
                            line->c_str());
            }
        }
        std::fflush(stdout);
    }

    /// Whether the stream has a presenter that has not stopped. Under the lock.
    bool isOn(vx::u64 streamId) const {
        return m_presented.contains(streamId) && !m_stopped.contains(streamId);
    }

    /// The streams whose presenters are on as the watch ends ran on after their last frame that
    /// came, whatever the path carried of them. Without its proxy, a watch knows nothing of them.
    void tellStreamsOn() {
        const std::lock_guard lock(m_speakersLock);
        for (const auto& [streamId, recorder] : m_recorders) {
            if (isOn(streamId)) {
                m_playedShare.onWatchEnded(streamId);
            }
        }
    }

    /// How a line names a stream: not at all in a watch of one.
    std::string nameOf(vx::u64 streamId) const {
        return m_streamNames.size() == 1 ? "" : "\"" + m_streamNames[streamId - kStreamId] + "\"";
    }

    Recorder* recorderFor(vx::u64 streamId) const {
        const auto found = m_recorders.find(streamId);
        return found != m_recorders.end() ? found->second.get() : nullptr;
    }

    std::string howItEnded(const Options& options, bool haveFailed) {
        std::string how;
        if (haveFailed && !m_ended) {
            how = "nothing more that plays can be written";
        } else if (isInterrupted() && !m_ended) {
            how = "interrupted";
        } else if (!m_ended) {
            how = "its " + std::to_string(options.m_seconds) + " s have passed";
        }
        // What ended before, also of a watch that did not end by the streams' ends.
        const std::lock_guard lock(m_speakersLock);
        for (const auto& [streamId, ending] : m_endings) {
            how += (how.empty() ? "" : "; ") + ending;
        }
        return how;
    }

    bool isPresented(vx::u64 streamId) const {
        return m_presented.contains(streamId) || m_login.wasPresentedAtLogin(streamId);
    }

    /// A line names the first stream that has had no presenter, each time that changes. Under
    /// the lock.
    void sayWhoIsAwaited() {
        for (std::size_t index = 0; index < m_streamNames.size(); ++index) {
            if (!isPresented(kStreamId + index)) {
                if (m_streamNames[index] != std::exchange(m_saidAwaited, m_streamNames[index])) {
                    std::printf("waiting for a presenter of \"%s\"\n", m_saidAwaited.c_str());
                    std::fflush(stdout);
                }
                return;
            }
        }
    }

    /// The names whose streams never had a presenter, quoted. A presenter that logged in and
    /// sent nothing was there all the same: its stream played nothing.
    std::string unpresentedNames() {
        const std::lock_guard lock(m_speakersLock);
        std::string names;
        for (std::size_t index = 0; index < m_streamNames.size(); ++index) {
            if (!isPresented(kStreamId + index)) {
                names += (names.empty() ? "\"" : ", \"") + m_streamNames[index] + "\"";
            }
        }
        return names;
    }

    /// What a stream's end says, as the watch learns of it.
    std::string endingOf(const vx::AudioSpeakerEvent& notice) const {
        const std::size_t index = notice.m_streamId - kStreamId;
        const std::string name =
            "\"" + (index < m_streamNames.size() ? m_streamNames[index] : notice.m_streamName) +
            "\"";
        if (notice.m_media == notice.kAudio) {
            const auto timeout = m_isPullPlay ? kPulledSoundTimeout : kSoundTimeout;
            return "no sound of " + name + " has come for " + std::to_string(timeout / 1s) + " s";
        }
        Recorder* recorder = recorderFor(notice.m_streamId);
        if (recorder == nullptr || !recorder->hasPlayed()) {
            return "the stream of " + name + " ended before anything played";
        }
        const auto quiet = recorder->quietTime();
        if (quiet < kLostPresenter) {
            return "the presenter of " + name + " stopped";
        }
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%.1f",
                      std::chrono::duration<double>(quiet).count());
        return "the presenter of " + name + " was lost: the proxy ended the stream " + seconds +
               " s after the last frame played";
    }

    void onEvent(vx::TransMessage* event) {
        m_login.onEvent(event);
        m_playedShare.onEvent(event);
        const auto* notice = vx::recordAs<vx::AudioSpeakerEvent>(event);
        if (!notice) {
            return;
        }
        if (notice->m_action == notice->kArrived) {
            if (Recorder* recorder = recorderFor(notice->m_streamId)) {
                recorder->breakRun();
            }
            {
                // A presenter who comes back under the name. When nothing told of the old
                // session's end, the module tells it just before this.
                const std::lock_guard lock(m_speakersLock);
                m_stopped.erase(notice->m_streamId);
                m_presented.insert(notice->m_streamId);
                m_videoStreams.insert(notice->m_streamId);
                sayWhoIsAwaited();
                m_endings.erase(notice->m_streamId);
                m_ended = !m_hasSetTime && m_stopped.size() >= m_streamNames.size();
            }
            vx::SubscribeStreamRequest request;
            request.m_appId = kAppId;
            request.m_streamId = notice->m_streamId;
            request.m_subscribe = true;
            m_host.call(request);
        } else if (notice->m_media == notice->kAudio && notice->m_action == notice->kStarted) {
            const std::lock_guard lock(m_speakersLock);
            m_speakers.insert(notice->m_streamId);
            m_presented.insert(notice->m_streamId);
            sayWhoIsAwaited();
        } else if (notice->m_action == notice->kStopped) {
            const std::lock_guard lock(m_speakersLock);
            m_speakers.erase(notice->m_streamId);
            // Sound is also reported stopped when none has come for a while, and starts again
            // with the next packet: the video's end says that the presenter has stopped. A stream
            // without video has no other end than that of its sound. A watch for a set time waits
            // for those who come back until then.
            if (notice->m_media == notice->kVideo || !m_videoStreams.contains(notice->m_streamId)) {
                if (Recorder* recorder = recorderFor(notice->m_streamId)) {
                    m_playedShare.onStopped(notice->m_streamId, *recorder);
                    recorder->breakRun();
                }
                m_stopped.insert(notice->m_streamId);
                m_endings[notice->m_streamId] = endingOf(*notice);
                m_ended = !m_hasSetTime && m_stopped.size() >= m_streamNames.size();
            }
        }
    }

    /// Pulls each speaker by its stream id, with both forms of the request in turn.
    void pullSound(const std::stop_token& stop) {
        for (bool accelerated = false; !stop.stop_requested(); accelerated = !accelerated) {
            std::set<vx::u64> speakers;
            {
                const std::lock_guard lock(m_speakersLock);
                speakers = m_speakers;
            }
            for (const vx::u64 streamId : speakers) {
                vx::AVFrameArray frames;
                if (accelerated) {
                    vx::PullAudioFramesAcceleratedRequest request;
                    request.m_streamId = streamId;
                    request.m_frames = &frames;
                    m_host.call(request);
                } else {
                    vx::PullAudioFramesRequest request;
                    request.m_streamId = streamId;
                    request.m_frames = &frames;
                    m_host.call(request);
                }
                record(streamId, frames);
            }
            std::this_thread::sleep_for(kPullPeriod);
        }
    }

    /// Keeps what is to be played, and frees every payload.
    void record(vx::u64 streamId, vx::AVFrameArray& frames) {
        vx::AVFrameArray played;
        for (const vx::AVFrame& frame : frames) {
            if (!frame.m_bDiscarded) {
                played.append(frame);
            }
        }
        vx::AVFrameArray decoded;
        if (Recorder* recorder = recorderFor(streamId)) {
            recorder->decode(played, decoded);
        }
        for (vx::AVFrame& frame : frames) {
            m_host.releaseFrame(frame);
        }
    }

    const std::vector<std::string> m_streamNames;
    const bool m_hasSetTime;
    const bool m_isPullPlay;
    const std::map<vx::u64, std::unique_ptr<Recorder>>& m_recorders;
    PlayedShare& m_playedShare;
    ProxyLogin m_login;
    std::atomic<bool> m_ended = false;
    mutable std::mutex m_speakersLock;
    std::set<vx::u64> m_speakers;      ///< Those that are heard now.
    std::set<vx::u64> m_presented;     ///< Those that have had a presenter.
    std::set<vx::u64> m_videoStreams;  ///< Those whose video has arrived.
    std::set<vx::u64> m_stopped;
    std::string m_saidAwaited;  ///< The name that the last line said the watch waits for.
    std::map<vx::u64, std::string> m_endings;  ///< Of those stopped, by stream id.
    Host m_host;
};

}  // namespace

void watch(const Options& options) {
    const std::vector<std::string> names = splitNames(options.m_streamName);
    std::map<vx::u64, std::unique_ptr<Recorder>> recorders;
    vx::u64 streamId = kStreamId;
    for (const std::string& name : names) {
        const std::string& out = options.m_arguments[0];
        recorders[streamId++] =
            std::make_unique<Recorder>(names.size() == 1 ? out : pathFor(out, name));
    }
    // The module tells the last of the sound as the watch leaves, so the figures outlive it.
    PlayedShare playedShare;
    const std::string failure = Watch(options, recorders, playedShare).run(options);
    // Every file is completed, also when one before it failed: a stream that played nothing does
    // not cost another what it played. The watch's own failure names what it lacked.
    std::exception_ptr fileFailure;
    std::string shareFailure;
    for (auto& [id, recorder] : recorders) {
        if (!failure.empty() && !recorder->hasPlayed()) {
            continue;
        }
        try {
            recorder->finish();
        } catch (const std::exception&) {
            if (!fileFailure) {
                fileFailure = std::current_exception();
            }
        }
        const std::string name = names.size() == 1 ? "" : "\"" + names[id - kStreamId] + "\"";
        if (const auto line = playedShare.line(id, name, *recorder, false)) {
            std::printf("%s\n", line->c_str());
        }
        if (shareFailure.empty()) {
            shareFailure = playedShare.failure(id, name, *recorder);
        }
    }
    std::fflush(stdout);  // what played shows before the failure, which goes to stderr
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    if (fileFailure) {
        std::rethrow_exception(fileFailure);
    }
    if (!shareFailure.empty()) {
        throw std::runtime_error(shareFailure);
    }
}

}  // namespace vxhost
