/*
 * Bytes enter through `appendData`, are cut into tags by the reader, and each tag gets a due time
 * from `FlvPace`. Due tags go straight to `handleTag`, early ones wait in a queue that a timer
 * empties, and both ways end in the same video, audio and script handlers. Sequence headers are
 * stored as decoder configuration, which later frames need before they can be packed for output.
 * Finished frames go to the subscribe manager, audio packets to the track switcher, and script
 * data to the mix volume handling or the reports. All state of a connection sits in `m_stream`, so
 * that `reset` can replace it in one step.
 */
#include "cdn/flv/flv_stream_handler.h"

#include <algorithm>
#include <utility>

#include "audio/downlink/receive/audio_packet.h"
#include "audio/downlink/receive/receive_context.h"
#include "cdn/flv/flv_receiver.h"
#include "cdn/flv/flv_recv_statics.h"
#include "cdn/flv/flv_script_data.h"
#include "core/media_manager.h"
#include "foundation/aac.h"
#include "foundation/byte_io.h"
#include "foundation/flv.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/time_text.h"
#include "protocol/wire/uri.h"
#include "stats/report/report_callback_manager.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u8 kSequenceHeader = 0;
constexpr u8 kEndOfSequence = 2;
constexpr std::size_t kCompositionTimeSize = 3;

constexpr u32 kFastAccessMs = 6000;
constexpr u32 kBackwardStampStepMs = 10;

/// Any AAC without a code of its own; each frame then describes itself in an ADTS header.
constexpr u32 kAdtsCodec = AudioCodec::kDefault;
// Fills the top six bits of the two-byte length prefix, which leaves the low ten for a frame
// length of up to 1023.
constexpr u16 kLengthPrefixMark = 0xFC00;

// Gives back an empty buffer when the allocation fails; the callers test for that and leave the
// frame out.
HostBuffer joinInHostMemory(std::string_view head, std::string_view body) {
    HostBuffer buffer = HostBuffer::allocate(static_cast<u32>(head.size() + body.size()));
    if (buffer) {
        // Copies on pointers, which become memmove; the whole tag passes here.
        const auto out = reinterpret_cast<char*>(buffer.data());
        // The inner copy returns the end of what it wrote, so the body lands right behind the
        // head.
        std::copy_n(body.data(), body.size(), std::copy_n(head.data(), head.size(), out));
    }
    return buffer;
}

constexpr u32 kAudioPacketUri = makeUri(38, ServerType::kMediaProxy);

SubscribeManager& subscriptions() {
    return VideoManager::instance()->getMyAppManager().getSubscribeManager();
}

}  // namespace

FlvStreamHandler::FlvStreamHandler(FlvReceiver& receiver, FlvRecvStatics& statics)
    : m_receiver(receiver), m_statics(statics), m_streamId(receiver.getStreamId()) {
    m_earlyTimer.bind(this, &FlvStreamHandler::handOnDueTags);
    // Hands `*this` over as the track source, so the registration must not outlive the handler;
    // the destructor takes it back under the same stream id.
    audioRecv::trackSwitcher().creatTrackSwitcher(m_streamId, AudioStreamMode::kFlv, *this,
                                                  receiver.getKind());
}

FlvStreamHandler::~FlvStreamHandler() {
    audioRecv::trackSwitcher().deleteTrackSwitcherAndTieRelation(m_streamId);
    logMessage(kLogInfo, "%s streamId %llu on destory ~FlvStreamHandler", LogTag::kFlv, m_streamId);
}

// The new `Stream` also forgets the decoder configurations, the pace and the align flag, and
// numbers video from 1 again. A wish to align therefore has to be set after the reset, and frames
// need new sequence headers first.
void FlvStreamHandler::reset() {
    logMessage(kLogInfo, "%s streamId %llu FlvStreamHandler reset", LogTag::kFlv, m_streamId);
    m_earlyTimer.stop();
    m_stream = {};
    audioRecv::trackSwitcher().resetTrackSwitcher(m_streamId);
}

void FlvStreamHandler::setNeedAlign(bool needAlign) {
    logMessage(kLogInfo, "%s setNeedAlign = %d", LogTag::kFlv, needAlign);
    m_stream.m_reader.setNeedAlign(needAlign);
}

