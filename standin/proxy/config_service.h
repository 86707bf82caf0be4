#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "protocol/messages/audio_params.h"
#include "protocol/messages/video_link.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans::standin {

/// Pushes the server's configuration, as a real proxy does, to each client that logs in: the video
/// configuration of its app and the audio parameters. With both empty, as at first, it pushes
/// nothing. Any thread may set them; the lock guards both.
class ConfigService final : public ProxyService {
public:
    explicit ConfigService(MediaProxy& proxy);

    /// Replaces the whole video configuration that a client holds, as every push does.
    void setVideoConfig(std::map<u16, u32> config);
    void setAudioParams(std::map<u16, u32> params);

    /// Sends the configuration to the peer now: the video configuration of the app, then the audio
    /// parameters, each unless it is empty. Applying a video configuration puts a client's sound
    /// uplink back to its defaults, so the audio parameters come after it.
    void push(const Peer& peer, u32 appId);

private:
    void onLogin(const Peer& peer, const PLoginVideoProxyUniformly& login);
    /// The multi-resend message that carries the resend keys among the parameters, if any.
    std::optional<PSetMultiResendParams> multiResendParams() const;

    MediaProxy& m_proxy;
    mutable std::mutex m_lock;
    std::map<u16, u32> m_videoConfig;
    std::map<u16, u32> m_audioParams;
};

}  // namespace VXMediaTrans::standin
