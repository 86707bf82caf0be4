/*
 * Tracks which code rates are on offer and changes the played one by stopping and starting the
 * whole video manager. A server notice replaces the table and forces a restart when the current
 * level is gone; a change request restarts only for a rate in the table. Both end in
 * `restartAtLevel`. The level itself is kept in `AppIdInfo`, while this class holds the table, and
 * the host learns of changes to either through events.
 */
#include "video/downlink/subscribe/multi_code_rate.h"

#include <string>

#include <vxmediatrans/events/video_link.h>
#include <vxmediatrans/events/watch.h>

#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "protocol/messages/stream_config.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kMultiCodeRate;

// The codec types that stand for a code rate.
constexpr u16 kFirstCodeRateType = 401;
// Both ends belong to the range: 401 and 530 count as code rates, 400 and 531 do not.
constexpr u16 kLastCodeRateType = 530;

std::string describe(const MultiCodeRate::Table& table, char separator) {
    std::string text;
    for (const auto& [codeRate, value] : table) {
        text += std::to_string(codeRate) + separator + std::to_string(value) + ' ';
    }
    return text;
}

}  // namespace

void MultiCodeRate::onNotifyMultiVideo(const PNotifyMultiVideo& notice) {
    const u32 level = m_app.getAppIdInfo().getCodeRateLevel();
    const u32 orgAppId = m_app.getAppIdInfo().getOrgAppId();
    logMessage(kLogInfo, "%s %u onNotifyMultiVideo recv code rate notify, size %u", kTag, appId(),
               static_cast<u32>(notice.m_items.size()));

    Table offered;
    bool isLevelOffered = false;
    for (const MultiVideoItem& item : notice.m_items) {
        logMessage(kLogInfo,
                   "%s %u onNotifyMultiVideo videoType %u orgVideoType %u codeRate %u cropFlag %u",
                   kTag, appId(), item.m_videoType, item.m_orgVideoType, item.m_codeRate,
                   item.m_cropFlag);
        // If two items share a code rate, the later one's crop flag stays.
        offered[item.m_codeRate] = item.m_cropFlag;
        // The rate alone is not enough: the level counts as offered only if the item also has the
        // video type that is being played.
        if (item.m_codeRate == level && item.m_videoType == orgAppId) {
            isLevelOffered = true;
            logMessage(kLogInfo,
                       "%s %u onNotifyMultiVideo, codeRate:%u virAppId:%u is still supported.",
                       kTag, appId(), level, orgAppId);
        }
    }
    // `updateCodeRateInfo` ignores an empty table, so an empty notice is passed on as the single
    // entry 0. Otherwise the rates of the previous notice would stay selectable.
    updateCodeRateInfo(offered.empty() ? Table{{0, 0}} : offered);
    if (!isLevelOffered) {
        onLevelWithdrawn(notice);
    }
}

/// Starts over at the same level: the answer to the new proxy request settles what is played.
void MultiCodeRate::onLevelWithdrawn(const PNotifyMultiVideo& notice) {
    const u32 level = m_app.getAppIdInfo().getCodeRateLevel();
    const MultiVideoItem* original = nullptr;
    for (const MultiVideoItem& item : notice.m_items) {
        // An item whose two types agree is the original stream. If several do, the last one is
        // taken.
        if (item.m_videoType == item.m_orgVideoType) {
            original = &item;
        }
    }
    // This rate is only logged; the restart below keeps the current level.
    const u32 newCodeRate =
        original != nullptr ? original->m_codeRate : AppIdInfo::kNoCodeRateLevel;
    if (original == nullptr) {
        constexpr u32 kNoIndex = 0xFFFFFFFF;
        logMessage(kLogInfo, "%s %u bug in func %s %u %u, codeRateLevel %u %u", kTag, appId(),
                   "VXMediaTrans::MultiCodeRate::onNotifyMultiVideo", kNoIndex,
                   static_cast<u32>(notice.m_items.size()), level, newCodeRate);
        // With no original stream and no level chosen there is nothing to restart. A level that
        // was chosen still leads to the restart.
        if (level == 0 || level == AppIdInfo::kNoCodeRateLevel) {
            return;
        }
    }
    logMessage(kLogInfo,
               "%s %u onNotifyMultiVideo, coderate:%u virAppId:%u newCodeRate %u newVirAppId %u is "
               "unsupported.",
               kTag, appId(), level, m_app.getAppIdInfo().getOrgAppId(), newCodeRate,
               original != nullptr ? original->m_videoType : appId());
    restartAtLevel(level);
}