void FlvStreamHandler::appendData(std::string_view bytes, u32 now) {
    m_statics.touch(now);
    m_statics.m_bodyBytes.add(static_cast<u32>(bytes.size()));

    FlvTagReader& reader = m_stream.m_reader;
    // The block has to live until the loop below has ended: the tags' views point into `bytes`,
    // and its destructor copies the unread rest, which the next call completes.
    const FlvTagReader::BorrowedBlock block = reader.borrow(bytes);
    if (reader.alignStream()) {
        m_statics.m_alignCount.add();
    }
    while (const auto tag = reader.nextTag()) {
        takeTag(*tag, now);
    }
}

void FlvStreamHandler::takeTag(const FlvTag& tag, u32 now) {
    const bool isMedia = tag.m_type == FlvTag::kVideo || tag.m_type == FlvTag::kAudio;
    // A script tag keeps its place among the media, and has no pace of its own.
    const u32 dueAt = isMedia ? m_stream.m_pace.schedule(tag.m_stamp, now) : now;
    // A tag that is due still queues behind waiting ones, since handling it at once would let it
    // overtake them. The comparison goes by sequence, so it holds when the tick count wraps.
    if (m_stream.m_early.empty() && !seqNewer(dueAt, now)) {
        handleTag(tag, now);
    } else {
        holdTag(tag, dueAt);
    }
}

void FlvStreamHandler::holdTag(const FlvTag& tag, u32 dueAt) {
    EarlyTag& early = m_stream.m_early.emplace_back();
    early.m_type = tag.m_type;
    early.m_stamp = tag.m_stamp;
    early.m_dueAt = dueAt;
    early.m_whole = tag.m_whole;
    // Kept as an offset because the tag's views end with the borrowed block, and a view into
    // `m_whole` could dangle when the string is moved.
    early.m_dataOffset = static_cast<std::size_t>(tag.m_data.data() - tag.m_whole.data());
    early.m_dataSize = tag.m_data.size();
    m_stream.m_earlyBytes += early.m_whole.size();
    if (!m_earlyTimer.isActive()) {
        m_earlyTimer.start(kEarlyCheckMs);
    }
    // Checked after the timer has started, so that the call can stop it again if it empties the
    // queue.
    if (m_stream.m_earlyBytes > kMaxEarlyBytes) {
        handOnDueTags();
    }
}

// Unlike `reset`, this leaves the reader, the stamps, the pace and the configurations as they are.
void FlvStreamHandler::dropEarlyTags() {
    m_earlyTimer.stop();
    if (!m_stream.m_early.empty()) {
        logMessage(kLogInfo, "%s streamId %llu drops %u tags that were not due yet", LogTag::kFlv,
                   m_streamId, static_cast<u32>(m_stream.m_early.size()));
    }
    m_stream.m_early.clear();
    m_stream.m_earlyBytes = 0;
}

// The views borrow from this `EarlyTag`, which must outlive their use.
FlvTag FlvStreamHandler::EarlyTag::view() const {
    return {.m_type = m_type,
            .m_stamp = m_stamp,
            .m_data = std::string_view(m_whole).substr(m_dataOffset, m_dataSize),
            .m_whole = m_whole};
}

void FlvStreamHandler::handOnDueTags() {
    const u32 now = host::tickCount();
    std::deque<EarlyTag>& early = m_stream.m_early;
    // Only the front is looked at: media due times never run backwards, and a script tag goes out
    // as soon as it reaches the front. Above the byte limit tags leave early, but still in order.
    while (!early.empty() &&
           (!seqNewer(early.front().m_dueAt, now) || m_stream.m_earlyBytes > kMaxEarlyBytes)) {
        // Taken out of the queue, and its bytes deducted, before it is handled, so the tag stays
        // valid and the count right whatever the handling does to the queue.
        const EarlyTag tag = std::move(early.front());
        early.pop_front();
        m_stream.m_earlyBytes -= tag.m_whole.size();
        handleTag(tag.view(), now);
        if (early.empty()) {
            // A server is silent only once all that it sent has been handed on.
            m_statics.touch(now);
        }
    }
    if (early.empty()) {
        m_earlyTimer.stop();
    }
}

void FlvStreamHandler::handleTag(const FlvTag& tag, u32 now) {
    if (tag.m_type == FlvTag::kVideo) {
        handleVideoTag(tag, now);
    } else if (tag.m_type == FlvTag::kAudio) {
        handleAudioTag(tag);
    } else if (tag.m_type == FlvTag::kScript) {
        handleScriptTag(tag);
    }
}

