/*
 * Turns bitrates, loss counts and picture sizes into limits, packet budgets and a packed
 * resolution. The functions share no state, so they can be called in any order. A resolution is
 * first chosen from the configured height or the rate, then rounded up and packed.
 */
#include "foundation/media_rates.h"

#include "foundation/numeric.h"

namespace VXMediaTrans {
namespace {

struct Resolution {
    u32 m_width;
    u32 m_height;

    // Needs a height other than 0. The width rounds down: 1920x1080 at height 720 gives 1920 * 720
    // / 1080 = 1280.
    Resolution withHeight(u32 height) const { return {m_width * height / m_height, height}; }
    Resolution scaled(u32 numerator, u32 denominator) const {
        return {m_width * numerator / denominator, m_height * numerator / denominator};
    }
    u32 packed() const { return m_width << 16 | m_height; }
};

Resolution fitToRate(Resolution source, u32 rateKbps) {
    constexpr u32 kHighRateKbps = 1200;
    constexpr u32 kMediumRateKbps = 800;
    constexpr u32 kHighRateHeight = 720;
    // A source without a height falls through to plain scaling, which does not divide by it.
    if (rateKbps >= kHighRateKbps && source.m_height != 0) {
        return source.withHeight(kHighRateHeight);
    }
    return rateKbps >= kMediumRateKbps ? source.scaled(3, 4) : source.scaled(1, 2);
}

// For example, 854 to a multiple of 16: 869 / 16 = 54, and 54 * 16 = 864.
constexpr u32 roundUp(u32 value, u32 multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

u32 getLimitByBitrate(u32 bitrateBps) {
    struct Step {
        u32 m_upToBps;
        u32 m_limitMs;
    };
    constexpr Step kSteps[] = {{150000, 6000}, {300000, 9000}, {600000, 12000}, {1500000, 15000}};
    constexpr u32 kTopLimitMs = 18000;
    for (const Step& step : kSteps) {
        if (bitrateBps <= step.m_upToBps) {
            return step.m_limitMs;
        }
    }
    return kTopLimitMs;
}

u32 scaleByBitrate(u32 bitrateBps) {
    constexpr u32 kUnitBps = 100000;
    constexpr u32 kPacketsPerUnit = 300;
    return mulDiv(std::max(bitrateBps, kUnitBps), kPacketsPerUnit, kUnitBps);
}

u32 packetsPerSecond(u32 bitrateBps, u32 packetBytes, u32 extraPackets) {
    return mulDiv(bitrateBps, 1, u64{packetBytes} * 8) + extraPackets;
}

u32 calcResendTimes(u32 count, u32 total, u32 lost) {
    constexpr u32 kMaxCount = 1000;
    constexpr u32 kMaxRounds = 10;
    constexpr double kAcceptableMissing = 0.5;
    // This also keeps the divisions below from meeting a total of 0.
    if (total == 0 || lost > total) {
        return 1;
    }
    // With 10 of 100 lost and a count of 100, 10 packets are missing at first, 1 after one round
    // and 0.1 after two, so the result is 2. When all are lost the number never shrinks, and the
    // round limit ends the loop.
    double missing = static_cast<double>(lost) * std::min(count, kMaxCount) / total;
    u32 rounds = 0;
    while (missing > kAcceptableMissing && rounds < kMaxRounds) {
        missing = missing * lost / total;
        ++rounds;
    }
    return std::max<u32>(rounds, 1);
}

u32 scaleResolution(u32 width, u32 height, u32 configuredWidth, u32 configuredHeight, bool forced,
                    u32 rateKbps, bool keepSmaller) {
    constexpr u32 kWidthAlignment = 16;
    constexpr u32 kHeightAlignment = 2;
    if (forced) {
        return Resolution{configuredWidth, configuredHeight}.packed();
    }

    Resolution result{width, height};
    const bool configured = configuredHeight != 0 && height != 0;
    // With `keepSmaller`, a picture no higher than the configured height skips both branches and
    // is only rounded.
    if (configured && (!keepSmaller || configuredHeight < height)) {
        result = result.withHeight(configuredHeight);
    } else if (!keepSmaller) {
        result = fitToRate(result, rateKbps);
    }
    return Resolution{roundUp(result.m_width, kWidthAlignment),
                      roundUp(result.m_height, kHeightAlignment)}
        .packed();
}

}  // namespace VXMediaTrans
