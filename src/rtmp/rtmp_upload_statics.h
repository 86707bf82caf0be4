#pragma once

#include <atomic>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct EncoderPacket;

/// What an upload has sent since it was started. Its send thread counts; any thread may read.
class RtmpUploadStatics {
public:
    void onWriteStarted(u32 now) { m_sendStartMs = now; }
    void onWriteFailed() { m_sendStartMs = 0; }
    void onWritten(const EncoderPacket& packet, u32 now);
    void reset();

    u64 getTotalSendBytes() const { return m_audioBytes + m_videoBytes; }
    u64 getTotalSendAudioBytes() const { return m_audioBytes; }
    u64 getTotalSendVideoBytes() const { return m_videoBytes; }
    u32 getTotalSendAudioFrames() const { return m_audioFrames; }
    u32 getTotalSendVideoFrames() const { return m_videoFrames; }
    /// The milliseconds spent in writes, including the one under way.
    u32 getTotalSendTime(u32 now) const;
    /// How many writes had to wait for the connection.
    u32 getTotalSendBlockCount() const { return m_blockCount; }

private:
    static constexpr u32 kBlockedWriteMs = 10;

    std::atomic<u64> m_audioBytes = 0;
    std::atomic<u64> m_videoBytes = 0;
    std::atomic<u32> m_audioFrames = 0;
    std::atomic<u32> m_videoFrames = 0;
    std::atomic<u32> m_sendStartMs = 0;  ///< 0 while no write is under way.
    std::atomic<u32> m_totalSendMs = 0;
    std::atomic<u32> m_blockCount = 0;
};

}  // namespace VXMediaTrans
