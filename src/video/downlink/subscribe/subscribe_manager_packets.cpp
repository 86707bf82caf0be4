// The door for the proxy's video packets, and the limits that all streams share on that path.

#include <algorithm>
#include <utility>

#include "audio/audio_manager.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/downlink/stats/audio_dl_link_status.h"
#include "core/state/meta_data_handler.h"
#include "foundation/log.h"
#include "foundation/stats/rtt_estimator.h"
#include "foundation/text/bool_text.h"
#include "foundation/text/string_builder.h"
#include "net/link/link_base.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/resend/p2p_cdn_downlink_resender.h"
#include "protocol/messages/stream_data.h"
#include "stats/video/metrics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/video_link.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

using P2pState = VideoConfigManager::P2pState;

// The sources that the peer relay tells apart, in place of a peer's uid.
constexpr u64 kFromProxyOnRequest = 0;
// Held in a u64, this is 4294967295 and not 64 set bits, so it does not compare equal to an
// all-ones u64.
constexpr u64 kFromProxy = 0xFFFFFFFF;

constexpr u32 kSeqsPerTcpLogLine = 256;

// A packet rate is a bit rate in packets of a typical size, plus a short packet for each frame.
constexpr u32 kReferenceBitRate = 2000000;
// This makes 7456 bits, so the reference bit rate gives 2000000 / 7456 = 268 packets a second
// before the frame rate term is added.
constexpr u32 kReferencePacketBits = 932 * 8;
// The larger packet yields the smaller count: at 9600 bits, 1200000 bits a second become 125
// packets.
constexpr u32 kPublisherPacketBits = 1200 * 8;
constexpr u32 kMinFrameRateTerm = 15;
constexpr u32 kFrameRateMargin = 5;
/// The frame rate is the publisher's word, and must not be able to blow the limits up.
constexpr u32 kMaxCredibleFrameRate = 240;

constexpr u32 kBudgetSeconds = 20;
/// One second may use this fraction of the budget.
constexpr u32 kBudgetPerSecondDivisor = 10;
constexpr u32 kStatusSeconds = 10;

/// A gap of up to two seconds' packets is asked for.
constexpr u32 kGapLimitPerPacketRate = 2 * kVideoSeqStep;
// The floor of the calculated limit in resetP2PCdnSeqGapLimit. A configured limit may still lie
// below it.
constexpr u32 kMinSliceGapLimit = 520;

// Video over TCP is worth a line only while a UDP channel is ready. The cheap tests come first, so
// the links are queried for one sequence number in 256 at the most.
void logIfOverTcp(u32 appId, const PStreamData3& packet) {
    if (packet.m_isTcp && packet.m_seq % kSeqsPerTcpLogLine == 0 &&
        downlink::links().isAnyChannelReady(Channel::kUdp)) {
        logMessage(kLogInfo, "%s %u recv %s video packet %u via tcp", LogTag::kVideoRecv, appId,
                   packet.isFastAccess() ? "fastAccess" : "normal", packet.m_seq);
    }
}

}  // namespace

// Sorts a packet three ways: it is parked when its stream has no manager yet, counted and dropped
// when nobody subscribed to it, or passed to innerRecvPacket3. Both log lines go through a
// limiter, which reports in leftOut how many lines it held back.
void SubscribeManager::onRecvPacket3(PoolPtr<PStreamData3> packet, const LinkBase& channel) {
    logIfOverTcp(appId(), *packet);
    // This comes before the stream lookup, so a fast access packet that ends up parked still sets
    // the stamp.
    if (packet->isFastAccess()) {
        m_app.getVideoStatics().getFirstVideoStatics().setRecvFastAccessPacketStamp();
    }
    StreamManager* stream = getStreamManager(packet->m_streamId);
    u32 leftOut = 0;
    if (stream == nullptr) {
        if (m_unmanagedPacketLogs.pass(packet->m_streamGroupId, packet->m_recvTime, leftOut)) {
            logMessage(kLogInfo,
                       "======= SubscribeManager::onRecvPacket3, cannot find pStreamManager, "
                       "streamGroupId: %s, streamId: %llu, streamManagers.size:%d%s",
                       packet->m_streamGroupId.toString().c_str(), packet->m_streamId,
                       static_cast<int>(getStreamCount()), LeftOutNote(leftOut).c_str());
        }
        // The log above reads the packet, so the move has to come after it.
        m_pendingVideos.push(std::move(packet));
        return;
    }
    const P2pState source = m_app.getVideoConfig().getP2pState();
    // In the peer state packets of unsubscribed streams pass as well; only the other sources need
    // a subscription.
    if (!stream->isSubscribed() && source != P2pState::kP2p) {
        // The source is part of the key, so the same stream is limited anew after a switch between
        // proxy and peers.
        const std::pair<u64, u8> key{stream->getStreamId(), static_cast<u8>(source)};
        if (m_unwantedPacketLogs.pass(key, packet->m_recvTime, leftOut)) {
            logMessage(kLogInfo,
                       "======= SubscribeManager::onRecvPacket3, hasSubscribe:%d, "
                       "subscribeType:%d, SUBSCRIBE_BY_P2P:%d, handleInvalidVideoPacket%s",
                       0, static_cast<int>(source), static_cast<int>(P2pState::kP2p),
                       LeftOutNote(leftOut).c_str());
        }
        m_pendingVideos.countUnwanted(*packet);
        return;
    }
    innerRecvPacket3(std::move(packet), channel, *stream);
}

