#pragma once

#include <array>
#include <set>
#include <utility>

#include "foundation/stats/sample_window_stat.h"
#include "foundation/stats/value_accumulator.h"
#include "stats/video/guarded_fields.h"

namespace VXMediaTrans {

class VideoAppManager;

/// The app-wide counters of the video path, for both directions. Many places write single values;
/// the quality reports read them and end their period. Delays are in milliseconds.
///
/// Any thread may call, also under locks of its own: one lock guards everything and nothing is
/// called while it is held.
class VideoRecvStatics : private GuardedFields {
public:
    explicit VideoRecvStatics(VideoAppManager& app);

    void onTimer(u32 tick);
    /// Ends every period.
    void reset();
    void resetSpeakerPeriod();
    /// Ends the viewer period after the report of `reportedStreamId`. Other streams stay in the
    /// sets of drawn and added pictures until their own report, which may come in the same second.
    void resetViewerPeriod(u64 reportedStreamId);

    // The reports. With `measured` they state the period's real length instead of its nominal one.
    void fillSpeakerMetrics(u64 streamId, Metrics& primary, Metrics& secondary, bool measured,
                            u32 now);
    void fillViewerMetrics(Metrics& ext, bool fiveMinutes, bool measured, u32 now);
    void fillLinkStageMetrics(Metrics& ext) const;

    // Frames from the encoder
    void addEncodedBits(u32 frameBytes);
    void addFrameUploadDelay(u32 delay);
    void addFrameArrivalInterval(u32 interval);
    void addFrameCaptureInterval(u32 interval);

    // Packets on their way out
    void incSendQueuedPackets() { add(m_speaker.queuedPackets); }
    void addSendDelay(u32 delay) { addDelay(m_speaker.sendDelay, delay); }
    void incFlowQueuePackets() { add(m_speaker.flowQueueIn); }
    void addFlowQueueDelay(u32 delay) { addSample(m_speaker.flowQueueDelay, delay); }
    void addFlowCtrlDrop(bool isIFrame);
    void incWaitIFrameDrops() { add(m_speaker.waitIFrameDrops); }
    u32 getFlowCtrlDrops() const { return read(m_speaker.unreadFlowCtrlDrops); }
    void clearFlowCtrlDrops() { take(m_speaker.unreadFlowCtrlDrops); }
    void addSentBytes(u32 bytes) { add(m_speaker.sentBytes, bytes); }
    void incSentPacketsPeriod() { add(m_speaker.sentPackets); }
    void incSentPacketsTotal() { add(m_sentPacketsTotal); }
    void updateMaxFrameTailWait(u32 wait) { addDelay(m_speaker.frameTailWait, wait); }
    void updatePeakSentBits(u32 bitsPerSecond) { raise(m_speaker.peakSentBits, bitsPerSecond); }
    void incOverRateSeconds() { add(m_speaker.overRateSeconds); }
    void incLinkSentPackets() { add(m_speaker.linkSentPackets); }
    void addLinkSentBytes(u32 bytes) { add(m_linkSentBytes, bytes); }
    u32 takeLinkSentBytes() { return take(m_linkSentBytes); }

    // Acknowledgements and uplink resends
    void incAckCount() { add(m_speaker.acks); }
    void addAckRtt(u32 rtt);
    void addAckDelays(u32 sinceSend, u32 sincePrepare);
    void addUplinkBandwidth(u32 bandwidth);
    void addUplinkAckValue(u32 value);
    void incUplinkResend(bool isStreamData);
    void addUplinkResendRto(u32 interval) { addDelay(m_speaker.resendInterval, interval); }
    void addResendLimitReached() { add(m_speaker.resendLimitReached); }
    void incRepeatedSeq() { add(m_speaker.repeatedSeqs); }
    /// `kind` is 0 for the plain analysis of unacknowledged packets and 1 for the new one.
    void setUnackReason(u32 reason, u32 kind);
    u32 getUnackReason(u32 kind) const { return read(m_speaker.unackReasons[kind != 0]); }

