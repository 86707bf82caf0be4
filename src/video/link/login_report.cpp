/*
 * Writes time stamps for the steps of a login into the reports, under keys that depend on the
 * step, the direction and the kind of stream. Each step has a table of four keys; the caller's
 * channel picks the table, and select() picks the key from the group's kind and its role. The role
 * comes from the stream books, except for the announcement, where the caller gives it.
 */
#include "video/link/login_report.h"

#include "core/media_manager.h"
#include "foundation/host.h"
#include "stats/report/report_callback_manager.h"
#include "video/link/link_context.h"

namespace VXMediaTrans {
namespace {

/// The keys of one step, by the stream's direction and kind.
struct StepKeys {
    // The tables below are filled by position, so this order must match theirs.
    ReportKey videoDown;
    ReportKey audioDown;
    ReportKey videoUp;
    ReportKey audioUp;

    ReportKey select(const StreamGroupId& groupId, u32 role) const {
        // A role other than the presenter's gets a download key.
        if (role == StreamRole::kPresenter) {
            return groupId.isAudio() ? audioUp : videoUp;
        }
        return groupId.isAudio() ? audioDown : videoDown;
    }
};

using enum ReportKey;

constexpr StepKeys kTcpSent{kVideoDownTcpLoginReqStamp, kAudioDownTcpLoginReqStamp,
                            kVideoUpTcpLoginReqStamp, kAudioUpTcpLoginReqStamp};
constexpr StepKeys kUdpSent{kVideoDownUdpLoginReqStamp, kAudioDownUdpLoginReqStamp,
                            kVideoUpUdpLoginReqStamp, kAudioUpUdpLoginReqStamp};
constexpr StepKeys kTcpAnswered{kVideoDownTcpLoginRspStamp, kAudioDownTcpLoginRspStamp,
                                kVideoUpTcpLoginRspStamp, kAudioUpTcpLoginRspStamp};
constexpr StepKeys kUdpAnswered{kVideoDownUdpLoginRspStamp, kAudioDownUdpLoginRspStamp,
                                kVideoUpUdpLoginRspStamp, kAudioUpUdpLoginRspStamp};
constexpr StepKeys kAnnounced{kVideoDownLoginAnswerStamp, kAudioDownLoginAnswerStamp,
                              kVideoUpLoginAnswerStamp, kAudioUpLoginAnswerStamp};

ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

void stamp(u64 streamId, ReportKey key) {
    reports().addReportData(streamId, key, host::tickCount64());
}

// A group that the books do not list as the user's own counts as a viewed one.
u32 roleOf(const StreamGroupId& groupId) {
    const bool isOwn = streamBooks().isPresenterStreamGroupId(groupId);
    return isOwn ? StreamRole::kPresenter : StreamRole::kAudience;
}

// Audio and video groups of one stream get keys of their own, so each group is stamped, even where
// the stream id repeats.
void stampStep(const std::set<StreamGroupId>& groupIds, const StepKeys& keys) {
    for (const StreamGroupId& groupId : groupIds) {
        const u32 role = roleOf(groupId);
        stamp(streamBooks().getStreamIdBySgid(groupId, role), keys.select(groupId, role));
    }
}

}  // namespace

void stampStreams(const std::set<StreamGroupId>& groupIds, ReportKey key) {
    // Several groups can belong to one stream. Collecting the ids in a set first makes two groups
    // with the same stream id yield one stamp.
    std::set<u64> streamIds;
    for (const StreamGroupId& groupId : groupIds) {
        streamIds.insert(streamBooks().getStreamIdBySgid(groupId, roleOf(groupId)));
    }
    for (const u64 streamId : streamIds) {
        stamp(streamId, key);
    }
}

void stampLoginSent(const std::set<StreamGroupId>& groupIds, Channel channel) {
    stampStep(groupIds, channel == Channel::kTcp ? kTcpSent : kUdpSent);
}

void stampLoginAnswered(const std::set<StreamGroupId>& groupIds, Channel channel) {
    stampStep(groupIds, channel == Channel::kTcp ? kTcpAnswered : kUdpAnswered);
}

void stampLoginAnnounced(u64 streamId, const StreamGroupId& groupId, u32 role) {
    stamp(streamId, kAnnounced.select(groupId, role));
}

void reportDirectFetch(u64 streamId, const char* step) {
    reports().addReportDimension(streamId, DimensionKey::kUseCache, step);
}

}  // namespace VXMediaTrans
