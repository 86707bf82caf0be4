/*
 * Body bytes go into a cutter, and each whole slice that comes out is parsed by its packet uri
 * into a record, which handOn() gives to the stream's PeerStreamManager. On a long link, a video,
 * flac or signal-frame slice may first have to announce the stream, and it is dropped when that
 * fails. Whether m_longLink is null decides the record's source, which statistics are counted and
 * whether numbers are kept for logRangeAnswer(). reset() must come before the bytes of a new body,
 * because the cutter keeps unfinished bytes and a bad head.
 */
#include "cdn/slices/p2p_cdn_stream_handler.h"

#include <vxmediatrans/events/cdn.h>

#include "cdn/slices/p2p_cdn_long_http.h"
#include "foundation/counters.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/receiver/p2p_receiver.h"
#include "p2p/sub_stream.h"
#include "protocol/messages/signal_channel.h"
#include "protocol/wire/packet_reader.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

using Video = P2PCdnVideoSlicePacket;
using NewCommon = P2PCdnNewCommonSlicePacket;

constexpr const char* kTag = LogTag::kP2pCdn;
constexpr u32 kSlicesPerLogLine = 40;
/// The store of a stream holds no more slices than this, so older ones are not worth pulling.
constexpr u64 kMaxSkippedSlices = 6000;
// Stands in the fault text for an absent key, so that it can be told from a key that holds 0.
constexpr u32 kMissingValue = 0xFFFFFFFF;

/// Null, with a log line, unless the packet reports success and holds a whole message.
template <class Msg>
PoolPtr<Msg> readMessage(PacketReader& packet, const char* handlerName, const char* remark = "") {
    if (packet.resCode() != kResSuccess) {
        logMessage(kLogInfo, "!!!bug in func VXMediaTrans::P2PCdnStreamHandler::%s, resCode %u",
                   handlerName, packet.resCode());
        return nullptr;
    }
    PoolPtr<Msg> message = ObjectPool<Msg>::acquire();
    message->unmarshal(packet.body());
    if (packet.body().hasError()) {
        logMessage(kLogInfo, "%s P2PCdnStreamHandler::%s%s", kTag, handlerName, remark);
        return nullptr;
    }
    return message;
}

/// A 64-bit number that travels under two keys.
std::optional<u64> findNumber(const std::map<u8, u32>& values, u8 highKey, u8 lowKey) {
    const u32* high = findValue(values, highKey);
    const u32* low = findValue(values, lowKey);
    if (high == nullptr || low == nullptr) {
        return std::nullopt;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return u64{*high} << 32 | *low;
}

const char* kindName(SliceKind kind) {
    switch (kind) {
        case SliceKind::kAudio:
            return "audio";
        case SliceKind::kFlac:
            return "flac";
        case SliceKind::kUnexpected:
            return "unexpected";
        // kNewCommon and kNewFrame end up here too, so the debug line names them video; the type
        // number in the same line tells them apart.
        default:
            return "video";
    }
}

}  // namespace

P2PCdnStreamHandler::P2PCdnStreamHandler(P2PReceiver& receiver, const P2PCdnLongHttp* longLink)
    : m_receiver(receiver), m_longLink(longLink) {}

P2PCdnStreamHandler::~P2PCdnStreamHandler() {
    logMessage(kLogInfo, "%s destory P2PCdnStreamHandler", kTag);
}

// m_lastSeq and m_lastSliceTime outlive the body: getLastSeq() keeps its answer, and the first gap
// after a reset is measured from the last slice of the old body.
void P2PCdnStreamHandler::reset() {
    m_cutter.reset();
    m_answerSeqs.clear();
    m_gapSumMs = 0;
    m_gapCount = 0;
}

