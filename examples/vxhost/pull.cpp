// vxhost pull: open the stream by its URL, and record what the module gives the decoders. Such a
// stream needs neither a proxy nor a subscription.

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "protocol/messages/cdn_proxy.h"
#include "recorder.h"

namespace vxhost {
namespace {

/// Any presenter but 0 will do.
constexpr vx::u64 kPresenterUid = 1;

class Pull {
public:
    Pull(const Options& options, Recorder& recorder)
        : m_recorder(recorder),
          m_host(
              options, [this](vx::TransMessage* event) { onEvent(event); },
              [&recorder](vx::u64 /*streamId*/) { return &recorder; }) {}

    void run(const Options& options) {
        if (!isHttpUrl(options.m_arguments[0])) {
            throw std::runtime_error("bad URL; expected http://HOST[:PORT]/PATH or https://...");
        }
        vx::OpenStreamRequest request;
        request.m_streamKind = vx::StreamKind::kFlv;
        request.m_uid = kPresenterUid;
        request.m_streamId = kStreamId;
        request.m_url = options.m_arguments[0];
        m_host.call(request);

        // After the source has closed, the module still plays out what it holds.
        waitWhilePlaying(options, [&] {
            return m_ended && (m_httpCode != kHttpOk || m_recorder.hasBeenQuietFor(kPlayedOut));
        });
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
            throw std::runtime_error("the server's answer is not FLV");
        }
    }

private:
    static constexpr vx::i32 kHttpOk = 200;
    /// Far longer than the module leaves between two frames that it holds.
    static constexpr std::chrono::milliseconds kPlayedOut{1000};

    static bool isHttpUrl(std::string_view url) {
        for (const std::string_view scheme : {"http://", "https://"}) {
            if (url.starts_with(scheme)) {
                const std::string_view rest = url.substr(scheme.size());
                return !rest.empty() && rest.front() != '/' && rest.front() != ':';
            }
        }
        return false;
    }

    void onEvent(vx::TransMessage* event) {
        // The module reports a failed pull to the CDN through the host, in its own packet. It
        // does so for one failure only: an answer without an HTTP status line.
        if (const auto* report = vx::recordAs<vx::AudioPlayStaticsEvent>(event)) {
            m_answerIsNotHttp = m_answerIsNotHttp || report->m_uri == vx::PFlvErrReport::kUri;
        }
        if (const auto* status = vx::recordAs<vx::FlvStatusEvent>(event)) {
            if (status->m_status != status->kDisconnected) {
                m_httpCode = status->m_httpCode;
            }
            m_ended = status->m_status != status->kConnected;
        }
    }

    std::atomic<vx::i32> m_httpCode = 0;
    std::atomic<bool> m_ended = false;
    std::atomic<bool> m_answerIsNotHttp = false;
    Recorder& m_recorder;
    Host m_host;
};

}  // namespace

void pull(const Options& options) {
    Recorder recorder(options.m_arguments[1], Recorder::CaptureClock::kForeign);
    try {
        Pull(options, recorder).run(options);
    } catch (...) {
        // A stream that broke off after it had played keeps what it played.
        recorder.finishWhatPlayed();
        throw;
    }
    recorder.finish();
}

}  // namespace vxhost
