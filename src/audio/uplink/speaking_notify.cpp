/*
 * Counts the voice packets of a burst and, once the burst is ten seconds old, decides whether to
 * tell the host. onVoicePacket() opens the burst and keeps its count; checkIamSpeaking() has to be
 * called again and again, and closes the burst when its time is up. sendNotice() builds the notice
 * from the same count and sequence number, so the count is cleared after it.
 */
#include "audio/uplink/speaking_notify.h"

#include <vxmediatrans/events/audio.h>

#include "audio/audio_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "foundation/byte_io.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/system/host_switches.h"
#include "net/conn/openssl_proxy.h"
#include "protocol/messages/speaking.h"
#include "protocol/wire/packet_writer.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioUpload;
constexpr u32 kBurstMs = 10000;
constexpr u32 kMinBurstPackets = 71;

std::string digestOf(const PIAmSpeaking4& notice) {
    // The digest covers these four fields in this order, so they must be filled in before the
    // call. The sequence number, client type and loss rates are outside it.
    const std::string fields =
        packToString(notice.m_extra, notice.m_subSid, notice.m_canSpeak, notice.m_from);
    return std::string(asText(protocol::opensslproxy::md5(fields.data(), fields.size())));
}

}  // namespace

void SpeakingNotify::onVoicePacket(u32 subSid, u32 seq, u32 now) {
    if (subSid != m_lastSubSid) {
        // A count of 0 makes the next block restart the clock too, so packets of two ids are not
        // added up.
        m_count = 0;
    }
    if (m_count == 0) {
        m_pending = true;
        m_firstTime = now;
    }
    ++m_count;
    m_lastSubSid = subSid;
    m_currentSeq = seq;
}

void SpeakingNotify::checkIamSpeaking(u32 now) {
    if (!m_pending || !seqNotOlder(now, m_firstTime + kBurstMs)) {
        return;
    }
    m_pending = false;
    logMessage(kLogInfo, "%s checkIamSpeaking canspeak:%s,curseq:%u,voicepacketnum:%u", kTag,
               audio::okText(m_canSpeak), m_currentSeq, m_count);
    // The last test keeps the unsigned subtraction in sendNotice() from wrapping: with 500
    // packets, the current number must be at least 1000. At 1600 the notice carries 600.
    if (m_canSpeak && m_count >= kMinBurstPackets && m_currentSeq >= 2 * m_count) {
        sendNotice(now);
    }
    m_count = 0;
}

void SpeakingNotify::setCanSpeak(bool canSpeak) {
    m_canSpeak = canSpeak;
    logMessage(kLogInfo, "%s recv audio can speak enable:%s", LogTag::kAudioParam,
               audio::okText(canSpeak));
}

void SpeakingNotify::sendNotice(u32 now) const {
    const VXUserInfo& user = audio::user();
    PIAmSpeaking4 notice;
    notice.m_seq = m_currentSeq - 2 * m_count;
    notice.m_from = static_cast<u32>(user.getUid());
    notice.m_subSid = audio::subSid();
    notice.m_extra = now;
    notice.m_canSpeak = m_canSpeak;
    notice.m_digest = digestOf(notice);
    notice.m_clientType = getPlatformType();
    notice.m_lossRate1 = audio::counters().getUplinkLossRate();
    notice.m_lossRate2 = audio::counters().getDownlinkLossRate();

    SpeakingNotifyEvent event;
    event.m_uri = PIAmSpeaking4::kUri;
    event.m_uid = user.getUid();
    event.m_topSid = user.getTopSid();
    event.m_subSid = user.getSubSid();
    // If packing fails, nothing is delivered, and the burst is not tried again because m_pending
    // is already false.
    if (marshalToString(notice, event.m_uri, event.m_packet)) {
        host::deliver(event);
        logMessage(kLogInfo, "%s send out speaking notify.(client:%u lossrate:%u%%,%u%% rtt:%ums)",
                   kTag, notice.m_clientType, notice.m_lossRate1, notice.m_lossRate2, notice.m_rtt);
    }
}

}  // namespace VXMediaTrans
