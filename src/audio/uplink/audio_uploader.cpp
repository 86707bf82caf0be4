// The way of the packets. What tells the proxy about the stream is in audio_uploader_notices.cpp.

#include "audio/uplink/audio_uploader.h"

#include <vxmediatrans/events/publish.h>

#include "audio/audio_context.h"
#include "audio/audio_uplink_statics.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/link/probing/audio_media_ping.h"
#include "audio/uplink/uplink_send.h"
#include "core/config/vx_dynamic_configs.h"
#include "core/requests/request_records.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/string_builder.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/voice_repair.h"
#include "video/link/link_context.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

// Turns pushed audio frames into packets, sends them on the media cycle and settles them as
// acknowledgements come in. pushAudioFrame prepares a packet, shows it to the FEC queue and parks
// it in m_sendQueue; onMediaCycle empties that queue, and a packet sent for the first time then
// passes to the resender, which keeps it for onStreamDataAck3. FEC messages travel through the
// same queue. m_isUploading gates the media cycle: a frame switches it on, an idle timeout or
// stopUpload switches it off. No method here takes a lock, so the caller must serialize them.
constexpr const char* kTag = LogTag::kAudioUpload;
constexpr u32 kRttSamples = 60;
constexpr u32 kIdleTimeoutMs = 30000;
constexpr u32 kNotifyPeriodTicks = 5;
// The resend budget is renewed at most this often, although the media cycle comes round more
// frequently.
constexpr u32 kBudgetPeriodMs = 200;

/// The number up to which an acknowledgement settles everything: in bitmap mode, what its bitmaps
/// no longer reach, of which there is nothing at the start of a stream.
std::optional<u32> cumulativeBase(u32 seq, bool hasBitmaps) {
    if (!hasBitmaps) {
        return seq;
    }
    // The subtraction is unsigned, so a number below the span must be caught first or it would
    // wrap to a huge base and settle nearly everything. A number equal to the span gives base 0.
    return seq < kAckBitmapSpan ? std::nullopt : std::optional(seq - kAckBitmapSpan);
}

}  // namespace

// m_resender keeps a reference to m_rsFecQueue, so the queue must stay declared before it in the
// class: members are built in that order and destroyed in reverse.
AudioUploader::AudioUploader(u64 streamId)
    : m_streamId(streamId),
      m_rsFecQueue(streamId, audio::statics().getUplinkStatics()),
      m_resender(streamId, m_rsFecQueue),
      m_costTrace(streamId),
      m_traceLogger(audio::kTracePeriodMs, audio::kTracePeriods),
      m_sendCounter(audio::kClosedFlowPeriods),
      m_rttWindow(kRttSamples),
      m_frameKeyFlag(host::settings().getConfig(SettingKey::kAudioKeyFlagControl, 0) != 0) {}

AudioUploader::~AudioUploader() = default;

void AudioUploader::stopUpload() {
    logMessage(kLogInfo, "%s stop audio uploader, streamId:%llu.", kTag, m_streamId);
    resetUploadData();
    // Zero means that no frame has come yet, which keeps checkDisableUploadingFlag from measuring
    // idle time against a stale stamp.
    m_lastPushTime = 0;
    m_isUploading = false;
    // The next upload reports its first acknowledgement to the host again. m_firstFrameReported is
    // left alone, so the first-frame stamp goes out once in the life of the object.
    m_firstAckPending = true;
    m_speakingNotify.reset();
    audio::statics().getUplinkStatics().reset();
}

void AudioUploader::resetUploadData() {
    logMessage(kLogInfo, "%s reset audio upload data.", kTag);
    // Whatever still waits here is dropped unsent; the pool pointers hand the packets back.
    m_sendQueue.clear();
    m_preparer.reset();
    m_resender.reset();
    m_traceLogger.reset();
    m_frameKeyFlag = false;
    m_sendPeriodStart = 0;
    m_lastBudgetStep = 0;
    m_sendCounter.reset();
    m_rsFecQueue.reset();
    m_rttWindow.clear();
    m_rttSpikes.clear();
    m_costTrace.clear();
}

void AudioUploader::onTimer(u32 tick, u32 now) {
    // Runs before the notice below, so a stream that has just gone idle is not announced again on
    // the same tick.
    checkDisableUploadingFlag(now);
    m_speakingNotify.checkIamSpeaking(now);
    m_resender.onTimer(now);
    m_rsFecQueue.reportStatics(tick, now);
    if (m_isUploading && tick % kNotifyPeriodTicks == 0) {
        sendNotifyCurrentStream();
    }
}

