#include "rtmp/rtmp_helpercb.h"

#include "core/media_manager.h"
#include "core/requests/request_poster.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "rtmp/encoder_packet.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

constexpr char kTag[] = "RtmpHelpercb";

const char* resultName(RtmpResult result) {
    switch (result) {
        case RtmpResult::kConnectSuccess:
            return "kConnectSuccess";
        case RtmpResult::kBadUrl:
            return "kBadUrl";
        case RtmpResult::kConnectError:
            return "kConnectError";
        case RtmpResult::kInvalidStream:
            return "kInvalidStream";
        case RtmpResult::kWaitTimeout:
            return "kWaitTimeout";
        case RtmpResult::kSendError:
            return "kSendError";
        case RtmpResult::kNoAnswer:
            return "kNoAnswer";
    }
    return "";
}

}  // namespace

void RtmpHelpercb::onCallback(RtmpResult result) {
    RtmpPushResultEvent event;
    event.m_streamId = m_streamId;
    event.m_result = result;
    host::deliver(event);

    const bool canRetry = result == RtmpResult::kSendError &&
                          VXUserInfo::instance()->getNetState() != NetState::kDisconnected;
    if (canRetry && m_connectedOnce && m_sendErrorCount >= kMaxRetries) {
        askHostToReconnect();
        return;
    }
    logMessage(kLogInfo, "%s onCallback streamId:%llu result:%s", kTag, m_streamId,
               resultName(result));
    if (result == RtmpResult::kConnectSuccess) {
        onConnected();
    } else if (canRetry) {
        retry();
    }
}

void RtmpHelpercb::onConnected() {
    m_sendErrorCount = 0;
    m_connectedOnce = true;
    if (m_reconnecting.exchange(false)) {
        RtmpReconnectedEvent event;
        event.m_streamId = m_streamId;
        host::deliver(event);
    }
}

void RtmpHelpercb::retry() {
    ++m_sendErrorCount;
    // Restarting joins this thread, so another one has to do it.
    MediaManager::instance()->getRequestPoster()->post(RtmpReconnect{.m_streamId = m_streamId});
    logMessage(kLogInfo, "%s send retry streamId:%llu retrycount:%lu", kTag, m_streamId,
               static_cast<unsigned long>(m_sendErrorCount));
}

void RtmpHelpercb::askHostToReconnect() {
    m_connectedOnce = false;
    m_sendErrorCount = 0;
    RtmpReconnectEvent event;
    event.m_streamId = m_streamId;
    host::deliver(event);
    ++m_reconnectCount;
    logMessage(kLogInfo, "%s reconnect streamId:%llu reconnectCount:%lu", kTag, m_streamId,
               static_cast<unsigned long>(m_reconnectCount));
}

void RtmpHelpercb::notify(const EncoderPacket& packet) const {
    using enum ReportKey;
    const bool isVideo = packet.isVideo();
    ReportCallbackManager* reports = MediaManager::instance()->getReportCallbackManager();
    reports->addReportData(m_streamId, isVideo ? kVideoUploadFrameRate : kAudioUploadFrameRate, 1);
    reports->addReportData(m_streamId, isVideo ? kVideoUploadCodeRate : kAudioUploadCodeRate,
                           packet.m_data.size());
}

void RtmpHelpercb::onFlowControl(i32 bitrateBps) {
    logMessage(kLogInfo, "%s onFlowControl streamId:%llu result:%d", kTag, m_streamId, bitrateBps);
    if (m_lastFlowControlResult.exchange(bitrateBps) == bitrateBps) {
        return;
    }
    RtmpFlowControlEvent event;
    event.m_streamId = m_streamId;
    event.m_bitrateBps = bitrateBps;
    event.m_appId = VXUserInfo::instance()->getAppId();
    event.m_uid = VXUserInfo::instance()->getUid();
    host::deliver(event);
}

}  // namespace VXMediaTrans
