#pragma once

#include <memory>
#include <vector>

#include "video/link/video_proxy_config.h"
#include "video/uplink/send/outgoing_packet.h"
#include "video/uplink/send/smooth_uplink.h"

namespace VXMediaTrans {

class VideoSender;

/// Holds the packets that wait for their first send or for a resend, and decides in each cycle
/// which of them, and which parity packets, leave.
class VideoSendPolicy {
public:
    using Type = VideoProxyConfig::SendPolicy;

    struct Lists {
        PacketList m_upload;
        PacketList m_resend;
    };

    static std::unique_ptr<VideoSendPolicy> create(Type type, VideoSender& sender);
    virtual ~VideoSendPolicy() = default;

    virtual Type getPolicyType() const = 0;
    virtual void onSendCycle(u32 now) = 0;
    virtual void onTimer(u32 tick, u32 now);
    virtual void onIFrame(u32 /*frameId*/) {}
    virtual void removeResend(u32 seq);
    virtual void reset();
    /// Gives up all that waits, for the next policy's putLists().
    virtual Lists takeLists();

    void putLists(Lists lists);
    void addUploadPackets(std::vector<PoolPtr<PStreamData3>> packets, u32 now);
    void queueResend(OutgoingPacket packet) { m_resendList.push_back(std::move(packet)); }
    void removeRange(u32 firstSeq, u32 lastSeq);

    SmoothUplink& getSmoother() { return m_smoother; }

protected:
    explicit VideoSendPolicy(VideoSender& sender);

    /// Calls `pass` as often as the pacing allows now, until it returns false.
    template <typename Pass>
    void runPacedStep(u32 now, Pass pass);
    // Each is false when it had nothing to send.
    bool sendNormal(u32 now) { return sendFront(m_videoUploadList, now); }
    bool sendResend(u32 now) { return sendFront(m_resendList, now); }
    bool sendFec(u32 now);

    VideoSender& m_sender;
    PacketList m_videoUploadList;
    PacketList m_resendList;

private:
    bool sendFront(PacketList& list, u32 now);
    void showEncodeInfo(u32 tick);

    SmoothUplink m_smoother;
    double m_credit = 0;  ///< The part of a packet that a step leaves to the next.
    u32 m_stepTime = 0;   ///< Of the current step; 0 while idle.
    double m_stepTimeFraction = 0;
    u32 m_delQueCnt = 0;
    u32 m_bytesThisSecond = 0;
    std::vector<u32> m_byteSamples;
};

}  // namespace VXMediaTrans
