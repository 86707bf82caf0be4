#pragma once

#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct AudioMultiFramePacket;

/// Times each packet of a stream from its capture to its acknowledgement, for the log and the
/// reports. Used under the uploader's lock.
class CostTrace {
public:
    explicit CostTrace(u64 streamId) : m_streamId(streamId) {}

    void onPrepared(const AudioMultiFramePacket& packet);
    void onSent(u32 seq, u32 now);
    void onAcked(u32 seq, u32 now);
    void clear() { m_entries.clear(); }

private:
    static constexpr size_t kMaxEntries = 1000;

    struct CostTraceEntry {
        u32 m_captureStamp = 0;
        u32 m_encodeStamp = 0;
        u32 m_frameIndex = 0;
        u32 m_postTime = 0;
        u32 m_sendTime = 0;
    };

    const u64 m_streamId;
    std::map<u32, CostTraceEntry> m_entries;
    u32 m_lastEncodeCost = 0;
};

}  // namespace VXMediaTrans
