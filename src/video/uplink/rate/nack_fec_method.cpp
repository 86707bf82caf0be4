/*
 * Works out parity for key and delta frames from the loss, the round trip and the kilobits in a
 * frame. The frame's size and the loss pick a point in a coarse table, and floors and caps are
 * then applied to the share found there. Shares are of all packets until the last step turns them
 * into shares of the source packets. Frames too small for parity skip the table altogether.
 */
#include "video/uplink/rate/nack_fec_method.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/numeric.h"

namespace VXMediaTrans::NackFecMethod {
namespace {

constexpr int kRows = 50;
constexpr int kKilobitsPerRow = 5;
constexpr int kMaxLoss = 128;
constexpr int kMaxFactor = 128;
constexpr int kFirstPartitionFactor = 51;
constexpr int kKeyScale = 2;
constexpr float kPayloadBits = 8 * 1460;
constexpr float kReferencePixels = 704 * 576;

constexpr u32 kResendsSufficeBelowMs = 40;
constexpr u32 kSmallFramesNeedFecFromMs = 200;
constexpr u32 kMaxFramesFec = 6;

// The parity's share of all packets in 1/255, by kilobits per frame (the row) and loss in 1/255.
// Between these points it is interpolated.
constexpr std::array kGivenRows = {0, 1, 5, 10, 20, 49};
constexpr std::array kGivenLosses = {0, 1, 5, 10, 13, 20, 26, 40, 51, 64, 85, 100, 128};
constexpr u8 kGivenRates[kGivenRows.size()][kGivenLosses.size()] = {
    {0, 0, 0, 0, 0, 0, 0, 11, 39, 39, 39, 51, 51},
    {0, 0, 0, 0, 0, 8, 8, 30, 56, 65, 65, 87, 78},
    {0, 0, 0, 27, 27, 69, 69, 79, 106, 125, 127, 127, 127},
    {0, 0, 43, 53, 53, 87, 97, 127, 127, 127, 127, 127, 127},
    {0, 29, 29, 70, 89, 116, 127, 127, 127, 127, 127, 127, 127},
    {0, 13, 54, 85, 85, 112, 121, 127, 127, 127, 127, 127, 127},
};

/// The value at x, between `valueAt` of the two given points around it.
double interpolate(const auto& points, int x, auto valueAt) {
    // The search leaves out the first and last points, so there is a point on either side even at
    // the ends. Loss 30 lies between 26 and 40 with a share of 4/14; in row 10 that gives 97 + 30
    // * 4/14, rounded to 106.
    const auto upper = std::lower_bound(points.begin() + 1, points.end() - 1, x);
    const auto index = static_cast<std::size_t>(upper - points.begin());
    const double share = static_cast<double>(x - upper[-1]) / (upper[0] - upper[-1]);
    return std::lerp(valueAt(index - 1), valueAt(index), share);
}

int fecRateTable(int row, int loss) {
    const auto rateInRow = [loss](std::size_t given) {
        return interpolate(kGivenLosses, loss, [given](std::size_t column) -> double {
            return kGivenRates[given][column];
        });
    };
    return static_cast<int>(
        std::lround(interpolate(kGivenRows, std::clamp(row, 0, kRows - 1), rateInRow)));
}

int rowOf(int kilobits) {
    // 5 to 9 kilobits are row 0 and 55 are row 10. 0 gives -1 and big frames go past the last row,
    // which fecRateTable clamps.
    return (kilobits - kKilobitsPerRow) / kKilobitsPerRow;
}

struct Shares {
    int key = 0;
    int delta = 0;
};

Shares protectionShares(const ProtectionParameters& parameters, float kilobitsPerFrame) {
    const int loss = std::min<int>(parameters.m_loss, kMaxLoss);
    // Without loss the floors below must not apply, or delta frames would still get parity.
    if (loss == 0) {
        return {};
    }
    // Larger pictures count as having fewer kilobits: 1280 x 720 gives a factor of about 0.78, so
    // 100 kilobits look up as 78. The caller has ruled out 0 pixels, for which the power has no
    // finite value.
    const float resolutionFactor =
        std::pow(static_cast<float>(parameters.m_pixels) / kReferencePixels, -0.3F);
    const int effectiveKilobits = saturatingCast<u16>(kilobitsPerFrame * resolutionFactor);

    int delta = fecRateTable(rowOf(effectiveKilobits), loss);
    // Half a packet is enough: whole kilobits reach this from 6, and the delta share is then at
    // least 51, a fifth of all packets.
    const bool hasSeveralPackets = kilobitsPerFrame * 1000 / kPayloadBits >= 0.5F;
    if (hasSeveralPackets) {
        delta = std::max(delta, kFirstPartitionFactor);
    }

    const int deltaPackets = saturatingCast<u8>(parameters.m_packetsPerFrame + 0.5F);
    const int keyPackets = saturatingCast<u8>(parameters.m_packetsPerFrameKey + 0.5F);
    // With 12 packets in a key frame and 3 in a delta frame the boost is 4. It stays 2 while no
    // delta packets are known.
    const int keyBoost = std::max(kKeyScale, deltaPackets != 0 ? keyPackets / deltaPackets : 0);
    const int key = std::max(
        {loss, kKeyScale * delta, fecRateTable(rowOf(keyBoost * effectiveKilobits) + 1, loss)});
    // The cap holds the key share to about half of all packets; it also keeps the divisor in
    // toSourceShare well above 0.
    return {std::min(key, kMaxFactor), delta};
}

bool isTooSmallForFec(const ProtectionParameters& parameters, float kilobitsPerFrame) {
    const u32 pixels = parameters.m_pixels;
    const float leastBytes = pixels <= 352 * 288 ? 400 : pixels <= 640 * 480 ? 700 : 1000;
    // At 640 x 480, 100 kbit/s and 25 frames make 500 bytes a frame, below 700, so there is no
    // parity. From a round trip of 200 ms the size no longer matters, as a resend would take too
    // long.
    return kilobitsPerFrame * 1000 / 8 < leastBytes &&
           parameters.m_rttMs < kSmallFramesNeedFecFromMs;
}

/// From a share of all packets to a share of the source packets.
u8 toSourceShare(int share) {
    // A share of 51 leaves 204 for the source, so it becomes 51 * 255 / 204, rounded to 64.
    return saturatingCast<u8>(share * 255.0 / (255 - share) + 0.5);
}

}  // namespace

Protection updateParameters(const ProtectionParameters& parameters) {
    Protection protection;
    // Both values are divided by or raised to a negative power further on; without them the result
    // is no parity over one frame.
    if (parameters.m_frameRate <= 0 || parameters.m_pixels == 0) {
        return protection;
    }
    const float framesPerRtt =
        parameters.m_frameRate * static_cast<float>(parameters.m_rttMs) / 1000;
    // At 25 frames a second, 80 ms hold 2 frames and allow 4; 200 ms would allow 10 and are cut to
    // 6.
    protection.m_maxFramesFec =
        std::clamp<u32>(saturatingCast<u32>(2 * framesPerRtt + 0.5F), 1, kMaxFramesFec);

    const float kilobitsPerFrame = std::trunc(parameters.m_bitRateKbps / parameters.m_frameRate);
    if (!isTooSmallForFec(parameters, kilobitsPerFrame)) {
        const Shares shares = protectionShares(parameters, kilobitsPerFrame);
        protection.m_keyFactor = toSourceShare(shares.key);
        // Only delta frames rely on quick resends alone; key frames keep their parity at short
        // round trips.
        protection.m_deltaFactor =
            parameters.m_rttMs < kResendsSufficeBelowMs ? 0 : toSourceShare(shares.delta);
    }
    return protection;
}

}  // namespace VXMediaTrans::NackFecMethod