bool P2PCdnStreamHandler::recvCdnStreamData(std::string_view bytes) {
    // Counted before the cutting, so the bytes of unfinished and broken slices are included.
    m_receiver.getP2PCdnStatics().addCdnTotalFlow(static_cast<u32>(bytes.size()));
    m_cutter.append(bytes);
    // One block may complete several slices or none. Each slice's packet is a view into the
    // cutter's buffer, so it has to be dealt with before the next append().
    while (const auto slice = m_cutter.next()) {
        dispatch(*slice);
        noteSliceTime();
    }
    // The loop ends alike for an unfinished slice and for a bad size, but only the latter leaves a
    // bad head. The slices in front of it have been handed on by then.
    if (const auto& head = m_cutter.getBadHead()) {
        reportBadSize(*head);
        return false;
    }
    return true;
}

void P2PCdnStreamHandler::reportBadSize(const SliceCutter::Slice& head) const {
    P2PCdnStatics& statics = m_receiver.getP2PCdnStatics();
    // This is the size that the head claims, from 0 to 9 or from 8193 to 65535, and not the number
    // of bytes at hand.
    statics.addSliceErrorFlow(head.m_size);
    statics.addSliceError();
    statics.addP2pError();
    logMessage(kLogInfo, "%s slice length error, seq %llu length %u buffered %u", kTag, head.m_seq,
               head.m_size, m_cutter.getBufferedBytes());
}

void P2PCdnStreamHandler::dispatch(const SliceCutter::Slice& slice) {
    const u64 seq = slice.m_seq;
    if (p2p::isDebugLogOn()) {
        logMessage(kLogInfo, "%s recv new slice %llu length %u sub %llu", kTag, seq, slice.m_size,
                   linkSub());
    }
    // Called for every slice and before its packet is parsed, so a slice that is dropped later has
    // been seen by the receiver.
    m_receiver.onFirstSlice(seq);
    PacketReader packet(slice.m_packet);
    // The uri and the result code used below belong to the header, so it has to be read first.
    packet.readHeader();
    switch (packet.uri()) {
        case Video::kUri:
            handOn(handleVideoSlice(seq, packet));
            // Follows handOn(), and runs even when the handler gave no record.
            m_receiver.onFirstVideoSlice(seq);
            break;
        case P2PCdnAudioSlicePacket::kUri:
            handOn(handleAudioSlice(seq, packet));
            m_receiver.onFirstAudioSlice(seq);
            break;
        case P2PCdnCommonSlicePacket::kUri:
            handOn(handleCommonSlice(seq, packet));
            break;
        case NewCommon::kUri:
            handOn(handleNewCommonSlice(seq, packet));
            break;
        case kP2pSliceControlDataUri:
            handOn(handleControlSlice(seq, packet));
            break;
        default:
            handOn(handleUnexpectedSlice(slice, packet));
    }

    // Dropped slices are counted as well, since a null record does not end dispatch() early.
    m_receiver.getP2PCdnStatics().addSliceCount();
    if (m_longLink == nullptr) {
        // Notes the number even of a dropped slice, so logRangeAnswer() tells what the answer held
        // and not what was usable.
        m_answerSeqs.insert(seq);
        m_receiver.getP2PCdnStatics().addRangeTotalFlow(slice.m_size);
    } else if (PeerStreamManager* exchange = findExchange()) {
        exchange->countRecvPacket(seq, slice.m_size);
    }
}

P2PCdnStreamHandler::Record P2PCdnStreamHandler::handleVideoSlice(u64 seq, PacketReader& packet) {
    const auto message = readMessage<Video>(packet, "handleVideoSlice");
    if (!message) {
        return nullptr;
    }
    // Only a long pull of the full stream announces from a video slice; on a sub stream the slice
    // passes on unannounced. After a failure this slice is dropped, and the next video slice tries
    // again because the stream still awaits its info.
    if (awaitsStreamInfo() && isFullStream() && !announceVideoStream(seq, message->m_extMap)) {
        return nullptr;
    }
    if (const u32* sphdType = findValue(message->m_extMap, Video::kKeySphdType)) {
        p2p::reports().addReportDimension(m_receiver.getStreamId(), DimensionKey::kSphdType,
                                          *sphdType);
    }
    Record record = makeRecord(seq, SliceKind::kVideo);
    record->m_checkByte = message->m_headByte;
    record->m_packedWord = message->m_packedWord;
    // Takes no argument and works on the record itself, so m_packedWord has to be set before it.
    record->splitPackedWord();
    record->m_packetCount = message->m_packetCount;
    record->m_frameId = message->m_frameId;
    // The map is given away only here, because the announcement and the sphd type report above
    // still read it.
    record->m_extMap.swap(message->m_extMap);
    record->m_payload.swap(message->m_payload);
    return record;
}

