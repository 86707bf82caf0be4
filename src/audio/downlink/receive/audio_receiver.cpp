/*
 * Holds the receiving side of one audio stream. An arriving packet is counted, checked against the
 * fast access range and the current session, reported to the resend policy and, unless it is a
 * duplicate, parsed into frames for the pull player or the frame handler. Direct packets skip the
 * checks and the duplicate filter. A new session, noticed in a packet or through a changed stream
 * group id, clears the state here and on the play side. The resend policy can be exchanged while
 * packets arrive, so it is fetched as a shared pointer under the mutex that also guards the stream
 * group id.
 */
#include "audio/downlink/receive/audio_receiver.h"

#include <algorithm>
#include <string>
#include <utility>

#include "audio/audio_config_manager.h"
#include "audio/audio_manager.h"
#include "audio/audio_server_config.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_frame_handler.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "audio/downlink/receive/audio_packet.h"
#include "audio/downlink/receive/audio_parser.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/downlink/resend/audio_dl_multi_resend.h"
#include "audio/downlink/resend/audio_dl_resend.h"
#include "audio/downlink/resend/resend_param_keys.h"
#include "audio/downlink/stats/audio_dl_link_status.h"
#include "core/state/vx_user_info.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "protocol/messages/audio_params.h"
#include "stats/report/first_audio_statics.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kRequestsPer20s = 500;
constexpr u32 kRequestsPerSecond = 50;
constexpr u32 kFastSeqLogPeriodMs = 1000;
constexpr u32 kSeqLogPeriodMs = 12000;
constexpr u32 kNoReceiveTimeoutMs = 10000;
constexpr u32 kLowLatencyNoReceiveTimeoutMs = 15000;
constexpr u32 kCapStampHopMs = 2000;
constexpr u32 kFastDiscardLogPeriod = 50;
constexpr u32 kLogPeriodSeconds = 10;
/// As many as the window of sequence flags holds.
constexpr u32 kMaxFastAccessPackets = 16383;

// The set of uris depends on the mode. The answer goes to the resend policy with each packet that
// passes the checks.
bool isOfNakFamily(u32 uri) {
    if (VXTransMod::isQVSMode()) {
        return uri == PVoice::kUri || uri == PQVSVoice::kUri || uri == PStreamData3::kUri;
    }
    return uri == PQualityVoiceEx::kUri || uri == PQualityVoiceExRes::kUri;
}

}  // namespace

AudioReceiver::AudioReceiver(u64 uid, bool isAudioOnly, AudioStreamMode streamMode, u64 streamId)
    : m_uid(uid),
      m_streamId(streamId),
      m_streamMode(streamMode),
      m_isAudioOnly(isAudioOnly),
      m_fastAccessSeqLog(kFastSeqLogPeriodMs, LogTag::kAudioRecv,
                         std::to_string(streamId) + " audio-fast-access packet"),
      m_seqLog(kSeqLogPeriodMs, LogTag::kAudioRecv,
               std::to_string(VXUserInfo::instance()->getAppId()) + " " + std::to_string(streamId) +
                   " audio packet") {
    m_resendLimit.resetLimit(kRequestsPer20s, kRequestsPerSecond);
    // There must be a policy before the server's parameters are applied: enableMultiResend
    // replaces it only when the type changes and otherwise returns the one in place.
    selectResendPolicy(ResendPolicy::kMulti);
    applyServerResendParams();
    logMessage(kLogInfo, "%s new AudioReceiver uid %llu streamId %llu isAudioOnly %d",
               LogTag::kAudioRecv, uid, streamId, isAudioOnly);
}

AudioReceiver::~AudioReceiver() {
    logMessage(kLogInfo, "end of AudioReceiver destruction");
}

void AudioReceiver::stop() {
    logMessage(kLogInfo, "%s %llu stop all audio threads streamId %llu", LogTag::kTransthread,
               m_uid, m_streamId);
    audioRecv::linkStatus().deleteStream(m_streamId);
    m_seqLog.flush(host::tickCount());
    if (const auto handler = audioRecv::frameHandler(m_streamId)) {
        // The decode thread is stopped first, so that it is not at work on the state that the
        // reset clears.
        handler->stopDecodeThread();
        handler->resetWithPartner();
    }
}

