#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "foundation/object_pool.h"
#include "foundation/stats/window_flow_counter.h"
#include "foundation/thread/timer_handler.h"
#include "p2p/exchange/cdn_base_index_selector.h"
#include "p2p/exchange/p2p_cdn_sub_stream_manager.h"
#include "p2p/exchange/sub_stream_delay_window.h"
#include "p2p/exchange/subscribe_result.h"
#include "p2p/publishing/p2p_subscriber_info.h"
#include "p2p/publishing/p2p_upload_limiter.h"
#include "p2p/publishing/pre_subscriber_table.h"
#include "p2p/publishing/subscriber_tree.h"
#include "p2p/selection/peer_slot_table.h"
#include "p2p/selection/publisher_info.h"
#include "p2p/selection/publisher_refs.h"
#include "p2p/selection/rm_subscribe_limiter.h"
#include "p2p/store/stream_receiver_set.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/messages/peer.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/report/p2p_share_rate_statics.h"

namespace VXMediaTrans {

class LinkBase;
class P2PManager;
class PeerNodeManager;
class VideoAppManager;
enum class PeerGoneReason : u8;
struct PeerNode;

/// Takes in every slice of one stream, whoever sent it, and trades sub-streams with other viewers.
///
///     slice -> history -> player
///                      -> the subscribers of its sub-stream
///
/// After `start` the whole stream still comes from the CDN for a while (smooth play). Then some
/// sub-streams are fixed to the CDN and a publisher is chosen for each of the others; once all have
/// one, the pull of the whole stream gives way to a pull of sub-streams. A publisher that fails is
/// replaced at once, one that works is compared with the others every few seconds.
///
/// The video packets of a proxy stream pass through a manager too, which is never started.
/// Transport thread only.
class PeerStreamManager {
public:
    PeerStreamManager(VideoAppManager& app, P2PManager& manager, u64 streamId, u32 streamType);
    ~PeerStreamManager();

    void startTimer();
    /// The quick start is over. Until then the ticks do nothing.
    void start();
    void onSecondTick(u32 tick, u32 now);
    /// The stream starts over. Unless `full`, subscriptions with peers stay.
    void resetStatus(bool full);
    /// Ends all subscriptions, in both directions.
    void leavePeers();

    // Data is dropped unless its stream has a receiver of its kind.
    void addP2PCdnStreamReceiver(u64 streamId, std::shared_ptr<SeqFlagsWindow> window);
    void deleteP2PCdnStreamReceiver(u64 streamId) { m_cdnStreamReceivers.remove(streamId); }
    /// The window is borrowed until the receiver is deleted.
    void addP2PStreamReceiver(u64 streamId, SeqFlagWindow& window);
    void deleteP2PStreamReceiver(u64 streamId) { m_streamReceivers.remove(streamId); }
    void resetP2PStreamReceiver(u64 streamId);

    /// True when the slice was new and has been stored. One from the CDN has `kCdnProxyUid` as its
    /// sender.
    bool setStreamIndexState(PoolPtr<P2PCdnStreamDataPacket> slice, u32 now);
    void onRecvStreamPacket(PoolPtr<PStreamData3> packet, u32 now);
    /// Counts bytes of the CDN by why they were pulled.
    void countRecvPacket(u64 sliceSeq, u32 bytes);
    void setSubStreamSource(u32 ssid, SubStreamSource source);
    /// A sub-stream is idle but alive; its subscribers hear so too.
    void dispatchKeepAliveToPeer(u32 ssid);

    // From the CDN proxy.
    void updateMaxStreamDepth();
    void updateSubStreamNum(u32 count);
    /// Takes the fixed sub-streams from the proxy's list, or else their number from the settings.
    void updateFixedCdnStreamNum(const std::vector<u8>& ssids);
    /// Takes both numbers from the settings, by the stream's code rate.
    void updateCdnStreamNum();
    /// Makes the two pseudo publishers candidates.
    void resetAllSubscribes();
    void setCompeteSubscriberParas(u32 csMinBw, u32 remainStreamNum, u32 snBw);
    void sendCompeteSubscribeReq2Srv();
    void onCompeteSubscribeRes(const PCDNP2PCompeteSubscribeRes& answer);
    /// The proxy has checked a peer's request for a cycle.
    void onSubscribeRes(const PSubscribeRes& answer);
    void scheduleTreeDump(const PDumpP2pTree& request);

