#pragma once

#include <cmath>

namespace VXMediaTrans {

/// Exponential smoothing in which a sample weighs as much as the time it stands for. It has no
/// lock.
class ExpFilter {
public:
    /// The value before the first sample; as a maximum, no bound.
    static constexpr float kUndefined = -1.0F;

    explicit ExpFilter(float alpha, float max = kUndefined) : m_alpha(alpha), m_max(max) {}

    void reset(float alpha) {
        m_alpha = alpha;
        m_filtered = kUndefined;
    }

    /// The old value keeps the weight alpha^exponent.
    float apply(float exponent, float sample) {
        if (m_filtered == kUndefined) {
            m_filtered = sample;
        } else {
            const float oldWeight = std::pow(m_alpha, exponent);
            m_filtered = oldWeight * m_filtered + (1 - oldWeight) * sample;
        }
        if (m_max != kUndefined && m_filtered > m_max) {
            m_filtered = m_max;
        }
        return m_filtered;
    }

    float value() const { return m_filtered; }

private:
    float m_alpha;
    float m_max;
    float m_filtered = kUndefined;
};

}  // namespace VXMediaTrans