void AudioReceiver::onAudioPacket(const AudioPacket& packet, u32 now) {
    // Counting comes before the checks, so packets that are dropped below are included in these
    // numbers.
    countPacketKind(packet);
    takeResendRtt(packet, now);
    // The order matters: a packet outside the fast access range is dropped before the session
    // check sees it, and so cannot cause a session reset.
    if (isOutsideFastAccessRange(packet) || isOfForeignSession(packet)) {
        audioRecv::statics().countInvalidVoicePacket();
        return;
    }
    // Brings the policy's played sequence up to date, which markReceived uses a few lines below.
    syncWithPlaySide(packet);

    // Only packets that pass the checks keep the receiver alive, duplicates among them.
    // isNoReceiveTimeout measures from this stamp.
    m_aliveStamp = now;
    // The local shared pointer keeps this policy alive even if selectResendPolicy puts another in
    // its place during the call.
    const auto policy = getResendPolicy();
    const bool isNew = markReceived(packet, policy->getPlayedSeq(), now);
    // The policy hears of duplicates as well; only delivery depends on isNew.
    m_qualityStatics.onLastSeq(
        policy->recvAudio(packet.m_seq, isOfNakFamily(packet.m_uri), now, packet.m_bFast));
    if (isNew) {
        deliver(packet, now);
    } else {
        ++m_qualityStatics.packetCounts().m_duplicated;
    }
}

// For packets that need no ordering or repair here. The sequence flags, the resend policy's record
// of arrivals and the alive stamp are left untouched, so calling this twice with a packet delivers
// it twice.
void AudioReceiver::onDirectAudioPacket(const AudioPacket& packet, u32 now) {
    countPacketKind(packet);
    syncWithPlaySide(packet);
    deliver(packet, now);
}

void AudioReceiver::countPacketKind(const AudioPacket& packet) {
    // A packet rebuilt by FEC is not counted among the received ones, and a fast access packet
    // stamps the first-audio statistics instead of raising the voice packet count.
    if (packet.m_bRecover) {
        ++m_qualityStatics.packetCounts().m_recoveredAccepted;
        audioRecv::statics().countRsFecRecovered();
    } else {
        ++m_qualityStatics.packetCounts().m_packets;
    }
    if (packet.m_bFast) {
        audioRecv::firstStatics().setRecvFastAccessPacketStamp();
    } else {
        audioRecv::statics().countReceivedVoicePacket();
    }
}

void AudioReceiver::takeResendRtt(const AudioPacket& packet, u32 now) {
    // A packet that was not asked for costs just this flag test; the search among the requests is
    // left to sequences marked as requested.
    if (!m_seqFlags.hasFlags(packet.m_seq, SeqFlag::kResendRequested)) {
        return;
    }
    if (const auto rttMs = m_requestedSeqs.releaseSeq(packet.m_seq, packet.m_stampC, now)) {
        audioRecv::linkStatus().addRtt(*rttMs, now);
    }
}

bool AudioReceiver::isOutsideFastAccessRange(const AudioPacket& packet) const {
    // The range limits fast access packets only, and only once both ends are known, since 0 means
    // not set. Both ends belong to it: with 100 to 200, sequence 98 is dropped while 100 and 200
    // pass.
    const bool isOutside = packet.m_bFast && m_fastFirstSeq != 0 && m_fastLastSeq != 0 &&
                           (packet.m_seq < m_fastFirstSeq || packet.m_seq > m_fastLastSeq);
    if (isOutside && packet.m_seq % kFastDiscardLogPeriod == 0) {
        logMessage(kLogInfo, "%s %lld discard audio fast access packet seq %u", LogTag::kAudioRecv,
                   static_cast<i64>(m_uid), packet.m_seq);
    }
    return isOutside;
}