    // From peers.
    void onPeerSubscribeStream(const PP2PSubscribeStream3& request, const LinkBase& link);
    void onPeerSubscribeStreamRes(const PP2PSubscribeStreamRes3& answer);
    void onPeerRemoveSubscribe(const PP2PRemoveSubscribeStream3& request);
    void onNotifySubscribers(const PP2PNotifySubscribers& notice);
    void onPeerSyncStreamDepth(const PCDNP2PSyncDepth& message);
    void onP2PResendSlice(const PP2PResendSlice& request);

    // From and for the node manager.
    void onPeerAdd(u64 uid) { m_peerSlots.onPeerAdd(uid); }
    void onPeerLeave(u64 uid, PeerGoneReason reason);
    /// Takes what a ping or its answer says; only an answer gives a round-trip time.
    void setPeerInfo(const PP2PNodePing& message, std::optional<u32> rttMs, u32 now);
    void touchSubscriber(u64 uid, u32 now) { m_subscriberInfo.touch(uid, now); }
    /// The loss from a peer to us, and from us to a peer.
    void addSentRecv(u64 uid, u32 sent, u32 received);
    void onUplinkLossResult(u64 uid, u32 sent, u32 received);
    bool isPeerInUse(u64 uid) const;
    /// How many more sub-streams this viewer would serve.
    u32 getRemainUplink() const;
    /// The uplink bandwidth that a peer must beat to become a subscriber.
    u32 getBwBar() const;
    /// Fills in the delay, the depth and the fixed mark of each sub-stream.
    void describeSubStreams(PP2PNodePing& ping) const;

private:
    using Slice = P2PCdnStreamDataPacket;
    using Status = PublisherInfo::Status;

    struct SubStream {
        PublisherInfo m_publisher;
        SubStreamDelayWindow m_delays;
        SubStreamSource m_source = SubStreamSource::kUnknown;
        bool m_fixedToCdn = false;
        u32 m_depth = 0;  ///< Our distance from the CDN.
        u32 m_subscribeSeq = 0;
        u32 m_resentCount = 0;  ///< Since the last debug dump.
        SubscriberTree m_tree;
        PreSubscriberTable m_preSubscribers;
    };

    /// The proxy's terms for taking a sub-stream from the CDN by competing.
    struct CompeteTerms {
        u32 m_csMinBw = 0xFFFFFFFF;
        u32 m_remainStreamNum = 0xFFFFFFFF;  ///< The tries left to a viewer with just that uplink.
        u32 m_snBw = 0xFFFFFFFF;             ///< Above this uplink every try is allowed.
    };

    struct TreeDumpRequest {
        u32 m_id = 0;
        u32 m_dueTime = 0;
    };

    /// Why a video packet counts as invalid in the receive statistics.
    enum class InvalidPacket : u32 {
        kOutOfWindow = 0,
        kRepeatedAgain = 1,
        kTooOldToKeep = 2,
        kNoReceiver = 3,
    };

    static constexpr u32 kRecvCounterPeriods = 29;

    static u32 subStreamNum();
    static void logBug(const char* tag, const char* operation, u64 uid);

    PeerNodeManager* nodes() const;
    const PeerNode* findNode(u64 uid) const;
    u32 getNodeCount() const;
    /// Calls an operation of the stream's statistics, if it has any.
    template <typename... Args>
    void count(void (P2PCdnStatics::*operation)(Args...), std::type_identity_t<Args>... args) const;
    P2PCdnStatics* statics() const;
    u32 getUplinkBw() const;
    /// A peer that is slower to answer than this is no better than the CDN.
    u32 getRttLimitMs() const;
    void sendToPeer(u64 uid, u32 uri, const Marshallable& message);
    template <typename Message>
    void sendToPeer(u64 uid, const Message& message) {
        sendToPeer(uid, Message::kUri, message);
    }

