// From the proxies' messages to packets, with what FEC brings back on the way.

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/fec/audio_rs_fec_receiver.h"
#include "audio/fec/receiver_fec_block_map.h"
#include "core/state/vx_stream_group_id_books.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/packet_writer.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kFecControlFlowBytes = 20;

/// Null when the message is unsound.
template <class Copy, class... Args>
PoolPtr<AudioPacket> makePacket(Copy copy, const Args&... args) {
    PoolPtr<AudioPacket> packet = ObjectPool<AudioPacket>::acquire();
    // std::invoke accepts both forms of copy that arrive here: a pointer to an AudioPacket member,
    // called on the new packet, and the lambda that receiveRecovered builds. The std::move is
    // needed because a local named inside a conditional expression is not moved by itself.
    return std::invoke(copy, *packet, args...) ? std::move(packet) : nullptr;
}

/// What FEC protects of a stream packet: its frame without the length.
std::string withResultCode(const PStreamData3& message) {
    // The entry starts with the uri, goes on with the two-byte result code and ends with the body.
    // onRecoveredFromVexaRsFEC reads a rebuilt entry in this same order, so the two must change
    // together.
    return std::string(
        PacketWriter(PStreamData3::kUri, message).bytes().substr(PacketHeader::kLengthBytes));
}

/// What FEC protects of a voice message: its uri and its body.
std::string withUri(u32 uri, const Marshallable& message) {
    // A whole frame is written first and two pieces are cut from it: the uri, which follows the
    // length, and everything after the header. What the header holds between them is left out,
    // which is why readRecovered can go straight from the uri to the body.
    const PacketWriter frame(uri, message);
    return std::string(frame.bytes().substr(PacketHeader::kLengthBytes, sizeof(uri)))
        .append(frame.bytes().substr(PacketHeader::kSize));
}

// The error test comes after unmarshal, so it also covers what the caller has already read from
// the same Unpack, such as the uri in readRecovered. The log shows the uri in two parts: 0x0204
// appears as "2 4".
bool readBody(Unpack& body, u32 uri, Marshallable& message, const char* operation) {
    message.unmarshal(body);
    if (body.hasError()) {
        logMessage(kLogInfo, "%s in func %s, uri %u %u", LogTag::kProtocolError, operation,
                   uri >> 8, uri & 0xff);
    }
    return !body.hasError();
}

/// Gives the entry's uri, or 0 when it cannot be read.
u32 readRecovered(const std::string& entry, Marshallable& message, const char* operation) {
    // The reading side of withUri. Since 0 stands for failure, an entry whose uri really is 0 is
    // treated as unreadable too.
    Unpack body(entry);
    u32 uri = 0;
    body(uri);
    return readBody(body, uri, message, operation) ? uri : 0;
}

void countFlow(u64 speakerUid, size_t bytes, u32 now) {
    audioRecv::statics().getDownlinkFlow().addDownlinkFlow(speakerUid, static_cast<u32>(bytes),
                                                           now);
}

}  // namespace

// The common way into a receiver for received, rebuilt and switched packets. The packet is only
// borrowed for the call; the caller keeps it and lets it go afterwards.
void AudioPacketHandler::handleAudioPacket(const AudioPacket& packet, u32 now,
                                           AudioStreamMode mode) {
    // Without the echo setting, the user's own voice coming back is dropped here, before a
    // receiver is looked up or added for it.
    if (packet.m_uid == audioRecv::myUid() && !VXUserInfo::instance()->isEchoStreamEnabled()) {
        logMessage(kLogInfo,
                   "AudioPacketHandler::handleAudioPacket ignore my audio stream when EchoStream "
                   "close. uid: %llu",
                   packet.m_uid);
        return;
    }
    // A proxy packet must find a receiver that already exists under its stream id, and is dropped
    // without a log when there is none. The other modes go through addAudioReceiver, which is also
    // given the speaker and the mode.
    const ReceiverPtr receiver =
        mode == AudioStreamMode::kProxy
            ? findAudioReceiver(packet.m_streamId)
            : addAudioReceiver(packet.m_uid, now, false, mode, packet.m_streamId);
    if (receiver) {
        receiver->onAudioPacket(packet, now);
    }
}

