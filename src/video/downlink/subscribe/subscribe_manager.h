#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state/meta_data.h"
#include "foundation/counters.h"
#include "foundation/stats/rtt_estimator.h"
#include "foundation/thread/timer_handler.h"
#include "protocol/wire/stream_group_id.h"
#include "video/downlink/resend/downlink_resend_limit.h"
#include "video/downlink/stream_manager.h"
#include "video/downlink/subscribe/mix_audio_vol_notify.h"
#include "video/downlink/subscribe/pending_video_queue.h"
#include "video/downlink/subscribe/video_recv_rate_check.h"
#include "video/downlink/subscribe/video_status_notifier.h"

namespace VXMediaTrans {

class LinkBase;
class SignalStream;
class VxStreamGroupIdBooks;
struct PacketCounts;
struct PlayDelayRecord;
struct PNotifyCurrentStream4;
struct PStopStream3;
struct PSubscribeStreamRes3;
struct PVideoBroadcast4;
struct PVXStreamDelayStatistics;

/// The entry of the video downlink: knows the remote streams, subscribes to those that the host
/// wants, routes their data to them, and owns what they share (resend budget, round-trip time).
///
///     announced -> subscribed -> answered -> unsubscribed -> left
///     (manager made)                         (manager stays)  (manager deleted)
///
/// Operations belong to the transport thread unless they say otherwise. Only that thread makes and
/// deletes stream managers, so only it may keep a pointer to one; other threads go through
/// `withStream` and `forEachStream`. The recursive lock keeps the streams alive during such a
/// visit, and is never held while a decode thread is waited for. A lookup takes only the registry
/// lock, under which nothing is called. Changing the map takes both.
class SubscribeManager {
public:
    /// What the P2P side says of a stream that it has begun to pull.
    struct P2PCdnNotice {
        u64 m_streamId = 0;  ///< Serves as the publisher's uid too.
        u32 m_notifyKind = 0;
        u64 m_notifyValue = 0;
        std::string m_streamName;
        MetaData m_metaData;
    };

    /// A slice's send time on the server's clock, and a moment known on both clocks.
    struct SliceSync {
        u64 m_streamId = 0;
        u64 m_sliceSeq = 0;
        u64 m_senderUid = 0;
        u32 m_sendStamp = 0;
        u32 m_serverTime = 0;  ///< Both are 0 until the clocks have been compared.
        u32 m_localTime = 0;
    };

    /// Added to the delays of the P2P paths, so that slightly negative ones can be told.
    static constexpr u32 kP2PDelayBiasMs = 10000;

    explicit SubscribeManager(VideoAppManager& app);
    ~SubscribeManager();

    /// Unsubscribes from and forgets every stream. The object stays usable.
    void stop();
    void onMediaDelete();
    void tick(u32 tick, u32 now);
    /// On the media-task thread.
    void onMediaTaskCycle(u32 now);

    // Any thread
    VideoAppManager& getVideoAppManager() const { return m_app; }
    DownlinkResendLimit& getDownlinkResendLimit() { return m_resendLimit; }
    RttEstimator& getRttEstimator() { return m_rttEstimator; }
    bool isAppSubscribed() const { return m_appSubscribed; }
    /// While set, a new stream's jitter buffer does not wait for its audio.
    void setFirstStreamsReady(bool ready);
    /// The packets per second of a 2 Mbit/s stream, and of the largest stream that was announced.
    u32 getMaxPacketRate() const;
    u32 getPublisherPacketRate() const;
    /// The packets of twenty seconds at the first of these rates.
    u32 getBudgetPacketCount() const;
    bool hasSubscribeResponded() const;
    bool hasAppSubscribedStream() const;
    bool isWaitingFirstNormalIFrame() const;
    bool isAnyFastPlayHQMode() const;
    /// Whether the stream is unknown or has had no frame in the `marginMs` before `stamp`.
    bool isStampNewerThanPlayed(u64 streamId, u32 stamp, u32 marginMs) const;
    void notifyVideoRenderEvent(u64 streamId, u32 decodeIndex, u32 now);

    /// Calls `action(StreamManager&)` under the lock, if there is such a stream.
    template <typename Action>
    void withStream(u64 streamId, Action action) const {
        const std::lock_guard lock(m_lock);
        if (StreamManager* stream = getStreamManager(streamId)) {
            action(*stream);
        }
    }

    /// Like `withStream`, but only if the lock is free or this thread's; gives whether it was.
    /// For callers that may run inside a callback, with the lock of a holder held, which another
    /// thread may wait for under this lock.
    template <typename Action>
    bool tryWithStream(u64 streamId, Action action) const {
        const std::unique_lock lock(m_lock, std::try_to_lock);
        if (!lock) {
            return false;
        }
        if (StreamManager* stream = getStreamManager(streamId)) {
            action(*stream);
        }
        return true;
    }