// Audio never announces the stream. While the announcement is still due, its records are handed on
// all the same.
P2PCdnStreamHandler::Record P2PCdnStreamHandler::handleAudioSlice(u64 seq, PacketReader& packet) {
    const auto message = readMessage<P2PCdnAudioSlicePacket>(packet, "handleAudioSlice");
    if (!message) {
        return nullptr;
    }
    Record record = makeRecord(seq, SliceKind::kAudio);
    record->m_checkByte = message->m_headByte;
    record->m_word = message->m_word;
    record->m_payload.swap(message->m_payload);
    record->m_isFastAccess = m_receiver.isInFastAccess();
    return record;
}

P2PCdnStreamHandler::Record P2PCdnStreamHandler::handleCommonSlice(u64 seq, PacketReader& packet) {
    const auto message = readMessage<P2PCdnCommonSlicePacket>(packet, "handleCommonSlice");
    if (!message) {
        return nullptr;
    }
    // Flac is the one source type taken here. The test comes before the announcement, so a slice
    // of another type cannot announce the stream.
    if (message->m_srcType != P2PCdnCommonSlicePacket::kFlac) {
        logMessage(kLogInfo, "%s P2PCdnStreamHandler::handleCommonSlice srcType error: %u", kTag,
                   message->m_srcType);
        return nullptr;
    }
    // Unlike video, a flac slice announces the stream whatever sub stream the link pulls, and
    // without fast access.
    if (awaitsStreamInfo()) {
        if (!announceStream(seq, /*withFastAccess=*/false)) {
            return nullptr;
        }
        // Reached only by the slice that announced the stream, as awaitsStreamInfo() turns false
        // once that has worked. Later flac slices do not start the exchange again.
        if (PeerStreamManager* exchange = findExchange()) {
            exchange->start();
        }
    }
    Record record = makeRecord(seq, SliceKind::kFlac);
    record->m_checkByte = message->m_headByte;
    // The index arrives on its own and not packed with other values, so it fills both fields and
    // nothing is split.
    record->m_packedWord = message->m_indexInFrame;
    record->m_indexInFrame = message->m_indexInFrame;
    record->m_packetCount = message->m_packetCount;
    record->m_frameId = message->m_frameId;
    record->m_word = message->m_word;
    record->m_payload.swap(message->m_payload);
    return record;
}

