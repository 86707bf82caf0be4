/*
 * Works out how long media took from a speaker to here although the two machines have different
 * clocks. For each user it keeps a pair of server time and that user's own tick; the own pair
 * comes from the proxy's replies, a speaker's from its messages, and `calcDelay` needs both. The
 * timer drops pairs that were not renewed for a minute and sends the own pair out for published
 * video. One lock guards the pairs and the RTT samples, and lookups return copies, so results can
 * be used without it.
 */
#include "video/downlink/sync/server_time_sync.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include "core/config/media_trans_config.h"
#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/keep_last.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "foundation/text/text_utils.h"
#include "protocol/messages/video_stream.h"
#include "stats/video/metrics.h"
#include "video/downlink/downlink_context.h"
#include "video/uplink/publish_manager.h"
#include "video/uplink/video_publisher.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kTimeSync;

constexpr std::size_t kRttSamples = 10;
constexpr std::size_t kFastestRtts = 4;
constexpr u32 kLifetimeMs = 60000;
constexpr u32 kLogTicks = 20;
constexpr u32 kSendTicks = 3;

bool isOutdated(const TimeSyncInfo& info, u32 now) {
    // The comparison is made for wrapping counters, so a pair stored shortly before the tick wraps
    // does not expire early.
    return seqNewer(now, info.updateTime + kLifetimeMs);
}

}  // namespace

void ServerTimeSync::onProxyTimeSync(u32 serverStamp, u32 clientStamp, u32 serverStampMs, u32 now) {
    const u32 rttMs = now - clientStamp;
    // A `clientStamp` later than `now` wraps to a huge RTT and is dropped here as well.
    if (rttMs > kMaxDelaySampleMs) {
        return;
    }
    const u64 uid = downlink::user().getUid();
    const std::lock_guard lock(m_lock);
    if (serverStampMs != 0) {
        // Half the RTT is taken as the way back: a server stamp of 10000 with an RTT of 80 means
        // the server reads 10040 at `now`. This pair is replaced by every reply that carries the
        // stamp, without the RTT test below.
        m_lowLatencyInfos[uid] = {serverStampMs + rttMs / 2, now, now};
    }
    const TimeSyncInfo* held = findValue(m_syncInfos, uid);
    // An unusual RTT makes the halving inexact, so it does not replace a pair that is still fresh.
    // With no pair, or an outdated one, an inexact pair is better than none.
    if (held == nullptr || isTypicalRtt(rttMs) || isOutdated(*held, now)) {
        m_syncInfos[uid] = {serverStamp + rttMs / 2, now, now};
    }
    // Added after the test, so that a sample is not measured against itself. Unusual ones are
    // added too, which lets the yardstick follow a lasting change of the network.
    pushKeepingLast(m_rtts, rttMs, kRttSamples);
}

/// Half of an RTT is the way back only when nothing queued, so one counts when it lies within a
/// quarter of the fastest of late. Until those are known, any does.
bool ServerTimeSync::isTypicalRtt(u32 rttMs) const {
    if (m_rtts.size() < kRttSamples) {
        return true;
    }
    std::array<u32, kFastestRtts> fastest{};
    // Copies the four smallest samples in order and leaves `m_rtts` as it is, since its order of
    // arrival decides what is dropped next.
    std::ranges::partial_sort_copy(m_rtts, fastest);
    const u64 mean = std::accumulate(fastest.begin(), fastest.end(), u64{0}) / kFastestRtts;
    // Compares without division, in 64 bits so that the products cannot overflow. With a mean of
    // 40 the bounds are 120 and 200, so an RTT from 31 to 49 passes while 30 and 50 do not.
    return 3 * mean < 4 * u64{rttMs} && 4 * u64{rttMs} < 5 * mean;
}

void ServerTimeSync::onSpeakerSyncTime3(const PSyncSpeakerTime& message) {
    const u32 now = host::tickCount();
    const std::lock_guard lock(m_lock);
    // `m_osTime` is a reading of the speaker's clock, so the arrival time here is stored beside
    // it; expiry is judged by this machine's clock.
    m_syncInfos[message.m_uid] = {message.m_localTime, message.m_osTime, now};
}

