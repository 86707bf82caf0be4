// vxhost watch: log in as a viewer, subscribe to the video when it arrives, and record what the
// module gives the decoders. Audio needs no subscription.

#include <atomic>
#include <cstdio>

#include "proxy_login.h"
#include "recorder.h"

namespace vxhost {
namespace {

class Watch {
public:
    Watch(const Options& options, Recorder& recorder)
        : m_host(
              options, [this](vx::TransMessage* event) { onEvent(event); }, &recorder) {}

    void run(const Options& options) {
        m_login.logIn(m_host, options, ProxyLogin::Role::kAudience);
        std::printf("watching \"%s\"\n", options.m_streamName.c_str());
        std::fflush(stdout);
        waitWhilePlaying(options, [this] { return m_ended.load(); });
    }

private:
    void onEvent(vx::TransMessage* event) {
        m_login.onEvent(event);
        const auto* notice = vx::recordAs<vx::AudioSpeakerEvent>(event);
        if (notice && notice->m_action == notice->kArrived) {
            vx::SubscribeStreamRequest request;
            request.m_appId = kAppId;
            request.m_streamId = notice->m_streamId;
            request.m_subscribe = true;
            m_host.call(request);
        } else if (notice && notice->m_action == notice->kStopped) {
            m_ended = true;
        }
    }

    ProxyLogin m_login;
    std::atomic<bool> m_ended = false;
    Host m_host;
};

}  // namespace

void watch(const Options& options) {
    Recorder recorder(options.m_arguments[0]);
    Watch(options, recorder).run(options);
    recorder.finish();
}

}  // namespace vxhost
