// vxhost pull: open the stream by its URL, and record what the module gives the decoders. Such a
// stream needs neither a proxy nor a subscription.

#include <atomic>
#include <stdexcept>

#include "recorder.h"

namespace vxhost {
namespace {

/// Any presenter but 0 will do.
constexpr vx::u64 kPresenterUid = 1;

class Pull {
public:
    Pull(const Options& options, Recorder& recorder)
        : m_host(
              options, [this](vx::TransMessage* event) { onEvent(event); },
              [&recorder](vx::u64 /*streamId*/) { return &recorder; }) {}

    void run(const Options& options) {
        vx::OpenStreamRequest request;
        request.m_streamKind = vx::StreamKind::kFlv;
        request.m_uid = kPresenterUid;
        request.m_streamId = kStreamId;
        request.m_url = options.m_arguments[0];
        m_host.call(request);

        waitWhilePlaying(options, [this] { return m_ended.load(); });
        if (m_httpCode == vx::FlvStatusEvent::kTimedOut) {
            throw std::runtime_error("the server fell silent");
        }
        if (m_httpCode != kHttpOk) {
            throw std::runtime_error(m_httpCode == 0
                                         ? "cannot connect to the server"
                                         : "the server answered " + std::to_string(m_httpCode));
        }
    }

private:
    static constexpr vx::i32 kHttpOk = 200;

    void onEvent(vx::TransMessage* event) {
        if (const auto* status = vx::recordAs<vx::FlvStatusEvent>(event)) {
            if (status->m_status != status->kDisconnected) {
                m_httpCode = status->m_httpCode;
            }
            m_ended = status->m_status != status->kConnected;
        }
    }

    std::atomic<vx::i32> m_httpCode = 0;
    std::atomic<bool> m_ended = false;
    Host m_host;
};

}  // namespace

void pull(const Options& options) {
    Recorder recorder(options.m_arguments[1], Recorder::CaptureClock::kForeign);
    Pull(options, recorder).run(options);
    recorder.finish();
}

}  // namespace vxhost