    void setToBackground(bool toBackground) { add(m_speaker.backgroundCount, toBackground); }
    /// How often the app went to the background; at least 1 while it is there.
    u32 takeBackgroundFlag();

    // Bytes received: all but stream data from the proxy, the peers' messages among them, stream
    // data from the proxy, and stream data from peers
    void addRecvBytes(u32 bytes) { add(m_viewer.recvBytes, bytes); }
    void addRecvMediaBytes(u32 bytes) { add(m_viewer.recvMediaBytes, bytes); }
    void addRecvStreamDataBytes(u32 bytes) { add(m_viewer.streamDataBytes, bytes); }
    void addRecvP2PStreamDataBytes(u32 bytes) { add(m_viewer.p2pStreamDataBytes, bytes); }
    u32 getRecvBytes() const { return read(m_viewer.recvBytes); }
    u32 getRecvMediaBytes() const { return read(m_viewer.recvMediaBytes); }
    u32 getRecvStreamDataBytes() const { return read(m_viewer.streamDataBytes); }
    u32 getRecvP2PStreamDataBytes() const { return read(m_viewer.p2pStreamDataBytes); }

    // Packets received
    void addRecvPacket(bool isResend, bool isOther);
    void addDuplicatedPacket() { add(m_viewer.duplicatedPackets); }
    /// `type` says who found it.
    void onRecvInvalidPacket(u64 fromUid, u32 seq, u32 ip, u16 port, u32 invalidCount, u32 type);
    void addDlResendDelay(u32 delay, bool flagged);
    void addDlResendAge(u32 age, bool flagged);
    void updateMaxSeqGap(u32 gap);
    void updateMaxResendPeak(u32 count) { raise(m_fiveMinutes.resendPeak, count); }

    // Play
    void markSubscribed() { setIfUnset(m_subscribed, 1); }
    bool getSubscribedFlag() const { return read(m_subscribed) != 0; }
    void markUrlSwitched() { setIfUnset(m_viewer.urlSwitched, 1); }
    void updateMaxDecodeDelay(u32 delay) { addDelay(m_viewer.decodeDelay, delay); }
    void addPicAddedStream(u64 streamId);
    void addDrawnStream(u64 streamId);
    bool hasPicAdded(u64 streamId) const;
    bool hasDrawn(u64 streamId) const;
    void addLostFrames(u32 count) { add(m_fiveMinutes.lostFrames, count); }
    u32 getLostFrames5() const { return read(m_fiveMinutes.lostFrames); }
    void setLossReasonIfUnset(u32 reason) { setIfUnset(m_fiveMinutes.lossReason, reason); }
    void addDiscardedFrames(u32 count) { add(m_fiveMinutes.discardedFrames, count); }
    void addPicAddedCount(u32 count) { add(m_fiveMinutes.picturesAdded, count); }
    void incBadQualityCount();
    void setBadQualityCodeIfUnset(u32 code) { setIfUnset(m_fiveMinutes.badQualityCode, code); }
    u32 getBadQualityCode() const { return read(m_fiveMinutes.badQualityCode); }
    void addBadQualityDuration(u32 duration) { addSample(m_fiveMinutes.badDuration, duration); }
    void setRenderBadCodeIfUnset(u32 code) { setIfUnset(m_fiveMinutes.renderBadCode, code); }

    // Links
    /// `shiftedRssi` is the signal strength in dBm plus 200.
    void addWifiRssi(u32 shiftedRssi);
    void setFirstProxyAddrStamp(u32 now) { setIfUnset(m_viewer.firstProxyAddrStamp, now); }
    void setFirstLoginStamp(u32 now) { setIfUnset(m_viewer.firstLoginStamp, now); }
    void addForceConnect() { add(m_viewer.forceConnects); }
    /// A is the TCP channel and B the UDP channel.
    void addLinkDisconnectsA(u32 count) { add(m_fiveMinutes.tcpDisconnects, count); }
    void addLinkDisconnectsB(u32 count) { add(m_fiveMinutes.udpDisconnects, count); }

private:
    static constexpr u32 kAckRttSamples = 1200;
    static constexpr u32 kRssiSamples = 20;

