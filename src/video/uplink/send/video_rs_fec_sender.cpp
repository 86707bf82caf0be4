/*
 * Builds parity for outgoing packets and releases it once the packets it covers have left.
 * addMediaPacket feeds the encoder and closes the group by frames, by size or by timeout,
 * depending on the mode; the parity then waits in m_fecQueue until a trySendFec call finds it
 * ready. In the protection-rate mode, onFrame has to run before the packets of its frame, since it
 * supplies the setting that a new group takes. Turning the mode off, or flow control forbidding
 * parity, stops both the collecting and the sending.
 */
#include "video/uplink/send/video_rs_fec_sender.h"

#include "core/state/app_id_info.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "protocol/wire/packet_writer.h"
#include "stats/video/video_recv_statics.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

/// The flags that are the same in every send of a packet.
constexpr u16 kProtectedFlags = 0x5100;
/// From this rate on, a group has at least so many packets.
constexpr u32 kHighRate = 81;
constexpr u32 kHighRateMinPackets = 4;
/// How far, in 1/256, rounding may raise the rate of a group that is closed early.
constexpr i32 kMaxExcessRate = 50;

// Rounds to the nearest count, but a rate above zero gives at least one packet. With a rate of 51,
// ten data packets give (510 + 128) >> 8 = 2, and a single one gives 1 instead of 0.
u32 rateCount(u32 dataCount, u32 rate) {
    return std::max((dataCount * rate + 128) >> 8, std::min(rate, 1U));
}

// Serializes the packet with its stamp cleared and only the constant flags left, so that the
// parity does not depend on values that differ from one send to the next. Both fields are put
// back, because the same packet is about to be sent.
std::string protectedBlock(PStreamData3& packet) {
    const u32 stamp = std::exchange(packet.m_stamp, 0);
    const u16 flags = std::exchange(packet.m_flags, packet.m_flags & kProtectedFlags);
    std::string block;
    marshalToString(packet, PStreamData3::kUri, block);
    packet.m_stamp = stamp;
    packet.m_flags = flags;
    return block;
}

}  // namespace

const VideoProxyConfig& VideoRSFECSender::config() const {
    return m_sender.getPublisher().getProxyConfig();
}

bool VideoRSFECSender::isActive() const {
    return m_isEnabledByFlowCtrl && config().fecMode() != FecMode::kOff;
}

void VideoRSFECSender::onFrame(bool isKeyFrame, u32 size, u32 now) {
    if (!isActive()) {
        return;
    }
    // Until a protection setting has arrived, frames keep the default one, with a rate of zero.
    if (m_protection) {
        m_frameSetting = {isKeyFrame ? m_protection->m_keyFactor : m_protection->m_deltaFactor,
                          m_protection->m_maxFramesFec};
    }
    const u32 packets = size / config().videoPacketPayloadSize() + 1;
    LossProtectionLogic& logic = m_sender.getPublisher().getLossProtectionLogic();
    if (isKeyFrame) {
        logic.updatePacketsPerFrameKey(packets, now);
    } else {
        logic.updatePacketsPerFrame(packets, now);
    }
}

void VideoRSFECSender::addMediaPacket(PStreamData3& packet, u32 now) {
    if (!isActive() || !uplink::isUdpReady()) {
        return;
    }
    const FecMode mode = config().fecMode();
    const bool isByRate = mode == FecMode::kByProtectionRate;
    // The setting is fixed when a group opens, so a frame with another rate does not change the
    // parity of packets already collected.
    if (isByRate && m_encoder.size() == 0) {
        m_groupSetting = m_frameSetting;
    }
    m_encoder.add(packet.m_seq, protectedBlock(packet), now);

    std::optional<u32> parityCount =
        isByRate ? closeByFrames(packet.m_isLastOfFrame) : closeBySize(mode);
    // The timeout is looked at only when a packet is added; an idle stream leaves its group open
    // until the next one.
    if (!parityCount && m_encoder.isTimedOut(now)) {
        logMessage(kLogInfo, "%s fec encode timeout", LogTag::kVULFEC);
        parityCount = isByRate ? rateCount(m_encoder.size(), m_groupSetting.m_rate)
                               : m_switch.redundancy(m_encoder.size());
    }
    // A count of zero still closes the group, without parity, whereas an empty optional leaves it
    // open for more packets.
    if (parityCount) {
        queueParity(m_encoder.encode(*parityCount), now);
    }
}

