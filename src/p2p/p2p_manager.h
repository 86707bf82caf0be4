#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/wire/cdn_group_id.h"

namespace VXMediaTrans {

class P2PCdnDownlinkResender;
class P2PCdnStatics;
class P2PReceiver;
class PeerNodeManager;
class PeerStreamManager;
class StreamManager;
struct FlvStreamParams;
struct StartSignalStreamRequest;

/// Owns and hands out the objects with which a stream is taken in slices from the CDN and from
/// other viewers:
///
///     P2PReceiver             the CDN pulls, and what the host said about the stream
///     PeerNodeManager         finds other viewers and keeps in touch with them
///     PeerStreamManager       takes every slice in, and trades sub-streams with those viewers
///     P2PCdnDownlinkResender  notices missing slices and has them pulled again
///
/// Objects are made and removed on the transport thread, to which the peer managers, the group ids
/// and every plain pointer handed out are confined. The rest serves any thread. A receiver is never
/// called under the lock of its map, so it and its links may call back in.
class P2PManager {
public:
    /// The line id and the code rate of a stream that has no receiver.
    static constexpr u32 kNoValue = 255;

    P2PManager();
    ~P2PManager();

    /// While the mode is off, the ticks do nothing and P2P messages are dropped.
    void setCdnP2PMode() { m_cdnP2PMode = true; }
    bool isCdnP2PMode() const { return m_cdnP2PMode; }

    // A stream that is already set up is removed first.
    void onSetFlvParam(const FlvStreamParams& params, u32 streamType);
    void onSetP2PSignalStreamParam(const StartSignalStreamRequest& request, u32 streamType);
    void removeStream(u64 streamId);
    /// Tells the peers of every stream that this viewer goes. It needs the links still open.
    void leavePeers();
    /// Removes every stream and turns the mode off.
    void stopP2PManager();

    // For a stream of the media proxies, which has peer managers alone, with their timers off.
    void createPeerStreamManager(u64 streamId, u32 streamType);
    void createPeerNodeManager(u64 streamId);
    void deletePeerStreamManager(u64 streamId);
    void deletePeerNodeManager(u64 streamId);

    /// `streamManager` is null for a signal stream. Remove the resender before that manager goes.
    void addDownlinkResender(u64 streamId, StreamManager* streamManager);
    void removeDownlinkResender(u64 streamId);

    /// Once a second.
    void onTimer(u32 tick, u32 now);
    /// Every cycle of the media-task thread.
    void onDecodeRequire(u32 now);
    void onFastAccessFinish(u64 streamId);
    void onNetworkTypeChange();

    // Null for a stream that has none.
    std::shared_ptr<P2PReceiver> getP2PReceiver(u64 streamId) const;
    P2PCdnDownlinkResender* getDownlinkResender(u64 streamId) const;
    PeerStreamManager* getPeerStreamManager(u64 streamId) const;
    PeerNodeManager* getPeerNodeManager(u64 streamId) const;
    P2PCdnStatics* getP2PCdnStatics(u64 streamId) const;
    std::vector<PeerNodeManager*> getPeerNodeManagers() const;

    std::optional<CdnGroupId> getCdnGroupId(u64 streamId) const;
    void saveStreamIdAndCdnGroupId(u64 streamId, const CdnGroupId& groupId);
    /// The lowest stream id that matches, or 0.
    u64 getStreamIdByCdnGroupId(const CdnGroupId& groupId) const;

    // The operations of P2PReceiver, by stream id. Without a receiver they do nothing and give
    // false, 0, an empty text or kNoValue, and leave their outputs alone.
    void startPullSubStream(u64 streamId, u64 baseIndex, u32 subStreamCount, u64 mask);
    void stopPullSubStream(u64 streamId, u64 mask);
    void stopPullFullStream(u64 streamId);
    void onP2pCdnHttpParseHost(u64 streamId, u64 key, u32 ip);
    void setP2PToken(u64 streamId, const std::string& token);
    void notifyP2pHttpStatus(u64 streamId, u32 status, u32 httpCode, const std::string& text);
    void setLinkStatus(u64 streamId, u32 status, const std::string& text);
    void syncServerTime(u64 streamId, u32 serverTime, u32 sendStamp, u32 recvStamp);
    void getServerTime(u64 streamId, u32& localStamp, u32& serverTime) const;
    void handleSliceTimer(u64 streamId, bool on, u32 kind);
    bool pullSlices(u64 streamId, std::set<u64> seqs);
    bool isSlicePulled(u64 streamId, u64 seq) const;
    bool isSliceHttpBusy(u64 streamId) const;
    u32 getRequestSliceNum(u64 streamId) const;
    u32 getRequestSliceRtt(u64 streamId) const;
    bool checkVideoFastAccess(u64 streamId, u32 frameType, u32 captureStamp);
    bool isInFastAccess(u64 streamId) const;
    u64 getFirstSliceSeq(u64 streamId) const;
    u32 getLongHttpLinkCount(u64 streamId) const;
    bool isPullingFullStream(u64 streamId) const;
    bool isSupportH265(u64 streamId) const;
    bool isFreeLine(u64 streamId) const;
    u32 getAverageHttpResponseTime(u64 streamId) const;
    void updateVideoDecoderType(u64 streamId, u32 type);
    u32 getVideoDecoderType(u64 streamId) const;
    u32 getAppId(u64 streamId) const;
    u64 getAnchorUid(u64 streamId) const;
    u32 getLineId(u64 streamId) const;
    u32 getCodeRate(u64 streamId) const;
    u32 getStreamType(u64 streamId) const;
    void getCdnIpPort(u64 streamId, u32& ip, u16& port) const;
    std::string getStreamKey(u64 streamId) const;
    std::string getStreamName(u64 streamId) const;
    std::string getCdnUrl(u64 streamId) const;
    std::string getStreamUrl(u64 streamId) const;

private:
    using Receivers = std::map<u64, std::shared_ptr<P2PReceiver>>;

    template <typename SetUp>
    bool addStream(u64 streamId, u32 streamType, SetUp setUp);
    void leavePeersOf(u64 streamId);
    void removeReceiver(u64 streamId);
    Receivers copyReceivers() const;

    /// Calls an operation of the stream's receiver; a default-made result without one.
    template <typename Operation, typename... Args>
    auto forward(u64 streamId, Operation operation, Args&&... args) const;

    mutable std::mutex m_receiverLock;
    Receivers m_receivers;
    std::map<u64, CdnGroupId> m_cdnGroupIds;
    std::map<u64, std::unique_ptr<PeerNodeManager>> m_peerNodeManagers;
    std::map<u64, std::unique_ptr<PeerStreamManager>> m_peerStreamManagers;
    /// Shared while another thread is inside a resender.
    mutable std::shared_mutex m_resenderLock;
    std::map<u64, std::unique_ptr<P2PCdnDownlinkResender>> m_downlinkResenders;
    std::atomic<bool> m_cdnP2PMode = false;
};

}  // namespace VXMediaTrans