void AudioUploader::checkEnableUploadingFlag() {
    // The exchange sets the flag and tells its old value in one step, so only the frame that
    // starts or restarts an upload gets past here. If the app is not found, the flag stays on and
    // onTimer tries the notice again on every fifth tick.
    if (std::exchange(m_isUploading, true)) {
        return;
    }
    logMessage(kLogInfo, "%s checkEnableUploadingFlag m_isUploading to true", kTag);
    if (findApp() != nullptr) {
        sendNotifyCurrentStream();
    } else {
        logMessage(kLogError,
                   "Failed to get video app manager for app id while checkEnableUploadingFlag: %u",
                   audio::user().getAppId());
    }
}

void AudioUploader::checkDisableUploadingFlag(u32 now) {
    // Compares through the sequence helper so that a wrapping tick counter does no harm. With the
    // last frame at 100000 the upload is still on at 129999 and ends at 130000. The queues are
    // kept; only stopUpload empties them.
    if (m_isUploading && m_lastPushTime != 0 && !seqNewer(m_lastPushTime + kIdleTimeoutMs, now)) {
        logMessage(kLogInfo, "%s checkDisableUploadingFlag m_isUploading to false", kTag);
        m_isUploading = false;
    }
}

void AudioUploader::pushAudioFrame(AudioFrameRequest& frame) {
    // Leaves before m_lastPushTime and the uploading flag are touched, so a late frame cannot
    // revive a stopped stream. With 120 noted at the stop, the frame counted 120 is dropped, while
    // 121 passes and clears the mark, after which nothing more is compared.
    if (m_framesBeforeStop && frame.m_passedIn <= *m_framesBeforeStop) {
        // Its data goes back to the host with the record.
        logMessage(kLogInfo, "%s drop a frame passed in before the stop, streamId:%llu", kTag,
                   m_streamId);
        return;
    }
    m_framesBeforeStop.reset();
    const u32 now = host::lastTickCount();
    m_lastPushTime = now;
    checkEnableUploadingFlag();
    if (!std::exchange(m_firstFrameReported, true)) {
        audio::report(m_streamId, ReportKey::kAudioSendFirstFrameStamp, host::tickCount64());
    }
    audio::counters().getPublishFlow().m_pushedBytes.add(frame.m_data.size());
    audio::report(m_streamId, ReportKey::kAudioPts, frame.m_captureStamp);
    audio::report(m_streamId, ReportKey::kEncodeAudioDelay,
                  frame.m_encodeStamp - frame.m_captureStamp);

    // The preparer may return nothing for a frame; then no packet is queued, but the frame is
    // still counted below.
    if (const auto frames = m_preparer.prepare(frame, now)) {
        m_speakingNotify.onVoicePacket(audio::subSid(), frames->m_seq, now);
        sendStreamData(*frames, now);
        m_costTrace.onPrepared(*frames);
    }
    audio::statics().getMediaPing().onTimer(now);
    audio::counters().onFramePushed(now, frame.m_keyFlag != 0);
}

void AudioUploader::sendStreamData(const AudioMultiFramePacket& frames, u32 now) {
    constexpr u32 kLogPeriodSeqs = 500;
    auto packet = ObjectPool<PStreamData3>::acquire();
    // On an early return the pool pointer gives the packet back, and neither the FEC queue nor the
    // send queue has seen it.
    if (!frames.toPayload(m_frameKeyFlag, packet->m_payload)) {
        return;
    }
    VideoAppManager* app = findApp();
    if (app == nullptr) {
        logMessage(kLogError, "Failed to get video app manager for app id: %u",
                   audio::user().getAppId());
        return;
    }
    packet->m_streamGroupId = groupIdIn(*app);
    packet->m_uid = audio::user().getUid();
    packet->m_seq = frames.m_seq;
    packet->m_frameId = frames.m_frameIndex;
    packet->m_flags = PStreamData3::kFirstSendFlags;
    packet->m_packetCount = 1;
    packet->m_stamp = host::tickCount();
    packet->m_ext = PStreamData3::kNoSendId;
    packet->m_streamId = m_streamId;
    packet->m_captureStamp = frames.m_captureStamp;
    packet->m_encodeStamp = frames.m_encodeStamp;
    if (frames.m_seq % kLogPeriodSeqs == 0) {
        logMessage(kLogInfo,
                   "debug-info audio appid:%u, streamId:%llu, seqNum:%u, encodeStamp:%u, "
                   "capTimeStamp:%u, streamGroupId:%s",
                   audio::user().getAppId(), m_streamId, frames.m_seq, frames.m_encodeStamp,
                   frames.m_captureStamp, packet->m_streamGroupId.toString().c_str());
    }
    // Must come before the move in the next step, which leaves `packet` empty. The FEC queue
    // therefore knows a packet before it has gone out.
    m_rsFecQueue.addPacket(*packet, now);
    m_sendQueue.emplace_back(std::move(packet));
}