    /// The same for every stream, by ascending id.
    template <typename Action>
    void forEachStream(Action action) const {
        const std::lock_guard lock(m_lock);
        for (const auto& [streamId, stream] : m_streams) {
            action(*stream);
        }
    }

    // The registry. An unknown stream gives null.
    StreamManager* getStreamManager(u64 streamId) const;
    StreamManager* findStream(const StreamGroupId& groupId) const;
    StreamManager* getFirstStreamManager() const;
    std::size_t getStreamCount() const;
    std::vector<StreamManager*> getStreamManagers() const;
    void deleteStreamAndSignal(u64 streamId);
    /// Tells the host that the streams have gone, unsubscribes and deletes them.
    void deleteStreams(const std::set<u64>& streamIds);
    void notifyAllStreamClosed();

    // The host's requests
    /// False when nothing was changed. `autoSubscribe`: the proxy sends the stream unasked.
    bool subscribeStreamByApp(u64 streamId, bool subscribe, bool autoSubscribe);
    /// Leaves a stream altogether, its audio too.
    void enterOrLeaveStreamByApp(u64 streamId);
    void onVideoStatus(u64 streamId, u32 status);
    void onVideoFrameLoss(u64 streamId, u32 frameBefore, u32 frameAfter);
    void onPicAddToRender(u64 streamId, u32 count);
    void onVideoFrameRender(u64 streamId, const PlayDelayRecord& record);
    void switchLowLatencyOfAll(bool lowLatency);
    void setEnableFastPlayHQModeOfAll(bool on);
    void setWaitPartnerJitterOfAll(bool wait);
    void notifyAllCodecChange();

    // The proxy's messages
    void onNotifyCurrentStream4(const PNotifyCurrentStream4& notice);
    void onSubscribeStreamRes3(const PSubscribeStreamRes3& answer);
    void onStopStream3(const PStopStream3& notice);
    void onVideoBroadcast4(const PVideoBroadcast4& broadcast);
    /// These two belong to a broadcast mode that this client never asks for, and are only logged.
    void onStreamStatus() const;
    void onAudienceStreamConfig() const;
    void onRecvPacket3(PoolPtr<PStreamData3> packet, const LinkBase& channel);
    void onDownlinkResendFailRes(const PDownlinkResendFailRes& answer);
    void onVXStreamDelayStatistics(const PVXStreamDelayStatistics& message);
    void onDownlinkStatics(PacketCounts counts, u32 now);
    void onUplinkStatics(PacketCounts counts, u32 now);
    /// Whether the sample was taken.
    bool updateDownlinkRtt(u32 rttMs, u32 now);
    /// These two follow the proxy's configuration and the publishers' frame rates.
    void setResendLimit();
    void updatePacketSeqGapOfAll();

    // FLV from a CDN
    void onFlvNotifyCurrentStream4(u64 streamId, const PNotifyCurrentStream4& notice);
    /// Takes over the frame's payload.
    void addFlvVideoFrame(u64 streamId, AVFrame& frame, u32 packetCount);
    /// `tag` is a whole script tag, header included.
    void handleMixAudioVolume(u64 streamId, u64 anchorUid, std::string_view tag);

    // Slices from a CDN or from peers, and proxy packets back from the peer relay
    void onP2PCdnNotifyCurrentStream4(const P2PCdnNotice& notice);
    void addP2PCdnVideoPacket(u64 streamId, const P2PCdnStreamDataPacket& slice, u32 now);
    void addP2PCdnFlacPacket(u64 streamId, const P2PCdnStreamDataPacket& slice, u32 now);
    void onRecvP2PCdnPacket(PStreamData3& packet, u32 now);
    void onP2PCdnPacketInterval(const PStreamData3& packet, u32 now);
    /// Both record the delay and return it plus `kP2PDelayBiasMs`; nothing when it is not known.
    std::optional<u32> calcSliceSyncDelay(const SliceSync& sync);
    std::optional<u32> calcP2PPacketDelay(u64 streamId, u64 speakerUid, u32 seq, u32 captureStamp,
                                          u32 now);
    void switchToP2PMode();
    void switchToServerMode();
    /// Makes the stream's `SignalStream`, unless it has one.
    void onP2PCdnNotifySignalStream(u64 streamId);
    void addP2PCdnSignalStreamPacket(u64 streamId, const P2PCdnStreamDataPacket& slice, u32 now);

private:
    /// The capture stamps of a backlog's first and last frame.
    struct CaptureRange {
        u32 m_first = kMetaDataUnset;
        u32 m_last = kMetaDataUnset;
    };