void FlvStreamHandler::handleVideoTag(const FlvTag& tag, u32 now) {
    // The data opens with one byte of frame type and codec, one of packet type and three of
    // composition time. A tag too short for these five is ignored.
    ByteReader reader(tag.m_data);
    const u8 typeAndCodec = reader.readU8();
    const u8 packetType = reader.readU8();
    reader.skip(kCompositionTimeSize);
    if (!reader.ok()) {
        return;
    }
    if (packetType == kSequenceHeader) {
        m_stream.m_videoConfig = asText(reader.rest());
        logMessage(kLogInfo, "%s recv m_AVCDecoderConfigurationRecord, size %u, rSize %u",
                   LogTag::kFlv, tag.size(), static_cast<u32>(reader.remaining()));
    } else if (packetType == kEndOfSequence) {
        logMessage(kLogInfo, "%s recv http stop stream", LogTag::kFlv);
    } else {
        // The high four bits tell the frame type and the low four the codec: 0x17 splits into 1, a
        // key frame, and 7, H.264.
        handleVideoFrame(tag, typeAndCodec >> 4 == flv::kKeyFrame, typeAndCodec & 0x0F, now);
    }
}

void FlvStreamHandler::handleVideoFrame(const FlvTag& tag, bool isKeyFrame, u8 codecId, u32 now) {
    // A key frame is sent with the configuration in front of it, so without one it is dropped, and
    // takes no sequence number.
    if (isKeyFrame && m_stream.m_videoConfig.empty()) {
        return;
    }
    if (codecId != flv::kVideoCodecH264 && codecId != flv::kVideoCodecH265) {
        logMessage(kLogInfo, "%s !!!bug , unknown codec", LogTag::kFlv);
        m_receiver.stop();
        return;
    }
    const bool isH264 = codecId == flv::kVideoCodecH264;
    if (!std::exchange(m_stream.m_codecLogged, true)) {
        logMessage(kLogInfo, "%s realCode = %s", LogTag::kFlv,
                   isH264 ? "NET_VIDEO_H264" : "NET_VIDEO_H265");
    }
    if (HostBuffer payload = makeVideoPayload(tag, isKeyFrame)) {
        outputVideoFrame(std::move(payload), isKeyFrame, isH264 ? kCodecH264 : kCodecH265, now);
    } else {
        ++m_stream.m_videoSeq;  // the gap tells the decoder's side that a frame is missing
    }
}

HostBuffer FlvStreamHandler::makeVideoPayload(const FlvTag& tag, bool isKeyFrame) const {
    std::string head;
    if (isKeyFrame) {
        const std::string& config = m_stream.m_videoConfig;
        // A key frame becomes a four-byte little-endian size, the configuration, then the whole
        // tag with header and trailer. With a configuration of 40 bytes and a tag of 1000, the
        // payload has 4 + 40 + 1000 = 1044 bytes. Other frames are the tag alone.
        ByteWriter(head).writeLe<u32>(static_cast<u32>(config.size())).writeText(config);
    }
    return joinInHostMemory(head, tag.m_whole);
}

void FlvStreamHandler::outputVideoFrame(HostBuffer payload, bool isKeyFrame, i32 codec, u32 now) {
    IHostMediaEngine& engine = host::mediaEngine();
    AVFrame frame;
    frame.m_bKeyFrame = isKeyFrame;
    frame.m_mediaType = AVFrame::kVideo;
    frame.m_codecType = codec;
    // Numbers start at 1 for each connection, and the begin and end sequence are both twice the
    // number: frame 1 has 2, frame 2 has 4.
    frame.m_idx = m_stream.m_videoSeq++;
    frame.m_beginSeq = 2 * frame.m_idx;
    frame.m_endSeq = frame.m_beginSeq;
    frame.m_recvStamp = now;
    frame.m_refFrameId = IHostMediaEngine::kNoRefFrame;
    frame.m_frameType = isKeyFrame ? engine.getIFrameType() : engine.getPFrameType();
    // The size is read before `release` gives up the buffer; after that the frame holds a bare
    // pointer, which this method does not free.
    frame.m_dataLen = payload.size();
    frame.m_data = payload.release();
    // The engine is asked only now because it gets the frame itself, with its data, type and codec
    // filled in. The quick start and the presentation stamp below both build on the mended stamp.
    frame.m_capStamp = correctCapStamp(Media::kVideo, engine.getCaptureStamp(frame));
    frame.m_bFastAccess = checkVideoFastAccess(isKeyFrame, frame.m_capStamp);
    frame.m_pts = frame.m_capStamp + engine.getPtsOffset(frame);

    m_statics.addVideoFrame(frame.m_dataLen, now);
    if (!std::exchange(m_stream.m_firstFrameLogged, true)) {
        logMessage(kLogInfo, "qualityData recv first IFrame #[%s]#", timeString().c_str());
    }
    subscriptions().addFlvVideoFrame(m_streamId, frame, 1);
}