// Shared by fresh packets and by those that movePendingPackets brings back. The packet is owned
// here and goes on to the relay; without a relay it ends with this call, while the steps after it
// still run.
void SubscribeManager::innerRecvPacket3(PoolPtr<PStreamData3> packet, const LinkBase& channel,
                                        StreamManager& stream) {
    // Copied first, because the packet is moved away before the rate check needs its time.
    const u32 now = packet->m_recvTime;
    // The order matters: this call may set m_isResend, which the fast access step tests and the
    // receive statistics count.
    onResendPacketRtt(stream, *packet, channel);
    onFastAccessPacketRtt(stream, *packet, channel);
    m_app.getVideoStatics().getVideoRecvStatics().addRecvPacket(packet->isCounted(),
                                                                packet->m_isResend);
    // The relay sorts out repetitions and calls onRecvP2PCdnPacket.
    if (PeerStreamManager* relay = p2p::manager().getPeerStreamManager(stream.getStreamId())) {
        relay->onRecvStreamPacket(std::move(packet), now);
    }
    m_app.getVideoConfig().finishFastAccess();
    m_recvRateCheck.onPacket(now);
}

// Plays parked packets through the normal path once their stream has a manager. They keep their
// original receive time, so RTT samples are not stretched by the wait.
void SubscribeManager::movePendingPackets(StreamManager& stream) {
    PendingVideoQueue::Packets packets = m_pendingVideos.fetch(stream.getStreamId());
    if (packets.empty()) {
        return;
    }
    logMessage(kLogInfo, "%s %u movePendingPackets streamId:%llu, uid:%llu size:%u",
               LogTag::kSubscribe, appId(), stream.getStreamId(), stream.getSpeakerUid(),
               static_cast<u32>(packets.size()));
    // A packet is parked without its channel, so the channel is found again from m_isTcp. With no
    // video link there is none to pass on, and the fetched packets go no further.
    const VideoLink* link = downlink::links().getFirstVideoLink();
    if (link == nullptr) {
        return;
    }
    for (PoolPtr<PStreamData3>& packet : packets) {
        const LinkBase& channel = link->getChannel(packet->m_isTcp ? Channel::kTcp : Channel::kUdp);
        innerRecvPacket3(std::move(packet), channel, stream);
    }
}

/// An answer to a resend request is known by the request's stamp, which it bears as its own.
void SubscribeManager::onResendPacketRtt(StreamManager& stream, PStreamData3& packet,
                                         const LinkBase& channel) {
    // Set before the early returns, so a packet that answers no request leaves here marked as
    // plain proxy traffic.
    packet.m_uid = kFromProxy;
    if (!stream.getSeqFlagWindow().hasFlags(packet.m_seq, SeqFlag::kResendRequested)) {
        return;
    }
    // The flag only says that the number was asked for. The first copy may still turn up late with
    // a stamp of its own, and without a match the packet stays an ordinary one.
    const std::optional<u32> rttMs = stream.getVideoReceiver().getDownlinkSeqInfo().releaseSeq(
        packet.m_seq, packet.m_stamp, packet.m_recvTime);
    if (!rttMs) {
        return;
    }
    // From here on the packet counts as an answer. Its stamp was the request's and has served its
    // purpose, so it is cleared.
    packet.m_uid = kFromProxyOnRequest;
    packet.m_stamp = 0;
    packet.m_isResend = true;
    // Audio shares the sample only if it came by the preferred channel.
    if (takeRttSample(channel, *rttMs, packet.m_recvTime)) {
        AudioManager::instance()->getRttEstimator().onRtt(*rttMs, 0, packet.m_recvTime);
    }
}