    u32 appId() const;
    VxStreamGroupIdBooks& books() const;
    template <typename Predicate>
    bool anyStream(Predicate predicate) const;

    StreamManager& createStreamManager(const StreamManager::Identity& identity);
    StreamManager& createP2PCdnStreamManager(u64 streamId, u32 publisherId);
    StreamManager& addStream(const StreamManager::Identity& identity);
    bool shouldWaitPartnerJitter() const;
    std::unique_ptr<StreamManager> takeStream(u64 streamId);
    void deleteStreamManager(u64 streamId);
    void deleteSignalStreamManager(u64 streamId);
    void deleteAllStreamManagers();

    bool checkStreamStatus(u64 streamId, const PNotifyCurrentStream4& notice);
    void onVideoStreamNotice(u64 streamId, const PNotifyCurrentStream4& notice);
    bool onAudioStreamNotice(u64 streamId, const PNotifyCurrentStream4& notice);
    bool applyOneStreamId(u64 uid, u64 streamId, const StreamGroupId& groupId);
    void addNewStreamsEx(u64 streamId, const PNotifyCurrentStream4& notice, u32 subscribeType);
    void autoSubscribeStream(StreamManager& stream, const MetaData& metaData);
    void notifyStreamCaptureTime(u64 uid, CaptureRange range);
    void onRecvStreamIds();
    void reportStreamNotifyTime(const StreamGroupId& groupId) const;
    StreamManager* findAnsweredStream(const PSubscribeStreamRes3& answer, u64 groupKey) const;

    bool subscribeStream(u64 streamId, bool subscribe);
    bool doSubscribeStream(StreamManager& stream, bool subscribe);
    bool subscribeInBackground(StreamManager& stream, bool autoSubscribe);
    void clearSubscribeStream(u64 streamId);
    void unsubscribeAudioStream(u64 streamId);
    void unsubscribeAndDeleteStreams(const std::set<u64>& streamIds);
    void leaveStreamGroups(u64 streamId) const;
    void resubscribeOldStreams();
    void resubscribeAllStreams() const;

    void innerRecvPacket3(PoolPtr<PStreamData3> packet, const LinkBase& channel,
                          StreamManager& stream);
    void movePendingPackets(StreamManager& stream);
    void onResendPacketRtt(StreamManager& stream, PStreamData3& packet, const LinkBase& channel);
    void onFastAccessPacketRtt(StreamManager& stream, const PStreamData3& packet,
                               const LinkBase& channel);
    bool takeRttSample(const LinkBase& channel, u32 rttMs, u32 now);
    u32 getFrameRateTerm() const;
    u32 calcSeqGapLimit(u32 minimum, u32 packetRate) const;
    void updatePacketSeqGap(u64 streamId);
    void resetP2PCdnSeqGapLimit(u64 streamId);
    void logResendStatus();

    StreamManager* findSliceStream(u64 streamId, u32 now) const;
    void pushMixAudioVols(u64 streamId, u32 dts, MixAudioVolNotify::Volumes volumes);
    void deleteMixAudioVolBy(u64 streamId);
    void clearAllMixAudioVols();
    void onTimer();

    VideoAppManager& m_app;
    DownlinkResendLimit m_resendLimit;
    RttEstimator m_rttEstimator;
    VideoRecvRateCheck m_recvRateCheck;
    PendingVideoQueue m_pendingVideos;
    VideoStatusNotifier m_statusNotifier;
    /// A proxy may send any number of packets that no stream takes. They are thinned by their
    /// stream, and a stream's line comes again once a span has passed without one.
    static constexpr u32 kRefusedPacketsPerLogLine = 1000;
    static constexpr u32 kRefusedPacketsLogSpanMs = 10'000;
    static constexpr std::size_t kRefusingStreamsApart = 8;
    template <typename Key>
    using RefusedPacketLogs = EveryNthPerKey<Key, kRefusingStreamsApart, kRefusedPacketsPerLogLine,
                                             kRefusedPacketsLogSpanMs>;
    RefusedPacketLogs<StreamGroupId> m_unmanagedPacketLogs;
    RefusedPacketLogs<std::pair<u64, u8>> m_unwantedPacketLogs;  ///< By stream id and source.
    std::atomic<bool> m_appSubscribed = false;
    std::atomic<bool> m_firstStreamsReady = false;

    mutable std::recursive_mutex m_lock;
    mutable std::mutex m_registryLock;
    std::map<u64, std::unique_ptr<StreamManager>> m_streams;
    std::map<u64, std::unique_ptr<SignalStream>> m_signalStreams;  ///< Changed under `m_lock`.

    std::map<u64, MixAudioVolNotify> m_mixAudioVolumes;
    u32 m_lastVolumeLogTime = 0;
    TimerBinding m_volumeTimer;
};

}  // namespace VXMediaTrans
