// The uploaders of the audio manager.

#include "audio/audio_manager.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/uplink/audio_uploader.h"
#include "core/requests/request_records.h"
#include "foundation/log.h"

namespace VXMediaTrans {

// Holds the lock for the whole action, so the uploader can't be deleted by another thread
// meanwhile. The action must not call a method of this class that takes m_uploaderLock again: the
// mutex is not recursive. std::invoke accepts both lambdas and pointers to member functions; a
// result of the action is dropped.
template <class Action>
bool AudioManager::withUploader(u64 streamId, Action action) {
    const std::lock_guard lock(m_uploaderLock);
    const auto found = m_uploaders.find(streamId);
    if (found == m_uploaders.end()) {
        return false;
    }
    std::invoke(action, *found->second);
    return true;
}

// Visits the uploaders in ascending order of stream id under a single lock, so a slow action holds
// up every other uploader call. The rule against taking the lock again applies here too.
template <class Action>
void AudioManager::forEachUploader(Action action) {
    const std::lock_guard lock(m_uploaderLock);
    for (const auto& [streamId, uploader] : m_uploaders) {
        std::invoke(action, *uploader);
    }
}

void AudioManager::createAudioUploader(u64 streamId) {
    const std::lock_guard lock(m_uploaderLock);
    // Looks first, so that no second AudioUploader is constructed for a known stream just to be
    // thrown away.
    if (!m_uploaders.contains(streamId)) {
        m_uploaders.emplace(streamId, std::make_unique<AudioUploader>(streamId));
    }
}

void AudioManager::stopAudioUploader(u64 streamId) {
    const std::lock_guard lock(m_uploaderLock);
    // extract() moves the entry out of the map, and the node then owns the uploader. It is stopped
    // and, at the end of this block, deleted, still under the lock. An unknown stream gives an
    // empty node, which tests false.
    if (const auto entry = m_uploaders.extract(streamId)) {
        entry.mapped()->stopUpload();
    }
}

// Stops every uploader before the first one is deleted.
void AudioManager::stopAllUploaders() {
    const std::lock_guard lock(m_uploaderLock);
    for (const auto& [streamId, uploader] : m_uploaders) {
        uploader->stopUpload();
    }
    m_uploaders.clear();
}

// An uploader that merely exists doesn't count; it has to report that it is uploading. With no
// uploaders the answer is false.
bool AudioManager::hasUploadingStream() const {
    const std::lock_guard lock(m_uploaderLock);
    return std::ranges::any_of(m_uploaders,
                               [](const auto& entry) { return entry.second->isUploading(); });
}

void AudioManager::startAudioUpload(u64 streamId) {
    withUploader(streamId, &AudioUploader::start);
}

// Unlike stopAudioUploader(), this keeps the uploader in the map, so startAudioUpload() can find
// it again.
void AudioManager::stopAudioUpload(u64 streamId, u64 framesBefore) {
    withUploader(streamId, [framesBefore](auto& uploader) { uploader.stop(framesBefore); });
}

// Capturing by reference is fine, as the action has run before withUploader() returns. Without an
// uploader the frame is left untouched and only a log line is written.
void AudioManager::pushAudioFrame(AudioFrameRequest& frame) {
    if (!withUploader(frame.m_streamId, [&](auto& uploader) { uploader.pushAudioFrame(frame); })) {
        logMessage(kLogInfo, "AudioManager not find AudioUpload streamId %llu", frame.m_streamId);
    }
}

void AudioManager::onStreamDataAck3(u64 streamId, const PStreamDataAck3& ack, u32 now,
                                    bool hasBitmaps) {
    withUploader(streamId,
                 [&](auto& uploader) { uploader.onStreamDataAck3(ack, now, hasBitmaps); });
}

void AudioManager::tickUploaders(u32 tick, u32 now) {
    forEachUploader([=](auto& uploader) { uploader.onTimer(tick, now); });
}

void AudioManager::cycleUploaders(u32 now) {
    forEachUploader([=](auto& uploader) { uploader.onMediaCycle(now); });
}

void AudioManager::sendStreamNotify(u64 streamId) {
    withUploader(streamId, &AudioUploader::sendNotifyCurrentStream);
}

void AudioManager::sendAllStreamNotify() {
    forEachUploader(&AudioUploader::sendNotifyCurrentStream);
}

// Both sides are asked without testing the direction: a stream that isn't published has no
// uploader, so the first call does nothing. The second runs after the uploader lock has been
// released.
void AudioManager::setFecControl(u64 streamId) {
    withUploader(streamId, &AudioUploader::streamULFecControlReq);
    m_packetHandler->streamDLFecControlReq(streamId);
}

void AudioManager::setUploadFecParam(u32 word) {
    forEachUploader([=](auto& uploader) { uploader.setUploadFecParam(word); });
}

void AudioManager::setStreamRsFecParam(u64 streamId, const RsFecParams& params) {
    if (!withUploader(streamId, [&](auto& uploader) { uploader.setRsFecParam(params); })) {
        logMessage(kLogInfo, " AudioManager uploader fec param error, can't find stream:%llu",
                   streamId);
    }
}

// Uses the same setter as setStreamRsFecParam(), so it also reaches streams that were given
// parameters of their own.
void AudioManager::setRsFecParam(const RsFecParams& params) {
    forEachUploader([&](auto& uploader) { uploader.setRsFecParam(params); });
}

void AudioManager::setUploadPrepareParam(u8 otherCodecFrames, u8 listedCodecFrames, u8 ftMode) {
    forEachUploader([=](auto& uploader) {
        // The preparer is reached through its uploader, so the reference must not be kept beyond
        // the lambda, where the lock no longer protects it.
        uploader.getPreparer().setUploadPrepareParam(otherCodecFrames, listedCodecFrames, ftMode);
    });
}

void AudioManager::setVideoProxyResendParam(u32 maxResendTimes, u32 minIntervalMs, u32 intervalMs,
                                            bool pureAudio) {
    forEachUploader([=](auto& uploader) {
        uploader.getResendParams().setVideoProxyResendParam(maxResendTimes, minIntervalMs,
                                                            intervalMs, pureAudio);
    });
}

void AudioManager::setUploadCheckSum(bool on) {
    forEachUploader([=](auto& uploader) { uploader.setUploadCheckSum(on); });
}

void AudioManager::setFrameKeyFlag(bool on) {
    forEachUploader([=](auto& uploader) { uploader.setFrameKeyFlag(on); });
}

// Only the pointer is copied into the lambda, so the message must stay valid until this returns. A
// null is passed on to each uploader.
void AudioManager::setNonMergeLinkUploadParam(const PSetMediaParam* message) {
    forEachUploader(
        [=](auto& uploader) { uploader.getResendParams().setNonMergeLinkParam(message); });
}

// Takes a reference although the setter wants a pointer, so a null can't be passed through here.
void AudioManager::setMergeLinkUploadParam(const PSetMediaParam& message) {
    forEachUploader(
        [&](auto& uploader) { uploader.getResendParams().setMergeLinkParam(&message); });
}

void AudioManager::setMultiResendParam(const PSetMultiResendParams& message) {
    forEachUploader(
        [&](auto& uploader) { uploader.getResendParams().setMultiResendParam(&message); });
}

}  // namespace VXMediaTrans