std::optional<u32> ServerTimeSync::calcDelay(u64 speakerUid, u32 packetTime, u32 now,
                                             bool isAudio) {
    const std::optional<TimeSyncInfo> own = getSyncInfo(downlink::user().getUid());
    const std::optional<TimeSyncInfo> speaker = getSyncInfo(speakerUid);
    if (!own || !speaker) {
        return std::nullopt;
    }
    const u32 renderSync = own->toCommonTime(now);
    const u32 capSync = speaker->toCommonTime(packetTime);
    // The bias keeps a slightly negative difference, caused by inexact clocks, from wrapping. The
    // caller receives the delay with the bias still in it; the log shows the real one.
    const u32 delay = renderSync - capSync + kDelayBiasMs;
    if (m_delayLog.pass()) {
        logMessage(kLogInfo,
                   "%s %u speakerUid:%llu %s packetCapSync:%u packetRenderSync:%u delay:%u,real:%d "
                   "detail[R(%u,%u,%u),C(%u,%u,%u)]",
                   kTag, appId(), speakerUid, isAudio ? "Audio" : "Video", capSync, renderSync,
                   delay, static_cast<i32>(delay - kDelayBiasMs), now, own->osTime, own->localTime,
                   packetTime, speaker->osTime, speaker->localTime);
    }
    // A result that is negative by more than the bias wraps to a huge number and fails here too.
    if (delay <= kMaxDelaySampleMs) {
        return delay;
    }
    if (m_errorLog.pass()) {
        logMessage(kLogInfo,
                   "%s %u speakerUid:%llu delay computation error, out of accuracy, delay %u now "
                   "%u myOSTime %u speakerLocalTime %u speakerOsTime %u curLocalTime %u "
                   "packetOsTime %u",
                   kTag, appId(), speakerUid, delay, now, own->osTime, speaker->localTime,
                   speaker->osTime, renderSync, packetTime);
    }
    return std::nullopt;
}

std::optional<TimeSyncInfo> ServerTimeSync::getSyncInfo(u64 uid) const {
    return find(m_syncInfos, uid);
}

std::optional<TimeSyncInfo> ServerTimeSync::getLowLatencyInfo(u64 uid) const {
    return find(m_lowLatencyInfos, uid);
}

std::optional<TimeSyncInfo> ServerTimeSync::find(const InfoByUid& infos, u64 uid) const {
    const std::lock_guard lock(m_lock);
    const TimeSyncInfo* info = findValue(infos, uid);
    return info != nullptr ? std::optional(*info) : std::nullopt;
}

void ServerTimeSync::onTimer(u32 tick, u32 now) {
    {
        // The block ends before sending, because `sendNtpToProxy` takes the same lock again
        // through `getSyncInfo`.
        const std::lock_guard lock(m_lock);
        expireSyncInfos(tick, now);
        expireLowLatencyInfos(now);
    }
    if (tick % kSendTicks == 0 && MediaTransConfig::instance()->getAudioAutoLowlateState() != 0) {
        sendNtpToProxy(now);
    }
}

void ServerTimeSync::expireSyncInfos(u32 tick, u32 now) {
    // The text is put together before anything is erased, so the log still lists the expired
    // pairs, marked as outdated.
    std::string text = "[";
    for (const auto& [uid, info] : m_syncInfos) {
        text += formatText("(%llu,L:%u O:%u U:%u%s),", uid, info.localTime, info.osTime,
                           info.updateTime, isOutdated(info, now) ? ",outDate" : "");
    }
    text += ']';
    const auto hasExpired = [now](const auto& entry) { return isOutdated(entry.second, now); };
    if (std::erase_if(m_syncInfos, hasExpired) != 0) {
        logMessage(kLogInfo, "%s %u erase timeout speaker sync info:%s", kTag, appId(),
                   text.c_str());
    }
    if (tick % kLogTicks == 0) {
        logMessage(kLogInfo, "%s %u check ServerTimeSync info:%s", kTag, appId(), text.c_str());
    }
}

