/*
 * Turns an encoded frame into packets that know their place in the frame, their stamps and the
 * time they fall due. prepare() draws its numbers through reserveSequenceRange(), so a frame moves
 * the sequence, the frame id and the type history on in the same way whether it is packed or only
 * reserved.
 */
#include "video/uplink/video_upload_preparer.h"

#include <limits>

#include "core/requests/request_records.h"
#include "video/uplink/uplink_context.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kRestartGap = 1000;

}  // namespace

std::vector<PoolPtr<PStreamData3>> VideoUploadPreparer::prepare(const VideoFrameRequest& frame,
                                                                const Settings& settings, u32 now) {
    const u32 size = frame.m_data.size();
    // The payload size must not be zero. 2500 bytes at 1000 make 3 packets, and so do 2000; an
    // empty frame still gets one empty packet. A frame refused below uses up no numbers.
    const u32 count = size / settings.m_payloadSize + 1;
    if (count > std::numeric_limits<u16>::max()) {
        return {};
    }
    // Must come before the reservation, which moves m_nextFrameId on.
    if (uplink::isKeyFrameType(frame.m_frameType)) {
        m_lastKeyFrameId = m_nextFrameId;
    }
    const u32 frameId = m_nextFrameId;
    const u32 firstSeq = reserveSequenceRange(frame, settings.m_payloadSize).m_first;

    std::vector<PoolPtr<PStreamData3>> packets;
    packets.reserve(count);
    const char* bytes = reinterpret_cast<const char*>(frame.m_data.data());
    for (u32 i = 0; i < count; ++i) {
        PStreamData3& packet = *packets.emplace_back(ObjectPool<PStreamData3>::acquire());
        packet.m_streamGroupId = settings.m_streamGroupId;
        packet.m_uid = settings.m_uid;
        packet.m_seq = firstSeq + uplink::kSeqStep * i;
        // The cast keeps the latest four frames at two bits each, the newest lowest.
        packet.m_netFrameType = static_cast<u8>(m_frameTypeHistory);
        packet.m_frameId = settings.m_leavesFrameIdOpen ? uplink::kOpenFrameId : frameId;
        packet.m_flags = i == 0 ? PStreamData3::kFirstSendFlags : PStreamData3::kSendFlags;
        packet.m_packetCount = static_cast<u16>(count);
        packet.m_stamp = now;
        packet.m_ext = PStreamData3::kNoSendId;
        // The first packets take the remainder: 2500 bytes in 3 packets give 834, 833 and 833.
        const u32 length = size / count + (i < size % count ? 1 : 0);
        packet.m_payload.assign(bytes, length);
        bytes += length;

        packet.m_streamId = frame.m_streamId;
        packet.m_localFrameId = frameId;
        packet.m_lastKeyFrameId = m_lastKeyFrameId;
        packet.m_frameFirstSeq = firstSeq;
        packet.m_captureStamp = frame.m_dts;
        packet.m_frameInputStamp = frame.m_postTime;
        packet.m_isLastOfFrame = i + 1 == count;
        packet.m_isNetworkRecover = settings.m_hasRecoverMarker;
        packet.m_prepareTime = now;
        // With 30 ms over 3 packets the offsets are 0, 10 and 20.
        packet.m_dueTime = now + static_cast<u32>(u64{i} * settings.m_spreadMs / count);
    }
    return packets;
}

VideoUploadPreparer::SeqRange VideoUploadPreparer::reserveSequenceRange(
    const VideoFrameRequest& frame, u32 payloadSize) {
    updateFrameTypeHistory(frame.m_frameType);
    // Must count packets as prepare() does, or the sequences of two frames would overlap or leave
    // a hole.
    const SeqRange range{m_nextSeq,
                         uplink::lastSeqOf(m_nextSeq, frame.m_data.size() / payloadSize + 1)};
    m_nextSeq = range.m_last + uplink::kSeqStep;
    ++m_nextFrameId;
    return range;
}

// On the wire, the I type stands for IDR frames alone; other I frames travel as P frames.
void VideoUploadPreparer::updateFrameTypeHistory(u32 frameType) {
    IHostMediaEngine& engine = host::mediaEngine();
    if (frameType == engine.getIFrameType()) {
        frameType = engine.getPFrameType();
    }
    m_frameTypeHistory <<= 2;
    // An IDR frame leaves its two bits zero, whatever number the engine gives it.
    if (frameType != engine.getIdrFrameType()) {
        m_frameTypeHistory |= frameType;
    }
}

void VideoUploadPreparer::restart() {
    // Until the next key frame, packets name 0 as their last key frame.
    m_lastKeyFrameId = m_frameTypeHistory = 0;
    m_nextSeq += kRestartGap;
    m_nextFrameId += kRestartGap;
}

}  // namespace VXMediaTrans
