#pragma once

#include <map>
#include <optional>
#include <set>

#include "foundation/stats/value_accumulator.h"
#include "stats/video/guarded_fields.h"

namespace VXMediaTrans {

class VideoAppManager;
enum class ReportKey : u32;

/// The counters of one watched stream, from its packets to its pictures. The quality report reads
/// them and ends their period. Frame counts go to the stream's heart report too. Times are in ms.
///
/// Any thread may call, also under locks of its own: one lock guards everything and nothing is
/// called while it is held.
class VideoPlayStatics : private GuardedFields {
public:
    /// Results of getLossNotify5s: who is to blame for a stall.
    enum LossNotify : u32 {
        kNoStall = 0,
        kPublisher = 1,
        kOwnNetwork = 2,
        kDiscards = 3,
        kElsewhere = 4,
    };

    /// A drawn frame's way through the servers, on the clock that they share with the host.
    struct CapToPlayRecord {
        u32 frameId = 0;
        u64 captureTime = 0;
        u64 serverSendTime = 0;
        u64 recvTime = 0;
        u64 drawTime = 0;
        u64 lastPStamp = 0;
    };

    struct FrameCounts {
        u32 received = 0;
        u32 decoded = 0;
        u32 rendered = 0;
    };

    /// How far the stream came in this period.
    struct Progress {
        bool appSubscribed = false;
        bool recvData = false;
        bool frameSeen = false;
        bool keyFrameSeen = false;
        u32 rawFrames = 0;
        u32 readyFrames = 0;
    };

    struct WatchDelay {
        u32 delay = 0;
        u32 subscribeDelta = 0;
    };

    VideoPlayStatics(VideoAppManager& app, u64 speakerUid, u64 streamId);
    /// Takes the stream's delay off the app's board.
    ~VideoPlayStatics();

    void reset();
    void resetPeriod(bool fiveMinutes);

    // The subscription
    void setAppSubscribed(bool subscribed);
    void setSubscribeStamp(u32 stamp) { set(m_subscribeStamp, stamp); }
    /// When the request really went out, if that was later.
    void setSubscribeStamp2(u32 stamp) { set(m_subscribeStamp2, stamp); }
    void setFirstSubscribeStamp(u32 stamp) { setIfUnset(m_period.firstSubscribeStamp, stamp); }
    void onSubscribeRes(u32 now, u32 firstSeq, u32 lastSeq);
    void setLastSubscribeResStamp(u32 stamp) { set(m_lastSubscribeResStamp, stamp); }
    u32 getLastSubscribeResStamp() const { return read(m_lastSubscribeResStamp); }
    void setFirstFrameStampIfSubscribed(u32 stamp);
    /// Gives the wait since the subscription, once for each.
    std::optional<WatchDelay> takeWatchDelay(u32 now);
    /// Tells the host of the stream's first key frame, once.
    void onFirstFramePlayed(u32 stamp, u64 stamp64);
    void setMcsStart(u32 unixSeconds) { set(m_mcsStart, unixSeconds); }
    void setFrameRate(u32 frameRate) { set(m_frameRate, frameRate); }
    /// From the publisher's broadcast: frames that it dropped, the percentage of its packets that
    /// were acknowledged, and whether it is in the background.
    void setPublisherStatus(u32 now, u32 drops, u32 rate, u32 background);
    bool isPublisherGood(u32 now) const;