    // Ticks, peers and dumps.
    void onTimer();
    void refreshCdnSubStreams(u32 now);
    void kickAwayPeers(u32 now);
    void checkPeerRtt(u64 uid, PeerScore& score, u32 rttMs, u32 now);
    void onDifferentProxy(u64 uid);
    void sendTreeDumpIfDue(u32 now);
    void dumpDebugInfo(u32 now);
    std::string describePublishers(bool ofCdn, u32 now) const;

    // Subscribing.
    static SubStreamSource requestTypeOf(u64 chosenUid) {
        return chosenUid == kCdnUid ? SubStreamSource::kForce : SubStreamSource::kCompete;
    }
    std::set<u64> buildExcludedSet(u32 ssid) const;
    std::optional<u64> selectForSubStream(u32 ssid, u32 now);
    bool decideCompeteMode(const SelectionRequest& request);
    void choosePublisher(u32 ssid, u32 now);
    void doSubscribeAsSubscriber(u64 uid, u32 ssid, SubStreamSource type, u32 now);
    void sendSubscribe(u32 ssid);
    void sendRemoveSubscribe(u64 uid, u32 ssid);
    /// `pullAs` is given for a pseudo publisher whose sub-stream is to be pulled from now on.
    /// False unless the answer was awaited.
    bool addPublisher(u64 answererUid, u32 ssid, u32 now, u32 publisherDepth,
                      std::optional<SubStreamSource> pullAs = std::nullopt);
    void startCdnPull(u32 ssid, SubStreamSource type);
    void sendSyncDepth(u32 ssid);
    /// False when the sub-stream has none.
    bool removePublisher(u32 ssid);
    void removeAllSubscribes();

    // Replacing publishers.
    void onRecvRejectSubscribe(u64 answererUid, u32 ssid, SubscribeResult result, u32 bwBar,
                               u32 now);
    void penaliseRejection(u64 uid, u32 ssid, SubscribeResult result, u32 now);
    bool isStreamFlowingSince(u32 stamp, u32 now) const;
    void checkSubscribingTimeout(u32 ssid, u32 now);
    void checkPublisherPublishingTimeout(u32 ssid, u32 now);
    void retrySubscribe(u32 ssid, u32 now);
    void onPublisherTimeout(u32 ssid, u32 now);
    void onPublisherLeave(u64 uid);
    void replacePublisherEverywhere(u64 uid, u32 now);
    u32 getReselectIntervalMs() const;
    bool isReselectDue(u32 ssid, u32 now) const;
    void resubscribeCdnStream(u32 ssid, u32 now);
    bool shouldSwitchTo(u32 ssid, u64 uid);
    void onKeepPublisher(u32 ssid, u64 bestUid, u32 now);
    void onSwitchPublisher(u32 ssid, u64 uid, u32 now);
    void switchPublisher(u32 ssid, u64 uid, u32 now);
    bool delaySwitchPublishers(u32 now);

    // Sub-streams from the CDN.
    void smoothPlayStep(u32 now);
    void finishSmoothPlay(u32 now);
    void drawFixedSubStreams();
    bool adoptFixedCdnStreamNum(u32 fixedCount, bool fromServer);
    bool canCompeteServerSubscribe(const SelectionRequest& request);

    // Publishing.
    bool checkSubscriberRequest(u64 uid, u32 ssid);
    bool admitRequest(const PP2PSubscribeStream3& request);
    SubscribeResult checkPublishable(const PP2PSubscribeStream3& request);
    SubscribeResult handleSubscribeRequestByBw(u64 uid, u32 uplinkBw);
    void askServerAboutSubscriber(const PP2PSubscribeStream3& request, SeqsByStream heldSeqs);
    void acceptSubscriber(u64 uid, u32 ssid, bool addedToTree);
    void rejectSubscriber(u64 uid, u32 ssid, SubscribeResult result);
    void answerSubscriber(u64 uid, u32 ssid, SubscribeResult result);
    bool removeSubscriber(u64 uid, u32 ssid);
    void retireSubscriber(u64 uid, u32 ssid, const SeqsByStream& reachedSeqs);
    void kickSubscriber(u64 uid);
    void removeWorstSubscriberByUplinkBw();
    void checkSubscriberTimeouts(u32 now);
    void onSubscriberLeave(u64 uid);
    void notifyPublisher(u32 ssid);
    std::set<u64> getDependants(u32 ssid) const;
    void calculateUplinkStreamNum();
    void setUplinkStreamNum(u32 limit);