// Starts with the first frame and ends once for a connection, since `start` keeps its value
// afterwards. With a first stamp of 1000, `start` is 1001, and the first key frame stamped 7001 or
// later ends it; that key frame itself already counts as outside.
bool FlvStreamHandler::checkVideoFastAccess(bool isKeyFrame, u32 capStamp) {
    u32& start = m_stream.m_fastAccessStart;
    bool& fastAccess = m_stream.m_fastAccess;
    if (start == 0 && !fastAccess) {
        // The added 1 keeps a first stamp of 0 from looking like a start that was never set.
        start = capStamp + 1;
        fastAccess = true;
        // The sequence check in the other branch comes before its subtraction, because a stamp
        // behind `start` would wrap to a huge unsigned duration and end the quick start at once.
        logMessage(kLogInfo, "%s checkVideoFastAccess fast access begin, capStamp = %u.",
                   LogTag::kFlvFastAccess, capStamp);
    } else if (fastAccess && isKeyFrame && seqNewer(capStamp, start) &&
               capStamp - start >= kFastAccessMs) {
        fastAccess = false;
        logMessage(kLogInfo,
                   "%s checkVideoFastAccess fast access end, capStamp = %u, duration = %u.",
                   LogTag::kFlvFastAccess, capStamp, capStamp - start);
    }
    return fastAccess;
}

void FlvStreamHandler::handleAudioTag(const FlvTag& tag) {
    ByteReader reader(tag.m_data);
    const u8 soundFormat = reader.readU8() >> 4;
    const u8 packetType = reader.readU8();
    if (!reader.ok()) {
        return;
    }
    // An FLV stream's sound plays only as AAC; read as AAC, another would reach the decoder as
    // noise, or as nothing.
    if (soundFormat != flv::kSoundFormatAac && m_receiver.getKind() == StreamKind::kFlv) {
        if (!std::exchange(m_stream.m_soundLeftOut, true)) {
            logMessage(kLogInfo, "%s streamId %llu sound format %u is not AAC: left out",
                       LogTag::kFlv, m_streamId, static_cast<u32>(soundFormat));
            m_receiver.notifySoundLeftOut(soundFormat);
        }
        return;
    }
    if (packetType == kSequenceHeader) {
        parseAudioSpecificConfig(tag, asText(reader.rest()));
    } else if (!m_stream.m_audioConfig) {
        logMessage(kLogInfo, "%s audioSpecificConfig empty", LogTag::kFlv);
    } else {
        outputAudioFrame(tag.m_stamp, asText(reader.rest()));
        m_statics.addAudioFrame();
    }
}

// Only the first two bytes count. In the AAC standard 0x1210, for example, means object type 2,
// 44100 Hz and 2 channels. A shorter configuration is ignored and leaves the earlier one in force;
// a later valid one replaces it.
void FlvStreamHandler::parseAudioSpecificConfig(const FlvTag& tag, std::string_view config) {
    ByteReader reader(config);
    const u16 head = reader.readBe<u16>();
    if (!reader.ok()) {
        return;
    }
    const AacConfig audio = aacConfigOf(head);
    m_stream.m_audioConfig = audio;
    logMessage(kLogInfo,
               "%s streamId %llu recv audioSpecificConfig, size %u, rSize %u audioObj %u "
               "sampleRate %u channels %u",
               LogTag::kFlv, m_streamId, tag.size(), static_cast<u32>(config.size()),
               audio.m_objectType, audio.m_sampleRate, audio.m_channels);
}

