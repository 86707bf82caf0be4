/*
 * Keeps one on/off state for adaptive parity and turns it into a parity count per group. The
 * periodic update sets the state from either acknowledgement delay or link scores, as configured,
 * and redundancy then sizes the parity by the measured loss. Both also require UDP to be ready.
 */
#include "video/uplink/send/uplink_fec_switch.h"

#include <cmath>

#include "foundation/log.h"
#include "stats/video/video_link_window_statics.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kAcksToOpen = 200;
constexpr u32 kAcksToClose = 1200;
constexpr u32 kScoresToOpen = 1;
constexpr u32 kScoresToClose = 6;
constexpr u32 kLossPackets = 200;

}  // namespace

void UplinkFecSwitch::update() {
    if (!uplink::isUdpReady()) {
        m_isOn = false;
    } else if (m_sender.getPublisher().getProxyConfig().bUplinkFecByLinkScore()) {
        updateByLinkScore();
    } else {
        updateByAckDelay();
    }
}

void UplinkFecSwitch::updateByAckDelay() {
    VideoPublisher& publisher = m_sender.getPublisher();
    const u32 threshold = publisher.getProxyConfig().fecAckDelayThreshold();
    const u32 maxLateAcks = publisher.getProxyConfig().fecInvalidTimesThreshold();
    const u32 delay = m_sender.calcUplinkResendJitter();
    // The state picks the span to look at: 200 acknowledgements while off, 1200 while on. Parity
    // thus starts on recent trouble but stops only after a longer good run, which keeps it from
    // flapping.
    const u32 lateAcks = publisher.getPublishFlowInfo().countLateAcks(
        m_isOn ? kAcksToClose : kAcksToOpen, threshold);
    // Either sign opens, but closing needs both gone: a delay within the threshold and not one
    // late acknowledgement.
    if (!m_isOn && (delay > threshold || lateAcks >= maxLateAcks)) {
        m_isOn = true;
        logMessage(kLogInfo,
                   "%s open fec by ack delay, curDelay %u, delayThreshold %u, invalidTimes %u, "
                   "invalidTimesThreshold %u",
                   LogTag::kVULFEC, delay, threshold, lateAcks, maxLateAcks);
    } else if (m_isOn && delay <= threshold && lateAcks == 0) {
        m_isOn = false;
        logMessage(kLogInfo,
                   "%s close fec by ack delay, curDelay %u, delayThreshold %u, invalidTimes %u",
                   LogTag::kVULFEC, delay, threshold, lateAcks);
    }
}

void UplinkFecSwitch::updateByLinkScore() {
    // The same idea as with delays: one score is considered for opening, six for staying open.
    const VideoPublisher& publisher = m_sender.getPublisher();
    const bool isBad = publisher.getLinkWindowStatics().hasScoreAtLeast(
        m_isOn ? kScoresToClose : kScoresToOpen,
        publisher.getProxyConfig().fecLinkScoreThreshold());
    // The new state is stored in any case; the log line appears only when it changed.
    if (std::exchange(m_isOn, isBad) != isBad) {
        logMessage(kLogInfo, "%s %s fec by link score", LogTag::kVULFEC, isBad ? "open" : "close");
    }
}

u32 UplinkFecSwitch::redundancy(u32 dataCount) const {
    const VideoPublisher& publisher = m_sender.getPublisher();
    if (!m_isOn || publisher.getProxyConfig().fecMode() != VideoProxyConfig::FecMode::kAdaptive ||
        !uplink::isUdpReady()) {
        return 0;
    }
    // Enough parity that the expected survivors equal the data count: 10 packets at a loss of 0.2
    // need 10 / 0.8 - 10 = 2.5, so 3. Without loss the result is 0 even while the switch is on.
    // The branch for high loss also keeps a loss of 1 from dividing by zero.
    const double loss = publisher.getLinkWindowStatics().getLossRate(kLossPackets);
    // From half the packets lost, up to all of them, there is as much parity as data.
    return loss >= 0.5 ? dataCount
                       : static_cast<u32>(std::ceil(dataCount / (1 - loss) - dataCount));
}

}  // namespace VXMediaTrans