P2PCdnStreamHandler::Record P2PCdnStreamHandler::handleNewCommonSlice(u64 seq,
                                                                      PacketReader& packet) {
    const auto message = readMessage<NewCommon>(packet, "handleNewCommonSlice", " unpackError");
    if (!message) {
        return nullptr;
    }
    Record record;
    // Volumes never announce the stream, and their packed word is kept whole as the index; only a
    // signal frame has its word split.
    if (message->m_srcType == NewCommon::kMixVolumes) {
        record = makeRecord(seq, SliceKind::kNewCommon);
        record->m_indexInFrame = message->m_packedWord;
    } else if (message->m_srcType == NewCommon::kSignalFrame) {
        if (awaitsStreamInfo() && isFullStream()) {
            logMessage(kLogInfo, "%s fakeSliceStreamInfo  streamId %llu ", kTag,
                       m_receiver.getStreamId());
            if (!announceStream(seq, /*withFastAccess=*/false)) {
                return nullptr;
            }
            // Runs only for the slice that announces, and only after that has worked. The
            // announcement asked for no fast access, and its end is told at once.
            p2p::manager().onFastAccessFinish(m_receiver.getStreamId());
        }
        record = makeRecord(seq, SliceKind::kNewFrame);
        // Replaces the receiver's line id that makeRecord() has filled in.
        record->m_lineId = 0;
        record->m_packedWord = message->m_packedWord;
        record->splitPackedWord();
        record->m_frameId = message->m_frameId;
    } else {
        logMessage(kLogInfo, "%s P2PCdnStreamHandler::handleNewCommonSlice srcType error: %u", kTag,
                   message->m_srcType);
        return nullptr;
    }
    record->m_packetCount = message->m_packetCount;
    record->m_word = message->m_word;
    record->m_payload.swap(message->m_payload);
    return record;
}

P2PCdnStreamHandler::Record P2PCdnStreamHandler::handleControlSlice(u64 seq, PacketReader& packet) {
    // One limit for all handler objects, not one per stream. Using it without a lock relies on the
    // class staying on the transport thread.
    static EveryNth s_logLimit(kSlicesPerLogLine);
    if (s_logLimit.pass()) {
        logMessage(kLogInfo, "%s PP2pSliceControlData uri %u rescode %u cout %u seq %llu", kTag,
                   packet.uri(), packet.resCode(), s_logLimit.count() - 1, seq);
    }
    const auto message = readMessage<PSignalStringMsg>(packet, "handleControlSlice");
    if (!message) {
        return nullptr;
    }
    Record record = makeRecord(seq, SliceKind::kControl);
    record->m_payload.swap(message->m_text);
    record->m_isFastAccess = m_receiver.isInFastAccess();
    return record;
}

// Unlike the other handlers, this one never refuses a slice: a failing result code is logged at
// most, and a record comes back in any case.
P2PCdnStreamHandler::Record P2PCdnStreamHandler::handleUnexpectedSlice(
    const SliceCutter::Slice& slice, const PacketReader& packet) {
    static EveryNth s_logLimit(kSlicesPerLogLine);
    if (s_logLimit.pass()) {
        logMessage(kLogInfo, "%s unexpected uri %u, rescode %u cout %u seq %llu", kTag,
                   packet.uri(), packet.resCode(), s_logLimit.count() - 1, slice.m_seq);
    }
    // It still takes up a number, which would otherwise be missed and pulled.
    Record record = makeRecord(slice.m_seq, SliceKind::kUnexpected);
    // The whole packet goes in, header included, while the other kinds carry only a field of the
    // parsed message.
    record->m_payload = slice.m_packet;
    record->m_isFastAccess = m_receiver.isInFastAccess();
    return record;
}

// Fills the fields that do not depend on the message. The handlers add the rest, and may overwrite
// a value set here, as the signal frame does with the line id.
P2PCdnStreamHandler::Record P2PCdnStreamHandler::makeRecord(u64 seq, SliceKind kind) const {
    Record record = ObjectPool<P2PCdnStreamDataPacket>::acquire();
    record->m_sliceSeq = seq;
    record->m_kind = kind;
    record->m_uid = kCdnProxyUid;
    record->m_streamId = m_receiver.getStreamId();
    record->m_lineId = static_cast<u8>(m_receiver.getLineId());
    record->m_source = m_longLink == nullptr ? SliceSource::kCdnRange : SliceSource::kCdnStream;
    return record;
}

