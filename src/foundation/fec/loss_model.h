#pragma once

// Sizes an erasure-code group, taking packet losses as independent of each other.
namespace VXMediaTrans {

/// The recovery packets that a group of `dataCount` packets needs so that the probability of losing
/// more than can be rebuilt falls below `target`. `lossProbability` lies in [0, 1).
int fecRecoveryCount(double lossProbability, int dataCount, double target);

/// The same by the normal approximation, plus one packet to make up for its error.
int fecRecoveryCountNormal(double lossProbability, int dataCount, double target);

/// The probability that a group cannot be rebuilt, by the normal approximation.
double normalLossTail(int dataCount, int recoveryCount, double lossProbability);

/// ln(n!).
double logFactorial(int n);

/// The complementary error function, with a relative error below 1.2e-7.
double erfcApprox(double x);

}  // namespace VXMediaTrans
