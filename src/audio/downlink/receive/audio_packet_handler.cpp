// The receivers: their lives, and what goes to all of them.

#include "audio/downlink/receive/audio_packet_handler.h"

#include <vxmediatrans/events/audio_receive.h>
#include <vxmediatrans/events/core.h>
#include <vxmediatrans/events/watch.h>

#include "audio/audio_switch.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "audio/downlink/receive/audio_dump.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/fec/audio_rs_fec_receiver.h"
#include "audio/fec/receiver_fec_block_map.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_stream_group_id_books.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "stats/report/first_audio_statics.h"
#include "video/downlink/sync/av_connector.h"
#include "video/downlink/sync/multi_audio_syncer.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kPullPlayTransportMode = 3;
constexpr u8 kPullPlayMode = 1;

AudioSpeakerEvent speakerEvent(u32 action, u64 uid, u64 streamId) {
    AudioSpeakerEvent event;
    event.m_action = action;
    event.m_audioUid = uid;
    event.m_streamId = streamId;
    return event;
}

bool hostWantsPullPlay() {
    return host::callback().prefersPullPlay() ||
           host::settings().getConfig(SettingKey::kAudioTransportMode, 0) == kPullPlayTransportMode;
}

void addAudioSpeaker(u64 uid, u32 now, u64 streamId) {
    if (audioRecv::isLowLatency() && hostWantsPullPlay()) {
        VXUserInfo::instance()->setAudioPlayMode(kPullPlayMode);
    }
    audioRecv::pullPlay().createHandle(uid, streamId);
    audioRecv::decodedFrames().addSpeaker(uid, streamId);
    AudioFrameManager::instance()->addReference(uid, host::settings().getMinAudioBufferMs(),
                                                streamId);
    MediaManager::instance()->getAVConnector()->connectWithCurrentApp(streamId);
    audioRecv::syncer().addAudio(streamId);
    audioRecv::firstStatics().setFirstAudioRecvStamp(now);

    AudioSpeakerEvent event = speakerEvent(AudioSpeakerEvent::kStarted, uid, streamId);
    event.m_pullAudioFrame = audioRecv::isPullPlay();
    audioRecv::app().getAppIdInfo().getStreamParams(streamId, event.m_params);
    host::deliver(event);
    logMessage(kLogInfo, "addAudioSpeaker uid %llu bPullAudioFrame %u streamId %llu", uid,
               event.m_pullAudioFrame, streamId);
}

void removeAudioSpeaker(u64 streamId) {
    AudioFrameManager::instance()->removeReference(streamId);
    audioRecv::decodedFrames().deleteSpeaker(streamId);
    audioRecv::pullPlay().delayDeleteHandle(streamId);
    audioRecv::syncer().deleteAudio(streamId);
}

void notifyAudioStreamStop(u64 uid, u64 streamId) {
    logMessage(kLogInfo, "%s notify audio stream stop, uid:%llu, streamId:%llu", LogTag::kAudioRecv,
               uid, streamId);
    host::deliver(speakerEvent(AudioSpeakerEvent::kStopped, uid, streamId));
}

/// A user who both speaks and listens is in a conversation, which calls for low latency.
void notifyConversation(bool on) {
    AutoLowLatencyEvent event;
    event.m_on = on;
    host::deliver(event);
}

}  // namespace

AudioPacketHandler::AudioPacketHandler()
    : m_audioSwitch(std::make_unique<AudioSwitch>()),
      m_xorFec(std::make_unique<ReceiverFECBlockMap>()),
      m_rsFec(std::make_unique<AudioRsFecReceiver>()) {}

AudioPacketHandler::~AudioPacketHandler() {
    AudioDump::closeAll();
}

void AudioPacketHandler::stop() {
    m_verifyChecksums = false;
    deleteAllAudioReceivers();
    m_xorFec->clear();
    m_rsFec->clear();
    m_audioSwitch->onLeaveChannel();
}

void AudioPacketHandler::onTimer(u32 tick, u32 now) {
    deleteOutdatedAudioReceivers(now);
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        receiver->onTimer(tick, now);
    }
    m_audioSwitch->logState(tick);
}

void AudioPacketHandler::tickAudioReceivers(u32 now) {
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        receiver->tick(now);
    }
}

AudioPacketHandler::ReceiverPtr AudioPacketHandler::addAudioReceiver(u64 uid, u32 now,
                                                                     bool isAudioOnly,
                                                                     AudioStreamMode mode,
                                                                     u64 streamId) {
    if (ReceiverPtr existing = findAudioReceiver(streamId)) {
        return existing;
    }
    auto receiver = std::make_shared<AudioReceiver>(uid, isAudioOnly, mode, streamId);
    {
        // Whoever inserts first tells the play side; a twin made meanwhile is dropped unused.
        const std::lock_guard lock(m_lock);
        const auto [entry, isNew] = m_receivers.emplace(streamId, receiver);
        if (!isNew) {
            return entry->second;
        }
    }
    addAudioSpeaker(uid, now, streamId);
    if (audioRecv::books().isHasAudioUploadStreamGroupId()) {
        notifyConversation(true);
    }
    logMessage(kLogInfo,
               "%s add audio receiver, uid:%llu, lowLatency:%d, streamMode:%d streamId %llu",
               LogTag::kAudioRecv, uid, VXUserInfo::instance()->isLowLatencyLoginMode(),
               static_cast<i32>(mode), streamId);
    return receiver;
}

