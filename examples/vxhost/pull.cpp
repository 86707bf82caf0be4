// vxhost pull: open the stream by its URL, and record what the module gives the decoders. Such a
// stream needs neither a proxy nor a subscription.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <netdb.h>

#include "protocol/messages/cdn_proxy.h"
#include "recorder.h"

namespace vxhost {
namespace {

/// Any presenter but 0 will do.
constexpr vx::u64 kPresenterUid = 1;
constexpr unsigned kMaxPort = 65535;
constexpr std::string_view kSchemes[] = {"http://", "https://"};

using namespace std::chrono_literals;

/// The host of an http:// or https:// URL, which checkUrl() has found sound.
std::string hostOf(std::string_view url) {
    url.remove_prefix(url.find("://") + 3);
    std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    authority.remove_prefix(std::min(authority.find('@') + 1, authority.size()));
    return std::string(authority.substr(0, authority.find(':')));
}

/// Whether the system finds an IPv4 address for the host, as the module would.
bool resolves(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const bool isFound = getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0;
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    return isFound;
}

/// The name of an FLV sound format.
std::string soundFormatName(vx::u32 format) {
    constexpr vx::u32 kMp3 = 2;
    constexpr vx::u32 kMp3At8kHz = 14;
    constexpr vx::u32 kSpeex = 11;
    if (format == kMp3 || format == kMp3At8kHz) {
        return "MP3";
    }
    return format == kSpeex ? "Speex" : "of FLV sound format " + std::to_string(format);
}

class Pull {
public:
    Pull(const Options& options, Recorder& recorder)
        : m_recorder(recorder),
          m_host(
              options, [this](vx::TransMessage* event) { onEvent(event); },
              [&recorder](vx::u64 /*streamId*/) { return &recorder; }) {}

    void run(const Options& options) {
        vx::OpenStreamRequest request;
        request.m_streamKind = vx::StreamKind::kFlv;
        request.m_uid = kPresenterUid;
        request.m_streamId = kStreamId;
        request.m_url = options.m_arguments[0];
        m_host.call(request);

        // After the source has closed, the module still plays out what it holds: within the
        // jitter buffer's delay, though a buffer that is filling up to it plays nothing meanwhile.
        const std::chrono::milliseconds bufferMs = options.m_bufferMs * 1ms;
        const std::chrono::milliseconds nothingPlays = kNothingPlays + bufferMs;
        std::optional<Clock::time_point> answeredAt;
        std::optional<Clock::time_point> endedAt;
        bool isUnplayable = false;
        waitWhilePlaying(options, [&] {
            showProgress();
            const Clock::time_point now = Clock::now();
            // Each read once, the end first: the module's thread may change both meanwhile, and
            // sets the code before the end.
            const bool ended = m_ended;
            const vx::i32 httpCode = m_httpCode;
            // A server sends once it has answered; before, its name may be looked up for long.
            if (!answeredAt && (httpCode == kHttpOk || m_answerIsNotHttp)) {
                answeredAt = now;
            }
            if (ended && !endedAt) {
                endedAt = now;
            }
            isUnplayable = !ended && answeredAt && now - *answeredAt > nothingPlays &&
                           m_recorder.hasBeenQuietFor(nothingPlays);
            return isUnplayable || m_recorder.hasFailed() ||
                   (ended && (httpCode != kHttpOk || (now - *endedAt > bufferMs + kPlayedOut &&
                                                      m_recorder.hasBeenQuietFor(kPlayedOut))));
        });
        if (isUnplayable) {
            // The module times out a server that sends nothing; this one sends what does not play.
            throw std::runtime_error("nothing has played for " + std::to_string(nothingPlays / 1s) +
                                     " s though the server still sends: " +
                                     (m_recorder.hasPlayed() ? "the stream is not FLV from there on"
                                                             : "its answer is not FLV"));
        }
        if (const std::string problem = certificateProblem(); !problem.empty()) {
            throw std::runtime_error("the server's certificate was not accepted: " + problem);
        }
        // The module looks a name up again every second until it resolves, and says nothing
        // meanwhile: a pull that heard nothing may still be waiting for it.
        if (!m_heardStatus && !resolves(hostOf(options.m_arguments[0]))) {
            throw std::runtime_error("the name " + hostOf(options.m_arguments[0]) +
                                     " did not resolve");
        }
        if (m_httpCode == vx::FlvStatusEvent::kTimedOut) {
            throw std::runtime_error("the server fell silent");
        }
        if (m_httpCode == 0) {
            throw std::runtime_error(m_answerIsNotHttp ? "the server's answer is not HTTP"
                                                       : "cannot connect to the server");
        }
        if (m_httpCode != kHttpOk) {
            throw std::runtime_error("the server answered " + std::to_string(m_httpCode));
        }
        if (m_ended && !m_recorder.hasPlayed()) {
            // Whole, the answer was FLV as far as it went: it held no frame.
            throw std::runtime_error(m_brokeOff ? "the server's answer is not FLV"
                                                : "the stream ended before anything played");
        }
        if (m_brokeOff) {
            throw std::runtime_error(
                "the stream broke off: the connection ended before the server's answer did, or "
                "inside a tag (where what came last may not be FLV); what came whole has played");
        }
    }

    /// Ends the line of progress, so that what comes next has a line of its own.
    void endProgressLine() {
        if (std::exchange(m_isProgressLineOpen, false)) {
            std::putchar('\n');
        }
    }

