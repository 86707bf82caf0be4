#pragma once

#include <vxmediatrans/types.h>

/// Scores a source of packets by its delay and its loss. Lower is better, and each further
/// millisecond or lost packet weighs more than the one before.
namespace VXMediaTrans::StreamRater {

/// Delays are given with this added, so that a source may also be ahead of the reference.
inline constexpr u32 kDelayBiasMs = 10000;
inline constexpr u32 kWorstScore = 65535;

u32 calcDelayScore(u32 biasedDelayMs);
u32 calcRateScore(u32 lossPerMille);
/// Few packets count as some loss even when all of them arrived.
u32 calcLossScore(u32 sent, u32 received);
/// From 0 to kWorstScore.
u32 calcScore(u32 biasedDelayMs, u32 sent, u32 received);

}  // namespace VXMediaTrans::StreamRater
