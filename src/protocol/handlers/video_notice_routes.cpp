// The media proxy's other notices: server tasks, code rates, FEC control, delays and probes.

#include <utility>

#include <vxmediatrans/events/stream.h>

#include "audio/audio_config_manager.h"
#include "audio/audio_manager.h"
#include "core/cloud_task_manager.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "net/dialing/dialing_test_manager.h"
#include "protocol/handlers/handlings.h"
#include "protocol/handlers/owners.h"
#include "protocol/messages/dialing.h"
#include "protocol/messages/server_task.h"
#include "protocol/messages/stream_config.h"
#include "protocol/messages/stream_delay.h"
#include "video/downlink/subscribe/multi_code_rate.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/uplink/video_server_record.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

/// The two values of the server's item that join the publisher's, each under a key of its own.
constexpr struct {
    // The first number is the key in the server's item, the second the key under which the value
    // is stored in the publisher's item: key 0 goes to 50 and key 3 to 51.
    u8 m_serverKey;
    u8 m_joinedKey;
} kJoinedServerValues[] = {{0, 50}, {3, 51}};

/// While the host has no use for delay statistics, they are not even looked at.
bool admitDelayStatistics(const InboundPacket& packet) {
    // A missing user info refuses the packet as well. The result code is tested last, so while the
    // statistics are switched off a failed one is not logged either.
    const VXUserInfo* user = VXUserInfo::instance();
    return user != nullptr && user->isDelayStatisticsEnabled() && hasSuccessCode(packet);
}

constexpr Handling kDelayStatistics{.m_admit = admitDelayStatistics, .m_account = countSignalFlow};

void onNotifyMultiVideo(PNotifyMultiVideo& notice, const InboundPacket& packet) {
    // A notice for another app id stops here. Its bytes are already counted by then, because
    // accounting comes before this step.
    if (owners::appIdInfo().checkAppId(notice.m_appId, packet.funcName())) {
        owners::app().getMultiCodeRate().onNotifyMultiVideo(notice);
    }
}

void onNotifyRtmpStreamRes(PNotifyRtmpStreamRes& answer, const InboundPacket&) {
    RtmpStreamResultEvent event;
    event.m_appId = answer.m_appId;
    event.m_status = answer.m_status;
    // The message is a local of the route's handler and is destroyed after this call, so its
    // values can be moved out instead of copied. Nothing below may read answer.m_values any more.
    event.m_values = std::move(answer.m_values);
    logMessage(kLogInfo, "%s ProtocolHandler onNotifyRtmpStreamRes. appId = %u, status = %u",
               LogTag::kRtmpStream, event.m_appId, event.m_status);
    host::deliver(event);
}

void onMediaRsFECConfig(PStreamKeyValues& config, const InboundPacket& packet) {
    // Done before the kinds are told apart, so a video group marks the link as active too,
    // although its configuration is only logged and not applied.
    markLinkActive(packet);
    const std::string group = config.m_streamGroupId.toString();
    if (config.m_streamGroupId.isVideo()) {
        logMessage(kLogInfo, "%s ProtocolHandler onMediaRsFECConfig video Fec data sgid: %s!",
                   LogTag::kProtocolError, group.c_str());
        return;
    }
    AudioManager::instance()->getAudioConfigManager().onMediaRsFecControl(config);
    logMessage(kLogInfo, "%s ProtocolHandler onMediaRsFECConfig audio Fec data sgid: %s!",
               LogTag::kProtocolError, group.c_str());
}

// Joins two measurements of one frame before the stream judges its timing. Item 0 holds the
// publisher's values and item 1 the server's; with fewer than two items there is nothing to join
// and the notice is dropped. Further items are ignored.
void onControlNetStatistics(PControlNetStatistics& statistics, const InboundPacket&) {
    if (statistics.m_items.size() < 2) {
        return;
    }
    // A reference, so the joined values are written into the message itself, which lives until
    // this handler returns.
    auto& values = statistics.m_items[0].m_values;
    for (const auto& [serverKey, joinedKey] : kJoinedServerValues) {
        // With server values 0 -> 12 and 3 -> 7 the publisher's map gains 50 -> 12 and 51 -> 7. A
        // value already stored under 50 or 51 is overwritten. Both keys are always written, even
        // when the server's item lacks the source key and valueOr has to supply its fallback.
        values[joinedKey] = valueOr(statistics.m_items[1].m_values, serverKey);
    }
    // The result is dropped when no stream is found for the group.
    if (StreamManager* stream = owners::subscriptions().findStream(statistics.m_streamGroupId)) {
        stream->onVideoTimeQuality(statistics.m_frameId, values);
    }
}

void addServerTaskRoutes(RouteTable& routes) {
    routes.add<PGetRecordIdRes>("onGetRecordIdRes", kVideoSignal, [](auto& message, auto&) {
        owners::app().getServerRecord().onGetRecordIdRes(message.m_businessId, message.m_programId,
                                                         message.m_taskId);
    });
    routes.add("onNotifyRtmpStreamRes", kVideoSignal, onNotifyRtmpStreamRes);
    routes.add<PCloudStreamTaskModifyRes>(
        "onCloudStreamTaskModifyRes", kVideoSignal, [](auto& message, auto&) {
            // The answer is taken apart here, so the cloud task manager receives plain values and
            // not the wire message.
            MediaManager::instance()->getCloudTaskManager()->onCloudStreamTaskModifyRes(
                message.m_streamName, message.m_version, message.m_time, message.m_params);
        });
    // These two notices have no last step: they are checked, decoded and counted, and nobody is
    // told of them.
    routes.add<PCdnNotifyUrl>("onCdnNotifyUrl", kVideoSignal);
    routes.add<PCdnSwitchUrl>("onCdnSwitchUrl", kVideoSignal);
}

void addMeasurementRoutes(RouteTable& routes) {
    routes.add<PVXStreamDelayStatistics>(
        "onVXStreamDelayStatistics", kDelayStatistics,
        [](auto& message, auto&) { owners::subscriptions().onVXStreamDelayStatistics(message); });
    // Shares the admission of the delay statistics, so the host's one switch turns both messages
    // off.
    routes.add("onControlNetStatistics", kDelayStatistics, onControlNetStatistics);
    // Uses kUncounted, unlike the other routes of this family, and leaves the answer to the
    // dialing test manager.
    routes.add<PDialingTestUdpPingRes>(
        "onDialingTestUdpPingRes", kUncounted, [](auto& message, auto&) {
            MediaManager::instance()->getDialingTestManager()->postUdpPingRes(message);
        });
    // The dialing test takes its proxy list from the host only.
    routes.add<PDialingTestGetVPRes>("onDialingTestGetVPRes", kUncounted);
}

}  // namespace

void addVideoNoticeRoutes(RouteTable& routes) {
    routes.add("onNotifyMultiVideo", kVideoSignal, onNotifyMultiVideo);
    routes.add("onMediaRsFECConfig", kVideoSignal, onMediaRsFECConfig);
    addServerTaskRoutes(routes);
    addMeasurementRoutes(routes);
}

}  // namespace VXMediaTrans