template <class Copy, class... Args>
void AudioPacketHandler::receive(u32 now, Copy copy, const Args&... args) {
    // The packet lives until the end of this if statement, so the receiver has to take what it
    // needs from it during the call. A message that copy refuses is counted as invalid and goes no
    // further.
    if (const auto packet = makePacket(copy, args...)) {
        handleAudioPacket(*packet, now, AudioStreamMode::kProxy);
    } else {
        audioRecv::statics().countInvalidVoicePacket();
    }
}

template <class Copy, class... Args>
void AudioPacketHandler::receiveRecovered(u32 now, Copy copy, const Args&... args) {
    // The mark is set inside a wrapping lambda because the packet does not exist until makePacket
    // acquires it. countPacketKind uses the mark to keep rebuilt packets apart from received ones,
    // and the parser passes it on in the origin of each frame.
    receive(now, [&](AudioPacket& packet) {
        packet.m_bRecover = true;
        return std::invoke(copy, packet, args...);
    });
}

void AudioPacketHandler::onVoice(const PVoice& message, u32 now) {
    receive(now, &AudioPacket::copyVoice, message);
}

void AudioPacketHandler::onBroadcastVoice2(const PBroadcastVoice2& message, u32 now) {
    receive(now, &AudioPacket::copyBroadcastVoice2, message);
}

void AudioPacketHandler::onMBroadcastVoice(const PMBroadcastVoice& message, u32 now) {
    receive(now, &AudioPacket::copyMBroadcastVoice, message);
}

void AudioPacketHandler::onQualityVoice(const PQualityVoice& message, u32 now) {
    receive(now, &AudioPacket::copyQualityVoice, message);
}

void AudioPacketHandler::onQualityVoiceRes(const PQualityVoiceRes& message, u32 now) {
    receive(now, &AudioPacket::copyQualityVoiceRes, message);
}

void AudioPacketHandler::onMFastVoice(const PMFastVoice& message, u32 now) {
    receive(now, &AudioPacket::copyMFastVoice, message);
}

// The checksum setting is loaded anew for each message, so a change made while audio is running
// takes effect from the next message on.
void AudioPacketHandler::onQualityVoiceEx(const PQualityVoiceEx& message, u32 now) {
    receive(now, &AudioPacket::copyQualityVoiceEx, message, m_verifyChecksums.load());
}

void AudioPacketHandler::onFastAccessVoice(const PFastAccessVoice& message, u32 now) {
    receive(now, &AudioPacket::copyFastAccessVoice, message, m_verifyChecksums.load());
}

void AudioPacketHandler::onFastAccessVoice2(const PFastAccessVoice2& message, u32 now) {
    receive(now, &AudioPacket::copyFastAccessVoice2, message, m_verifyChecksums.load());
}

void AudioPacketHandler::onQualityVoiceExRes(const PQualityVoiceExRes& message, u32 now) {
    // The message is checked before FEC sees it, so an unsound one cannot become a source from
    // which other packets are rebuilt.
    if (const auto packet =
            makePacket(&AudioPacket::copyQualityVoiceExRes, message, m_verifyChecksums.load())) {
        // Only the PVoice part is protected, under PVoice's own uri. The assignment cuts off the
        // fields that PQualityVoiceExRes adds, and a packet rebuilt from this source comes back as
        // a plain PVoice.
        const PVoice plain = message;
        // This source may complete a block, so whatever FEC rebuilds with it is delivered first
        // and the packet itself after it.
        onRecoveredFromFEC(addXorSource(plain.m_from, plain.m_seqnum, PVoice::kUri, plain), now);
        handleAudioPacket(*packet, now, AudioStreamMode::kProxy);
    }
}

void AudioPacketHandler::onMChatVoice(const PMChatVoice& message, u32 now) {
    if (const auto packet = makePacket(&AudioPacket::copyMChatVoice, message)) {
        // Unlike in onQualityVoiceExRes, the whole message is the source, so the rebuilt entries
        // need the reader for PMChatVoice.
        onRecoveredMChatVoiceFromFEC(
            addXorSource(message.m_from, message.m_seqnum, PMChatVoice::kUri, message), now);
        handleAudioPacket(*packet, now, AudioStreamMode::kProxy);
    }
}