// Takes null as well, so dispatch() can pass on a handler's result without a test.
void P2PCdnStreamHandler::handOn(Record record) {
    if (!record) {
        return;
    }
    // Read before the record is moved away below. It is the latest number and not the highest:
    // after slices 7 and 5 it is 5. It is also set when there is no exchange to take the record.
    m_lastSeq = record->m_sliceSeq;
    if (p2p::isDebugLogOn() && record->m_kind == SliceKind::kControl) {
        logMessage(kLogInfo,
                   "%s handle slice control seq %llu linkSub %llu type %u uid %llu streamId %llu "
                   "dataSize %u",
                   kTag, record->m_sliceSeq, linkSub(), static_cast<u32>(record->m_kind),
                   record->m_uid, record->m_streamId, static_cast<u32>(record->m_payload.size()));
    } else if (p2p::isDebugLogOn()) {
        logMessage(kLogInfo,
                   "%s handle slice %s seq %llu linkSub %llu type %u uid %llu streamId %llu seqNum "
                   "%u framenum %u frameId %u dataSize %u",
                   kTag, kindName(record->m_kind), record->m_sliceSeq, linkSub(),
                   static_cast<u32>(record->m_kind), record->m_uid, record->m_streamId,
                   record->m_indexInFrame, record->m_packetCount, record->m_frameId,
                   static_cast<u32>(record->m_payload.size()));
    }
    if (PeerStreamManager* exchange = findExchange()) {
        exchange->setStreamIndexState(std::move(record), host::tickCount());
    }
}

// Looked up by stream id at each use and not kept, so every caller has to allow for null.
PeerStreamManager* P2PCdnStreamHandler::findExchange() const {
    return p2p::manager().getPeerStreamManager(m_receiver.getStreamId());
}

// False on the link that pulls single slices, which therefore never announces.
// reportMissingStreamId() depends on this, as it uses m_longLink without a test.
bool P2PCdnStreamHandler::awaitsStreamInfo() const {
    return m_longLink != nullptr && !m_receiver.isStreamInfoFaked();
}

// Callers ask awaitsStreamInfo() first, so the 0 that linkSub() gives without a long link never
// decides an announcement.
bool P2PCdnStreamHandler::isFullStream() const {
    return linkSub() == kFullStreamKey;
}

u64 P2PCdnStreamHandler::linkSub() const {
    return m_longLink == nullptr ? 0 : m_longLink->getSubStream();
}

bool P2PCdnStreamHandler::announceVideoStream(u64 seq, const std::map<u8, u32>& values) {
    const auto serverId = findNumber(values, Video::kKeyStreamIdHigh, Video::kKeyStreamIdLow);
    if (!serverId) {
        reportMissingStreamId(seq, values);
        return false;
    }
    const u64 streamId = m_receiver.getStreamId();
    // A different id is only logged; the stream is still announced, under the receiver's own id.
    if (*serverId != streamId) {
        logMessage(kLogError, "%s error server StreamID %llu != Sdk StreamId %llu", kTag, *serverId,
                   streamId);
    }
    // Without both halves of the patch index the slice's own number takes its place, which leaves
    // pullSkippedSlices() an empty range.
    const u64 patchIndex =
        findNumber(values, Video::kKeyPatchIndexHigh, Video::kKeyPatchIndexLow).value_or(seq);
    logMessage(kLogInfo,
               "%s fakeSliceStreamInfo  streamId %llu fastAccessPatchIndex %llu streamIdH %u "
               "streamIdL %u >>>%llu",
               kTag, streamId, patchIndex, static_cast<u32>(*serverId >> 32),
               static_cast<u32>(*serverId), *serverId);
    if (!announceStream(seq, /*withFastAccess=*/true)) {
        return false;
    }
    // Comes after announceStream(), so that initSliceHttpLink() has run before slices are asked
    // for.
    pullSkippedSlices(patchIndex, seq);
    return true;
}

bool P2PCdnStreamHandler::announceStream(u64 seq, bool withFastAccess) {
    if (!m_receiver.fakeVideoStreamInfo(linkSub(), withFastAccess, seq, seq)) {
        logMessage(kLogInfo, "%s fakeSliceStreamInfo failed subStream %llu", kTag, linkSub());
        return false;
    }
    m_receiver.initSliceHttpLink();
    // Set only once the receiver has accepted the announcement. After a failure it stays unset,
    // and a later slice makes another attempt.
    m_receiver.setStreamInfoFaked(true);
    return true;
}

