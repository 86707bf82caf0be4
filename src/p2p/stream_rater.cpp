/*
 * Turns delay and loss into penalties on two piecewise-linear curves, adds them and scales the sum
 * to the range up to kWorstScore. The delay loses its bias first and may be waived by
 * configuration; the packet counts first become a smoothed per-mille rate.
 */
#include "p2p/stream_rater.h"

#include <algorithm>
#include <array>

#include "core/config/media_trans_config.h"

namespace VXMediaTrans::StreamRater {
namespace {

constexpr u32 kMaxPartScore = 1000000;
constexpr u32 kScoreDivisor = 5;

/// A line through the origin whose slope changes at each bound.
struct Curve {
    std::array<u32, 4> bounds;
    std::array<u32, 5> slopes;
};

constexpr Curve kDelayCurve{{100, 400, 1400, 5400}, {1, 3, 9, 27, 81}};
constexpr Curve kLossCurve{{20, 50, 100, 200}, {5, 30, 180, 1080, 6480}};

// Each slope applies only to the part of x inside its segment: a delay of 500 costs 100*1 + 300*3
// + 100*9 = 1900.
u32 calcPiecewiseScore(const Curve& curve, u32 x) {
    u64 score = 0;
    u32 from = 0;
    size_t segment = 0;
    for (; segment < curve.bounds.size() && x >= curve.bounds[segment]; ++segment) {
        score += u64{curve.bounds[segment] - from} * curve.slopes[segment];
        from = curve.bounds[segment];
    }
    score += u64{x - from} * curve.slopes[segment];
    return static_cast<u32>(std::min<u64>(score, kMaxPartScore));
}

bool isNegligible(u32 delayMs) {
    const MediaTransConfig* config = MediaTransConfig::instance();
    return config != nullptr && config->getSupportHybridSubscribe() &&
           delayMs <= config->getIgnoreStreamDelayDiff();
}

}  // namespace

u32 calcDelayScore(u32 biasedDelayMs) {
    // Subtracting the smaller value yields 0 for a source ahead of the reference, where plain
    // unsigned subtraction would wrap.
    const u32 delayMs = biasedDelayMs - std::min(biasedDelayMs, kDelayBiasMs);
    return isNegligible(delayMs) ? 0 : calcPiecewiseScore(kDelayCurve, delayMs);
}

u32 calcRateScore(u32 lossPerMille) {
    return calcPiecewiseScore(kLossCurve, lossPerMille);
}

u32 calcLossScore(u32 sent, u32 received) {
    const double lost = sent - std::min(received, sent);
    // The added 1 and 2 pull small samples towards one half: 0 of 0 gives 500 per mille, 10 of 10
    // still 83.
    return calcRateScore(static_cast<u32>((lost + 1) / (sent + 2.0) * 1000));
}

u32 calcScore(u32 biasedDelayMs, u32 sent, u32 received) {
    const u32 sum = calcDelayScore(biasedDelayMs) + calcLossScore(sent, received);
    return std::min(sum / kScoreDivisor, kWorstScore);
}

}  // namespace VXMediaTrans::StreamRater