    // The data path.
    void checkExpectedPublisher(const Slice& slice, u32 now);
    void onDuplicateSlice(P2PCdnStreamReceiver& receiver, Slice& slice, Arrival arrival);
    void countStoredSlice(const Slice& slice, u32 now);
    void sampleDelay(u32 ssid, u64 sender, bool isResent, std::optional<u32> delayMs);
    void sampleCandidateDelay(u32 ssid, u64 sender, std::optional<u32> delayMs);
    bool isOfFastAccessBacklog(const Slice& slice) const;
    std::set<u64> collectTargets(u32 ssid, u64 streamId, u64 seq) const;
    void forwardSlice(P2PCdnStreamReceiver& receiver, Slice& slice);
    void sendSlice(u64 uid, Slice& slice);
    void sendVideoToNewPeer(u64 uid, u32 ssid, const SeqsByStream& heldSeqs);
    void onDuplicatePacket(P2PStreamReceiver& receiver, PStreamData3& packet, Arrival arrival,
                           u32 now);
    void forwardPacket(P2PStreamReceiver& receiver, const PStreamData3& packet);
    void countInvalidPacket(const PStreamData3& packet, InvalidPacket reason);

    // The way to the players.
    void playSlice(const Slice& slice, u32 now);
    void playPacket(PStreamData3& packet, u32 now);
    /// The original has come after its resent copy.
    void noteNeedlessResend(const PStreamData3& packet, u32 now);
    std::optional<u32> measureDelay(const Slice& slice);
    std::optional<u32> measureDelay(const PStreamData3& packet, u32 now);

    VideoAppManager& m_app;
    P2PManager& m_manager;
    const u64 m_streamId;
    const u32 m_streamType;
    bool m_started = false;
    u32 m_startStamp = 0;

    PerSubStream<SubStream> m_subStreams;

    // As a subscriber.
    PublisherRefs m_publisherRefs;
    PeerSlotTable m_peerSlots;
    RmSubscribeLimiter m_rmSubscribeLimiter;
    std::map<u32, u64> m_pendingSwitches;  ///< The next publisher, by sub-stream.
    u32 m_maxStreamDepth = 2;
    bool m_smoothPlay = true;
    u32 m_fixedCdnStreamNum = 8;
    bool m_fixedCdnFromServer = false;
    CompeteTerms m_compete;
    P2PCdnSubStreamManager m_cdnSubStreams;
    CdnBaseIndexSelector m_cdnBaseIndex;

    // As a publisher. The numbers count sub-streams served, over all subscribers.
    P2PSubscriberInfo m_subscriberInfo;
    P2PUploadLimiter m_uploadLimiter;
    u32 m_curUplinkStreamNum = 8;
    u32 m_minUpLinkStreamNumLimit = 1;
    u32 m_maxUpLinkStreamNumLimit = 90;

    P2PStreamReceiverSet m_streamReceivers{LogTag::kP2p};
    P2PCdnStreamReceiverSet m_cdnStreamReceivers{LogTag::kP2pCdn};
    WindowFlowCounter m_recvCounter{kRecvCounterPeriods};  ///< Slices stored, by second.
    P2PShareRateStatics m_shareRateStatics;
    u32 m_invalidPacketCount = 0;
    std::optional<TreeDumpRequest> m_treeDump;
    TimerBinding m_timer;
};

template <typename... Args>
void PeerStreamManager::count(void (P2PCdnStatics::*operation)(Args...),
                              std::type_identity_t<Args>... args) const {
    if (P2PCdnStatics* counts = statics()) {
        (counts->*operation)(args...);
    }
}

}  // namespace VXMediaTrans
