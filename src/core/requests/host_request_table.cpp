#include "core/requests/host_request_table.h"

#include <vxmediatrans/requests.h>

#include "audio/audio_manager.h"
#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_disable_user_list.h"
#include "audio/downlink/playout/audio_frame_handler.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/playout/volume_level.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "audio/downlink/report/audio_statics.h"
#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "core/requests/request_owners.h"
#include "core/requests/request_poster.h"
#include "core/state/runtime_info_store.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/masking.h"
#include "net/dialing/dialing_test_manager.h"

namespace VXMediaTrans {
namespace {

using namespace requests;

RequestPoster& poster() {
    return *MediaManager::instance()->getRequestPoster();
}

template <class... Requests>
void freeFrameOf(TransMessage& message, ITransModCallback& callback) {
    const auto freeFrame = [&callback](const auto* request) {
        if (request != nullptr) {
            callback.freeMemory(request->m_data);
        }
    };
    (freeFrame(recordAs<Requests>(&message)), ...);
}

// Audio

void onSwitchMute(const SwitchMuteRequest& request) {
    const bool fromApp = request.m_source != SwitchMuteRequest::kSourceInterruption;
    if (!fromApp && !user().isChannelJoined()) {
        logMessage(kLogInfo, "VXTransMod::onSwitchMute: interrupt. Not in channel");
        return;
    }
    audio_play::decodedFrames().switchMuteState(request.m_mute, fromApp);
    audio_play::pullPlay().switchMuteState(request.m_mute, fromApp);
    poster().onSwitchMute(request.m_mute, fromApp);
}

void onPullAudioData(PullAudioDataRequest& request) {
    if (AudioManager::instance() == nullptr) {
        logMessage(kLogInfo, "VXTransMod::onPullAudioData. IAudioManager haven't create");
        return;
    }
    request.m_filledLength = audio_play::decodedFrames().pullAudioData(request);
}

void onGetSpeakerStreamParams(SpeakerStreamParamsRequest& request) {
    audio_play::decodedFrames().getSpeakerStreamParams(request.m_paramsByUid);
}

void onCalcVolumeLevel(VolumeLevelRequest& request) {
    request.m_level = calcVolumeLevel(pcmBytes(request.m_samples, request.m_sampleCount));
    audio_play::statics().addPublishVolume(request.m_level);
}

void onPullAudioFrames(PullAudioFramesRequest& request) {
    audio_play::pullPlay().pullFrames(request);
}

void onPullAudioFramesAccelerated(PullAudioFramesAcceleratedRequest& request) {
    audio_play::pullPlay().pullFramesAccelerated(request);
}

void onMuteSpeaker(const MuteSpeakerRequest& request) {
    audio_play::disabledUsers().appMuteAudio(request.m_uid, request.m_mute);
}

void onSetAudioHostState(const AudioHostStateRequest& request) {
    if (const auto handler =
            AudioFrameManager::instance()->getAudioFrameHandler(request.m_streamId)) {
        handler->setHostState(request.m_countFlag != 0, request.m_value);
    }
}

// Configuration

void onAutoLowLatencyState(const AutoLowLatencyStateRequest& request) {
    MediaTransConfig::instance()->onMediaAutoLowlateState(request.m_isAudio, request.m_state,
                                                          request.m_streamId);
}

void onSetAppConfig(const SetAppConfigRequest& request) {
    for (const auto& [key, value] : request.m_configs) {
        logMessage(kLogInfo, "%s onSetAppConfig key %u val %u", LogTag::kP2pCdn, key, value);
    }
    poster().post(request);
}

void onGetPublisherConfigValue(PublisherConfigValueRequest& request) {
    request.m_value = appIdInfo().getPublisherConfigsValue(request.m_streamId, request.m_key,
                                                           request.m_defaultValue);
}

void onSetDynamicConfigs(const SetDynamicConfigsRequest& request) {
    MediaManager::instance()->getDialingTestManager()->startDialingTest(request.m_params);
    poster().post(request);
}

void onDialingProxyList(const DialingProxyListRequest& request) {
    MediaManager::instance()->getDialingTestManager()->postVpListRes(request.m_data);
}

// Links and streams

void onNetworkTypeChange(const NetworkTypeChangeRequest& request) {
    logMessage(kLogInfo, "%s call onNetworkTypeChange", LogTag::kCall);
    logMessage(kLogInfo, "%s call onNetworkTypeChange, new state:%u.", LogTag::kCall,
               request.m_netState);
    poster().onNetworkTypeChange(request);
    logMessage(kLogInfo, "%s call onNetworkTypeChange, new state:%u.ok.", LogTag::kCall,
               request.m_netState);
}

void onSetVPStatistics(const VideoProxyStatisticsRequest& request) {
    logMessage(kLogInfo, "[login] VXTransMod::onSetVPStatistics.");
    poster().onSetVPStatistics(request);
}

void onSetStreamName(const SetStreamNameRequest& request) {
    logMessage(kLogInfo, "[login] VXTransMod::onSetStreamName, streamName:%s.",
               request.m_streamName.c_str());
    poster().onSetStreamName(request);
}

void onStartRtmpPublish(const StartRtmpPublishRequest& request) {
    logMessage(kLogInfo, "VXTransMod::onStartRtmpPublish url:%s,playPath:%s.",
               maskPublishUrl(request.m_url).c_str(), maskSecret(request.m_playPath).c_str());
    poster().post(request);
}

void onRtmpMediaParam(const RtmpMediaParamRequest& request) {
    if (request.m_isAudio != 0) {
        poster().onRtmpAudioParam(request);
    } else {
        poster().onRtmpVideoParam(request);
    }
}

// Statistics

void onGetRuntimeInfo(RuntimeInfoRequest& request) {
    const RuntimeInfoStore* store = MediaManager::instance()->getRuntimeInfoStore();
    request.m_value = store->get(request.m_key, request.m_defaultValue);
}

void onSetDecodeDelay(const DecodeDelayRequest& request) {
    if (request.m_selector == DecodeDelayRequest::kVideoDecoder) {
        video().onSetDecodeDelay(request.m_appId, request.m_delayMs);
    }
}

void onAccessPointInfo(const AccessPointInfoRequest& request) {
    user().setHostReport221(request.m_ip);
    user().setHostReport222(request.m_rttMs);
    user().setHostReport223(request.m_noAnswerCount);
    user().setHostReport225(request.m_extra);
    user().setHostReport224(request.m_lastStatus);
}

void onPublishFrameCount(const PublishFrameCountRequest& request) {
    struct Keys {
        ReportKey m_rawFrames;
        ReportKey m_encodedFrames;
        ReportKey m_encodedSize;
    };
    constexpr Keys kVideoKeys{ReportKey::kVideoRawFrameRate, ReportKey::kVideoEncodeFrameRate,
                              ReportKey::kVideoEncodeCodeRate};
    constexpr Keys kAudioKeys{ReportKey::kAudioRawFrameRate, ReportKey::kAudioEncodeFrameRate,
                              ReportKey::kAudioEncodeCodeRate};

    const Keys& keys = request.m_isVideo ? kVideoKeys : kAudioKeys;
    if (request.m_isRaw) {
        reports().addReportData(request.m_streamId, keys.m_rawFrames, 1);
    } else {
        reports().addReportData(request.m_streamId, keys.m_encodedFrames, 1);
        reports().addReportData(request.m_streamId, keys.m_encodedSize, request.m_encodedSize);
    }
}

void onLoadTimeBase(const LoadTimeBaseRequest& request) {
    const ReportKey key =
        request.m_isUpstream ? ReportKey::kUpBaseStamp : ReportKey::kDownBaseStamp;
    reports().addReportData(request.m_streamId, key, request.m_baseStamp);
}

void onSetStreamSource(const StreamSourceRequest& request) {
    reports().addReportDimension(request.m_streamId, DimensionKey::kStreamSource, request.m_source);
}

}  // namespace

template <class... Requests>
void HostRequestTable::addPosted() {
    (add(+[](const Requests& request) { poster().post(request); }), ...);
}

template <class Request>
void HostRequestTable::add(void (RequestPoster::*operation)(const Request&)) {
    m_handlers[Request::kType] = [operation](TransMessage& request) {
        (poster().*operation)(static_cast<Request&>(request));
    };
}

template <class Request>
void HostRequestTable::add(void (*handler)(Request&)) {
    m_handlers[Request::kType] = [handler](TransMessage& request) {
        handler(static_cast<Request&>(request));
    };
}

HostRequestTable::HostRequestTable() {
    registerPostedRequests();
    registerDirectRequests();
    for (const u32 code : kIgnoredOnDemandCodes) {
        m_handlers[code] = [](TransMessage&) {};
    }
}

void HostRequestTable::registerPostedRequests() {
    addPosted<StartAudioUploadRequest, AudioDiagnoseRequest>();
    add(&RequestPoster::onStopAudioUpload);
    add(&RequestPoster::onAudioUploadData);

    addPosted<SubSidChangeRequest, ChangeVideoBroadcastGroupRequest, ReopenMediaRequest,
              UpdateTokenRequest, AppBackgroundRequest, WifiRssiRequest, CellNetworkRequest,
              ApConnectedRequest, SignalDataRequest, LoopbackTextRequest, ReservedTextRequest,
              ReservedValuesRequest>();
    add(&RequestPoster::notifyChannelJoinStatus);
    add(onNetworkTypeChange);

    addPosted<SetPublisherConfigsRequest, SetStreamConfigsRequest>();
    add(onSetAppConfig);

    addPosted<EncodingDimensionsRequest, StreamDescriptionRequest, SessionDescriptionRequest>();
    add(&RequestPoster::notifyOnUiBeginStatus);

    addPosted<StopRtmpPublishRequest, ChangeRtmpUrlRequest, RtmpFlowControlRequest>();
    add(onStartRtmpPublish);
    add(onRtmpMediaParam);
    add(&RequestPoster::onRtmpVideoData);
    add(&RequestPoster::onRtmpAudioData);

    addPosted<SetStreamInfosRequest, VideoProxyInfoRequest, VideoLinkValuesRequest,
              FlvStreamParamRequest, SetP2PTokenRequest, TieAVStreamRequest,
              CloudStreamTaskRequest>();
    add(onSetVPStatistics);
    add(onSetStreamName);
    add(&RequestPoster::onSetVPServerList);
    add(&RequestPoster::setFlvParam);
    add(&RequestPoster::onStartFlacStream);
    add(&RequestPoster::closeStream);
    add(&RequestPoster::startSignalStream);
    add(&RequestPoster::closeSignalStream);

    add(&RequestPoster::onStartPublishVideo);
    addPosted<StopPublishVideoRequest, LeaveAnchorRoleRequest, UpdateEncoderInfoRequest,
              VideoCaptureInfoRequest, SetExtraMetaDataRequest, SetExtraBroadcastDataRequest,
              SetChannelMetaDataRequest, NotifyRtmpStreamRequest, StartVideoRecordRequest,
              StopVideoRecordRequest>();
    add(&RequestPoster::onVideoUploadData);

    addPosted<SubscribeStreamRequest, EnterOrLeaveStreamRequest, ChangeCodeRateRequest,
              VideoStatusRequest, ViewPlayEventRequest, DecodeStatusRequest, RenderStatusRequest>();
    add(&RequestPoster::notifyVideoRenderEvent);
    add(&RequestPoster::onVideoFrameRender);
    add(&RequestPoster::onPicAddToRender);
    add(&RequestPoster::onPlayDelayInfo);

    addPosted<VodPauseRequest, VodSeekRequest, VodReadDataRequest, VodTrickPlayRequest,
              VodLoopPlayRequest, VodHttpDnsIpsRequest, VodMaxCacheTimeRequest,
              TieAVStreamUrlRequest, DownloadSetupRequest, DownloadTaskRequest,
              DownloadOptionsRequest>();
    add(&RequestPoster::pauseDownload);
}

void HostRequestTable::registerDirectRequests() {
    add(onSwitchMute);
    add(onPullAudioData);
    add(onGetSpeakerStreamParams);
    add(onCalcVolumeLevel);
    add(onPullAudioFrames);
    add(onPullAudioFramesAccelerated);
    add(onMuteSpeaker);
    add(onSetAudioHostState);

    add(onAutoLowLatencyState);
    add(onGetPublisherConfigValue);
    add(onSetDynamicConfigs);
    add(onDialingProxyList);

    add(onGetRuntimeInfo);
    add(onSetDecodeDelay);
    add(onAccessPointInfo);
    add(onPublishFrameCount);
    add(onLoadTimeBase);
    add(onSetStreamSource);
}

void HostRequestTable::run(TransMessage& request) const {
    const auto found = m_handlers.find(request.m_type);
    if (found == m_handlers.end()) {
        logMessage(kLogInfo, "%s call failed to find request handler for %u", LogTag::kCall,
                   request.m_type);
        return;
    }
    found->second(request);
}

void HostRequestTable::drop(TransMessage& request) {
    // Without a callback the frame cannot be freed, and stays the host's.
    if (ITransModCallback* callback = host::attached()) {
        freeFrameOf<AudioUploadDataRequest, VideoUploadDataRequest, RtmpAudioDataRequest,
                    RtmpVideoDataRequest>(request, *callback);
    }
}

}  // namespace VXMediaTrans
