#include "video/link/video_routes.h"

#include "protocol/messages/audio_statics.h"
#include "protocol/messages/link_statics.h"
#include "protocol/messages/peer.h"
#include "protocol/messages/server_task.h"
#include "protocol/messages/stream_config.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_stream.h"
#include "protocol/messages/video_token.h"
#include "protocol/messages/voice_repair.h"

namespace VXMediaTrans {

// The bare numbers are messages that the proxies know and this module has no struct for.
VideoRoute videoRouteOf(u32 uri) {
    switch (uri) {
        case PApTokenRequest::kUri:
        case PStopStream3::kUri:
        case PSubscribeStream3::kUri:
        case PP2pVideoPing::kUri:
        case PVideoBroadcast::kUri:
        case PNotifyStartDownlinkStatics3::kUri:
        case PP2PSubscribeStream3::kUri:
        case PP2PRemoveSubscribeStream3::kUri:
        case PSyncSpeakerTime::kUri:
        case PNotifyCurrentStream4::kUri:
        case PStartServerRecord::kUri:
        case PVideoBroadcast4::kUri:
        case PSpeakerStreamConfig::kUri:
        case PCloudStreamTaskModify::kUri:
        case PNotifyRtmpStream::kUri:
        case PFecControlReq::kUri:
        case makeUri(6, ServerType::kMediaProxy):
        case makeUri(10124, ServerType::kMediaProxy):
        case makeUri(10449, ServerType::kMediaProxy):
        case makeUri(10502, ServerType::kMediaProxy):
        case makeUri(11502, ServerType::kMediaProxy):
            return VideoRoute::kTcp;
        case PRecvDownlinkSent::kUri:
        case PDownlinkLossRetOldBroad::kUri:
        case PNotifyUplinkSendCount3::kUri:
        case PRecvUplinkLossStatics3::kUri:
        case PNotifyUplinkSendCount4::kUri:
            return VideoRoute::kUdp;
        case PStreamData3::kUri:
        case PUplinkVideoRsFec::kUri:
        case PVeXaMediaRsFEC::kUri:
        case PCdnNotifyUrl::kUri:
        case PLiveDownlinkStatus::kUri:
        case makeUri(10040, ServerType::kMediaProxy):
            return VideoRoute::kMedia;
        case PReSendStreamData3::kUri:
        case PStopServerRecord::kUri:
        case PPullStreamData::kUri:
        case PReSendFastAcceesStreamData::kUri:
        case PReSendStreamDataExtend::kUri:
        case makeUri(10500, ServerType::kPeer):
            return VideoRoute::kPreferUdp;
        default:
            return VideoRoute::kNone;
    }
}

}  // namespace VXMediaTrans