void MultiCodeRate::onChangeCodeRate(u32 codeRate) {
    const u32 level = m_app.getAppIdInfo().getCodeRateLevel();
    // Choosing the current level changes nothing and sends no event. A rate that is not in the
    // table is answered with an event whose `m_isSet` is 0, and play goes on at the old level.
    if (codeRate == level) {
        logMessage(kLogInfo, "%s %u select coderate:%u == curcoderate", kTag, appId(), codeRate);
    } else if (m_codeRates.contains(codeRate)) {
        logMessage(kLogInfo,
                   "%s %u onChangeCodeRate, previous coderate:%u new coderate %u virAppId:%u.",
                   kTag, appId(), level, codeRate, m_app.getAppIdInfo().getOrgAppId());
        restartAtLevel(codeRate);
    } else {
        logMessage(kLogInfo, "%s %u select coderate:%u is unsupported", kTag, appId(), codeRate);
        notifyLevel(codeRate, 0, /*isSet=*/false);
    }
}

void MultiCodeRate::restartAtLevel(u32 level) {
    // The order matters: streams are reported closed before the manager stops, and the level and
    // app id are changed while it is stopped, so that the start with its new proxy request already
    // works with them.
    m_app.getSubscribeManager().notifyAllStreamClosed();
    m_app.stopVideoManager(/*stopLinks=*/true);
    setCodeRateLevel(level, 0);
    m_app.getAppIdInfo().setOrgAppId(appId());
    m_app.startVideoManager(/*fetchProxies=*/true);
}

// Stores the level before telling the host, so the stored level already matches the event. A
// refusal calls `notifyLevel` alone and leaves the level as it was.
void MultiCodeRate::setCodeRateLevel(u32 level, u32 streamType) {
    m_app.getAppIdInfo().setCodeRateLevel(level);
    notifyLevel(level, streamType, /*isSet=*/true);
    logMessage(kLogInfo, "%s %u set coderate level %u, streamType %u", kTag, appId(), level,
               streamType);
}

void MultiCodeRate::notifyLevel(u32 level, u32 streamType, bool isSet) const {
    CodeRateLevelEvent event;
    event.m_appId = appId();
    event.m_level = level;
    event.m_streamType = streamType;
    event.m_isSet = isSet ? 1 : 0;
    host::deliver(event);
}

MultiCodeRate::Table MultiCodeRate::collectCodeRates(
    std::span<const StreamGroupId> groupIds) const {
    Table offered;
    for (const StreamGroupId& groupId : groupIds) {
        if (groupId.m_appId == appId() && groupId.m_codecType >= kFirstCodeRateType &&
            groupId.m_codecType <= kLastCodeRateType) {
            // Group ids carry no crop flag, so the value is 0. The same rate with crop flag 1 from
            // a notice therefore makes a different table.
            offered[groupId.m_codecType] = 0;
        }
    }
    return offered;
}

void MultiCodeRate::updateCodeRateInfo(const Table& offered) {
    // An empty table means no news, not that all rates are gone. The comparison covers the values
    // too, so a changed crop flag alone counts as a change.
    if (offered.empty() || offered == m_codeRates) {
        return;
    }
    // A first table with a single rate offers no choice and is stored without an event. Going from
    // nothing to {401} is silent, and from there to {401, 402} is reported. Going back to {402} is
    // reported too, because the stored table is no longer empty.
    if (m_codeRates.empty() && offered.size() == 1) {
        m_codeRates = offered;
        return;
    }
    logMessage(kLogInfo, "%s %u newRecv codeRateInfo:%s", kTag, appId(),
               describe(offered, '-').c_str());
    if (!m_codeRates.empty()) {
        logMessage(kLogInfo, "%s previous codeRateInfo:%s", kTag,
                   describe(m_codeRates, ' ').c_str());
    }
    // Stored before the event goes out, so a host that answers it by choosing a new rate finds
    // that rate in the table.
    m_codeRates = offered;

    CodeRateInfoEvent event;
    event.m_appId = appId();
    event.m_codeRates = offered;
    host::deliver(event);
}

u32 MultiCodeRate::appId() const {
    return m_app.getAppIdInfo().getAppId();
}

}  // namespace VXMediaTrans