void SubscribeManager::onFastAccessPacketRtt(StreamManager& stream, const PStreamData3& packet,
                                             const LinkBase& channel) {
    // An answer to a resend request has given its sample already and must not give a second one.
    if (!packet.isFastAccess() || packet.m_isResend) {
        return;
    }
    DownlinkSeqInfo& requests = stream.getVideoReceiver().getDownlinkSeqInfo();
    if (const auto rttMs = requests.releaseFastAccessStamp(packet.m_seq, packet.m_recvTime)) {
        takeRttSample(channel, *rttMs, packet.m_recvTime);
    }
}

/// Whether the sample is of the channel that carries the media, and so counts for the resends.
bool SubscribeManager::takeRttSample(const LinkBase& channel, u32 rttMs, u32 now) {
    VideoLink* link = downlink::links().getFirstVideoLink();
    if (link == nullptr) {
        return false;
    }
    // The link learns the RTT of both kinds of channel; only the preferred one goes on to the
    // resend timing.
    link->onPingRtt(channel, rttMs, now);
    if (!link->isPreferredLink(channel)) {
        return false;
    }
    // The result is not passed on: the caller is told which channel it was, not whether the sample
    // was accepted.
    updateDownlinkRtt(rttMs, now);
    return true;
}

// A sample must pass two gates, the upper bound and the estimator, before audio status and the
// video receivers hear of it. False means that nothing was spread.
bool SubscribeManager::updateDownlinkRtt(u32 rttMs, u32 now) {
    if (rttMs > kMaxDelaySampleMs) {
        return false;
    }
    const u32 resendRounds =
        m_app.getVideoStatics().getLinkWindowStatics().getResendTimes(getBudgetPacketCount());
    if (!m_rttEstimator.onRtt(rttMs, resendRounds, now)) {
        return false;
    }
    audioRecv::linkStatus().addRtt(rttMs, now);
    forEachStream([&](const StreamManager& stream) {
        // The receivers get the moment of the request and that of the answer: 80 ms measured at
        // 10000 gives 9920 and 10000.
        stream.getVideoReceiver().onDownlinkRtt(now - rttMs, now);
    });
    return true;
}

void SubscribeManager::onDownlinkResendFailRes(const PDownlinkResendFailRes& answer) {
    if (StreamManager* stream = findStream(answer.m_streamGroupId)) {
        stream->onDownlinkResendFail(answer);
    }
}

// The margin is added after the cap and the minimum applied last, so the term runs from 15 to 245.
// A rate of 0 or 10 gives 15, 30 gives 35 and 1000 gives 245.
u32 SubscribeManager::getFrameRateTerm() const {
    const u32 frameRate =
        std::min(m_app.getMetaDataHandler().getMaxFrameRate(), kMaxCredibleFrameRate);
    return std::max(kMinFrameRateTerm, frameRate + kFrameRateMargin);
}

// Rests on the fixed reference bit rate, so only the frame rate moves it: 268 + 35 = 303 at 30
// frames a second.
u32 SubscribeManager::getMaxPacketRate() const {
    return kReferenceBitRate / kReferencePacketBits + getFrameRateTerm();
}

// Follows the bit rate that publishers announce. If that is 0, the frame rate term alone remains,
// so the result is at least 15.
u32 SubscribeManager::getPublisherPacketRate() const {
    return m_app.getMetaDataHandler().getMaxTotalBitRate() / kPublisherPacketBits +
           getFrameRateTerm();
}

// At 30 frames a second this is 20 * 303 = 6060 packets. The RTT estimate uses it too, so a change
// here shifts more than the resend limit.
u32 SubscribeManager::getBudgetPacketCount() const {
    return kBudgetSeconds * getMaxPacketRate();
}

