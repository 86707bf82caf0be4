/*
 * Applies the host's configuration: app-wide key and value pairs, settings of single streams,
 * dynamic parameters and report dimensions. An app-wide request is worked through in two passes:
 * each pair is applied first, then the video and audio managers are notified about keys that
 * merely announce a change. No handler needs a joined channel, so settings that arrive before a
 * join are taken in as well.
 */
#include <algorithm>

#include "audio/audio_manager.h"
#include "core/config/config_manager.h"
#include "core/config/media_trans_config.h"
#include "core/link_manager.h"
#include "core/requests/request_handler.h"
#include "core/requests/request_owners.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

using namespace requests;

/// The keys of the host's configuration that need more than a `MediaTransConfig` setting.
namespace AppConfigKey {
constexpr u32 kLoginMode = 0;
// These three keys, 60 and 499 have no case in applyAppConfig. Their values go to MediaTransConfig
// through the default branch, and their further effect comes after the loop in onSetAppConfig; 499
// is also looked for in onSetPublisherConfigs.
constexpr u32 kCodeRateLimits[] = {11, 12, 14};
constexpr u32 kMultiLink = 60;
constexpr u32 kHardwareDecode = 302;
constexpr u32 kCodeRateControl = 314;
constexpr u32 kFastPlayMode = 333;
constexpr u32 kVipMode = 335;
constexpr u32 kRtmpPublish = 336;
constexpr u32 kEchoStream = 337;
constexpr u32 kDumpFlags = 338;
constexpr u32 kLinkMic = 499;
}  // namespace AppConfigKey

// Only a non-zero value acts, and it acts each time it is sent, since no earlier value is
// compared. Switching back to 0 undoes nothing.
void switchVipMode(u32 value) {
    logMessage(kLogInfo, "%s switchVipMode %u", LogTag::kRequest, value);
    if (value != 0) {
        LinkManager::instance()->checkFetchProxyOnVipMode();
    } else {
        logMessage(kLogInfo, "%s switchVipMode vip to nonVip, do nothing", LogTag::kRequest);
    }
}

// Handles one pair on its own, without knowing the rest of the request. Effects that should happen
// once for a whole group of keys belong after the loop in onSetAppConfig.
void applyAppConfig(u32 key, u32 value) {
    switch (key) {
        case AppConfigKey::kLoginMode:
            // Sending the same login mode again has no effect; setLoginMode is called for a real
            // change only.
            if (value != user().getLoginMode()) {
                user().setLoginMode(value);
            }
            break;
        case AppConfigKey::kHardwareDecode:
            // Of the keys with a case of their own, this is the only one that is also passed on to
            // MediaTransConfig; the values of the others stop here.
            video().onCodecChange();
            MediaTransConfig::instance()->applyAppConfig(key, value);
            break;
        case AppConfigKey::kCodeRateControl:
            // The value is not looked at: the key itself is the signal that code rate control
            // changed.
            video().onCodeRateControlChange();
            break;
        case AppConfigKey::kFastPlayMode:
            video().disableFastHighQualityMode();
            logMessage(kLogInfo, "%s switch media fast play mode.", LogTag::kRequest);
            break;
        case AppConfigKey::kVipMode:
            switchVipMode(value);
            break;
        case AppConfigKey::kRtmpPublish:
            logMessage(kLogInfo, "%s switchRtmpPublish %s.", LogTag::kRtmpPublish,
                       value == 1 ? "true" : "false");
            break;
        case AppConfigKey::kEchoStream:
            user().setEchoStreamEnabled(value != 0);
            break;
        case AppConfigKey::kDumpFlags:
            user().setDumpFlags(value);
            break;
        default:
            // A key without a case is not an error; MediaTransConfig gets it as it came.
            MediaTransConfig::instance()->applyAppConfig(key, value);
            break;
    }
}

void onSetAppConfig(const SetAppConfigRequest& request) {
    const auto& configs = request.m_configs;
    for (const auto& [key, value] : configs) {
        logMessage(kLogInfo, "onSetAppConfig, isChannelJoined %u, key %u value %u",
                   u32{user().isChannelJoined()}, key, value);
        applyAppConfig(key, value);
    }

    // For these keys the values are read from the host's settings; the key only announces them.
    if (std::ranges::any_of(AppConfigKey::kCodeRateLimits,
                            [&configs](u32 key) { return configs.contains(key); })) {
        // Called once however many of the keys are present: a request with both 11 and 14 gives
        // one call. It stands after the loop so that all pairs of the request are applied before
        // the video side reacts.
        video().onCodeRateControlChange();
    }
    if (configs.contains(AppConfigKey::kLinkMic)) {
        logMessage(kLogInfo, "onSetAppConfig, link mic change");
        AudioManager::instance()->sendAllStreamNotify();
        video().onLinkMicChange();
    }
    if (configs.contains(AppConfigKey::kMultiLink)) {
        logMessage(kLogInfo, "onSetAppConfig, MULTI_LINK change");
        video().onMultiLinkChange();
    }
}

void onSetPublisherConfigs(const SetPublisherConfigsRequest& request) {
    // Stored first, so that the new values are in place when the notifications below go out.
    appIdInfo().setPublisherConfigs(request.m_streamId, request.m_configs);
    // The app-wide link mic change notifies for all audio streams; here the audio and video
    // notices are for the request's stream alone.
    if (request.m_configs.contains(AppConfigKey::kLinkMic)) {
        logMessage(kLogInfo, "onSetPublisherConfigs, link mic change");
        AudioManager::instance()->sendStreamNotify(request.m_streamId);
        video().sendNotifyCurrentStream(request.m_streamId);
    }
}

void onSetStreamConfigs(const SetStreamConfigsRequest& request) {
    ConfigManager::instance()->setStreamConfigs(request.m_streamId, request.m_configs);
}

void onSetTransDynamicConfigs(const SetDynamicConfigsRequest& request) {
    ConfigManager::instance()->parseDynamicConfigs(request.m_params);
}

// All three dimensions are written on each request, so a sender that wants to change one must fill
// in the other two with their current values as well.
void setEncodingDimensions(const EncodingDimensionsRequest& request) {
    const u64 streamId = request.m_streamId;
    reports().addReportDimension(streamId, DimensionKey::kH265, request.m_isH265);
    reports().addReportDimension(streamId, DimensionKey::kSphdFlag, request.m_isSuperHd);
    reports().addReportDimension(streamId, DimensionKey::kEncodeType, request.m_encodeType);
}

void setStreamDescription(const StreamDescriptionRequest& request) {
    reports().addReportDimension(request.m_streamId, DimensionKey::kStreamDescription,
                                 request.m_description);
}

void setSessionDescription(const SessionDescriptionRequest& request) {
    reports().addReportDimension(request.m_streamId, DimensionKey::kSessionDescription,
                                 request.m_description);
}

}  // namespace

void RequestHandler::addConfigHandlers() {
    add(Guard::kNone, onSetAppConfig);
    add(Guard::kNone, onSetPublisherConfigs);
    add(Guard::kNone, onSetStreamConfigs);
    add(Guard::kNone, onSetTransDynamicConfigs);
    add(Guard::kNone, setEncodingDimensions);
    add(Guard::kNone, setStreamDescription);
    add(Guard::kNone, setSessionDescription);
}

}  // namespace VXMediaTrans
