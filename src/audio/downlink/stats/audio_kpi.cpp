/*
 * Grades audio by how many frames were lost or discarded and how long the runs of loss were. Each
 * minute's record becomes a Score, which sums up its runs under the strict or the lenient rules
 * and derives a level from them. Several minutes together get the worst level among them, or the
 * bad one if every minute had enough bad runs. The details of each minute are appended to a text
 * on the way.
 */
#include "audio/downlink/stats/audio_kpi.h"

#include <algorithm>

#include "foundation/numeric.h"
#include "foundation/text/string_builder.h"

namespace VXMediaTrans {
namespace {

/// Runs are in frames, rates in 1/1000.
struct Rules {
    u32 m_audibleRun;
    u32 m_badRun;
    u32 m_lossDivisor;
    u32 m_maxGoodRate;
    u32 m_maxGoodAudibleLoss;
    u32 m_maxNormalRate;
    u32 m_maxNormalBadLoss;
    u32 m_maxSustainedBadLoss;
};

constexpr Rules kStrictRules{2, 3, 1, 20, 10, 50, 25, 15};
constexpr Rules kLenientRules{4, 6, 2, 30, 11, 60, 30, 20};
constexpr u32 kLongRun = 7;
constexpr u32 kManyBadRuns = 3;

class Score {
public:
    Score(const AudioMinuteRecord& record, bool strict)
        : m_rules(strict ? kStrictRules : kLenientRules),
          m_lossRate(mulDiv(record.m_loss + record.m_discard, 1000,
                            record.m_play + record.m_loss + record.m_discard)) {
        // The key is the run's length less one: key 2 with value 4 means four runs of 3 frames.
        for (const auto& [lengthLessOne, times] : record.m_lossRunHistogram) {
            addRuns(lengthLessOne + 1, times);
        }
    }

    AudioKpiLevel level() const {
        if (m_lossRate <= m_rules.m_maxGoodRate && m_audibleTimes == 0) {
            return AudioKpiLevel::kFlawless;
        }
        // A single run of 7 frames rules this level out, even where its loss alone would be within
        // the limit.
        if (m_lossRate <= m_rules.m_maxGoodRate && !m_hasLongRun &&
            m_audibleLoss <= m_rules.m_maxGoodAudibleLoss) {
            return AudioKpiLevel::kGood;
        }
        // Under the strict rules three runs of 9 frames lose 27, which is over 25 and bad; two
        // runs of 20 lose more but are too few to count, so only the rate can make them bad.
        const bool isBad =
            hasBadRunsOver(m_rules.m_maxNormalBadLoss) || m_lossRate > m_rules.m_maxNormalRate;
        return isBad ? AudioKpiLevel::kBad : AudioKpiLevel::kNormal;
    }

    bool isBadIfSustained() const { return hasBadRunsOver(m_rules.m_maxSustainedBadLoss); }

    void append(StringBuilder& text) const {
        text.appendFormat(
            " lossRate %u contLossTimes %u contLossCnt %u badAudioTimes %u badAudioCnt %u %s",
            m_lossRate, m_audibleTimes, m_audibleLoss, m_badTimes, m_badLoss,
            kpiLevelName(level()));
    }

private:
    void addRuns(u32 length, u32 times) {
        // The lenient rules halve the loss, rounded down for each histogram entry: one run of 5
        // counts as 2.
        const u32 loss = length * times / m_rules.m_lossDivisor;
        if (length >= m_rules.m_audibleRun) {
            m_audibleTimes += times;
            m_audibleLoss += loss;
        }
        if (length >= m_rules.m_badRun) {
            m_badTimes += times;
            m_badLoss += loss;
        }
        m_hasLongRun |= length >= kLongRun && times > 0;
    }

    bool hasBadRunsOver(u32 loss) const { return m_badTimes >= kManyBadRuns && m_badLoss > loss; }

    const Rules& m_rules;
    const u32 m_lossRate;
    u32 m_audibleTimes = 0;
    u32 m_audibleLoss = 0;
    u32 m_badTimes = 0;
    u32 m_badLoss = 0;
    bool m_hasLongRun = false;
};

}  // namespace

const char* kpiLevelName(AudioKpiLevel level) {
    constexpr const char* kNames[] = {"E_AKPI_LV0_FLAWLESS", "E_AKPI_LV1_GOOD", "E_AKPI_LV2_NORMAL",
                                      "E_AKPI_LV3_BAD"};
    return level <= AudioKpiLevel::kBad ? kNames[static_cast<u32>(level)] : "E_AKPI_UNKNOWN";
}

AudioKpiLevel gradeAudio(const AudioMinuteRecord& record, bool strict) {
    return Score(record, strict).level();
}

AudioKpiLevel computeFiveMinuteKpi(std::span<const AudioMinuteRecord> minutes, bool strict,
                                   StringBuilder& text) {
    // Must come first: with no minutes allBad would stay true and the result would be bad.
    if (minutes.empty()) {
        return AudioKpiLevel::kUnknown;
    }
    AudioKpiLevel worst = AudioKpiLevel::kFlawless;
    bool allBad = true;
    for (u32 index = 0; const AudioMinuteRecord& minute : minutes) {
        const Score score(minute, strict);
        // Relies on the enum's values rising from flawless to bad.
        worst = std::max(worst, score.level());
        allBad &= score.isBadIfSustained();
        text.appendFormat("(%u min info: play %u loss %u discard %u", index++, minute.m_play,
                          minute.m_loss, minute.m_discard);
        score.append(text);
        text.appendString(") ");
    }
    // Catches loss that no single minute shows as bad. Six strict runs of 3 frames lose 18, which
    // is under the 25 for one minute but over the 15 used here, so if every minute is like that
    // the whole is bad.
    if (allBad) {
        worst = AudioKpiLevel::kBad;
        text.appendString(kpiLevelName(worst));
    }
    return worst;
}

}  // namespace VXMediaTrans