    // Packets
    void setRecvData() { set(m_period.recvData, 1); }
    void addPacketBytes(u32 bytes) { add(m_period.packetBytes, bytes); }
    void onSeqRange(u32 seq);
    void onSeqRange64(u64 sliceSeq);
    void addRecvJitter(u32 jitter);
    void addTimeSyncDelay(u32 delay) { addDelay(m_period.timeSyncDelay, delay); }
    /// Keeps each peer's lowest.
    void addP2pRtt(u64 peer, u32 rtt);
    u32 getAverageP2pRtt() const;
    void incResendAccounted() { add(m_period.resendAccounted); }
    void incMultiResendRequest() { add(m_period.multiResendRequests); }
    void incMultiResendRequest2() { add(m_period.multiResendRequests2); }
    void addDecodeRequireResends(u32 count) { add(m_period.decodeRequireResends, count); }
    void setResendFailReasonIfUnset(u32 reason) { setIfUnset(m_period.resendFailReason, reason); }
    void setLossReason(u32 reason) { set(m_period.lossReason, reason); }
    u32 getLossReason() const { return read(m_period.lossReason); }
    void setLossForServerValue(u32 value) { set(m_period.lossForServer, value); }
    void addNetFrameError() { add(m_period.netFrameErrors); }
    void incSliceTimeout() { add(m_period.sliceTimeouts); }
    void incSliceRequest() { add(m_period.sliceRequests); }

    // Frames, stage by stage
    void setFrameSeen(bool isKeyFrame);
    void addRecvRawFrame(bool isBFrame, u32 now);
    u32 getLastRawStamp() const { return read(m_lastRawStamp); }
    void addPendingFrame();
    void addReadyFrame();
    void addDecodedFrame();
    void addDecodeFailFrame();
    u32 takeDecodeFailFrames() { return take(m_decodeFailFrames); }
    void addPlayingFrame();
    void addPlayedFrame();
    void addPicAddedCount(u32 count) { add(m_period.picturesAdded, count); }
    /// The counts since the last call.
    FrameCounts takeFrameCounts();

    // Frames that did not make it
    void addExpectedFrame() { add(m_period.expectedFrames); }
    void addLossFrames(u32 count);
    u32 getLostFrames() const { return read(m_period.lostFrames); }
    void addDecodeQueueDiscard(bool marked);
    void addDiscardedFrame() { add(m_period.otherDiscards); }
    void incHolderRefused() { add(m_period.holderRefused); }

    // Smoothness and delay
    void onBadFrame(u32 frameId, u32 code, u32 duration);
    void addGapFrameId(u32 frameId);
    void incRenderBadFrame();
    void addRenderStall(u32 duration) { add(m_period.renderStall, duration); }
    void incCaptureStampError() { add(m_period.captureStampErrors); }
    void incAvSyncIncrease() { add(m_period.avSyncIncreases); }
    void updateHolderListMax(u32 frames) { raise(m_period.holderListMax, frames); }
    void updateMaxPlayGap(u32 gap) { raise(m_period.maxPlayGap, gap); }
    void updateMaxPendingToRender(u32 delay) { raise(m_period.maxPendingToRender, delay); }
    void addDecodeTime(u32 duration) { addDelay(m_period.decodeTime, duration); }
    void addTotalDelay(u32 delay) { addDelay(m_period.totalDelay, delay); }
    void addRecvToRenderDelay(u32 delay);
    /// The average of those since the last call.
    u32 takePlayDelay();
    /// `offset` spans two clocks, so only its changes and its distance to the audio's mean a time.
    void addCapToRenderDelay(u32 offset);
    u32 getCapToRenderRecent() const { return read(m_capToRenderRecent); }
    /// The period's average less the audio's; 0 when either is unknown.
    u32 getCapToRenderOffset(u32 audioAverage) const;
    void putCapToPlayRecord(const CapToPlayRecord& record);
    std::map<u32, CapToPlayRecord> takeCapToPlayRecords();

    // The reports
    void assembleViewerQualityStatics(bool fiveMinutes, Metrics& primary, Metrics& secondary) const;
    Progress getProgress() const;
    std::set<u32> copyBadFrameIds() const;
    std::set<u32> copyGapFrameIds() const;
    /// Judges the time since the last call.
    LossNotify getLossNotify5s(bool ownNetworkGood, bool publisherGood);
    /// The time watched since the last call.
    void fillMcsStatics(Metrics& item);

private:
    static constexpr u32 kDefaultFrameRate = 10;
    static constexpr u32 kFullPublishRate = 100;