    /// From one sender report to the next.
    struct SpeakerPeriod {
        u32 encodedBits = 0;
        u32 uploadedFrames = 0;
        ValueAccumulator uploadDelay;
        ValueAccumulator arrivalInterval;
        ValueAccumulator captureInterval;
        u32 queuedPackets = 0;
        ValueAccumulator sendDelay;
        u32 flowQueueIn = 0;
        ValueAccumulator flowQueueDelay;
        u32 flowCtrlDrops = 0;
        u32 unreadFlowCtrlDrops = 0;
        bool iFrameDropped = false;
        u32 waitIFrameDrops = 0;
        u32 sentBytes = 0;
        u32 sentPackets = 0;
        u32 linkSentPackets = 0;
        ValueAccumulator frameTailWait;
        u32 peakSentBits = 0;
        u32 overRateSeconds = 0;
        u32 acks = 0;
        SampleWindowStat ackRttWindow{kAckRttSamples};
        ValueAccumulator ackRtt;
        ValueAccumulator ackSinceSend;
        ValueAccumulator ackSincePrepare;
        ValueAccumulator bandwidth;
        ValueAccumulator ackValue;
        u32 resends = 0;
        u32 otherResends = 0;
        ValueAccumulator resendInterval;
        u32 resendLimitReached = 0;
        u32 repeatedSeqs = 0;
        std::array<u32, 2> unackReasons{};
        u32 backgroundCount = 0;
    };

    /// From one viewer report, of whichever stream, to the next.
    struct ViewerPeriod {
        u32 recvBytes = 0;
        u32 recvMediaBytes = 0;
        u32 streamDataBytes = 0;
        u32 p2pStreamDataBytes = 0;
        u32 duplicatedPackets = 0;
        u32 invalidPackets = 0;
        u32 resentPackets = 0;
        u32 otherResentPackets = 0;
        ValueAccumulator resendDelay;
        u32 resendDelayMaxFlagged = 0;
        u32 resendAgeMax = 0;
        u32 resendAgeMaxUnflagged = 0;
        u32 maxSeqGap = 0;
        ValueAccumulator decodeDelay;
        SampleWindowStat rssi{kRssiSamples};
        std::set<u64> picAddedStreams;
        std::set<u64> drawnStreams;
        u32 urlSwitched = 0;
        u32 createStamp = 0;  ///< Set in the first period only.
        u32 firstProxyAddrStamp = 0;
        u32 firstLoginStamp = 0;
        u32 forceConnects = 0;
    };

    /// The largest count of any window of a fixed length.
    struct WorstWindow {
        u32 current = 0;
        u32 worst = 0;

        void roll() { worst = std::max(worst, std::exchange(current, 0)); }
    };

    struct FiveMinutePeriod {
        u32 start = 0;
        u32 lostFrames = 0;
        u32 lossReason = 0;
        u32 discardedFrames = 0;
        u32 picturesAdded = 0;
        u32 maxSeqGap = 0;
        u32 resendPeak = 0;
        u32 tcpDisconnects = 0;
        u32 udpDisconnects = 0;
        WorstWindow badFramesPer5s;
        WorstWindow badFramesPerMinute;
        u32 badQualityCode = 0;
        u32 renderBadCode = 0;
        ValueAccumulator badDuration;
    };

    void fillSpeakerPrimary(Metrics& primary) const;
    void fillSpeakerSecondary(Metrics& secondary, u32 bitRate) const;
    void fillFiveMinuteMetrics(Metrics& ext, bool measured, u32 now) const;

    VideoAppManager& m_app;
    SpeakerPeriod m_speaker;
    ViewerPeriod m_viewer;
    FiveMinutePeriod m_fiveMinutes;
    u32 m_lastSpeakerReport = 0;
    u32 m_lastViewerReport = 0;
    u32 m_reportSeq = 0;
    u32 m_sentPacketsTotal = 0;
    u32 m_linkSentBytes = 0;
    u32 m_subscribed = 0;
};

}  // namespace VXMediaTrans