AudioPacketHandler::ReceiverPtr AudioPacketHandler::findAudioReceiver(u64 streamId) const {
    const std::shared_lock lock(m_lock);
    return valueOr(m_receivers, streamId);
}

AudioPacketHandler::ReceiverPtr AudioPacketHandler::getFirstAudioReceiver() const {
    const std::shared_lock lock(m_lock);
    return m_receivers.empty() ? nullptr : m_receivers.begin()->second;
}

std::vector<AudioPacketHandler::ReceiverPtr> AudioPacketHandler::getAudioReceivers() const {
    std::vector<ReceiverPtr> receivers;
    const std::shared_lock lock(m_lock);
    for (const auto& [streamId, receiver] : m_receivers) {
        receivers.push_back(receiver);
    }
    return receivers;
}

u32 AudioPacketHandler::getAudioReceiverCount() const {
    const std::shared_lock lock(m_lock);
    return static_cast<u32>(m_receivers.size());
}

void AudioPacketHandler::resetAudioReceiver(u64 streamId) {
    if (const ReceiverPtr receiver = findAudioReceiver(streamId)) {
        receiver->resetSession();
    }
}

AudioPacketHandler::ReceiverPtr AudioPacketHandler::retire(u64 streamId) {
    ReceiverPtr receiver;
    {
        const std::lock_guard lock(m_lock);
        if (auto entry = m_receivers.extract(streamId)) {
            receiver = std::move(entry.mapped());
        }
    }
    if (receiver) {
        receiver->stop();
    }
    return receiver;
}

void AudioPacketHandler::deleteAudioReceiver(u64 streamId) {
    // Only the caller that takes it out of the map tells the play side and the host.
    const ReceiverPtr receiver = retire(streamId);
    if (!receiver) {
        return;
    }
    removeAudioSpeaker(streamId);
    notifyAudioStreamStop(receiver->getUid(), streamId);
    if (getAudioReceiverCount() == 0) {
        notifyConversation(false);
    }
    logMessage(kLogInfo, "%s delete audio receiver: uid %llu streamId %llu", LogTag::kAudioRecv,
               receiver->getUid(), streamId);
}

void AudioPacketHandler::deleteAllAudioReceivers() {
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        notifyAudioStreamStop(receiver->getUid(), receiver->getStreamId());
        retire(receiver->getStreamId());
        logMessage(kLogInfo, "%s delete audio receiver, uid:%llu, streamId:%llu",
                   LogTag::kAudioRecv, receiver->getUid(), receiver->getStreamId());
    }
    notifyConversation(false);
}

void AudioPacketHandler::deleteOutdatedAudioReceivers(u32 now) {
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        if (receiver->isNoReceiveTimeout(now)) {
            logMessage(
                kLogInfo,
                "%s delete outdate audio receiver, uid:%llu, streamId:%llu, audio-only-stream:%d",
                LogTag::kAudioRecv, receiver->getUid(), receiver->getStreamId(),
                receiver->isAudioOnly());
            deleteAudioReceiver(receiver->getStreamId());
        }
    }
}

void AudioPacketHandler::onStopVoice(u64 uid, u64 topSid) {
    AudioSpeakerStopEvent event;
    event.m_uid = uid;
    event.m_topSid = topSid;
    host::deliver(event);
}

bool AudioPacketHandler::isRequestedResend(u64 streamId, u32 seq, u32 stamp) const {
    const ReceiverPtr receiver = findAudioReceiver(streamId);
    return receiver && receiver->isRequestedResend(seq, stamp);
}

void AudioPacketHandler::onSwitchMute(bool mute, bool isApp, u32 now) {
    m_audioSwitch->switchMuteState(mute, isApp, now);
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        receiver->getQualityStatics().onMuteEvent(mute, !isApp, now);
    }
}

void AudioPacketHandler::setCheckSumControl(bool on) {
    m_verifyChecksums = on;
    logMessage(kLogInfo, "%s recv audio download check sum control.(->%s)", LogTag::kAudioParam,
               on ? "enable" : "disable");
}

void AudioPacketHandler::setQVSMediaParam(const MediaParams& params) {
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        receiver->setQVSMediaParam(params);
    }
}

void AudioPacketHandler::setMergeLinkMediaParam(const MediaParams& params) {
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        receiver->setMergeLinkMediaParam(params);
    }
}

void AudioPacketHandler::setMultiResendParams(const PSetMultiResendParams& params) {
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        receiver->setMultiResendParams(params);
    }
}

void AudioPacketHandler::sendReceiversLeaveStatics(u32 now) {
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        receiver->getQualityStatics().flushReports(now);
    }
}

void AudioPacketHandler::onAppBackground(bool inBackground) {
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        receiver->getQualityStatics().onAppBackground(inBackground);
    }
}

void AudioPacketHandler::onAudioDiagnose(u32 kind) {
    for (const ReceiverPtr& receiver : getAudioReceivers()) {
        receiver->getDiagnose().setDiagnoseKind(kind);
    }
}

}  // namespace VXMediaTrans