u32 FlvStreamHandler::audioCodecType() const {
    return AudioCodec::codecOf(*m_stream.m_audioConfig);
}

// The codec decides what goes before the raw frame: an ADTS header for the default codec, nothing
// for FLAC, and a marked length for the others. A frame of 371 bytes (0x0173) gets 0xFD73, written
// as the bytes 73 FD.
HostBuffer FlvStreamHandler::makeAudioPayload(u32 codec, std::string_view rawFrame) const {
    const AacConfig& audio = *m_stream.m_audioConfig;
    std::string head;
    if (codec == kAdtsCodec) {
        head = asText(makeAdtsHeader(audio.m_sampleRate, audio.m_channels, rawFrame.size()));
    } else if (codec != AudioCodec::kFlac) {
        ByteWriter(head).writeLe<u16>(static_cast<u16>(rawFrame.size() | kLengthPrefixMark));
    }
    return joinInHostMemory(head, rawFrame);
}

void FlvStreamHandler::outputAudioFrame(u32 stamp, std::string_view rawFrame) {
    auto packet = ObjectPool<AudioPacket>::acquire();
    packet->m_codec = audioCodecType();
    packet->m_data = makeAudioPayload(packet->m_codec, rawFrame);
    // Left before `correctCapStamp` is called, so a frame without a buffer does not move the audio
    // track's last stamp.
    if (!packet->m_data) {
        return;
    }
    packet->m_uri = kAudioPacketUri;
    packet->m_uid = m_receiver.getUid();
    packet->m_streamId = m_streamId;
    packet->m_captime = correctCapStamp(Media::kAudio, stamp);
    packet->m_frames = 1;
    // The switcher numbers the packet and marks the quick start.
    audioRecv::trackSwitcher().onPacket(std::move(packet), m_streamId);
}

// Reached through the `IAudioTrackSource` interface that the constructor registered.
void FlvStreamHandler::onTrackSwitchFailed() {
    m_receiver.notifyDisconnected();
    m_receiver.stop();
}

void FlvStreamHandler::handleScriptTag(const FlvTag& tag) {
    // Only a script that opens with an AMF string, its name, is looked at; empty data fails this
    // test too.
    if (!tag.m_data.starts_with(static_cast<char>(flv::kAmfString))) {
        return;
    }
    // The names are searched for anywhere in the tag, and the mix volume wins if both occur.
    if (tag.m_whole.find("onMixAudio:") != std::string_view::npos) {
        subscriptions().handleMixAudioVolume(m_streamId, m_receiver.getUid(), tag.m_whole);
    } else if (tag.m_whole.find("onMetaData") != std::string_view::npos) {
        reportDtaFormScriptData(tag);
    }
}

void FlvStreamHandler::reportDtaFormScriptData(const FlvTag& tag) {
    ByteReader reader(tag.m_whole);
    reader.skip(FlvTag::kHeaderSize + sizeof(flv::kAmfString));
    const std::size_t nameLength = reader.readBe<u16>();
    // Counted from the start of the whole tag, as the parser is given `m_whole`. For "onMetaData"
    // that is 11 bytes of tag header, 1 of type, 2 of length and 10 of name, so the container
    // starts at 24.
    const std::size_t start = reader.position() + nameLength;
    logMessage(
        kLogInfo,
        "reportDtaFormScriptData parseScriptObjectData start curTagSize = %u, startOffset = %u",
        tag.size(), static_cast<u32>(start));

    const ScriptProperties properties = parseScriptObjectData(tag.m_whole, start);
    // The value is a view into the tag, hence the copy into a string for the report. A codec name
    // that follows a nested container is not found, because the parser stops there.
    if (const auto codecName = findScriptString(properties, "codecname")) {
        MediaManager::instance()->getReportCallbackManager()->addReportDimension(
            m_streamId, DimensionKey::kSphdType, std::string(*codecName));
    }
}