    /// The line that says which sound was left out, if any was.
    std::optional<std::string> soundLeftOut() const {
        const vx::i32 format = m_soundLeftOut;
        if (format < 0) {
            return std::nullopt;
        }
        return "the stream's sound is " + soundFormatName(static_cast<vx::u32>(format)) +
               ", not AAC: it was left out";
    }

private:
    using Clock = std::chrono::steady_clock;

    static constexpr vx::i32 kHttpOk = 200;
    /// Far longer than the module leaves between two frames that it holds.
    static constexpr std::chrono::milliseconds kPlayedOut{1000};
    /// Beyond the jitter buffer, and well beyond the 10 s in which the module times out a server
    /// that sends nothing, so that its word on a silent server comes first.
    static constexpr std::chrono::milliseconds kNothingPlays{15000};

    /// Once a second of the stream has played: how much has, and how far behind live.
    void showProgress() {
        const Recorder::Reach reach = m_recorder.reach();
        const vx::u32 seconds = reach.m_playedMs / 1000;
        if (seconds > m_shownSeconds) {
            m_shownSeconds = seconds;
            m_isProgressLineOpen = true;
            std::printf("\rplayed %u s, %.1f s behind live", seconds, reach.m_behindMs / 1000.0);
            std::fflush(stdout);
        }
    }

    void onEvent(vx::TransMessage* event) {
        // The module reports a failed pull to the CDN through the host, in its own packet. It
        // does so for one failure only: an answer without an HTTP status line.
        if (const auto* report = vx::recordAs<vx::AudioPlayStaticsEvent>(event)) {
            m_answerIsNotHttp = m_answerIsNotHttp || report->m_uri == vx::PFlvErrReport::kUri;
        }
        if (const auto* state = vx::recordAs<vx::FlvFrameEvent>(event)) {
            const auto reason = state->m_states.find(state->kReasonKey);
            const auto format = state->m_states.find(state->kSoundFormatKey);
            if (reason != state->m_states.end() && reason->second == state->kSoundNotAac &&
                format != state->m_states.end()) {
                m_soundLeftOut = static_cast<vx::i32>(format->second);
            }
        }
        if (const auto* status = vx::recordAs<vx::FlvStatusEvent>(event)) {
            m_heardStatus = true;
            if (status->m_httpCode == status->kCertificateRefused) {
                const std::lock_guard lock(m_certificateLock);
                m_certificateProblem = status->m_certificateProblem;
            }
            if (status->m_status != status->kDisconnected) {
                m_httpCode = status->m_httpCode;
            } else {
                m_brokeOff = status->m_httpCode == status->kInterrupted;
            }
            m_ended = status->m_status != status->kConnected;
        }
    }

    std::atomic<vx::i32> m_httpCode = 0;
    std::atomic<bool> m_ended = false;
    std::atomic<bool> m_answerIsNotHttp = false;
    std::atomic<bool> m_brokeOff = false;
    std::atomic<bool> m_heardStatus = false;
    std::atomic<vx::i32> m_soundLeftOut = -1;  ///< The FLV sound format, when one was left out.
    std::mutex m_certificateLock;              ///< Guards m_certificateProblem.
    std::string m_certificateProblem;

    std::string certificateProblem() {
        const std::lock_guard lock(m_certificateLock);
        return m_certificateProblem;
    }

    vx::u32 m_shownSeconds = 0;
    bool m_isProgressLineOpen = false;
    Recorder& m_recorder;
    Host m_host;
};

/// Throws unless the module can reach the URL's server: by IPv4 over HTTP or HTTPS, at a port from
/// 1 to 65535. The module refuses the other URLs too, but cannot tell the host why. The error names
/// the part at fault alone, since the rest may hold a login or a token.
void checkUrl(std::string_view url) {
    const auto bad = [&](const std::string& why) { return std::runtime_error("bad URL: " + why); };
    const auto scheme = std::ranges::find_if(
        kSchemes, [&](std::string_view prefix) { return url.starts_with(prefix); });
    if (scheme == std::end(kSchemes)) {
        throw bad("expected http://HOST[:PORT]/PATH or https://...");
    }
    const std::string_view rest = url.substr(scheme->size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    authority.remove_prefix(std::min(authority.find('@') + 1, authority.size()));
    if (authority.starts_with('[')) {
        throw bad(std::string(authority.substr(0, authority.find(']') + 1)) +
                  " is an IPv6 address, and a pull connects over IPv4 alone: give an IPv4 address "
                  "or a host name");
    }
    const std::size_t colon = authority.find(':');
    if (authority.substr(0, colon).empty()) {
        throw bad("it names no host");
    }
    if (colon != std::string_view::npos) {
        const std::string_view portText = authority.substr(colon + 1);
        unsigned port = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (error != std::errc() || end != portText.data() + portText.size() || port == 0 ||
            port > kMaxPort) {
            throw bad("the port is '" + std::string(portText) + "', not one from 1 to 65535");
        }
    }
}

}  // namespace

void pull(const Options& options) {
    checkUrl(options.m_arguments[0]);
    Recorder recorder(options.m_arguments[1], Recorder::CaptureClock::kForeign);
    std::optional<std::string> soundLeftOut;
    try {
        Pull pull(options, recorder);
        try {
            pull.run(options);
        } catch (...) {
            pull.endProgressLine();  // the failure takes a line of its own
            throw;
        }
        pull.endProgressLine();
        soundLeftOut = pull.soundLeftOut();
    } catch (...) {
        // A stream that broke off after it had played keeps what it played.
        recorder.finishWhatPlayed();
        throw;
    }
    recorder.finish();
    if (soundLeftOut) {
        std::printf("%s\n", soundLeftOut->c_str());
    }
}

}  // namespace vxhost
