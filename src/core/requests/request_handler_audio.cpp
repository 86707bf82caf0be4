/*
 * Forwards queued audio requests to the audio manager and, for tied streams, to the track switcher
 * of the receive side. Upload frames and stops are coupled: a finished stop is reported back to
 * the poster whatever its outcome, because the frames queued behind it wait for that. Starting an
 * upload and pushing its data need a joined channel; the other handlers are registered without a
 * guard.
 */
#include <memory>

#include "audio/audio_manager.h"
#include "audio/downlink/receive/audio_track_switcher.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/requests/request_handler.h"
#include "core/requests/request_owners.h"
#include "core/requests/request_poster.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

void startAudioUpload(const StartAudioUploadRequest& request) {
    AudioManager::instance()->startAudioUpload(request.m_streamId);
}

void stopAudioUpload(const AudioUploadStop& request) {
    // Counted down also when the stop does nothing or throws: the frames behind it go on.
    const auto done = [](const void*) { RequestPoster::onStopAudioUploadDone(); };
    // The unique_ptr is a scope guard: its deleter runs on each way out of the function. It holds
    // the request's address only because a null pointer would skip the deleter.
    const std::unique_ptr<const void, decltype(done)> countDown(&request, done);
    if (!requests::user().isChannelJoined()) {
        return;
    }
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
    // With kJoined the table would skip this handler outside a channel, and the count-down with
    // it, so the handler tests the join state itself.
    add(Guard::kNone, stopAudioUpload);
    add(Guard::kNone, RequestPoster::passOnFrameAfterStop);
    add(Guard::kJoined, onAudioUploadData);
    add(Guard::kNone, onSwitchMute);
    add(Guard::kNone, onAudioDiagnose);
    add(Guard::kNone, onTieAVStream);
}

}  // namespace VXMediaTrans
