#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "audio/downlink/receive/audio_flac_assembler.h"
#include "foundation/stats/min_max_stat.h"
#include "foundation/stats/seq_flag_window.h"
#include "protocol/wire/stream_group_id.h"
#include "stats/report/seq_counter_log.h"
#include "video/downlink/frames/video_parser.h"
#include "video/downlink/playout/video_playout.h"

namespace VXMediaTrans {

class JitterBuffer;
class VideoPlayStatics;
class VideoReceiver;
struct PDownlinkResendFailRes;

/// One watched video stream: its subscription, and the pipeline that its data runs through.
///
///     packets -> VideoReceiver -> VideoParser -> VideoPlayout -> host
///                loss and resend    frames        jitter buffer, decoding, A/V sync
///
/// Slices enter at the parser and FLV frames at the play-out.
///
/// The getters serve every thread. `onMediaTaskCycle` belongs to the media-task thread and all else
/// to the transport thread. The lock keeps a reset from running into a cycle.
class StreamManager {
public:
    struct Identity {
        u64 m_speakerUid = 0;
        u64 m_streamId = 0;
        u32 m_publisherId = 0;
        u32 m_subscribeType = 0;  ///< A `StreamKind`.
        StreamGroupId m_groupId;  ///< Only a stream from the proxies has one.
    };

    /// The stream starts out ready to play, but not subscribed.
    StreamManager(VideoAppManager& app, const Identity& identity);
    ~StreamManager();

    /// The host's least play-out delay in ms, as far as the latency mode allows it.
    static u32 readJitterGate();

    // What the stream is
    u32 getAppId() const { return m_playout.getAppId(); }
    u64 getSpeakerUid() const { return m_identity.m_speakerUid; }
    u64 getStreamId() const { return m_identity.m_streamId; }
    u32 getPublisherId() const { return m_identity.m_publisherId; }
    u32 getSubscribeType() const { return m_identity.m_subscribeType; }
    const StreamGroupId& getStreamGroupId() const { return m_identity.m_groupId; }
    u32 getFrameRate() const { return m_playout.getParams().m_frameRate; }
    u32 getBitRate() const { return m_playout.getParams().m_bitRate; }
    u32 getMaxJitterMinGate() const { return m_playout.getParams().m_maxJitterMinGate; }
    bool isH265() const { return m_playout.isH265(); }

    // Its components
    VideoAppManager& getVideoAppManager() const { return m_app; }
    SeqFlagWindow& getSeqFlagWindow() { return m_seqFlags; }
    VideoReceiver& getVideoReceiver() const { return *m_receiver; }
    VideoParser& getVideoParser() { return m_parser; }
    VideoPlayout& getPlayout() { return m_playout; }
    VideoStreamHolder& getVideoStreamHolder() const { return m_playout.getVideoStreamHolder(); }
    JitterBuffer& getJitterBuffer() const;
    VideoPlayStatics& getPlayStatics();
    /// The sequences that came without being asked for. Transport thread only.
    MinMaxStat& getRecvSeqStat() { return m_recvSeqStat; }

    // The subscription
    /// False when that is the state already.
    bool setSubscribe(bool subscribe);
    void setSubscribeStatus(bool subscribed);
    void setAppSubscribeStatus(bool subscribed);
    /// While set, the proxy sends the stream unasked. False when that is the state already.
    bool setAutoSubscribe(bool automatic);
    /// The range is the backlog to start from; both ends are all ones when there is none.
    void onSubscribeResponse(u32 firstSeq, u32 lastSeq);
    void onNotifyStreamFastAccessInfo(u32 mode, u32 firstSeq, u32 lastSeq);
    void switchToP2PMode();
    void switchToProxyMode();
    bool isSubscribed() const { return m_playout.isSubscribed(); }
    bool getAppSubscribeStatus() const { return m_bAppSubscribe; }
    bool isSubscribeResponded() const { return m_bRecvSubscribeRes; }
    bool isFastAccessPullMode() const;
    /// The presenter has stopped the stream, and the stream's next notice is a session of its own.
    /// Transport thread only.
    void markEndedByPresenter() { m_isEndedByPresenter = true; }
    bool isEndedByPresenter() const { return m_isEndedByPresenter; }

