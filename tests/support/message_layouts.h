/*
 * Gathers the protocol's message types into one compile-time list, so that a check written once as
 * a generic callable runs against each of them. The list is a pack of types and holds no objects;
 * messages come into being only while a visit runs. Its groups follow the order of the includes,
 * which is also the order of the visits. Nothing registers itself here: a type added to a protocol
 * header stays out of these checks until it is named in the list, and a type named twice would be
 * visited twice. A type renamed or removed in its header stops this header from compiling.
 */
#pragma once

#include "protocol/messages/audio_detect.h"
#include "protocol/messages/audio_link.h"
#include "protocol/messages/audio_params.h"
#include "protocol/messages/audio_reports.h"
#include "protocol/messages/audio_statics.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/messages/dialing.h"
#include "protocol/messages/link_statics.h"
#include "protocol/messages/peer.h"
#include "protocol/messages/proxy_list.h"
#include "protocol/messages/quality_reports.h"
#include "protocol/messages/server_task.h"
#include "protocol/messages/signal_channel.h"
#include "protocol/messages/slice.h"
#include "protocol/messages/speaking.h"
#include "protocol/messages/stream_config.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/stream_delay.h"
#include "protocol/messages/video_link.h"
#include "protocol/messages/video_stream.h"
#include "protocol/messages/video_token.h"
#include "protocol/messages/voice.h"
#include "protocol/messages/voice_repair.h"