void AudioUploader::onMediaCycle(u32 now) {
    if (!m_isUploading) {
        return;
    }
    // New packets go first, so that the send window and the resender work with what has just been
    // sent. The FEC messages are queued after the flush and leave with the next cycle.
    flushSendQueue(now);
    updateSendWindow(now);
    m_resender.onMediaCycle(now);
    for (auto& message : m_rsFecQueue.encode(host::tickCount())) {
        m_sendQueue.emplace_back(std::move(message));
    }
}

void AudioUploader::flushSendQueue(u32 now) {
    for (QueuedMessage& queued : m_sendQueue) {
        // The overload of send is picked by the type held, so a new alternative in QueuedMessage
        // needs its own send. Neither overload may append to m_sendQueue, since a growing vector
        // would invalidate this loop.
        std::visit([&](auto& message) { send(std::move(message), now); }, queued);
    }
    m_sendQueue.clear();
}

void AudioUploader::send(PoolPtr<PStreamData3> packet, u32 now) {
    const u32 size = audio::accountedSize(*packet);
    // Counts first sends only, because the resend budget is a share of the stream's own rate. FEC
    // messages do not count towards it.
    m_sendCounter.add(1);
    reportNetwork(audio::sendStreamPacket(*packet, now), size);
    m_costTrace.onSent(packet->m_seq, now);
    audio::counters().countVoicePacketSent();
    audio::counters().addUplinkTotalBytes(size);
    audio::counters().addSendDelay(now - packet->m_encodeStamp);
    audio::counters().addEncodeDelay(packet->m_encodeStamp - packet->m_captureStamp);
    trace(&DistributionLogger::logOut, packet->m_seq, now);
    // Gives the packet away, so everything that reads it has to stand above. Only `size`, taken at
    // the start, is used afterwards.
    m_resender.pushVideoLinkAudio(std::move(packet), now);
    audio::report(m_streamId, ReportKey::kAudioNormalFlow, size);
}

void AudioUploader::send(PoolPtr<PVeXaMediaRsFEC> message, u32 now) {
    constexpr size_t kHeaderAllowance = 40;
    // An estimate rather than the marshalled length: a block of 1000 bytes with 20 bytes of
    // offsets is accounted as 1060.
    const auto size =
        static_cast<u32>(message->m_block.size() + message->m_offsets.size() + kHeaderAllowance);
    message->m_reserved = now;
    audio::sendAccounted(PVeXaMediaRsFEC::kUri, *message, size, now);
    audio::counters().countRsFecPacketSent();
    audio::counters().addUplinkFecBytes(size);
    audio::report(m_streamId, ReportKey::kAudioFecFlow, size);
}

void AudioUploader::reportNetwork(u32 linkId, u32 size) const {
    const auto reportOn = [&](bool isCellular) {
        audio::report(m_streamId,
                      isCellular ? ReportKey::kAudioPacketRate4g : ReportKey::kAudioPacketRateWifi,
                      size);
    };
    // Without multi-link the user's net state decides, nonzero meaning cellular. With it the link
    // that carried the packet decides, and a packet on neither adapter link is not reported.
    if (!host::settings().isMultiLinkEnabled()) {
        reportOn(audio::user().getNetState() != 0);
    } else if (linkId == audio::videoLinks().getAdapterLinkId(/*isCellular=*/false)) {
        reportOn(false);
    } else if (linkId == audio::videoLinks().getAdapterLinkId(/*isCellular=*/true)) {
        reportOn(true);
    }
}

void AudioUploader::updateSendWindow(u32 now) {
    audio::rollFlowPeriod(m_sendCounter, m_sendPeriodStart, now);
    // The first cycle only starts the clock. If that is at 1000, the budget is set by the first
    // cycle at 1200 or later, and the next step counts from that cycle, not from 1200.
    if (m_lastBudgetStep == 0) {
        m_lastBudgetStep = now;
    } else if (seqNotOlder(now, m_lastBudgetStep + kBudgetPeriodMs)) {
        m_resender.setResendBudget(static_cast<u32>(m_sendCounter.total()));
        m_lastBudgetStep = now;
    }
}