void AudioPacketHandler::onQVSVoiceData(const PQVSVoice& message, u32 now) {
    const auto packet = makePacket(&AudioPacket::copyVoiceDataRelaible, message);
    if (!packet) {
        return;
    }
    // Sources are handed to FEC only for streams it already knows; for others the packet goes
    // straight to its receiver. The resent flag ends here, because onRecoveredFromQVSFEC has no
    // use for it.
    if (m_rsFec->hasStream(message.m_from)) {
        Recovered recovered;
        bool isResent = false;
        m_rsFec->addSourcePacket(recovered, message.m_from, message.m_seqnum,
                                 withUri(PQVSVoice::kUri, message), isResent);
        onRecoveredFromQVSFEC(recovered, now);
    }
    handleAudioPacket(*packet, now, AudioStreamMode::kProxy);
}

void AudioPacketHandler::addStreamDataToRsFec(PStreamData3& message, u32 now) {
    // The packet must be copied before the fields below are cleared, since it would otherwise
    // carry the zeros instead of the values that arrived.
    const auto packet = makePacket(&AudioPacket::copyVoicePStreamData3, message);
    if (!packet) {
        return;
    }
    if (audioRecv::isDownlinkFecOn()) {
        // withResultCode writes out the whole message, so these three fields are made equal in
        // every source before it is serialized. The message belongs to the caller, who finds them
        // cleared afterwards.
        message.m_flags = 0;
        message.m_stamp = 0;
        message.m_ext = 0;
        Recovered recovered;
        // Starts from this message's own flag and is read again after the call, where it marks the
        // packets rebuilt with the help of this source.
        bool isResent = message.m_isResend;
        m_rsFec->addSourcePacket(recovered, message.m_streamId, message.m_seq,
                                 withResultCode(message), isResent);
        onRecoveredFromVexaRsFEC(recovered, now, isResent);
    }
    handleAudioPacket(*packet, now, AudioStreamMode::kProxy);
}

template <class Voice>
void AudioPacketHandler::receiveFromSet(PacketReader& frame, u32 now,
                                        void (AudioPacketHandler::*handle)(const Voice&, u32)) {
    Voice message;
    // Flow is counted under the speaker found in the body, so this has to wait until the body has
    // been read without error. The message type follows from the handler that is passed in.
    if (readBody(frame.body(), frame.uri(), message, "onVoicePacketSet")) {
        countFlow(message.m_from, frame.length(), now);
        (this->*handle)(message, now);
    }
}

void AudioPacketHandler::onVoicePacketSet(const PVoicePacketSet& set, u32 now) {
    for (const std::string& bytes : set.m_packets) {
        PacketReader frame(bytes);
        // Each entry is a complete frame with a header of its own, which must be read before uri()
        // and body() are used. A frame with another uri, or with a broken body, is passed over and
        // the rest of the set still gets its turn.
        frame.readHeader();
        switch (frame.uri()) {
            case PVoice::kUri:
                receiveFromSet(frame, now, &AudioPacketHandler::onVoice);
                break;
            case PQualityVoiceEx::kUri:
                receiveFromSet(frame, now, &AudioPacketHandler::onQualityVoiceEx);
                break;
            case PQualityVoiceExRes::kUri:
                receiveFromSet(frame, now, &AudioPacketHandler::onQualityVoiceExRes);
                break;
            case PFastAccessVoice::kUri:
                receiveFromSet(frame, now, &AudioPacketHandler::onFastAccessVoice);
                break;
            default:
                break;
        }
    }
}

void AudioPacketHandler::onMVoicePacketSet(const PVoicePacketSet& set, u32 now) {
    for (const std::string& bytes : set.m_packets) {
        PacketReader frame(bytes);
        frame.readHeader();
        // This set carries one kind of message. Anything else is logged and skipped, without
        // ending the loop.
        if (frame.uri() == PMChatVoice::kUri) {
            receiveFromSet(frame, now, &AudioPacketHandler::onMChatVoice);
        } else {
            logMessage(kLogInfo, "%s bug in PMVoicePacketSet uri:%u - %u", LogTag::kADLRS,
                       frame.uri() >> 8, frame.uri() & 0xff);
        }
    }
}