bool AudioReceiver::isOfForeignSession(const AudioPacket& packet) {
    using Verdict = AudioRecvSessionCheck::Verdict;
    // The packet duration is built from the last packet that got through, as updateAudioProperty
    // runs after this check: 20 ms frames, three to a packet, give 60 ms.
    const Verdict verdict = m_sessionCheck.check(packet, m_frameDuration * m_framesPerPacket);
    if (verdict == Verdict::kAccept) {
        return false;
    }
    // The packet that reveals the new session is dropped as well; the new session starts with the
    // next one.
    if (verdict == Verdict::kDropAndReset) {
        resetSession();
    }
    logMessage(kLogWarning,
               "%s drop mismatch session audio packet.(ssrc:%u seqnum:%u captime:%u) isReset:%d",
               LogTag::kAudioRecv, packet.m_ssrc, packet.m_seq, packet.m_captime,
               verdict == Verdict::kDropAndReset);
    return true;
}

void AudioReceiver::syncWithPlaySide(const AudioPacket& packet) {
    updateAudioProperty(packet);
    const auto handler = audioRecv::frameHandler(m_streamId);
    // The flag is set whether or not a handler exists, because the exchange is evaluated first.
    // onFastAccessRange shares the flag, so whichever comes first decides the fast access stamps.
    if (!std::exchange(m_firstPacketDone, true) && handler) {
        handler->checkSetFastAccessStampInfo(packet.m_bFast, packet.m_fastFirst, packet.m_fastLast);
    }
    // What counts as played depends on who plays: the pull player's newest packet or the last
    // sequence the handler has decoded. Without either, the policy keeps its old value.
    if (audioRecv::isPullPlay()) {
        getResendPolicy()->setPlayedSeq(audioRecv::pullPlay().getNewestPacketSeq(m_streamId));
    } else if (handler) {
        getResendPolicy()->setPlayedSeq(handler->getStreamHolder().getLastDecodedEndSeq());
    }
}

void AudioReceiver::updateAudioProperty(const AudioPacket& packet) {
    // The host is asked for the frame duration only when the codec changes, while the number of
    // frames is taken from each packet.
    if (packet.m_codec != m_codetype) {
        logMessage(kLogInfo, "%s update audio property.(codetype:%d->%d frames:%u->%u)",
                   LogTag::kAudioRecv, static_cast<i32>(getCodetype()),
                   static_cast<i32>(packet.m_codec), getFramesPerPacket(), packet.m_frames);
        m_codetype = packet.m_codec;
        m_frameDuration = host::callback().getFrameDuration(static_cast<i32>(packet.m_codec));
    }
    m_framesPerPacket = packet.m_frames;
    audioRecv::linkStatus().setPacketDuration(static_cast<u8>(m_frameDuration * packet.m_frames));
}

bool AudioReceiver::markReceived(const AudioPacket& packet, u32 playedSeq, u32 now) {
    // A sequence already marked returns at once, so duplicates reach neither the flags nor the
    // sequence logs.
    if (m_seqFlags.hasFlags(packet.m_seq, SeqFlag::kReceived)) {
        return false;
    }
    m_seqFlags.markPacket(packet.m_seq, playedSeq, now);
    (packet.m_bFast ? m_fastAccessSeqLog : m_seqLog).onSeq(packet.m_seq, now);
    return true;
}

void AudioReceiver::deliver(const AudioPacket& packet, u32 now) {
    std::vector<AVFrame> frames = AudioParser::Parse(packet, now);
    if (frames.empty()) {
        ++m_qualityStatics.packetCounts().m_parseFailures;
        logMessage(kLogError, "%s Failed to parse audio packet to frames.(uri:0x%08X seqnum:%u)",
                   LogTag::kAudioRecv, packet.m_uri, packet.m_seq);
        return;
    }
    // resetSession leaves this flag alone, so a new session on the same receiver does not report a
    // first frame again.
    if (!std::exchange(m_firstFrameReported, true)) {
        audioRecv::report(m_streamId, ReportKey::kFirstAudioFrameStamp, host::tickCount64());
    }
    // The frames are counted before they are handed on, since the vector is passed by non-const
    // reference and may be emptied there.
    m_qualityStatics.addFrames(static_cast<u32>(frames.size()));
    processAudioFrames(frames);
}

