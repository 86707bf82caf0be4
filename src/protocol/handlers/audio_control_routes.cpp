// Everything from the audio proxies that carries no voice.

#include "audio/audio_config_manager.h"
#include "audio/audio_context.h"
#include "audio/audio_switch.h"
#include "audio/downlink/play_context.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/link/audio_link_manager.h"
#include "audio/link/audio_token_manager.h"
#include "audio/link/probing/audio_media_ping.h"
#include "audio/link/probing/audio_proxy_detect.h"
#include "protocol/handlers/handlings.h"
#include "protocol/messages/audio_detect.h"
#include "protocol/messages/audio_link.h"
#include "protocol/messages/audio_params.h"
#include "protocol/messages/audio_statics.h"
#include "protocol/wire/packet_header.h"

namespace VXMediaTrans {
namespace {

/// The WQ proxies refuse a login by the result code alone.
bool isLoginAccepted(const InboundPacket& packet) {
    if (packet.resCode() != kResSuccess) {
        audio::audioLinks().onMediaProxyLoginFailed(packet.link());
        return false;
    }
    return true;
}

constexpr Handling kWqLogin{.m_admit = isLoginAccepted, .m_account = markLinkActive};

void addLinkRoutes(RouteTable& routes) {
    routes.add<PQVSLoginMediaProxyRes>(
        "onQVSLoginMediaProxy", kAudio, [](auto& message, auto& packet) {
            audio::audioLinks().onQVSLoginMediaProxy(message, packet.link());
        });
    routes.add<PQVSMediaProxyPingRes>(
        "onQVSMediaProxyPingRes", kAudio, [](auto& message, auto& packet) {
            audio::audioLinks().onQVSMediaProxyPingRes(message, packet.link());
        });
    routes.add<PQVSMediaProxyCheckRes>(
        "onQVSMediaProxyCheckRes", kAudio, [](auto& message, auto& packet) {
            audio::audioLinks().onMediaProxyCheckRes(message.m_stampc, packet.link());
        });
    routes.add<PQVSMediaForceReconnect>(
        "onQVSMediaForceReconnect", kAudio,
        [](auto& message, auto&) { audio::audioLinks().onQVSMediaForceReconnect(message); });
    routes.add<PLoginMediaProxyRes>("onLoginMediaProxy", kWqLogin, [](auto&, auto& packet) {
        audio::audioLinks().onLoginMediaProxy(packet.link());
    });
    routes.add<PLoginMediaProxyRes2>(
        "onLoginMediaProxy2", kWqLogin, [](auto& message, auto& packet) {
            audio::audioLinks().onLoginMediaProxy2(message, packet.link());
        });
    routes.add<PMediaProxyPingRes>("onMediaProxyPingRes", kAudio, [](auto& message, auto& packet) {
        audio::audioLinks().onMediaProxyPingRes(message, packet.link());
    });
    routes.add<PMediaProxyCheckRes>(
        "onMediaProxyCheckRes", kAudio, [](auto& message, auto& packet) {
            audio::audioLinks().onMediaProxyCheckRes(message.m_stampc, packet.link());
        });
    routes.add<PMediaProxyDetectPing>(
        "onMediaProxyDetectPing", kAudio, [](auto& message, auto& packet) {
            audio::audioLinks().onMediaProxyDetectPing(message, packet.link());
        });
    routes.add<PMediaForceReconnect>("onMediaForceReconnect", kAudio, [](auto& message, auto&) {
        audio::audioLinks().onMediaForceReconnect(message);
    });
}

const AudioSwitch& audioSwitch() {
    return audio::manager().getAudioPacketHandler().getAudioSwitch();
}

void addTokenAndSwitchRoutes(RouteTable& routes) {
    routes.add<PUpdateMpToken>("onUpdateMpToken", kAudio, [](auto& message, auto&) {
        audio::manager().getAudioTokenManager().setMpToken(message.m_token);
    });
    routes.add<PUpdateAudioApTokenRes>("onUpdateAudioApTokenRes", kAudio, [](auto& message, auto&) {
        audio::manager().getAudioTokenManager().onUpdateApTokenRes(message);
    });
    routes.add<PMVoiceTextSwitchRes>(
        PMVoiceTextSwitchRes::kWqUri, "onMobileVoiceTextSwitchRes", kAudio,
        [](auto& message, auto&) { audioSwitch().onMobileVoiceTextSwitchRes(message); });
    routes.add<PMVoiceTextSwitchRes>(
        PMVoiceTextSwitchRes::kQvsUri, "onQVSMobileVoiceTextSwitchRes", kAudio,
        [](auto& message, auto&) { audioSwitch().onQVSMobileVoiceTextSwitchRes(message); });
    routes.add<PMVoiceTextSwitchRes>("onMVoiceTextSwitchRes", kMergeLink, [](auto& message, auto&) {
        audioSwitch().onMVoiceTextSwitchRes(message);
    });
}

void addParameterRoutes(RouteTable& routes) {
    routes.add<PSetMediaParam>("onWQSetMediaParam", kAudio, [](auto& message, auto&) {
        audio::manager().getAudioConfigManager().onWQSetMediaParam(message);
    });
    routes.add<PSetMediaParam>(
        PSetMediaParam::kQvsUri, "onQVSSetMediaParam", kAudio, [](auto& message, auto&) {
            audio::manager().getAudioConfigManager().onQVSSetMediaParam(message);
        });
    routes.add<PSetMediaParam>(
        PSetMediaParam::kMergeLinkUri, "onMMediaParam", kMergeLink, [](auto& message, auto&) {
            audio::manager().getAudioConfigManager().onMergeLinkSetMediaParam(message);
        });
    routes.add<PSetMultiResendParams>("onSetMultiResendParams", kAudio, [](auto& message, auto&) {
        audio::manager().getAudioConfigManager().onSetMultiResendParams(message);
    });
}

AudioProxyDetect& detect() {
    return audio::manager().getAudioProxyDetect();
}

void addDetectionRoutes(RouteTable& routes) {
    routes.add<PDetectStart>("onDetectStart", kAudio,
                             [](auto&, auto&) { detect().onDetectStart(); });
    routes.add<PDetectList>("onDetectList", kAudio,
                            [](auto& message, auto&) { detect().onDetectList(message.m_items); });
    routes.add<PDetectPingRes>("onDetectPingRes", kAudio, [](auto& message, auto&) {
        detect().getDetectLink().onDetectPingRes(message);
    });
    routes.add<PDetectStart>(PDetectStart::kGetResultListUri, "onDetectGetResultList", kAudio,
                             [](auto&, auto&) { detect().onDetectGetResultList(); });
    routes.add<PDetectSortedList>("onDetectSortedList", kAudio, [](auto& message, auto&) {
        detect().onDetectSortedList(message);
    });
    routes.add<PDetectStart>(PDetectStart::kQvsUri, "onQVSDetectStart", kAudio,
                             [](auto&, auto&) { detect().onQVSDetectStart(); });
    routes.add<PQVSDetectList>("onQVSDetectList", kAudio, [](auto& message, auto&) {
        detect().onDetectList(message.m_items);
    });
    routes.add<PDetectPingRes>(
        PDetectPingRes::kQvsUri, "onQVSDetectPingRes", kAudio,
        [](auto& message, auto&) { detect().getDetectLink().onQVSDetectPingRes(message); });
    routes.add<PDetectStart>(PDetectStart::kQvsGetResultListUri, "onQVSDetectGetResultList", kAudio,
                             [](auto&, auto&) { detect().onQVSDetectGetResultList(); });
    routes.add<PDetectSortedList>(
        PDetectSortedList::kQvsUri, "onQVSDetectSortedList", kAudio,
        [](auto& message, auto&) { detect().onQVSDetectSortedList(message); });
}

void addMediaPingRoutes(RouteTable& routes) {
    routes.add<PP2pPing3>("onP2pMediaPing", kAudio,
                          [](auto& message, auto&) { AudioMediaPing::onP2pMediaPing(message); });
    routes.add<PSdkToSdkPing>("onQVSP2pMediaPing", kAudio, [](auto& message, auto&) {
        AudioMediaPing::onQVSP2pMediaPing(message);
    });
    routes.add<PMVoiceP2PPing>("onMVoiceP2PPing", kMergeLink, [](auto& message, auto&) {
        AudioMediaPing::onMVoiceP2PPing(message);
    });
}

void addStatisticsRoutes(RouteTable& routes) {
    routes.add<PWQNotifyVoiceUploadLossRate>(
        "onWQNotifyVoiceUploadLossRate", kAudio,
        [](auto& message, auto&) { audio_play::statics().onWQNotifyVoiceUploadLossRate(message); });
    routes.add<PWQNotifyVoicePkgNum>("onWQNotifyVoicePkgNum", kAudio, [](auto& message, auto&) {
        audio_play::statics().onWQNotifyVoicePkgNum(message);
    });
    routes.add<PRecvServerPkgStatRes>("onWQRecvServerPkgStatRes", kAudio, [](auto& message, auto&) {
        audio_play::statics().onWQRecvServerPkgStatRes(message);
    });
    routes.add<PNotifyVoicePkgNum>("onQVSNotifyVoicePkgNum", kAudio, [](auto& message, auto&) {
        audio_play::statics().onQVSUploadState(message);
        audio_play::statics().onQVSNotifyVoicePkgNum(message);
    });
    routes.add<PDownLinkInfoRequest>("onDownLinkInfoRequest", kAudio, [](auto& message, auto&) {
        audio_play::statics().onDownLinkInfoRequest(message);
    });
    routes.add<PRecvServerPkgStatRes>(
        PRecvServerPkgStatRes::kMergeLinkUri, "onMServerPkgStatRes", kMergeLink,
        [](auto& message, auto&) { audio_play::statics().onMServerPkgStatRes(message); });
    routes.add<PMServerStaticInfo>("onMServerStaticInfo", kMergeLink, [](auto& message, auto&) {
        audio_play::statics().onMServerStaticUploadState(message);
        audio_play::statics().onMServerStaticInfo(message);
    });
    routes.add<PDownLinkInfoRequest>(
        PDownLinkInfoRequest::kMergeLinkUri, "onMDownLinkInfoRequest", kMergeLink,
        [](auto& message, auto&) { audio_play::statics().onMDownLinkInfoRequest(message); });
}

}  // namespace

void addAudioControlRoutes(RouteTable& routes) {
    addLinkRoutes(routes);
    addTokenAndSwitchRoutes(routes);
    addParameterRoutes(routes);
    addDetectionRoutes(routes);
    addMediaPingRoutes(routes);
    addStatisticsRoutes(routes);
}

}  // namespace VXMediaTrans