// Takes both kinds of acknowledgement. With bitmaps, the resender gets the base below their reach
// plus the ranges they mark; without them, the number alone and no ranges.
void AudioUploader::onStreamDataAck3(const PStreamDataAck3& ack, u32 now, bool hasBitmaps) {
    if (m_firstAckPending && m_isUploading) {
        onFirstAck(ack.m_streamGroupId);
    }
    m_rsFecQueue.onAck(ack, m_preparer.getPacketDuration(), now);
    const std::vector<u32> acked =
        m_resender.onAck(cumulativeBase(ack.m_seqNum, hasBitmaps),
                         hasBitmaps ? collectAckedRanges(ack) : std::vector<AckedRange>(), now);

    // A stamp of 0 means there is none to measure from. Otherwise it is subtracted from this
    // host's clock: 5000 acknowledged at 5080 gives a round trip of 80 ms.
    if (ack.m_stampc != 0 &&
        VxDynamicConfigsWrapper::isMediaFecSwitchOn(VxDynamicConfigsWrapper::kAudioUplinkFec)) {
        audio::statics().getUplinkStatics().addAckState(ack.m_seqNum, ack.m_status64, ack.m_statusL,
                                                        ack.m_flag, now);
        onUplinkRtt(now - ack.m_stampc, now);
    }
    m_costTrace.onAcked(ack.m_seqNum, now);
    // Holds only packets for which the arrival was news, so a repeated acknowledgement is not
    // traced twice.
    for (const u32 seq : acked) {
        trace(&DistributionLogger::logIn, seq, now);
    }
    audio::counters().countAck();
}

void AudioUploader::onFirstAck(const StreamGroupId& groupId) {
    // Cleared at once, so the host gets one event until start or stopUpload arms the flag again.
    m_firstAckPending = false;
    audio::report(m_streamId, ReportKey::kAudioPublishAcked, kAudioPublishAckedMask);
    UplinkStateEvent event;
    event.m_media = UplinkStateEvent::kAudio;
    event.m_streamId = m_streamId;
    event.m_extParam = streamBooks().getSgidTextBySgid(groupId, StreamRole::kPresenter);
    host::deliver(event);
    audio::report(m_streamId, ReportKey::kAudioFirstAckStamp, host::tickCount64());
}

// Keeps a lone outlier out of the statistics while still following a lasting change. A spike is
// set aside until enough are held, and then all of them are accepted together, which lifts the
// window's maximum for later comparisons. An ordinary sample in between does not clear those held.
void AudioUploader::onUplinkRtt(u32 rttMs, u32 now) {
    const u32 maxMs = m_rttWindow.getMax();
    if (!isRttSpike(maxMs, rttMs)) {
        acceptRtt(rttMs, now);
        return;
    }
    m_rttSpikes.addSample(rttMs, now);
    if (!m_rttSpikes.isReady()) {
        logMessage(kLogInfo, " %s %u recv invalid up link rtt, max %u, rtt %u, consistantNum %u",
                   kTag, audio::user().getAppId(), maxMs, rttMs, m_rttSpikes.size());
        return;
    }
    for (const RttSampleWindow::Sample& spike : m_rttSpikes.getSamples()) {
        acceptRtt(spike.m_rtt, now);
    }
    m_rttSpikes.clear();
}

void AudioUploader::acceptRtt(u32 rttMs, u32 now) {
    m_rttWindow.add(rttMs);
    audio::statics().getUplinkStatics().addRtt(rttMs, now);
}

// `log` is logIn for an acknowledged packet or logOut for a sent one. It fills the text and
// returns true when there is something to log.
void AudioUploader::trace(bool (DistributionLogger::*log)(StringBuilder&, u32, u32), u32 seq,
                          u32 now) {
    const auto text = StringStreamPool::acquire();
    if ((m_traceLogger.*log)(*text, seq, now)) {
        // The second literal needs its own delimiter because its text contains a closing
        // parenthesis followed by a quote, which would end a plain raw string.
        logMessage(
            kLogInfo,
            R"({"AudioUploadTraceLog": {"Prefix": "%s", "AppID": %u, "Type": "AudioUploader", )"
            R"json("Desc": "(in->ack out->send)", "Value": %s, "Now": %u}})json",
            kTag, audio::user().getAppId(), text->c_str(), now);
    }
}

void AudioUploader::setFrameKeyFlag(bool on) {
    logMessage(kLogInfo, "%s recv audio frame key flag control.(%hhu->%hhu)", LogTag::kAudioParam,
               m_frameKeyFlag, on);
    // Applies to payloads built from now on; packets already queued or kept for resending are
    // unchanged.
    m_frameKeyFlag = on;
}

// Bits 0 to 2 hold the columns, bits 3 to 5 the rows and bit 6 the switch. The word 83 is logged
// as enabled with col=3 and row=2.
void AudioUploader::setUploadFecParam(u32 word) const {
    constexpr u32 kEnableBit = 1 << 6;
    logMessage(kLogInfo, "%s Received FEC param to enable=%s,col=%u, row=%u", LogTag::kAudioParam,
               (word & kEnableBit) != 0 ? "yes" : "no", word & 7, word >> 3 & 7);
}

void AudioUploader::setUploadCheckSum(bool on) const {
    logMessage(kLogInfo, "%s recv audio upload check sum control.(->%s)", LogTag::kAudioParam,
               on ? "enable" : "disable");
}

}  // namespace VXMediaTrans