void AudioReceiver::processAudioFrames(std::vector<AVFrame>& frames) {
    const auto handler = audioRecv::frameHandler(m_streamId);
    if (!handler) {
        logMessage(kLogInfo, "%s %llu bug in func processAudioFrames AudioFrameHandler is null",
                   LogTag::kAudioRecv, m_uid);
        // Each frame owns its payload, so with nobody to take them they have to be released here.
        for (AVFrame& frame : frames) {
            host::mediaEngine().releaseFrame(frame);
        }
        return;
    }
    for (const AVFrame& frame : frames) {
        // A jump of 2000 ms or more between neighbouring frames is logged, nothing else: the frame
        // is delivered all the same and its stamp becomes the new reference.
        if (stampSpan(m_lastCapStamp, frame.m_capStamp) >= kCapStampHopMs) {
            logMessage(
                kLogInfo,
                "%s audio capStamp hop m_uid %llu m_streamId %llu m_lastCapStamp %u current %u",
                LogTag::kAudioRecv, m_uid, m_streamId, m_lastCapStamp, frame.m_capStamp);
        }
        m_lastCapStamp = frame.m_capStamp;
    }
    audioRecv::report(m_streamId, ReportKey::kAudioPts, m_lastCapStamp);

    // Frames go to exactly one player. In pull play the handler's decode thread is stopped before
    // the frames are pushed; otherwise it is started before they are added.
    if (audioRecv::isPullPlay()) {
        handler->stopDecodeThread();
        audioRecv::pullPlay().pushFrames(m_streamId, frames);
    } else {
        handler->startDecodeThread();
        handler->addFrames(frames);
    }
}

void AudioReceiver::onFecRecovered(u32 count) {
    m_qualityStatics.packetCounts().m_rsRebuilt += count;
    audioRecv::statics().addRsFecFailed(count);
}

void AudioReceiver::resetSession() {
    // Lets the next packet or range set the fast access stamps again for the new session.
    m_firstPacketDone = false;
    m_fastAccess = false;
    // Without this, sequences that the new session uses again would be taken for duplicates and
    // dropped.
    m_seqFlags.reset();
    m_sessionCheck.reset();
    m_requestedSeqs.reset();
    if (const auto handler = audioRecv::frameHandler(m_streamId)) {
        handler->reset();
    }
    audioRecv::decodedFrames().resetSpeaker(m_streamId);
    audioRecv::pullPlay().resetHandle(m_streamId);
    // After the play side, so that no tick brings back the old session's played sequence.
    getResendPolicy()->reset();
    m_qualityStatics.addError(AudioErrorType::kResetAudio);
    logMessage(kLogInfo, "%s reset audio receiver,since session invalid.(speaker:%lld)",
               LogTag::kAudioRecv, static_cast<i64>(m_uid));
}

bool AudioReceiver::isNoReceiveTimeout(u32 now) const {
    const u32 limitMs =
        audioRecv::isLowLatency() ? kLowLatencyNoReceiveTimeoutMs : kNoReceiveTimeoutMs;
    // Reaching the limit is not yet a timeout: 10000 ms of silence passes and 10001 does not. In
    // low latency mode the limit is 15000 ms.
    if (stampSpan(m_aliveStamp, now) <= limitMs) {
        return false;
    }
    logMessage(kLogInfo,
               "%s debug-info %lld meet audio no-receive-timeout %ums, aliveStamp:%u, now:%u",
               LogTag::kAudioRecv, static_cast<i64>(m_uid), limitMs, m_aliveStamp, now);
    return true;
}

