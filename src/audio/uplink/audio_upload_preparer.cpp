#include "audio/uplink/audio_upload_preparer.h"

#include <algorithm>

#include "audio/audio_context.h"
#include "audio/uplink/uplink_send.h"
#include "core/requests/request_records.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/string_builder.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioUpload;
constexpr u32 kListedCodecs[] = {1, 35, 100, 101, 102, 103, 104, 105, 106, 121};
constexpr u32 kLogPeriodSeqs = 50;
constexpr u32 kGapAfterReset = 1000;
constexpr u32 kDefaultFrameDurationMs = 20;

}  // namespace

AudioUploadPreparer::AudioUploadPreparer()
    : m_traceLogger(audio::kTracePeriodMs, audio::kTracePeriods),
      m_frameDurationMs(host::callback().getFrameDuration(0)) {}

PoolPtr<AudioMultiFramePacket> AudioUploadPreparer::prepare(AudioFrameRequest& frame, u32 now) {
    followCodec(frame.m_codecId);
    followSsrc(frame.m_ssrc);
    if (m_nextSeq % kLogPeriodSeqs == 0) {
        logMessage(kLogInfo,
                   "%s debug-info appid %u streamId %llu rawcodecid %u seqNum %u nowTime %u", kTag,
                   0U, frame.m_streamId, m_codecId, m_nextSeq, now);
    }
    if (!m_openPacket) {
        openPacket(frame);
    }
    traceIn(m_nextFrameIndex + m_openPacket->frameCount(), now);
    m_openPacket->m_hasKeyFrame |= frame.m_keyFlag != 0;
    m_openPacket->m_frames.push_back(std::move(frame.m_data));

    // The wanted count may have fallen since the packet was opened.
    if (m_openPacket->frameCount() < m_framesPerPacket) {
        return nullptr;
    }
    m_nextSeq += 2;
    m_nextFrameIndex += m_openPacket->frameCount();
    return std::move(m_openPacket);
}

void AudioUploadPreparer::setUploadPrepareParam(u8 otherCodecFrames, u8 listedCodecFrames,
                                                u8 ftMode) {
    if (otherCodecFrames != 0) {
        m_otherCodecFrames = otherCodecFrames;
    }
    if (listedCodecFrames != 0) {
        m_listedCodecFrames = listedCodecFrames;
    }
    m_ftMode = ftMode;
}

void AudioUploadPreparer::reset() {
    m_codecId = 0;
    m_frameDurationMs = kDefaultFrameDurationMs;
    m_nextSeq += kGapAfterReset;
    m_nextFrameIndex += kGapAfterReset;
    m_lastSsrc = 0;
    m_traceLogger.reset();
    dropOpenPacket();
}

void AudioUploadPreparer::followCodec(u32 codecId) {
    if (codecId != m_codecId) {
        m_codecId = codecId;
        m_frameDurationMs = host::callback().getFrameDuration(static_cast<i32>(codecId));
    }
    const bool isListed = std::ranges::binary_search(kListedCodecs, codecId);
    m_framesPerPacket = std::min(isListed ? m_listedCodecFrames : m_otherCodecFrames,
                                 AudioMultiFramePacket::kMaxFrames);
}

void AudioUploadPreparer::followSsrc(u32 ssrc) {
    if (m_framesPerPacket <= 1 || ssrc == m_lastSsrc) {
        return;
    }
    m_lastSsrc = ssrc;
    dropOpenPacket();
    logMessage(kLogInfo,
               "%s AudioUploadPreparer::prepare, lastssrc:%u,framesperpacket:%u %u %u ftMode %u, "
               "frameduration:%u",
               kTag, m_lastSsrc, m_framesPerPacket, m_listedCodecFrames, m_otherCodecFrames,
               m_ftMode, m_frameDurationMs);
}

void AudioUploadPreparer::openPacket(const AudioFrameRequest& frame) {
    m_openPacket = ObjectPool<AudioMultiFramePacket>::acquire();
    m_openPacket->m_captureStamp = frame.m_captureStamp;
    m_openPacket->m_encodeStamp = frame.m_encodeStamp;
    m_openPacket->m_postTime = frame.m_postTime;
    m_openPacket->m_seq = m_nextSeq;
    m_openPacket->m_codecId = frame.m_codecId;
    m_openPacket->m_frameIndex = m_nextFrameIndex;
    m_openPacket->m_ssrc = static_cast<u8>(frame.m_ssrc);
}

void AudioUploadPreparer::traceIn(u32 frameIndex, u32 now) {
    const auto text = StringStreamPool::acquire();
    if (m_traceLogger.logIn(*text, frameIndex, now)) {
        logMessage(kLogInfo,
                   R"({"AudioUploadTraceLog": {"Prefix": "%s", "AppID": %u, )"
                   R"("Type": "AudioUploadPreparer", "Value": %s, "Now": %u}})",
                   kTag, audio::user().getAppId(), text->c_str(), now);
    }
}

}  // namespace VXMediaTrans
