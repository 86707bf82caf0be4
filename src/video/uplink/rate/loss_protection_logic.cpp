/*
 * Smooths the packet counts of delta and key frames and keeps a short history of loss, then hands
 * both with the network's figures to the NACK and FEC calculation. Frame counts arrive between
 * updates and are read only when the network has changed. One lock covers all of this state, as
 * the calls come from different threads.
 */
#include "video/uplink/rate/loss_protection_logic.h"

#include <algorithm>
#include <utility>

#include "foundation/numeric.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSecondMs = 1000;
constexpr u32 kHistorySeconds = 10;

}  // namespace

void LossProtectionLogic::PacketsFilter::apply(u32 packets, u32 now) {
    // The filter is given the milliseconds since its last sample, so old samples fade by time and
    // not by the number of frames.
    m_filter.apply(static_cast<float>(now - std::exchange(m_lastUpdate, now)),
                   static_cast<float>(packets));
}

void LossProtectionLogic::setCodecSize(u32 width, u32 height) {
    const std::lock_guard lock(m_lock);
    m_parameters.m_pixels = width * height;
}

void LossProtectionLogic::updatePacketsPerFrame(u32 packets, u32 now) {
    const std::lock_guard lock(m_lock);
    m_deltaPackets.apply(packets, now);
}

void LossProtectionLogic::updatePacketsPerFrameKey(u32 packets, u32 now) {
    const std::lock_guard lock(m_lock);
    m_keyPackets.apply(packets, now);
}

std::optional<Protection> LossProtectionLogic::update(const Network& network, u32 frameRate,
                                                      u32 now) {
    const std::lock_guard lock(m_lock);
    // An unchanged network leaves early, before the loss history is touched; a new frame rate
    // alone therefore brings no new protection.
    if (std::exchange(m_lastNetwork, network) == network) {
        return std::nullopt;
    }
    if (network.m_rttMs != 0) {
        m_parameters.m_rttMs = network.m_rttMs;
    }
    m_parameters.m_bitRateKbps = static_cast<float>(network.m_bandwidth) / 1000;
    m_parameters.m_loss = filteredLoss(saturatingCast<u8>(network.m_loss * 255), now);
    m_parameters.m_frameRate = static_cast<float>(frameRate);
    m_parameters.m_packetsPerFrame = m_deltaPackets.m_filter.value();
    m_parameters.m_packetsPerFrameKey = m_keyPackets.m_filter.value();
    return NackFecMethod::updateParameters(m_parameters);
}

u8 LossProtectionLogic::filteredLoss(u8 loss, u32 now) {
    if (!m_lossHistory.empty() && now - m_lossHistory.front().m_time < kSecondMs) {
        m_shortMaxLoss = std::max(m_shortMaxLoss, loss);
    } else {
        // Once the newest entry is a second old, the worst loss gathered since then becomes the
        // next entry.
        m_lossHistory.push_front({m_shortMaxLoss != 0 ? m_shortMaxLoss : loss, now});
        m_shortMaxLoss = 0;
    }
    // The newest entry is less than a second old here, so the loop stops before the history is
    // empty.
    while (m_lossHistory.size() > kHistorySeconds ||
           now - m_lossHistory.back().m_time > kHistorySeconds * kSecondMs) {
        m_lossHistory.pop_back();
    }
    // Including the unfinished second lets a rise count at once, while a fall waits for the older
    // entries to expire.
    return std::max(m_shortMaxLoss,
                    std::ranges::max(m_lossHistory, {}, &LossSecond::m_maxLoss).m_maxLoss);
}

}  // namespace VXMediaTrans