void AudioReceiver::onTimer(u32 tick, u32 now) {
    // The request limit moves on by seconds only for streams from the proxies.
    if (m_streamMode == AudioStreamMode::kProxy) {
        m_resendLimit.onSecondTick();
    }
    m_qualityStatics.onTimer(tick, now);
    const auto policy = getResendPolicy();
    policy->calcDownlinkResendStat(tick);
    logRecvFrames();
    if (tick % kLogPeriodSeconds == 0 && audioRecv::isDownlinkFecOn()) {
        AudioDLLinkStatus& link = audioRecv::linkStatus();
        audioRecv::report(m_streamId, ReportKey::kAudioContinuousLossCount,
                          link.getDownlinkLoss(now));
        audioRecv::report(m_streamId, ReportKey::kAudioMaxRtt, link.getMaxRtt(now));
    }
}

void AudioReceiver::logRecvFrames() {
    // One entry is added on each call, and the tenth brings the log line.
    m_recvFrameCounts.push_back(m_qualityStatics.takeRecvFrameCount());
    if (m_recvFrameCounts.size() < kLogPeriodSeconds) {
        return;
    }
    std::string text;
    // The exchange empties the member while the loop runs over the old counts, so collecting
    // starts over. Counts of 50 and 49 print as "[50 49]", with the closing bracket coming from
    // the format string.
    for (const u32 count : std::exchange(m_recvFrameCounts, {})) {
        text += text.empty() ? '[' : ' ';
        text += std::to_string(count);
    }
    logMessage(kLogInfo, "%s speakerUid:%llu recvFrame for last 10s %s]", LogTag::kAudioRecv, m_uid,
               text.c_str());
}

void AudioReceiver::applyServerResendParams() {
    const AudioServerConfig& config =
        AudioManager::instance()->getAudioConfigManager().getServerConfig();
    // The same server settings travel in two forms: a key and value map in QVS mode, a message
    // structure otherwise. Both end in enableMultiResend, which may exchange the policy.
    if (VXTransMod::isQVSMode()) {
        setQVSMediaParam({{SIT_ENABLE_MULTI_RESEND, config.isMultiResend()},
                          {SIT_MULTI_RESEND_INTERVAL, config.getResendInterval()},
                          {SIT_MULTI_RESEND_NAK_INTERVAL, config.getNakInterval()},
                          {SIT_MULTI_RESEND_TIMEOUT, config.getResendTimeout()}});
        return;
    }
    PSetMultiResendParams params;
    params.m_enableMultiResend = config.isMultiResend();
    params.m_jitterBufferLen = config.getResendInterval();
    params.m_minResendInterval = config.getResendTimeout();
    params.m_minNoDataInterval = config.getNakInterval();
    setMultiResendParams(params);
}

void AudioReceiver::setQVSMediaParam(const MediaParams& params) {
    // Without the enable key the other parameters are ignored too. Exactly 1 selects multi resend;
    // any other value selects the single policy, and the null pointer that comes back ends the
    // call.
    if (const u32* enable = findValue(params, SIT_ENABLE_MULTI_RESEND)) {
        if (const auto policy = enableMultiResend(*enable == 1)) {
            policy->setQVSResendParam(params);
        }
    }
}

void AudioReceiver::setMergeLinkMediaParam(const MediaParams& params) {
    if (const u32* enable = findValue(params, SIT_ENABLE_MULTI_RESEND)) {
        if (const auto policy = enableMultiResend(*enable == 1)) {
            policy->setMergeLinkMultiResendParam(params);
        }
    }
}

void AudioReceiver::setMultiResendParams(const PSetMultiResendParams& params) {
    if (const auto policy = enableMultiResend(params.m_enableMultiResend)) {
        policy->setMultiResendParams(params);
    }
}

std::shared_ptr<AudioDLMultiResend> AudioReceiver::enableMultiResend(bool enable) {
    const ResendPolicy wanted = enable ? ResendPolicy::kMulti : ResendPolicy::kSingle;
    // The policy is kept when the type stays the same, so that new parameters do not throw away
    // what it has gathered.
    if (wanted != m_policyType) {
        selectResendPolicy(wanted);
    }
    // The static cast holds because selectResendPolicy creates an AudioDLMultiResend for kMulti.
    // Null tells the caller that there is nothing to set parameters on.
    return enable ? std::static_pointer_cast<AudioDLMultiResend>(getResendPolicy()) : nullptr;
}