namespace VXMediaTrans {

// The fold over the comma operator expands to one call per type, from left to right: with the
// types PVoice and PStopVoice, forEach(f) runs f(PVoice()) and then f(PStopVoice()). Each message
// is a value-initialised temporary that dies after its call, so a visitor must not keep a
// reference to it, and must take it by value, by const reference or as auto&&, since a plain
// non-const reference cannot bind to it. What the visitor returns is ignored, so it cannot end the
// walk early. An empty pack makes no call. Each type needs a default constructor once forEach is
// used.
template <class... Messages>
struct MessageList {
    /// Calls `visit` with a new message of each type.
    static void forEach(auto&& visit) { (visit(Messages()), ...); }
};

/// Every message with a layout of its own, for the checks that hold for all of them.
using MessageLayouts = MessageList<
    // audio_detect.h
    PDetectStart, PDetectStartRes, PQVSDetectStartRes, PDetectList, PQVSDetectList, PDetectPing,
    PDetectPingRes, PDetectResultList, PQVSDetectResultList, PDetectSortedList, PFetchWQAudioProxy,
    PFetchQVSAudioProxy,
    // audio_link.h
    PQVSLoginMediaProxy, PQVSLoginMediaProxyRes, PQVSMediaProxyCheck, PQVSMediaProxyPingRes,
    PQVSLeaveMediaProxy, PQVSMediaProxyRttReport, PQVSMediaForceReconnect, PUpdateAudioApToken,
    PUpdateAudioApTokenRes, PUpdateMpToken, PLoginMediaProxy, PLoginMediaProxyRes,
    PLoginMediaProxyRes2, PMediaProxyCheck, PMediaProxyPing, PMediaProxyPingRes, PLeaveMediaProxy,
    PMediaProxyRttReport, PSubChannelChange, PMediaProxyDetectPing, PMediaForceReconnect,
    PMVoiceTextSwitchRes,
    // audio_params.h
    PSetMediaParam, PSetMultiResendParams,
    // audio_reports.h
    PAudioUploadStatics, PAudioPlayStatics, PAudioContLossStatics, PAudioStatPer15M,
    PRecvServerPkgStatReq, PUserStaticInfo, PQVSUserStaticInfo,
    // audio_statics.h
    PP2pPing3, PSdkToSdkPing, PSdkToSdkPingRes, PMVoiceP2PPing, PMVoiceP2PPingRes,
    PWQNotifyVoiceUploadLossRate, PNotifyVoicePkgNum, PWQNotifyVoicePkgNum, PVoicePkgNumRes,
    PRecvServerPkgStatRes, PDownLinkInfoRequest, PLinkCountRes, PLiveDownlinkStatus,
    // cdn_proxy.h
    PCdnP2PUserRegister, PCdnP2PUserRegisterRes, PCdnP2PUserUnregister, PCdnProxyPing,
    PCdnProxyPingRes, PCdnForceConnectVideoProxy, PCdnP2PGetNodes, PCdnP2PGetNodesRes,
    PCdnP2PNodePunchThroughProxy, PCdnP2PSubStreamSubscribe, PCDNP2PSubscribeReq, PSubscribeRes,
    PCDNP2PCompeteSubscribeReq, PCDNP2PCompeteSubscribeRes, PFlvErrReport,
    // dialing.h
    PDialingTestGetVPRes, PDialingTestUdpPing, PDialingTestUdpPingRes,
    // link_statics.h
    PNotifyUplinkSendCount3, PNotifyUplinkSendCount4, PResponceUplinkRecvCount4, PRecvUplinkStatics,
    PRecvUplinkLossStatics3, PRecvDownlinkSent, PNotifyStartDownlinkStatics3, PRecvDownlinkSent3,
    PDownlinkLossRetOldBroad, PP2pVideoPing,
    // peer.h
    PP2PNodePunch, PP2PNodePunchRes, PP2PPartnerLeaveNet, PP2PNodePing, PP2PStreamKeepAlive,
    PP2PSubscribeStream3, PP2PRemoveSubscribeStream3, PP2PSubscribeStreamRes3,
    PP2PNotifySubscribers, PCDNP2PSyncDepth, PP2PResendSlice, PDumpP2pTree, PP2PDumpTree,
    PP2pScoreRes,
    // proxy_list.h
    PAudienceGetProxyListRsp, PPresenterGetProxyListRsp, PCDNGetProxyListRsp,
    // quality_reports.h
    PFirstAudioStatics, PFirstVideoStatics, PVideoQualityStatistics, PVideoStageStatics,
    PStaticsViaSig,
    // server_task.h
    PStartServerRecord, PStopServerRecord, PGetRecordIdRes, PNotifyRtmpStream, PNotifyRtmpStreamRes,
    PCloudStreamTaskModify, PCdnSwitchUrl, PCdnNotifyUrl,
    // signal_channel.h
    PSignalStringMsg, PLinkdToVideoSdk, PSignalServiceRequest,
    // slice.h
    P2PCdnStreamDataPacket, P2PCdnAudioSlicePacket, P2PCdnVideoSlicePacket, P2PCdnCommonSlicePacket,
    P2PCdnNewCommonSlicePacket,
    // speaking.h
    PIAmSpeaking, PIAmSpeaking2, PIAmSpeaking3, PIAmSpeaking4, PCIAmSpeaking3,
    // stream_config.h
    PVideoConfig, PStreamKeyValues, PCommonNotify, PStreamStatus, ChannelMetaData,
    PSpeakerStreamConfig, PSpeakerStreamConfigRes, PAudienceStreamConfig, PNotifyMultiVideo,
    // stream_data.h
    PStreamData3, PStreamDataAck3, PReSendStreamData3, PReSendFastAcceesStreamData,
    PReSendStreamDataExtend, PPullStreamData, PDownlinkResendFailRes, PUplinkVideoRsFec,
    // stream_delay.h
    PVXStreamDelayStatistics, PControlNetStatistics, PSeiServerDelayInfo,
    // video_link.h
    PLoginVideoProxyUniformly, PLoginVideoProxyUniformlyRes, PLoginVideoProxy, PLoginVpRes,
    PReportVPInfo, LeaveVideoProxy3, PVideoProxyPing3, PVideoProxyPingRes4, PVideoProxyTest3,
    PVideoLinkCheck, PForceConnectVideoProxy3, PFetchAnchorStreamGroupId,
    PFetchAudienceStreamGroupId, PFetchStreamGroupIdRes,
    // video_stream.h
    PNotifyCurrentStream4, PStopStream3, PSubscribeStream3, PSubscribeStreamRes3, PSyncSpeakerTime,
    PVideoBroadcast, PVideoBroadcast4,
    // video_token.h
    PApTokenRequest, PUpdateVideoApTokenRes, PUpdateVpToken,
    // voice.h
    AudioStreamPayload, PVoice, PQualityVoiceEx, PQualityVoiceRes, PQualityVoiceExRes,
    PBroadcastVoice2, PFastAccessVoice2, PMChatVoice, PMBroadcastVoice, PQVSVoice, PVoicePacketSet,
    PStopVoice, PStopVoiceEx,
    // voice_repair.h
    PVoiceFEC, PQVSVoiceFEC, PVeXaMediaRsFEC, PMRSFecData, PFecControlReq, PResendVoice,
    PResendVoice2, PFastAccessResendVoice, PMVoiceNak>;

}  // namespace VXMediaTrans
