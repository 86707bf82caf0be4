/*
 * Takes the code-rate level from the first video group of an answer and brings the app's level in
 * line with it. The constructor picks the level and takes over the host's preset; apply() then
 * either switches the app or, when no switch is needed, compares the preset with the level in
 * force.
 */
#include "video/link/code_rate_choice.h"

#include <algorithm>
#include <utility>

#include <vxmediatrans/events/video_link.h>

#include "foundation/host.h"
#include "foundation/log.h"
#include "video/downlink/subscribe/multi_code_rate.h"
#include "video/link/link_context.h"

namespace VXMediaTrans {

CodeRateChoice::CodeRateChoice(const char* handlerName, std::vector<StreamGroupId> groupIds)
    : m_handlerName(handlerName),
      m_groupIds(std::move(groupIds)),
      m_presetLevel(host::settings().getPresetCodeRateLevel()) {
    // The initializer list has already read the preset, so clearing it here loses nothing, and the
    // next object finds none.
    host::settings().setPresetCodeRateLevel(IHostSettings::kNoCodeRateLevel);
    host::settings().setPresetCodeRate(0);

    const auto video = std::ranges::find_if(m_groupIds, &StreamGroupId::isVideo);
    if (video != m_groupIds.end()) {
        m_level = video->m_codecType;
        m_streamType = video->m_streamType;
    }
}

u32 CodeRateChoice::apply() const {
    MultiCodeRate& codeRates = videoApp().getMultiCodeRate();
    codeRates.updateCodeRateInfo(codeRates.collectCodeRates(m_groupIds));
    const u32 current = appIdInfo().getCodeRateLevel();
    if (current != m_level) {
        logMessage(kLogInfo, "%s %s, code rate level change %d %d", LogTag::kVideoFetch,
                   m_handlerName, current, m_level);
        codeRates.setCodeRateLevel(m_level, m_streamType);
    } else if (m_presetLevel != IHostSettings::kNoCodeRateLevel &&
               std::cmp_not_equal(current, m_presetLevel)) {
        // With a current and chosen level of 412 and a preset of 500, the host is told 412.
        logMessage(kLogInfo, "%s %s, preset code rate level unsupport %d %d", LogTag::kVideoFetch,
                   m_handlerName, current, m_presetLevel);
        CodeRateLevelEvent event;
        event.m_appId = appIdInfo().getAppId();
        event.m_level = current;
        event.m_streamType = m_streamType;
        host::deliver(event);
    }
    return current;
}

}  // namespace VXMediaTrans