void AudioReceiver::selectResendPolicy(ResendPolicy type) {
    logMessage(kLogInfo, "%s AudioReceiver::selectResendPolicy current type=%d, policyType=%d",
               LogTag::kADLRS, static_cast<i32>(m_policyType), static_cast<i32>(type));
    // The new policy is built before the mutex is taken. After the swap this variable holds the
    // old one, and since the lock was declared later it is released first, so the old policy is
    // let go outside the mutex.
    std::shared_ptr<AudioDLResendBase> policy;
    if (type == ResendPolicy::kMulti) {
        policy =
            std::make_shared<AudioDLMultiResend>(*this, host::settings().getMinAudioBufferMs());
    } else {
        policy = std::make_shared<AudioDLResend>(*this);
    }
    m_policyType = type;
    const std::lock_guard lock(m_mutex);
    m_resendPolicy.swap(policy);
}

std::shared_ptr<AudioDLResendBase> AudioReceiver::getResendPolicy() const {
    // Returning a copy of the pointer under the lock lets the caller go on using the policy after
    // the mutex is free.
    const std::lock_guard lock(m_mutex);
    return m_resendPolicy;
}

bool AudioReceiver::isRequestedResend(u32 seq, u32 stamp) const {
    return m_seqFlags.hasFlags(seq, SeqFlag::kResendRequested) &&
           m_requestedSeqs.containsSeq(seq, stamp);
}

void AudioReceiver::onFastAccessRange(u32 first, u32 last, u32 firstSeq, u32 lastSeq) {
    // A range that arrives after the first packet, or after an earlier range, is ignored.
    if (std::exchange(m_firstPacketDone, true)) {
        return;
    }
    if (const auto handler = audioRecv::frameHandler(m_streamId)) {
        handler->checkSetFastAccessStampInfo(true, first, last);
    }
    // A range whose end is older than its start is not stored, which leaves the filter in
    // isOutsideFastAccessRange as it was.
    if (seqNotOlder(lastSeq, firstSeq)) {
        m_fastFirstSeq = firstSeq;
        m_fastLastSeq = lastSeq;
    }
}

void AudioReceiver::requestFastAccessPackets(const StreamGroupId& sgid, u32 firstSeq,
                                             u32 lastSeq) const {
    PPullStreamData request;
    request.m_streamGroupId = sgid;
    request.m_uid = audioRecv::myUid();
    // Sequences advance by two: 100 to 110 gives 10 / 2 + 1 = 6 of them. An end below the start
    // gives 0 instead of wrapping around.
    const u32 count = firstSeq <= lastSeq ? (lastSeq - firstSeq) / 2 + 1 : 0;
    // Beyond the maximum the oldest are left out: of 20000 packets the loop starts at index 3617
    // and asks for the last 16383.
    for (u32 index = count - std::min(count, kMaxFastAccessPackets); index < count; ++index) {
        request.m_seqNums.insert(firstSeq + 2 * index);
    }
    audioRecv::sendToMediaProxy(request.kUri, request);
}

void AudioReceiver::setStreamGroupId(const StreamGroupId& sgid) {
    StreamGroupId previous;
    {
        // The block ends the lock early. resetSession locks the same mutex again through
        // getResendPolicy, so it must not be called while the lock is held.
        const std::lock_guard lock(m_mutex);
        previous = std::exchange(m_sgid, sgid);
    }
    // The first id a receiver gets, or the same id again, is no change of session. Only a move
    // from one set id to a different one resets.
    if (previous == StreamGroupId{} || previous == sgid) {
        return;
    }
    logMessage(kLogInfo, "%s %llu new audio session %s after %s", LogTag::kAudioRecv, m_streamId,
               sgid.toString().c_str(), previous.toString().c_str());
    resetSession();
}

StreamGroupId AudioReceiver::getStreamGroupId() const {
    const std::lock_guard lock(m_mutex);
    return m_sgid;
}

}  // namespace VXMediaTrans