void AudioPacketHandler::onQVSVoicePacketSet(const PVoicePacketSet& set, bool isFastAccess,
                                             u32 now) {
    for (const std::string& bytes : set.m_packets) {
        PacketReader frame(bytes);
        frame.readHeader();
        PQVSVoice message;
        if (readBody(frame.body(), frame.uri(), message, __func__)) {
            // The flag belongs to the set, not to the single message, and is written after the
            // body is read so that unmarshal cannot overwrite it.
            message.m_isFastAccess = isFastAccess;
            onQVSVoiceData(message, now);
        }
    }
}

AudioPacketHandler::Recovered AudioPacketHandler::addXorSource(u64 speaker, u32 seq, u32 uri,
                                                               const Marshallable& message) {
    Recovered recovered;
    // XOR FEC files its state under the low 32 bits of the speaker's id: 0x100000005 becomes 5.
    // addXorParity makes the same cast, and sources and parity meet only as long as both do.
    const auto key = static_cast<u32>(speaker);
    // For a speaker that XOR FEC does not know, nothing is stored and the empty result makes the
    // caller's recovery loop do nothing.
    if (m_xorFec->hasSpeaker(key)) {
        m_xorFec->onPacket(recovered, key, seq, withUri(uri, message));
    }
    return recovered;
}

template <class Parity>
AudioPacketHandler::Recovered AudioPacketHandler::addXorParity(const Parity& parity) {
    // Parity counts toward the speaker's receiver, so without one it is ignored and does not reach
    // m_xorFec. One template serves PVoiceFEC and PQVSVoiceFEC; their callers differ in how they
    // read what comes back.
    const ReceiverPtr receiver = findAudioReceiver(parity.m_speaker);
    if (!receiver) {
        return {};
    }
    ++receiver->getQualityStatics().packetCounts().m_xorFec;
    Recovered recovered;
    m_xorFec->onFecData(recovered, static_cast<u32>(parity.m_speaker), parity.m_geometry,
                        parity.m_seq, parity.m_data);
    return recovered;
}

void AudioPacketHandler::onVoiceFEC(const PVoiceFEC& parity, u32 now) {
    onRecoveredFromFEC(addXorParity(parity), now);
}

void AudioPacketHandler::onQVSVoiceFEC(const PQVSVoiceFEC& parity, u32 now) {
    onRecoveredFromQVSFEC(addXorParity(parity), now);
}

void AudioPacketHandler::onVeXaVoiceRsFEC(const PVeXaMediaRsFEC& block, u32 now, u64 streamId) {
    const ReceiverPtr receiver = findAudioReceiver(streamId);
    if (!receiver) {
        logMessage(kLogInfo, "onVeXaVoiceRsFEC fec no receiver, uid:%llu streamId %llu",
                   block.m_streamId, streamId);
        return;
    }
    ++receiver->getQualityStatics().packetCounts().m_rsFec;
    Recovered recovered;
    bool isResent = false;
    // Both recovered and isResent are filled in by this call, and the next line needs them. The
    // return value concerns the group as a whole and is reported only after the rebuilt packets
    // have been delivered.
    const bool groupLost = m_rsFec->onFecData(recovered, streamId, block, isResent);
    onRecoveredFromVexaRsFEC(recovered, now, isResent);
    receiver->onFecRecovered(groupLost ? 1 : 0);
}

void AudioPacketHandler::onVoiceRsFEC(const PMRSFecData& block) {
    if (const ReceiverPtr receiver = findAudioReceiver(block.m_speakerUid)) {
        ++receiver->getQualityStatics().packetCounts().m_rsFec;
    }
}

void AudioPacketHandler::onRecoveredFromFEC(const Recovered& recovered, u32 now) {
    for (const std::string& entry : recovered) {
        PVoice voice;
        // Puts the PVoice that was read into a larger message type. The cast to the base limits
        // the assignment to the PVoice part, and the fields beyond it keep their defaults.
        const auto inForm = [&voice](auto message) {
            static_cast<PVoice&>(message) = voice;
            return message;
        };
        // The body is read as PVoice whatever the uri says; the uri then picks the copy function.
        // An unreadable entry gives 0, lands in the default branch and is counted as invalid.
        switch (readRecovered(entry, voice, __func__)) {
            case PVoice::kUri:
                receiveRecovered(now, &AudioPacket::copyVoice, voice);
                break;
            case PQualityVoiceEx::kUri:
                // Checksum verification is off for this form, because inForm fills in no field
                // beyond those of PVoice.
                receiveRecovered(now, &AudioPacket::copyQualityVoiceEx, inForm(PQualityVoiceEx()),
                                 false);
                break;
            case PQualityVoiceExRes::kUri:
                receiveRecovered(now, &AudioPacket::copyQualityVoiceExRes,
                                 inForm(PQualityVoiceExRes()), false);
                break;
            default:
                audioRecv::statics().countInvalidVoicePacket();
                break;
        }
    }
}

