/*
 * Translates numeric statistic keys into named report fields by means of two tables.
 * `buildVideoQualityReport` first duplicates one statistic, then runs the general table over
 * `statistics`, and last the delay table over each stream's own map. The lambda `moveField` does
 * the work for both: the table row's form decides which output map receives the value and how it
 * is written.
 */
#include "foundation/stats/video_quality_fields.h"

namespace VXMediaTrans {
namespace {

enum class Form {
    kNumber,
    kPercentFlag,  ///< 100 or 0, so that the server's average over clients is a ratio.
    kText,
    kTextFlag,
};

// Rows that leave out the form are plain numbers, as the stream table relies on.
struct Field {
    u32 m_key;
    const char* m_name;
    Form m_form = Form::kNumber;
};

constexpr u32 kBadQualityKey = 523;
constexpr u32 kBadQualityCopyKey = 525;

constexpr Field kFields[] = {
    {kBadQualityKey, "video_bad_quality_ratio", Form::kPercentFlag},
    {538, "render_bad_quality_ratio", Form::kPercentFlag},
    {539, "video_bad_quality_5m_ratio", Form::kPercentFlag},
    {524, "video_late_play_ratio", Form::kPercentFlag},
    {1032, "video_load_time", Form::kNumber},
    {1033, "video_no_picture_ratio", Form::kPercentFlag},
    {1034, "video_no_picture_new_ratio", Form::kPercentFlag},
    {536, "theoryP2p", Form::kTextFlag},
    {537, "switchP2p", Form::kTextFlag},
    {540, "reason", Form::kText},
};

constexpr Field kStreamFields[] = {
    {571, "video_watch_delay"},
    {572, "video_total_delay"},
    {574, "video_play_delay"},
};

}  // namespace

void buildVideoQualityReport(std::map<u32, u32>& statistics,
                             const std::map<u64, std::map<u32, u32>>& streamStatistics,
                             std::map<std::string, std::string>& textFields,
                             std::map<std::string, int>& numberFields) {
    // A key that the source lacks adds no field, so the report can tell a missing statistic from a
    // zero.
    const auto moveField = [&](const Field& field, const std::map<u32, u32>& source) {
        const auto entry = source.find(field.m_key);
        if (entry == source.end()) {
            return;
        }
        const u32 value = entry->second;
        switch (field.m_form) {
            case Form::kNumber:
                numberFields[field.m_name] = static_cast<int>(value);
                break;
            case Form::kPercentFlag:
                numberFields[field.m_name] = value != 0 ? 100 : 0;
                break;
            case Form::kText:
                textFields[field.m_name] = std::to_string(value);
                break;
            case Form::kTextFlag:
                // The quotes matter: the string takes a single character, and a plain 1 would be
                // stored as the character with code 1.
                textFields[field.m_name] = value != 0 ? '1' : '0';
                break;
        }
        statistics.erase(field.m_key);
    };

    // The copy has to come before the loop, which erases the original key. No table lists the
    // copy's key, so it stays in `statistics` with the raw value, not as 100 or 0.
    if (const auto badQuality = statistics.find(kBadQualityKey); badQuality != statistics.end()) {
        statistics[kBadQualityCopyKey] = badQuality->second;
    }
    for (const Field& field : kFields) {
        moveField(field, statistics);
    }
    // The map runs by ascending stream id, and a later stream overwrites field by field. If
    // streams 7 and 9 both have key 571, that of 9 is reported; a key that only 7 has keeps the
    // value of 7.
    for (const auto& [streamId, values] : streamStatistics) {
        for (const Field& field : kStreamFields) {
            moveField(field, values);
        }
    }
}

}  // namespace VXMediaTrans