// Groups end only at the end of a frame: when the frame limit is reached, or earlier if rounding
// does not cost too much. At a rate of 51, one frame of three packets gets 1 parity packet, a rate
// of 85; the excess of 34 is under 50, so the group closes. A frame of one packet would get a rate
// of 256, so it waits for more frames.
std::optional<u32> VideoRSFECSender::closeByFrames(bool isLastOfFrame) {
    if (!isLastOfFrame) {
        return std::nullopt;
    }
    ++m_framesInGroup;
    const u32 dataCount = m_encoder.size();
    const u32 parityCount = rateCount(dataCount, m_groupSetting.m_rate);
    // The difference can be below zero when rounding went down: 12 packets at a rate of 51 get 2,
    // which is 42 - 51 = -9. The cast makes the wrapped unsigned value negative again.
    const auto excessRate = static_cast<i32>(parityCount * 256 / dataCount - m_groupSetting.m_rate);
    // One packet more is asked for when the frames in the group average two packets or more.
    const u32 minPackets = (m_frameSetting.m_rate < kHighRate ? 1 : kHighRateMinPackets) +
                           (dataCount < 2 * m_framesInGroup ? 0 : 1);
    if (m_framesInGroup == m_groupSetting.m_frames ||
        (excessRate < kMaxExcessRate && dataCount >= minPackets)) {
        return parityCount;
    }
    return std::nullopt;
}

std::optional<u32> VideoRSFECSender::closeBySize(FecMode mode) const {
    if (m_encoder.size() < config().fecGroupSize()) {
        return std::nullopt;
    }
    return mode == FecMode::kFixed ? config().fecParityPackets()
                                   : m_switch.redundancy(m_encoder.size());
}

void VideoRSFECSender::queueParity(VideoRsFecEncoder::Parity parity, u32 now) {
    const VideoPublisher& publisher = m_sender.getPublisher();
    // Parity blocks are numbered on from the data: ten data packets and three parity packets give
    // indexes 10, 11 and 12. The encoder's limit of 255 blocks keeps this within 8 bits.
    u8 index = parity.m_dataCount;
    for (std::string& block : parity.m_blocks) {
        auto message = ObjectPool<PUplinkVideoRsFec>::acquire();
        message->m_groupId = publisher.getAppIdInfo().getOrgGroupId();
        message->m_streamId = publisher.getStreamId();
        message->m_firstSeq = parity.m_firstSeq;
        message->m_dataCount = parity.m_dataCount;
        message->m_parityCount = static_cast<u8>(parity.m_blocks.size());
        message->m_index = index++;
        message->m_parityBlock = std::move(block);
        message->m_createTime = now;
        m_fecQueue.push_back(std::move(message));
        m_framesInGroup = 0;
    }
    // Parity leaves only after its packets; while those cannot, it must not pile up.
    while (m_fecQueue.size() > uplink::kMaxHeldPackets) {
        m_fecQueue.pop_front();
    }
}