// Audio and video are mended apart, each against its own last stamp. Only a step backwards counts
// as a fix in the statistics; a zero stamp is just logged.
u32 FlvStreamHandler::correctCapStamp(Media media, u32 stamp) {
    const bool isAudio = media == Media::kAudio;
    FlvTrackStamps& track = isAudio ? m_stream.m_audioStamps : m_stream.m_videoStamps;
    // Read before `follow`, which overwrites it, so the log can show what the stamp was compared
    // with.
    const u32 last = track.last();
    const FlvTrackStamps::Followed followed = track.follow(stamp);
    if (followed.m_fix == FlvTrackStamps::Fix::kZero && isAudio) {
        logMessage(kLogInfo, "%s in %s fake audio frame capStamp from 0 to %u.", LogTag::kFlv,
                   "VXMediaTrans::FlvStreamHandler::correctCapStamp", followed.m_stamp);
    } else if (followed.m_fix == FlvTrackStamps::Fix::kZero) {
        logMessage(kLogInfo,
                   "%s correctCapStamp, streamId:%llu, fake video frame capStamp from 0 to %u.",
                   LogTag::kFlv, m_streamId, followed.m_stamp);
    } else if (followed.m_fix == FlvTrackStamps::Fix::kBehind) {
        logMessage(kLogInfo, "%s !!!bug in correctCapStamp, streamId:%llu, %s cur %u, last %u",
                   LogTag::kFlv, m_streamId, isAudio ? "audio capStamp" : "video cap stamp", stamp,
                   last);
        (isAudio ? m_statics.m_audioStampFixes : m_statics.m_videoStampFixes).add();
    }
    return followed.m_stamp;
}

// A due time is the anchor's time plus the stamp's distance from the anchor. With stamp 1000
// anchored at 50000, stamp 1040 is due at 50040. If it comes at 50100 instead, it is due then, 60
// ms are added to `m_behindMs`, and 1040 becomes the anchor at 50100, so stamp 1080 is due at
// 50140.
u32 FlvPace::schedule(u32 stamp, u32 now) {
    // The signed difference survives a wrap of the stamps: 5 after 0xFFFFFFFB is a step of 10.
    const auto step = static_cast<i32>(stamp - m_lastStamp);
    const bool isLeap =
        step > static_cast<i32>(kMaxStampStepMs) || step < -static_cast<i32>(kMaxStampStepMs);
    // Comes before the leap test, because the step of a first tag is measured from 0 and means
    // nothing.
    if (!m_started) {
        m_started = true;
        m_lastDue = now;
        m_lastStamp = stamp;
        m_anchorStamp = stamp;
        m_anchorAt = now;
    } else if (isLeap) {
        m_lastStamp = stamp;
        m_anchorStamp = stamp;
        // Anchored at the last due time and not at `now`, so a leap keeps the lead that the tags
        // before it had built up.
        m_anchorAt = m_lastDue;
    } else if (step > 0) {
        m_lastStamp = stamp;
    }
    // A tag a little behind the one before, as the other track's may be, is due with it.
    u32 dueAt = m_anchorAt + (m_lastStamp - m_anchorStamp);
    // A small step back is left out here and leaves `m_lastStamp` alone: after 1040, a tag of 1020
    // is due together with 1040.
    if (step >= 0 || isLeap) {
        dueAt = m_anchorAt + (stamp - m_anchorStamp);
    }
    // Keeps due times from running backwards, which the queue of early tags relies on.
    if (seqNewer(m_lastDue, dueAt)) {
        dueAt = m_lastDue;
    }
    if (seqNewer(now, dueAt)) {
        m_behindMs += now - dueAt;
        m_anchorStamp = m_lastStamp;
        m_anchorAt = now;
        dueAt = now;
    }
    m_lastDue = dueAt;
    return dueAt;
}

// If the last stamp was 5000 and the source restarts at 200, 5010 is handed on and the shift
// becomes 4810, so the next stamp of 240 gives 5050. A zero stamp gives the last plus 1 and leaves
// the shift alone.
FlvTrackStamps::Followed FlvTrackStamps::follow(u32 stamp) {
    Followed followed{.m_stamp = stamp + m_shift};
    if (stamp == 0) {
        followed = {.m_stamp = m_last + 1, .m_fix = Fix::kZero};
    } else if (m_last != 0 && seqNewer(m_last, followed.m_stamp)) {
        followed = {.m_stamp = m_last + kBackwardStampStepMs, .m_fix = Fix::kBehind};
        m_shift = followed.m_stamp - stamp;
    }
    // Remembers the mended stamp, not the source's, so the next one is compared with what was
    // really handed on.
    m_last = followed.m_stamp;
    return followed;
}

}  // namespace VXMediaTrans
