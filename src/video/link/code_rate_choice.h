#pragma once

#include <vector>

#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// The code-rate level that follows from the stream groups of one answer. Making one uses up the
/// level that the host has preset.
class CodeRateChoice {
public:
    /// `handlerName` heads the log lines.
    CodeRateChoice(const char* handlerName, std::vector<StreamGroupId> groupIds);

    /// Makes it the app's level, or tells the host that its preset is not on offer. Returns the
    /// level that the app had before.
    u32 apply() const;
    u32 chosenLevel() const { return m_level; }

private:
    /// The level of an answer without video.
    static constexpr u32 kDefaultLevel = 412;

    const char* m_handlerName;
    std::vector<StreamGroupId> m_groupIds;
    i32 m_presetLevel;
    u32 m_level = kDefaultLevel;
    u32 m_streamType = StreamGroupId::kVideo;
};

}  // namespace VXMediaTrans