// Looks only at the front of the queue, so parity leaves in the order of its groups. A result
// taken from here is no longer queued, and the caller must send it or lose it.
PoolPtr<PUplinkVideoRsFec> VideoRSFECSender::takeReady() {
    if (m_fecQueue.empty() || !isActive()) {
        return nullptr;
    }
    const u32 firstSeq = m_fecQueue.front()->m_firstSeq;
    const u32 lastSeq = uplink::lastSeqOf(firstSeq, m_fecQueue.front()->m_dataCount);
    // Zero means that no packet has been sent yet. Otherwise the last packet of the group must
    // have gone out, or the parity would overtake the data it protects.
    if (m_sender.getLastSentSeq() == 0 || !seqNotOlder(m_sender.getLastSentSeq(), lastSeq)) {
        return nullptr;
    }
    if (!m_sender.hasUnacked(firstSeq, lastSeq)) {
        // With the whole group acknowledged, all of its parity is useless; its blocks lie next to
        // each other and share the first sequence number. The next group is left for the next
        // call.
        while (!m_fecQueue.empty() && m_fecQueue.front()->m_firstSeq == firstSeq) {
            m_fecQueue.pop_front();
        }
        return nullptr;
    }
    PoolPtr<PUplinkVideoRsFec> message = std::move(m_fecQueue.front());
    m_fecQueue.pop_front();
    return message;
}

bool VideoRSFECSender::trySendFec(u32 now) {
    const auto message = takeReady();
    if (message) {
        send(*message, now);
    }
    return message != nullptr;
}

bool VideoRSFECSender::trySendFec(u32 now, u32& budget) {
    const auto message = takeReady();
    if (!message) {
        return false;
    }
    // Only the parity block is charged, without the overhead that the flow controller adds for
    // media packets. The check against the budget also keeps the subtraction below from wrapping.
    const auto size = static_cast<u32>(message->m_parityBlock.size());
    if (size > budget || !uplink::flowMonitor().canSend(size, now)) {
        return false;
    }
    send(*message, now);
    budget -= size;
    uplink::flowMonitor().addSendFlow(size, now, /*isAudio=*/false, VideoLinkManager::kAnyLink);
    return true;
}

void VideoRSFECSender::send(PUplinkVideoRsFec& message, u32 now) {
    VideoPublisher& publisher = m_sender.getPublisher();
    message.m_sendTime = now;
    publisher.getRecvStatics().incSendQueuedPackets();
    publisher.getUploadStatics().onFecPacketSent();
    publisher.getPublishFlowInfo().addFec(uplink::links().send(message));
    // The delay runs from the moment the parity was queued, so it includes the wait for the
    // group's packets.
    publisher.getRecvStatics().addSendDelay(now - message.m_createTime);
}

// The argument is true when parity is allowed, despite the method's name. Forbidding it also
// discards parity that is already waiting, since that would be outdated by the time parity is
// allowed again.
void VideoRSFECSender::onDisableFecbyFlowCtrl(bool isEnabled) {
    m_isEnabledByFlowCtrl = isEnabled;
    if (!isEnabled && !m_fecQueue.empty()) {
        logMessage(kLogInfo, "%s %u VideoRSFECSender onDisableFecbyFlowCtrl clear %zu FecPacket",
                   LogTag::kUpFlowCtrl, m_sender.getPublisher().getAppId(), m_fecQueue.size());
        m_fecQueue.clear();
    }
}

void VideoRSFECSender::applyFecConfig() {
    if (config().fecMode() == FecMode::kOff) {
        reset();
        return;
    }
    // A reset returns the encoder to its default timeout of 1000 ms, so the configured one holds
    // only until then and has to be applied again.
    m_encoder.setTimeout(config().fecConfigTimeout());
    logMessage(kLogInfo, "%s fec config timeout %u", LogTag::kVULFEC, config().fecConfigTimeout());
}

void VideoRSFECSender::onTimer() {
    if (config().fecMode() == FecMode::kAdaptive) {
        m_switch.update();
    }
}

// Also lifts a ban set by flow control, so parity is allowed again until flow control next
// reports.
void VideoRSFECSender::reset() {
    m_framesInGroup = 0;
    m_protection.reset();
    m_frameSetting = m_groupSetting = {};
    m_encoder.reset();
    m_switch.reset();
    m_isEnabledByFlowCtrl = true;
    m_fecQueue.clear();
}

}  // namespace VXMediaTrans
