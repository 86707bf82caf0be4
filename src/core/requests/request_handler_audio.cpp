#include "audio/audio_manager.h"
#include "audio/downlink/receive/audio_track_switcher.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/requests/request_handler.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

void startAudioUpload(const StartAudioUploadRequest& request) {
    AudioManager::instance()->startAudioUpload(request.m_streamId);
}

void stopAudioUpload(const AudioUploadStop& request) {
    AudioManager::instance()->stopAudioUpload(request.m_streamId, request.m_framesBefore);
}

void onAudioUploadData(AudioFrameRequest& frame) {
    AudioManager::instance()->pushAudioFrame(frame);
}

void onSwitchMute(const MuteSwitch& request) {
    AudioManager::instance()->switchAudioMute(request.m_mute, request.m_fromApp,
                                              request.m_postTime);
}

void onAudioDiagnose(const AudioDiagnoseRequest& request) {
    AudioManager::instance()->setReceiverValue(request.m_diagnoseState);
}

void onTieAVStream(const TieAVStreamRequest& request) {
    logMessage(kLogInfo, "onTieAVStream videoStreamId:%llu, audioStreamId:%llu",
               request.m_videoStreamId, request.m_audioStreamId);
    audioRecv::trackSwitcher().addSwitchRelation(request.m_videoStreamId, request.m_audioStreamId);
}

}  // namespace

void RequestHandler::addAudioHandlers() {
    add(Guard::kJoined, startAudioUpload);
    add(Guard::kJoined, stopAudioUpload);
    add(Guard::kJoined, onAudioUploadData);
    add(Guard::kNone, onSwitchMute);
    add(Guard::kNone, onAudioDiagnose);
    add(Guard::kNone, onTieAVStream);
}

}  // namespace VXMediaTrans
