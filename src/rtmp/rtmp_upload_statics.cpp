/*
 * Adds up the bytes, frames and write times of a push in atomics.
 */
#include "rtmp/rtmp_upload_statics.h"

#include "foundation/sequence.h"
#include "rtmp/encoder_packet.h"

namespace VXMediaTrans {

void RtmpUploadStatics::onWritten(const EncoderPacket& packet, u32 now) {
    // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFFE to 8 is 10 ms,
    // which is not yet a blocked write.
    const u32 durationMs = now - m_sendStartMs.exchange(0);
    m_totalSendMs += durationMs;
    if (durationMs > kBlockedWriteMs) {
        ++m_blockCount;
    }
    if (packet.isVideo()) {
        ++m_videoFrames;
        m_videoBytes += packet.m_data.size();
    } else {
        ++m_audioFrames;
        m_audioBytes += packet.m_data.size();
    }
}

void RtmpUploadStatics::reset() {
    m_audioBytes = 0;
    m_videoBytes = 0;
    m_audioFrames = 0;
    m_videoFrames = 0;
    m_sendStartMs = 0;
    m_totalSendMs = 0;
    m_blockCount = 0;
}

u32 RtmpUploadStatics::getTotalSendTime(u32 now) const {
    // Read once, as the send thread may zero it meanwhile. A `now` older than the start adds
    // nothing.
    const u32 startMs = m_sendStartMs;
    return m_totalSendMs + (startMs != 0 && seqNewer(now, startMs) ? now - startMs : 0);
}

}  // namespace VXMediaTrans