void AudioPacketHandler::onRecoveredFromQVSFEC(const Recovered& recovered, u32 now) {
    for (const std::string& entry : recovered) {
        if (PQVSVoice voice; readRecovered(entry, voice, __func__) != 0) {
            // A rebuilt packet adds to the speaker's downlink flow with the size of its entry,
            // which is the uri and the body without the rest of a frame header.
            countFlow(voice.m_from, entry.size(), now);
            receiveRecovered(now, &AudioPacket::copyVoiceDataRelaible, voice);
        }
    }
}

void AudioPacketHandler::onRecoveredMChatVoiceFromFEC(const Recovered& recovered, u32 now) {
    for (const std::string& entry : recovered) {
        if (PMChatVoice voice; readRecovered(entry, voice, __func__) != 0) {
            receiveRecovered(now, &AudioPacket::copyMChatVoice, voice);
        }
    }
}

void AudioPacketHandler::onRecoveredFromVexaRsFEC(const Recovered& recovered, u32 now,
                                                  bool isResent) {
    for (const std::string& entry : recovered) {
        Unpack body(entry);
        u32 uri = 0;
        u16 resultCode = 0;
        PStreamData3 data;
        // Mirrors withResultCode: the result code stands between uri and body, so readRecovered,
        // which expects the body right after the uri, cannot be used here.
        body(uri, resultCode);
        data.unmarshal(body);
        // One test after all the reads covers uri, result code and body. A bad entry is skipped
        // and the following ones are still tried.
        if (body.hasError() || resultCode != kResSuccess) {
            logMessage(kLogInfo, "%s in func %s, uri %u %u matchCode:%d", LogTag::kProtocolError,
                       __func__, uri >> 8, uri & 0xff, resultCode == kResSuccess);
            continue;
        }
        // The receiver is found by stream id, so the id is looked up from the stream group id
        // before the packet is built. Like the resent flag below, it is set after unmarshal so
        // that it replaces whatever the body left there.
        data.m_streamId =
            audioRecv::books().getStreamIdBySgid(data.m_streamGroupId, StreamRole::kAudience);
        data.m_isResend = isResent;
        countFlow(data.m_uid, entry.size(), now);
        receiveRecovered(now, &AudioPacket::copyVoicePStreamData3, data);
    }
}

// Asks for downlink FEC on one stream. Nothing is sent unless the downlink switch is on, the mode
// is low latency and the stream id leads to a stream group of the audio kind.
void AudioPacketHandler::streamDLFecControlReq(u64 streamId) {
    if (!audioRecv::isDownlinkFecOn()) {
        logMessage(kLogInfo, "%s audio downlink switch off", LogTag::kAudioRsFec);
        return;
    }
    if (!audioRecv::isLowLatency()) {
        return;
    }
    PFecControlReq request;
    request.m_streamGroupId = audioRecv::books().getStreamGroupId(streamId, false);
    // The lookup reports no failure of its own here; a result that is not an audio group is taken
    // to mean that the stream is unknown.
    if (!request.m_streamGroupId.isAudio()) {
        logMessage(kLogInfo, "%s request downlink fec fail, can't find sgid, streamID:%llu",
                   LogTag::kAudioParam, streamId);
        return;
    }
    request.m_uid = audioRecv::myUid();
    request.m_request = PFecControlReq::kDownlink;
    audioRecv::sendCounted(request.kUri, request, kFecControlFlowBytes);
    logMessage(kLogInfo, "%s request downlink FEC enable: %s", LogTag::kAudioParam,
               request.m_streamGroupId.toString().c_str());
}

}  // namespace VXMediaTrans
