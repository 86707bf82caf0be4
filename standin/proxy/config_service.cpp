/*
 * Keeps two maps of settings and turns them into up to three messages for a client. push() copies
 * both maps and derives the multi-resend message under one hold of the lock, so the messages agree
 * with each other, and sends after releasing it. Setting a map sends nothing by itself: a client
 * already logged in gets the change at its next login or by a direct push().
 */
#include "standin/proxy/config_service.h"

#include <functional>

#include "audio/media_param_keys.h"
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

// Reads m_audioParams without locking: push() calls it with m_lock held, and locking the
// std::mutex again here would deadlock.
std::optional<PSetMultiResendParams> ConfigService::multiResendParams() const {
    const auto value = [this](u16 key) -> std::optional<u32> {
        const auto found = m_audioParams.find(key);
        return found != m_audioParams.end() ? std::optional(found->second) : std::nullopt;
    };
    namespace Key = MediaParamKey;
    constexpr u32 kResendIntervalMs = 100;
    constexpr u32 kNakIntervalMs = 200;
    // The message goes out when any of its keys, which follow each other, was given.
    if (m_audioParams.lower_bound(Key::kEnableMultiResend) ==
        m_audioParams.upper_bound(Key::kMultiResendNakViaTcp)) {
        // Both bounds meet when no key lies between the two, which holds only while these are the
        // lowest and highest keys of the group.
        return std::nullopt;
    }
    PSetMultiResendParams params;
    // Any resend key turns the feature on unless this one is 0: kMultiResendInterval = 50 alone
    // gives enabled, a resend interval of 50 and a NAK interval of 200.
    params.m_enableMultiResend = value(Key::kEnableMultiResend).value_or(1) != 0;
    params.m_upLinkDoubleCopy = value(Key::kEnableUpDoubleCopies).value_or(0) != 0;
    params.m_minResendInterval = value(Key::kMultiResendInterval).value_or(kResendIntervalMs);
    params.m_jitterBufferLen = value(Key::kMultiResendTimeout).value_or(0);
    params.m_minNoDataInterval = value(Key::kMultiResendNakInterval).value_or(kNakIntervalMs);
    params.m_sackInterval = value(Key::kMultiResendSackInterval).value_or(params.m_sackInterval);
    params.m_sendNakViaTcp = value(Key::kMultiResendNakViaTcp).value_or(0) != 0;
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
    // LinkService is created before this service, so its handler for the same login has already
    // run and an admitted peer is in the client list.
    if (m_proxy.findClient(peer) != nullptr) {  // not refused
        push(peer, login.m_appId);
    }
}

}  // namespace VXMediaTrans::standin