    // Starting over. These wait for the decode thread to end, and `restart` starts it again.
    void resetVideoPlayInfo(bool restart);
    void resetComponents(u32 now, bool restart);
    void stopAllVideoThreads();

    // Data
    void onRecvPacket3(PStreamData3& packet, u32 now);
    void onRecvP2PCdnPacket(const P2PCdnStreamDataPacket& slice, u32 now);
    void onFlacStreamData(const P2PCdnStreamDataPacket& slice, u32 now);
    /// Takes over the frame's payload.
    void addFlvVideoFrame(AVFrame& frame, u32 packetCount);
    void onDownlinkResendFail(const PDownlinkResendFailRes& answer);

    void onTimer(u32 tick, u32 now);
    void onMediaTaskCycle(u32 now);

    // What the host's decoder and renderer say
    void onHardDecodeNotify(u32 now);
    void onHardRenderNotify(u32 now);
    void setDecodeStatus(u32 status);
    void SetRenderStatus(u32 status);

    /// The publisher's stage stamps of a frame.
    void onVideoTimeQuality(u32 frameId, const std::map<u8, u32>& stages);
    /// Whether `stamp` lies more than `marginMs` after the arrival of the last frame.
    bool isStampNewerThanPlayed(u32 stamp, u32 marginMs);

    /// Two values of the stream's announcement that the host gets back with its statistics.
    void setNotifyValue(u64 value) { m_notifyValue = value; }
    void setNotifyKind(u32 kind) { m_notifyKind = kind; }
    u64 getNotifyValue() const { return m_notifyValue; }
    u32 getNotifyKind() const { return m_notifyKind; }

private:
    static constexpr u32 kInitialNotifyKind = 100;
    /// The proxy's reasons for refusing a resend; the last stands for all higher ones too.
    static constexpr u32 kRejectReasonCount = 6;

    void setSubscribeResponseStatus(bool responded);
    void doSubscribeOperation(bool subscribe);
    void doWQServerSubscribeOperation(bool subscribe);
    void sendSubscribeStreamNewBroad(bool subscribe);
    void beginPlay();
    void startPlay();
    void stopCycles();
    void startWithoutAnswer();
    void notifyDecoderReady();
    void notifyStopPlay() const;

    void countUnaskedSeq(u32 seq);
    void checkP2PFastAccess(AVFrame& frame);
    void countSliceFrame(bool built);
    void checkP2PCodec(const AVFrame& frame);

    void logStreamStatus();
    void pruneFrames();

    VideoAppManager& m_app;
    const Identity m_identity;

    SeqFlagWindow m_seqFlags;
    VideoParser m_parser;
    AudioFlacAssembler m_flacAssembler;
    bool m_p2pCodecErrorReported = false;
    VideoPlayout m_playout;
    const std::unique_ptr<VideoReceiver> m_receiver;

    std::mutex m_cycleLock;
    std::atomic<bool> m_bRunning = false;  ///< Cleared under the lock: no cycle runs from then on.
    std::atomic<bool> m_bAppSubscribe = false;
    std::atomic<bool> m_bRecvSubscribeRes = false;
    bool m_bAutoSubscribe = false;
    bool m_isEndedByPresenter = false;

    std::atomic<u64> m_notifyValue = 0;
    std::atomic<u32> m_notifyKind = kInitialNotifyKind;
    u32 m_renderStatus = 0;
    MinMaxStat m_recvSeqStat;
    SeqCounterLog m_hardDecodeLog;
    SeqCounterLog m_hardRenderLog;
    std::array<u32, kRejectReasonCount> m_resendRejects{};
};

}  // namespace VXMediaTrans
