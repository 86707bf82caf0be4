/*
 * Applies channel, network and app-state requests to the shared user state and to the managers
 * that react to them, in many cases through SwitchHandler. Handlers that make sense only in a
 * channel rely on the table's guard. Others are registered without it because at least part of
 * their work is also done outside a channel, and two of them test the join state halfway through.
 */
#include <algorithm>

#include <vxmediatrans/events/core.h>

#include "audio/audio_manager.h"
#include "audio/link/audio_token_manager.h"
#include "cdn/p2p_cdn_dns_parser.h"
#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "core/requests/request_handler.h"
#include "core/requests/request_owners.h"
#include "core/state/signal_manager.h"
#include "core/state/switch_handler.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "protocol/handlers/signal_protocol_handler.h"
#include "rtmp/rtmp_helper.h"

namespace VXMediaTrans {
namespace {

using namespace requests;

/// Signal strengths are kept as their distance from this floor, so that they are unsigned.
constexpr i64 kRssiFloorDbm = -200;

// Has to stay unguarded: a join or leave notice must get through whatever the join state is when
// it runs.
void notifyChannelJoinStatus(const ChannelJoinStatusRequest& request) {
    if (request.m_joined) {
        SwitchHandler::onJoinChannel();
    } else {
        SwitchHandler::onLeaveChannel();
    }
}

void onSubSidChange(const SubSidChangeRequest& request) {
    SwitchHandler::onSubSidChange(static_cast<u32>(request.m_subSid));
}

void onChangeVideoBroadCastGroup(const ChangeVideoBroadcastGroupRequest& request) {
    // App id 0 is refused only beside a real channel id. With app id 0 and channel id 5 nothing is
    // stored; with 0 for both the request passes and both zeros are taken over.
    if (request.m_appId == 0 && request.m_channelId != 0) {
        logMessage(kLogInfo, "%s invalid appId in %s, channelId %u", LogTag::kAppIdInfo,
                   "VXMediaTrans::RequestHandler::onChangeVideoBroadCastGroup",
                   request.m_channelId);
        return;
    }
    logMessage(kLogInfo, "%s set prefer apppId %u channelId %u", LogTag::kAppIdInfo,
               request.m_appId, request.m_channelId);
    // The channel id is stored in either join state, and before checkGroupId runs, so that code
    // called from there already finds the new id.
    user().setBroadcastChannelId(request.m_channelId);
    if (user().isChannelJoined()) {
        // It stores the app id itself, after comparing it with the old one.
        SwitchHandler::checkGroupId(request.m_appId, request.m_channelId);
    } else {
        user().setAppId(request.m_appId);
    }
}

void onReopenMedia(const ReopenMediaRequest& /*request*/) {
    SwitchHandler::reopenMedia();
}

void onUpdateToken(const UpdateTokenRequest& /*request*/) {
    AudioManager::instance()->getAudioTokenManager().sendUpdateApToken();
    video().requestApToken();
}

void onAppBackground(const AppBackgroundRequest& request) {
    MediaTransConfig::instance()->onAppBackground(request.m_background);
}

void onNetworkTypeChange(const NetworkTypeChangeRequest& request) {
    // The DNS parser is reset only when there is a network to resolve names on. This step and the
    // RTMP notice come before the join test because RTMP pushes also run outside a channel.
    if (request.m_netState != NetState::kDisconnected) {
        MediaManager::instance()->getP2PCdnDnsParser()->resetDnsParser();
    }
    RtmpHelper::onNetworkTypeChange(request.m_netState);
    if (!user().isChannelJoined()) {
        logMessage(kLogInfo, "%s RequestHandler::onNetworkTypeChange, not joined.", LogTag::kCall);
        return;
    }
    logMessage(kLogInfo, "%s call SwitchHandler::onNetworkTypeChange, netState %u", LogTag::kCall,
               request.m_netState);
    SwitchHandler::onNetworkTypeChange(request.m_netState);
}

void onWifiRssi(const WifiRssiRequest& request) {
    // For example, -60 dBm becomes 140 and -200 dBm becomes 0. A reading below the floor is held
    // at 0: -210 dBm would give -10, which the cast to u32 would turn into 4294967286, a huge
    // level.
    const auto level = static_cast<u32>(std::max<i64>(request.m_rssiDbm - kRssiFloorDbm, 0));
    user().setPlayDelayOffset(level);
    video().onWifiRssi(level);
}

void onSetCellNetwork(const CellNetworkRequest& request) {
    logMessage(kLogInfo, "onSetCellNetwork handler:%llu", request.m_handle);
    user().setCellularHandle(request.m_handle);
}

void onApConnected(const ApConnectedRequest& /*request*/) {
    // The logged size is this fixed number and not a sizeof, so it does not follow changes to the
    // request type.
    constexpr int kLoggedRecordSize = 8;
    logMessage(kLogInfo, "Ap Connected! sizeof_req:%d, req_type:%d.", kLoggedRecordSize,
               static_cast<int>(kQueuedType<ApConnectedRequest>));
}

// Registered without a guard, so signalling data is handed to the protocol handler outside a
// channel too.
void onSignalData(const SignalDataRequest& request) {
    MediaManager::instance()->getSignalManager()->getProtocolHandler().handle(request.m_uri,
                                                                              request.m_data);
}

void notifyAutoLowlateEvent(const AutoLowlateSwitch& request) {
    SwitchHandler::onNotifyAutoLowlateEvent(request.m_on, request.m_isAudio);
}

void notifyOnUiBeginStatus(const UiBeginStatusRequest& request) {
    SwitchHandler::onUiBeginStatus(request.m_isBegin, request.m_timestamp, request.m_streamId);
}

void onLoopbackText(const LoopbackTextRequest& request) {
    TextEvent event;
    event.m_text = request.m_text;
    host::deliver(event);
}

}  // namespace

// A kJoined entry is dropped without a log line. A handler that has work to do in both states, or
// that should log why it stops, needs kNone and its own join test, as in onNetworkTypeChange.
void RequestHandler::addChannelHandlers() {
    add(Guard::kNone, notifyChannelJoinStatus);
    add(Guard::kJoined, onSubSidChange);
    add(Guard::kNone, onChangeVideoBroadCastGroup);
    add(Guard::kJoined, onReopenMedia);
    add(Guard::kJoined, onUpdateToken);
    add(Guard::kJoined, onAppBackground);
    add(Guard::kNone, onNetworkTypeChange);
    add(Guard::kJoined, onWifiRssi);
    add(Guard::kNone, onSetCellNetwork);
    add(Guard::kNone, onApConnected);
    add(Guard::kNone, onSignalData);
    add(Guard::kJoined, notifyAutoLowlateEvent);
    add(Guard::kNone, notifyOnUiBeginStatus);
    add(Guard::kNone, onLoopbackText);
}

}  // namespace VXMediaTrans
