/*
 * Searches for the smallest recovery count whose loss tail falls below the target. Groups
 * expecting few losses or few arrivals try small counts in turn against the exact binomial tail,
 * which takes its factorials as logarithms. The others, and those that no small count satisfies,
 * are searched by doubling and bisection on a normal tail built on the erfc fit. The table of
 * logarithms is the one shared state.
 */
#include "foundation/fec/loss_model.h"

#include <array>
#include <cmath>
#include <numbers>

namespace VXMediaTrans {
namespace {

constexpr double kMinExpectedForNormal = 10;
constexpr int kMaxExactRecoveryCount = 49;
constexpr int kMaxRecoveryCount = 1 << 30;
constexpr int kTabulatedFactorials = 255;

// Entries 0 and 1 stay 0, which is ln(1).
std::array<double, kTabulatedFactorials> tabulateLogFactorials() {
    std::array<double, kTabulatedFactorials> table{};
    long double sum = 0;
    for (int n = 2; n < kTabulatedFactorials; ++n) {
        sum += std::log(static_cast<long double>(n));
        table[n] = static_cast<double>(sum);
    }
    return table;
}

/// The probability that more than `recoveryCount` of the group's packets get lost.
double exactLossTail(int dataCount, int recoveryCount, double lossProbability) {
    const int total = dataCount + recoveryCount;
    const double arrivalProbability = 1 - lossProbability;
    // Starts from certainty and takes away each survivable outcome; losing nothing comes off at
    // the return. One data and one recovery packet at loss 0.1 leave 1 - 0.18 - 0.81 = 0.01.
    double tail = 1;
    for (int lost = 1; lost <= recoveryCount; ++lost) {
        // Logarithms keep the binomial finite: 171! already overflows a double.
        const double ways =
            std::exp(logFactorial(total) - logFactorial(lost) - logFactorial(total - lost));
        tail -= ways * std::pow(lossProbability, lost) * std::pow(arrivalProbability, total - lost);
    }
    return tail - std::pow(arrivalProbability, total);
}

}  // namespace

int fecRecoveryCount(double lossProbability, int dataCount, double target) {
    const bool nearlyNormal = dataCount * lossProbability >= kMinExpectedForNormal &&
                              dataCount * (1 - lossProbability) >= kMinExpectedForNormal;
    // 100 packets at loss 0.05 expect 5 losses, below 10, so counts are tried exactly; 400 expect
    // 20 and go to the approximation.
    if (!nearlyNormal && dataCount >= 1) {
        for (int count = 1; count <= kMaxExactRecoveryCount; ++count) {
            if (exactLossTail(dataCount, count, lossProbability) < target) {
                return count;
            }
        }
    }
    return fecRecoveryCountNormal(lossProbability, dataCount, target);
}

int fecRecoveryCountNormal(double lossProbability, int dataCount, double target) {
    if (dataCount < 1) {
        return 0;
    }
    const auto suffices = [&](int count) {
        return normalLossTail(dataCount, count, lossProbability) < target;
    };

    int bound = 1;
    while (bound < kMaxRecoveryCount && !suffices(bound)) {
        bound *= 2;
    }
    // The doubling stopped at a power of two; if one less fails, that power is the minimum.
    if (!suffices(bound - 1)) {
        return bound + 1;
    }
    int smallest = bound - 1;
    // Clears bits from the top while the count still suffices, which relies on the tail falling as
    // the count grows. For a minimum of 5: bound 8, start 7, 3 fails, 5 holds, 4 fails, and 6 is
    // returned.
    for (int bit = bound / 2; bit > 0; bit /= 2) {
        if (suffices(smallest ^ bit)) {
            smallest ^= bit;
        }
    }
    return smallest + 1;
}

double normalLossTail(int dataCount, int recoveryCount, double lossProbability) {
    // Recovery packets can be lost too, so they count towards the mean.
    const double mean = lossProbability * (static_cast<double>(dataCount) + recoveryCount);
    const double deviation = std::sqrt((1 - lossProbability) * mean);
    return 0.5 * erfcApprox((recoveryCount - mean - 0.5) / (std::numbers::sqrt2 * deviation));
}

double logFactorial(int n) {
    static const auto kTable = tabulateLogFactorials();
    if (n < kTabulatedFactorials) {
        return n < 0 ? 0 : kTable[n];
    }
    // Stirling's series with one correction term.
    const double a = n + 1.0;
    return (a - 0.5) * std::log(a) - a + 0.5 * std::log(2 * std::numbers::pi) + 1 / (12 * a);
}

double erfcApprox(double x) {
    // A Chebyshev fit, highest power first.
    constexpr std::array kCoefficients = {0.17087277, -0.82215223, 1.48851587, -1.13520398,
                                          0.27886807, -0.18628806, 0.09678418, 0.37409196,
                                          1.00002368, -1.26551223};
    if (x == 0) {
        return 1;
    }
    const double z = std::fabs(x);
    const double t = 1 / (1 + 0.5 * z);
    double polynomial = 0;
    for (const double coefficient : kCoefficients) {
        polynomial = polynomial * t + coefficient;
    }
    const double upperTail = t * std::exp(polynomial - z * z);
    // Uses erfc(-x) = 2 - erfc(x), as the fit covers positive x.
    return x > 0 ? upperTail : 2 - upperTail;
}

}  // namespace VXMediaTrans