void ServerTimeSync::expireLowLatencyInfos(u32 now) {
    std::string uids;
    // The predicate also collects the ids, since the entries are gone once `erase_if` returns.
    std::erase_if(m_lowLatencyInfos, [&](const auto& entry) {
        const bool hasExpired = isOutdated(entry.second, now);
        if (hasExpired) {
            uids += std::to_string(entry.first) + ' ';
        }
        return hasExpired;
    });
    if (!uids.empty()) {
        logMessage(kLogInfo, "%s %u erase timeout low latency info %s", kTag, appId(),
                   uids.c_str());
    }
}

void ServerTimeSync::sendNtpToProxy(u32 now) {
    const std::optional<TimeSyncInfo> own = getSyncInfo(downlink::user().getUid());
    if (!own) {
        return;
    }
    for (const StreamGroupId& groupId :
         m_app.getAppIdInfo().getStreamGroupIdBooks().getPresenterStreamGroupIds()) {
        if (groupId.isVideo()) {
            sendSyncTime(groupId, *own, now);
        }
    }
}

void ServerTimeSync::sendSyncTime(const StreamGroupId& groupId, const TimeSyncInfo& own,
                                  [[maybe_unused]] u32 now) {
    const u64 streamId = m_app.getAppIdInfo().getStreamGroupIdBooks().getStreamIdBySgid(
        groupId, StreamRole::kPresenter);
    const VideoPublisher* publisher = m_app.getPublishManager().getPublisher(streamId);
    if (publisher == nullptr || !publisher->isPublishing()) {
        return;
    }
    constexpr u32 kAliveMs = 1500;
    const bool isAlive = publisher->hasRecentAck(kAliveMs);
    const u32 bitRate = publisher->getBitrate();
    const u32 uplinkJitter = publisher->calcUplinkTransportJitter();
    const u32 linkRtt = downlink::links().getAverageSrtt();
    const u32 marginPercent = m_app.getVideoConfig().getProxyConfig().resendJitterPercent();
    // The reserve on top of the jitter is one round trip or a percentage of the jitter, whichever
    // is larger. With a jitter of 200, an RTT of 50 and 50 percent, that is 200 + 100 = 300; with
    // an RTT of 120 it is 320.
    const u32 resendJitter =
        uplinkJitter + std::max(linkRtt, mulDiv(uplinkJitter, marginPercent, 100));

    PSyncSpeakerTime message;
    message.m_streamGroupId = groupId;
    message.m_uid = downlink::user().getUid();
    // The pair goes out as it was stored, not moved on to the present. It relates two clocks to
    // each other, so the receiver can convert later stamps with it.
    message.m_localTime = own.localTime;
    message.m_osTime = own.osTime;
    message.m_bitrateKbps = static_cast<u16>(bitRate / 1000);
    message.m_metaData = {{PSyncSpeakerTime::kVideoAlive, isAlive ? 1 : 0},
                          {PSyncSpeakerTime::kResendJitter, resendJitter}};
    downlink::links().send(message);
    logMessage(kLogInfo,
               "%s appid %u streamId %llu send old ntptime to proxy, localtime %u, osTime %u, "
               "resendJitter %u %s",
               kTag, appId(), streamId, own.localTime, own.osTime, resendJitter,
               isAlive ? "video alive" : "video not alive");
}

void ServerTimeSync::reset() {
    m_errorLog.reset();
    const std::lock_guard lock(m_lock);
    m_syncInfos.clear();
    m_lowLatencyInfos.clear();
    // Without samples `isTypicalRtt` accepts any RTT again until ten new ones have come in.
    m_rtts.clear();
}

u32 ServerTimeSync::appId() const {
    return m_app.getAppIdInfo().getAppId();
}

}  // namespace VXMediaTrans