// Takes the smallest of the calculated, announced and configured limits. The log line shows the
// calculated pair, before the caps.
void SubscribeManager::setResendLimit() {
    u32 budget = getBudgetPacketCount();
    logMessage(kLogInfo, "%s debug-info twentySecondlimit %u, oneSecondLimit:%u",
               LogTag::kSubscribe, budget, budget / kBudgetPerSecondDivisor);
    const VideoProxyConfig& config = m_app.getVideoConfig().getProxyConfig();
    if (config.isVpResendLimit()) {
        // The cap also lowers the limit for one second, which is derived from the budget: 6060 cut
        // to 4000 leaves 400 instead of 606.
        budget = std::min(budget, m_app.getMetaDataHandler().getMaxResendLimit());
    }
    // The two configured limits apply independently, each to its own period.
    m_resendLimit.resetLimit(std::min(budget, config.resendLimit20s()),
                             std::min(budget / kBudgetPerSecondDivisor, config.resendLimit1s()));
}

// A configured limit replaces both the minimum and the calculated value, even where it is smaller
// than either. Otherwise the larger of those two wins.
u32 SubscribeManager::calcSeqGapLimit(u32 minimum, u32 packetRate) const {
    const u32 calculated = kGapLimitPerPacketRate * packetRate;
    const u32 configured = m_app.getVideoConfig().getProxyConfig().packetSeqGapLimit();
    const u32 limit =
        configured != VideoProxyConfig::kNoLimit ? configured : std::max(minimum, calculated);
    // The configured value is printed as signed, so anything above 2147483647 shows up negative.
    logMessage(kLogInfo, "%s %u reset packet seq gap limit calc %u, config %d, maxSize %u",
               LogTag::kVideoRecv, appId(), calculated, static_cast<i32>(configured), limit);
    return limit;
}

// Calculated once and set for every stream, since the rate does not depend on the stream.
void SubscribeManager::updatePacketSeqGapOfAll() {
    const u32 limit = calcSeqGapLimit(VideoRecvSeqRange::kDefaultGapLimit, getMaxPacketRate());
    forEachStream([limit](const StreamManager& stream) {
        stream.getVideoReceiver().getSeqRange().setMaxGapLimit(limit);
    });
}

void SubscribeManager::updatePacketSeqGap(u64 streamId) {
    const StreamManager* stream = getStreamManager(streamId);
    if (stream == nullptr) {
        logMessage(kLogInfo, "%s updatePacketSeqGap no streamManager found, streamId:%llu",
                   LogTag::kVideoRecv, streamId);
        return;
    }
    stream->getVideoReceiver().getSeqRange().setMaxGapLimit(
        calcSeqGapLimit(VideoRecvSeqRange::kDefaultGapLimit, getMaxPacketRate()));
}

// Uses the publishers' rate rather than the reference one. The cap on the walk applies last and so
// binds a configured limit too; the logged limit is the one before that cap.
void SubscribeManager::resetP2PCdnSeqGapLimit(u64 streamId) {
    const u32 limit =
        std::min(calcSeqGapLimit(kMinSliceGapLimit, getPublisherPacketRate()), kMaxVideoSeqWalk);
    if (P2PCdnDownlinkResender* resender = p2p::manager().getDownlinkResender(streamId)) {
        resender->getSeqRangeTracker().setMaxGapLimit(limit);
    }
}

// Counts cover the last ten seconds, whereas the limits printed beside them are for twenty seconds
// and for one.
void SubscribeManager::logResendStatus() {
    const VideoProxyConfig& config = m_app.getVideoConfig().getProxyConfig();
    const MetaDataHandler& publishers = m_app.getMetaDataHandler();
    const auto status = StringStreamPool::acquire();
    m_resendLimit.appendResendStatus(*status, kStatusSeconds);
    logMessage(kLogInfo,
               "%s %u resend status totalBitRate %u frameRate %u resend %u resendAlive %u "
               "ignoreResendAlive %s isVpResendLimit %s %d, newLimit %d %d %s",
               LogTag::kVDLRS, appId(), publishers.getMaxTotalBitRate(),
               publishers.getMaxFrameRate(), m_resendLimit.getRecentCount(kStatusSeconds),
               m_rttEstimator.getLongTimeout(), boolText(config.ignoreResendAlive()),
               boolText(config.isVpResendLimit()), static_cast<i32>(publishers.getMaxResendLimit()),
               static_cast<i32>(config.resendLimit20s()), static_cast<i32>(config.resendLimit1s()),
               status->c_str());
}

}  // namespace VXMediaTrans
