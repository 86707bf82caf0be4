/*
 * Keeps the figures of one stream in numbered slots and turns them into lists for the reports. A
 * write changes a slot by the rule of its key's range, the sampling methods append what the slot
 * holds to that key's list, and a reset drops the lists and zeroes the slots that add up.
 */
#include "stats/report/report_data.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <utility>

namespace VXMediaTrans {

u32 SampleList::sum() const {
    // The total is 32-bit and wraps on overflow, whereas mean() adds up in 64 bits.
    return std::accumulate(m_samples.begin(), m_samples.end(), u32{0});
}

u32 SampleList::mean() const {
    if (m_samples.empty()) {
        return 0;
    }
    return static_cast<u32>(std::accumulate(m_samples.begin(), m_samples.end(), u64{0}) /
                            m_samples.size());
}

std::string SampleList::toText() const {
    std::string text = "size:" + std::to_string(m_samples.size()) + ",";
    // The label counts down to k1 for the newest sample; an empty list gives just "size:0,".
    auto age = m_samples.size();
    for (const u32 sample : m_samples) {
        text += 'k' + std::to_string(age) + ':' + std::to_string(sample);
        if (--age != 0) {
            text += ',';
        }
    }
    return text;
}

u32 systemTimeMs() {
    // The cast keeps the low 32 bits, so the result wraps about every 49.7 days.
    return static_cast<u32>(std::chrono::steady_clock::now().time_since_epoch() /
                            std::chrono::milliseconds(1));
}

std::vector<ReportKey> keyRange(ReportKey first, ReportKey last) {
    std::vector<ReportKey> keys;
    for (auto key = static_cast<u32>(first); key <= static_cast<u32>(last); ++key) {
        keys.push_back(static_cast<ReportKey>(key));
    }
    return keys;
}

void ReportData::write(ReportKey key, u64 value) {
    const auto index = static_cast<u32>(key);
    if (key < ReportKey::kAccumulatingEnd) {
        slot(key) += value;
    } else if (index >= kFirstAveraged && index <= kLastAveraged) {
        slot(key) += value;
        // The count array covers keys 191 to 199 only, so any other key would index outside it.
        ++delayCount(key);
    } else if (key != ReportKey::kAccumulatingEnd) {
        slot(key) = value;
    }
    if (key == ReportKey::kVideoFirstAckStamp) {
        slot(ReportKey::kVideoFirstAckSystemTime) = systemTimeMs();
    }
}

void ReportData::sample(ReportKey key) {
    m_lists[key].add(static_cast<u32>(slot(key)));
}

void ReportData::sampleAndClear(ReportKey key) {
    sample(key);
    slot(key) = 0;
}

void ReportData::sampleMean(ReportKey key) {
    // Writes of 10, 20 and 33 give 63 / 3 = 21. Sum and count are taken out together, and a call
    // with no writes before it appends 0.
    const u64 sum = std::exchange(slot(key), 0);
    const u32 count = std::exchange(delayCount(key), 0);
    m_lists[key].add(count == 0 ? 0 : static_cast<u32>(sum / count));
}

const SampleList& ReportData::list(ReportKey key) const {
    const auto entry = m_lists.find(key);
    return entry == m_lists.end() ? m_noSamples : entry->second;
}

const std::string* ReportData::dimension(DimensionKey key) const {
    const auto entry = m_dimensions.find(std::string(reportName(key)));
    return entry == m_dimensions.end() ? nullptr : &entry->second;
}

void ReportData::resetReportData() {
    // Zeroes slots 0 to 140. The sum and count of an averaged key survive, so its next mean can
    // include writes from before the reset.
    std::fill_n(m_values.begin(), static_cast<u32>(ReportKey::kAccumulatingEnd), 0);
    m_text.clear();
    m_subSelectCounts.clear();
    m_lists.clear();
    m_wifi = {};
    m_cellular = {};
}

}  // namespace VXMediaTrans
