/*
 * Adds the audio side to the first-play measurement and builds the audio report. The setters store
 * the worst pull delay and the first receive stamp under the base class's `m_lock`. When the base
 * class ends a measurement it calls `sendMeidaStatics` with the lock released, and the fill steps
 * lock for themselves where they read shared fields. Each report is filled, logged and then passed
 * to `deliver`, which also marks the measurement as sent.
 */
#include "stats/report/first_audio_statics.h"

#include <atomic>

#include "audio/audio_context.h"
#include "audio/downlink/play_context.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "audio/link/audio_link_manager.h"
#include "core/state/vx_user_info.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/bool_text.h"

namespace VXMediaTrans {
namespace {

// Not touched by a reset, so numbers run on from one measurement to the next. A report that fails
// to pack has still used up its number.
std::atomic<u32> g_nextRepSeq = 0;

}  // namespace

FirstAudioStatics::FirstAudioStatics() : FirstPlayStatics(LogTag::kFirstaudio) {}

void FirstAudioStatics::updateFirstAudioPullLate(u32 lateMs) {
    const std::lock_guard lock(m_lock);
    if (lateMs > m_pullLateMax) {
        logMessage(kLogInfo, "%s update first audio pull late time.(%u->%ums)", m_tag,
                   m_pullLateMax, lateMs);
        m_pullLateMax = lateMs;
    }
}

// The first non-zero stamp wins. The delay is worked out only here, so a login that succeeds after
// this call leaves it at 0. With a start at 400, login at 1000 and first packet at 1350, the delay
// is 350 ms and the log also shows 950 ms since the start.
void FirstAudioStatics::setFirstAudioRecvStamp(u32 stamp) {
    const std::lock_guard lock(m_lock);
    if (m_firstRecvStamp != 0) {
        return;
    }
    m_firstRecvStamp = stamp;
    if (stamp != 0 && m_play.loginOkStamp != 0) {
        m_firstRecvDelay = stamp - m_play.loginOkStamp;
        logMessage(kLogInfo, "%s set first statics.(firstrecvdelay:%ums %ums)", m_tag,
                   m_firstRecvDelay, stamp - m_play.startStamp);
    }
}

// The caller already holds `m_lock`, which is not recursive; locking here would deadlock.
void FirstAudioStatics::clearMediaFields() {
    m_pullLateMax = 0;
    m_firstRecvStamp = 0;
    m_firstRecvDelay = 0;
}

u32 FirstAudioStatics::getPlayInterval() const {
    return audio_play::pullPlay().getFirstBufferedPlayTime(host::tickCount());
}

// If no group qualifies, `deliver` is not reached, the measurement stays open and the next
// time-out check tries again.
void FirstAudioStatics::sendMeidaStatics(u32 totalMs, [[maybe_unused]] u32 now) {
    for (const StreamGroupId& groupId : presenterGroupIds()) {
        if (groupId.isVideo()) {
            continue;
        }
        PFirstAudioStatics report;
        report.m_repSeq = g_nextRepSeq++;
        report.m_streamGroupId = groupId;
        // Has to come before `fillAudioKeys`, which copies the app type that is stored here.
        fillCommonKeys(report, totalMs);
        fillAudioKeys(report);
        fillLinkKeys(report, audio::audioLinks().master(), now);
        logReport(report);
        // A packing failure ends the loop for the remaining groups too, and nothing is retried
        // because `deliver` has already marked the measurement as sent.
        if (!deliver(report, PFirstAudioStatics::kUri)) {
            return;
        }
    }
}

void FirstAudioStatics::fillAudioKeys(PFirstAudioStatics& report) const {
    auto& client = report.m_clientKeys;
    // Outside QVS mode the app type doubles as the app id.
    client[ClientKey::kAppId] =
        VXTransMod::isQVSMode() ? VXUserInfo::instance()->getAppId() : client[ClientKey::kAppType];

    const std::lock_guard lock(m_lock);
    client[ClientKey::kFastPlayMode] = m_play.fastHighPlayMode;
    auto& result = report.m_resultKeys;
    result[ResultKey::kHasVideo] = 0;  // The A/V connector keeps no list of its ties.
    result[ResultKey::kFirstAudioSpent] = m_play.firstSpent;
    result[ResultKey::kPullLate] = m_pullLateMax;
    result[ResultKey::kFirstRecvDelay] = m_firstRecvDelay;
    // Both ends must be known, otherwise 0 is reported. First media at 1500 after a first packet
    // at 1350 gives 150.
    const bool played = m_play.firstMediaStamp != 0 && m_firstRecvStamp != 0;
    result[ResultKey::kFirstPlayDelay] = played ? m_play.firstMediaStamp - m_firstRecvStamp : 0;
}

// Reads the values back from the finished report, so the line shows what is sent and needs no
// lock.
void FirstAudioStatics::logReport(const PFirstAudioStatics& report) const {
    const auto client = [&](u32 key) { return valueOr(report.m_clientKeys, key); };
    const auto result = [&](u32 key) { return valueOr(report.m_resultKeys, key); };
    logMessage(
        kLogInfo,
        "%s%s send first audio statics.(uid:%llu sid:%llu repseq:%u) (apptype:%u appId:%u "
        "client:%u network:%u isVipUser: %u transMod:%u nonMergeMod:%u videouser:%s) syncmode:%s "
        "%s (fastPlayMode:%u recvFastPacket:%u intv:%u,%u) (result fetch:%u login:%s tcprtt:%u "
        "udprtt:%u %s) (audio fetch:%u tcpThreeShakeHandsSpent:%u tcpExchangeKeySpent:%u "
        "tcplogin:%u udplogin:%u pulllate:%u firstaudio:%u startdelay:%u firstrecvdelay:%u "
        "firstplaydelay:%u) (totaltime:%u)",
        m_tag, lowLatencyMark(), report.m_uid, report.m_streamGroupId.m_sid, report.m_repSeq,
        client(ClientKey::kAppType), client(ClientKey::kAppId), client(ClientKey::kPlatform),
        client(ClientKey::kNetState), client(ClientKey::kVipUser), client(ClientKey::kTransMode),
        client(ClientKey::kLinkMode), boolText(result(ResultKey::kHasVideo) != 0),
        boolText(result(ResultKey::kFastHighPlayMode) != 0), linkStateText(report).c_str(),
        client(ClientKey::kFastPlayMode), client(ClientKey::kRecvFastPacket),
        client(ClientKey::kFastAccessInterval), client(ClientKey::kPlayInterval),
        result(ResultKey::kFetchResult), result(ResultKey::kLoginOk) != 0 ? "success" : "fail",
        result(ResultKey::kTcpRtt), result(ResultKey::kUdpRtt), accessPointText(report).c_str(),
        result(ResultKey::kFetchSpent), result(ResultKey::kHandshakeSpent),
        result(ResultKey::kKeyExchangeSpent), result(ResultKey::kTcpLoginSpent),
        result(ResultKey::kUdpLoginSpent), result(ResultKey::kPullLate),
        result(ResultKey::kFirstAudioSpent), result(ResultKey::kStartDelay),
        result(ResultKey::kFirstRecvDelay), result(ResultKey::kFirstPlayDelay),
        result(ResultKey::kTotalTime));
}

}  // namespace VXMediaTrans
