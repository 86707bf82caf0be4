#pragma once

#include <set>
#include <string_view>

#include "cdn/slices/slice_cutter.h"
#include "foundation/object_pool.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {

class P2PCdnLongHttp;
class P2PReceiver;
class PacketReader;
class PeerStreamManager;

/// Turns the body of one pull into slice records and hands them to the stream's
/// PeerStreamManager. As no proxy announces a P2P stream, the first slice of the long pull does.
/// Transport thread only.
class P2PCdnStreamHandler {
public:
    /// `longLink` is the owner, or null when the owner is the link that pulls single slices.
    P2PCdnStreamHandler(P2PReceiver& receiver, const P2PCdnLongHttp* longLink);
    ~P2PCdnStreamHandler();

    /// False when the body has lost its framing, which only a new request can bring back.
    [[nodiscard]] bool recvCdnStreamData(std::string_view bytes);
    /// For a new body.
    void reset();

    /// Of the last slice handed on; 0 before the first.
    u64 getLastSeq() const { return m_lastSeq; }
    /// The mean time between the slices since the last call; 0 without any.
    u32 takeMeanSliceGap();
    /// Logs which slices the answer to a range request held, and returns their number.
    u32 logRangeAnswer(u32 requestId);

private:
    using Record = PoolPtr<P2PCdnStreamDataPacket>;

    void dispatch(const SliceCutter::Slice& slice);
    // Each gives no record for a slice that is to be dropped.
    Record handleVideoSlice(u64 seq, PacketReader& packet);
    Record handleAudioSlice(u64 seq, PacketReader& packet);
    Record handleCommonSlice(u64 seq, PacketReader& packet);
    Record handleNewCommonSlice(u64 seq, PacketReader& packet);
    Record handleControlSlice(u64 seq, PacketReader& packet);
    Record handleUnexpectedSlice(const SliceCutter::Slice& slice, const PacketReader& packet);
    Record makeRecord(u64 seq, SliceKind kind) const;
    void handOn(Record record);
    PeerStreamManager* findExchange() const;

    bool awaitsStreamInfo() const;
    bool isFullStream() const;
    bool announceVideoStream(u64 seq, const std::map<u8, u32>& values);
    bool announceStream(u64 seq, bool withFastAccess);
    void reportMissingStreamId(u64 seq, const std::map<u8, u32>& values);
    void pullSkippedSlices(u64 firstSeq, u64 endSeq);

    void noteSliceTime();
    void reportBadSize(const SliceCutter::Slice& head) const;
    u64 linkSub() const;

    P2PReceiver& m_receiver;
    const P2PCdnLongHttp* const m_longLink;
    SliceCutter m_cutter;
    std::set<u64> m_answerSeqs;
    u64 m_lastSeq = 0;
    u32 m_lastSliceTime = 0;
    u32 m_gapSumMs = 0;
    u32 m_gapCount = 0;
};

}  // namespace VXMediaTrans
