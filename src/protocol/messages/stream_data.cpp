/*
 * Computes a packet's header check byte and resets pooled records without giving up their payload
 * memory.
 */
#include "protocol/messages/stream_data.h"

namespace VXMediaTrans {

u8 PStreamData3::calcCheckByte() const {
    const StreamGroupId& group = m_streamGroupId;
    // The hash depends on argument order and covers m_ext, so set the send id first; flags, stamp
    // and payload stay uncovered.
    return headerCheckByte(group.m_appId, group.m_streamType, group.m_codecType, group.m_sid,
                           group.m_startTs, m_uid, m_seq, m_netFrameType, m_frameId, m_packetCount,
                           m_ext);
}

void PStreamData3::reset() {
    resetKeepingMemory(*this, &PStreamData3::m_payload);
}

void PUplinkVideoRsFec::reset() {
    resetKeepingMemory(*this, &PUplinkVideoRsFec::m_parityBlock);
}

}  // namespace VXMediaTrans