    template <typename Seq>
    struct SeqSpan {
        Seq first = 0;
        Seq last = 0;
    };

    /// From one quality report to the next.
    struct Period {
        u32 firstSubscribeStamp = 0;
        u32 subscribeResStamp = 0;
        u32 serverBufferPackets = 0;
        u32 firstFrameStamp = 0;
        u32 watchStamp = 0;
        u32 watchDelay = 0;

        u32 recvData = 0;
        u32 packetBytes = 0;
        u32 packetsInSpan = 0;
        ValueAccumulator recvJitter;
        ValueAccumulator timeSyncDelay;
        std::map<u64, u32> p2pRtts;
        u32 resendAccounted = 0;
        u32 multiResendRequests = 0;
        u32 multiResendRequests2 = 0;
        u32 decodeRequireResends = 0;
        u32 resendFailReason = 0;
        u32 lossReason = 0;
        u32 lossForServer = 0;
        u32 netFrameErrors = 0;
        u32 sliceTimeouts = 0;
        u32 sliceRequests = 0;

        bool frameSeen = false;
        bool keyFrameSeen = false;
        u32 rawFrames = 0;
        u32 rawBFrames = 0;
        u32 pendingFrames = 0;
        u32 readyFrames = 0;
        u32 decodedFrames = 0;
        u32 playingFrames = 0;
        u32 playedFrames = 0;
        u32 picturesAdded = 0;
        u32 expectedFrames = 0;
        u32 lostFrames = 0;
        u32 decodeQueueDiscards = 0;
        bool discardFlagged = false;
        u32 otherDiscards = 0;
        u32 holderRefused = 0;

        u32 badFrames = 0;
        u32 badQualityCode = 0;
        std::set<u32> badFrameIds;
        std::set<u32> gapFrameIds;
        u32 renderBadFrames = 0;
        u32 renderStall = 0;
        u32 captureStampErrors = 0;
        u32 avSyncIncreases = 0;
        u32 holderListMax = 0;
        u32 maxPlayGap = 0;
        u32 maxPendingToRender = 0;
        ValueAccumulator decodeTime;
        ValueAccumulator totalDelay;
        ValueAccumulator recvToRender;
        ValueAccumulator capToRender;
    };

    struct PublisherStatus {
        u32 stamp = 0;
        u32 drops = 0;
        u32 rate = kFullPublishRate;
        u32 background = 0;
    };

    /// From one loss notice to the next.
    struct NotifyPeriod {
        u32 playedFrames = 0;
        u32 worstBadCode = 0;
        u32 worstBadDuration = 0;
    };

    void report(ReportKey key, u64 value = 1) const;
    void fillFrameMetrics(Metrics& primary) const;
    void fillDelayMetrics(Metrics& secondary) const;

    VideoAppManager& m_app;
    const u64 m_speakerUid;
    const u64 m_streamId;
    Period m_period;
    NotifyPeriod m_notifyPeriod;
    FrameCounts m_frameCounts;
    PublisherStatus m_publisher;
    SeqSpan<u32> m_seqSpan;
    SeqSpan<u64> m_sliceSpan;
    ValueAccumulator m_playDelay;
    ValueAccumulator m_capToRenderWindow;
    u32 m_capToRenderWindowStart = 0;
    u32 m_capToRenderRecent = 0;
    std::map<u32, CapToPlayRecord> m_capToPlayRecords;
    bool m_appSubscribed = false;
    u32 m_badFrames5 = 0;
    u32 m_decodeFailFrames = 0;
    u32 m_frameRate = kDefaultFrameRate;
    u32 m_subscribeStamp = 0;
    u32 m_subscribeStamp2 = 0;
    u32 m_lastSubscribeResStamp = 0;
    u32 m_lastRawStamp = 0;
    u32 m_firstPlayStamp = 0;
    u32 m_mcsStart = 0;
};

}  // namespace VXMediaTrans
