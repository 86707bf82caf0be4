#include "standin/proxy/config_service.h"

#include <functional>

#include "protocol/messages/stream_config.h"

namespace VXMediaTrans::standin {

ConfigService::ConfigService(MediaProxy& proxy) : m_proxy(proxy) {
    proxy.on<PLoginVideoProxyUniformly>(std::bind_front(&ConfigService::onLogin, this));
}

void ConfigService::setVideoConfig(std::map<u16, u32> config) {
    const std::lock_guard guard(m_lock);
    m_videoConfig = std::move(config);
}

void ConfigService::setAudioParams(std::map<u16, u32> params) {
    const std::lock_guard guard(m_lock);
    m_audioParams = std::move(params);
}

std::optional<PSetMultiResendParams> ConfigService::multiResendParams() const {
    const auto value = [this](u16 key) -> std::optional<u32> {
        const auto found = m_audioParams.find(key);
        return found != m_audioParams.end() ? std::optional(found->second) : std::nullopt;
    };
    constexpr u16 kFirstKey = 4128;  // SIT_ENABLE_MULTI_RESEND
    constexpr u16 kLastKey = 4134;   // SIT_MULTI_RESEND_NAK_VIA_TCP
    constexpr u32 kResendIntervalMs = 100;
    constexpr u32 kNakIntervalMs = 200;
    if (m_audioParams.lower_bound(kFirstKey) == m_audioParams.upper_bound(kLastKey)) {
        return std::nullopt;
    }
    PSetMultiResendParams params;
    params.m_enableMultiResend = value(4128).value_or(1) != 0;
    params.m_upLinkDoubleCopy = value(4129).value_or(0) != 0;
    params.m_minResendInterval = value(4130).value_or(kResendIntervalMs);
    params.m_jitterBufferLen = value(4131).value_or(0);
    params.m_minNoDataInterval = value(4132).value_or(kNakIntervalMs);
    params.m_sackInterval = value(4133).value_or(params.m_sackInterval);
    params.m_sendNakViaTcp = value(4134).value_or(0) != 0;
    return params;
}

void ConfigService::push(const Peer& peer, u32 appId) {
    PVideoConfig video;
    video.m_appId = appId;
    video.m_streamCodecType = PVideoConfig::kFirstVideoCodecType;
    PSetMediaParam audio;
    std::optional<PSetMultiResendParams> multiResend;
    {
        const std::lock_guard guard(m_lock);
        video.m_config = m_videoConfig;
        audio.m_params = m_audioParams;
        multiResend = multiResendParams();
    }
    if (!video.m_config.empty()) {
        m_proxy.send(peer, video);
    }
    if (!audio.m_params.empty()) {
        m_proxy.send(peer, audio);
    }
    if (multiResend) {
        m_proxy.send(peer, *multiResend);
    }
}

void ConfigService::onLogin(const Peer& peer, const PLoginVideoProxyUniformly& login) {
    if (m_proxy.findClient(peer) != nullptr) {  // not refused
        push(peer, login.m_appId);
    }
}

}  // namespace VXMediaTrans::standin