void P2PCdnStreamHandler::reportMissingStreamId(u64 seq, const std::map<u8, u32>& values) {
    // The fault is reported once for as long as the receiver keeps this flag, though each further
    // video slice without an id is still dropped.
    if (m_receiver.isStreamIdErrorReported()) {
        return;
    }
    m_receiver.setStreamIdErrorReported(true);
    m_receiver.notifyP2pHttpStatus(FlvStatusEvent::kP2pNoStreamId, 0, "");
    m_longLink->reportFault(
        P2PCdnHttp::LinkFault::kNoStreamId, P2PCdnHttp::ErrorType::kNoStreamId,
        formatText("%s get streamId error! strId %llu H %u L %u seq %llu url %s line %u svr_ip %s",
                   kTag, m_receiver.getStreamId(),
                   valueOr(values, Video::kKeyStreamIdHigh, kMissingValue),
                   valueOr(values, Video::kKeyStreamIdLow, kMissingValue), seq,
                   m_longLink->getPublicUrl().c_str(), m_receiver.getLineId(),
                   ipToString(m_longLink->getServerIp()).c_str()));
}

void P2PCdnStreamHandler::pullSkippedSlices(u64 firstSeq, u64 endSeq) {
    // Also keeps the unsigned difference below from wrapping when firstSeq is the larger.
    if (firstSeq >= endSeq) {
        return;
    }
    std::set<u64> seqs;
    // The newest slices are kept when there are too many: from 0 to 10000 the pull starts at 4000,
    // and from 1000 to 1005 it takes 1000 to 1004. endSeq is left out, as that slice has just
    // arrived.
    for (u64 seq = endSeq - std::min(endSeq - firstSeq, kMaxSkippedSlices); seq < endSeq; ++seq) {
        // The numbers rise, so the end is the right hint and each insert takes constant time.
        seqs.insert(seqs.end(), seq);
    }
    m_receiver.pullSlices(std::move(seqs));
}

void P2PCdnStreamHandler::noteSliceTime() {
    const u32 now = host::tickCount();
    // Slices cut from one block mostly share a tick, and their gap of 0 is left out. Arrivals at
    // 100, 100, 100 and 140 give one gap of 40 and so a mean of 40, not 13.
    if (const u32 gapMs = stampSpan(m_lastSliceTime, now); gapMs != 0) {
        m_gapSumMs += gapMs;
        ++m_gapCount;
    }
    m_lastSliceTime = now;
}

// Both sums are emptied by the call, so each result covers only the time since the one before. The
// division rounds down: 50 ms over 3 gaps give 16.
u32 P2PCdnStreamHandler::takeMeanSliceGap() {
    const u32 sumMs = std::exchange(m_gapSumMs, 0);
    const u32 count = std::exchange(m_gapCount, 0);
    return count == 0 ? 0 : sumMs / count;
}

u32 P2PCdnStreamHandler::logRangeAnswer(u32 requestId) {
    // Emptied for the next answer. As a set it holds a repeated slice once, so 8, 9 and 9 count as
    // 2; with a long link it stays empty and the result is 0.
    const std::set<u64> seqs = std::exchange(m_answerSeqs, {});
    const u32 count = static_cast<u32>(seqs.size());
    if (count != 0) {
        // The first element is the lowest number, and reading it is allowed only because the set
        // is not empty here.
        const std::string range =
            formatText("baseIndex=%llu&wsRange=", *seqs.begin()) + sliceRangeText(seqs);
        logMessage(kLogInfo, "%s m_reqId %u num %u recv from cdn: %s", LogTag::kP2pCdnSlice,
                   requestId, count, range.c_str());
    }
    return count;
}

}  // namespace VXMediaTrans
