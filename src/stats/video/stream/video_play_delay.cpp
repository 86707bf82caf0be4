/*
 * Measures how long frames spend in each stage between the user's input and the drawn picture.
 * Time quality records are split into stage delays, gathered under the lock and handed to the
 * report every few ticks. Separately, stamps from the servers wait by frame id until the same
 * frame has been rendered; the timer then joins both sides on the server's millisecond clock and
 * delivers them to the host. The timer drives both outputs, while the other entry points just
 * store data, and the lock is released before anything is delivered or reported.
 */
#include "stats/video/stream/video_play_delay.h"

#include <vxmediatrans/requests/stream.h>
#include <vxmediatrans/requests/video_play.h>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "stats/report/report_callbacker.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/sync/server_time_sync.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr size_t kMaxWaiting = 199;
constexpr u32 kReportEveryTicks = 5;
constexpr u8 kLastServerStamp = 16;

/// Keys of a frame's time quality record. Each stamp is on the clock of the side that took it,
/// unless it is named a server time.
enum TimeKey : u8 {
    kInput = 20,
    kInputArrived = 23,
    kCaptured = 41,
    kEncoded = 44,
    kSent = 45,
    kSentServerTime = 46,
    kProxyReceived = 50,
    kProxySent = 51,
    kDecoded = 63,
    kRendered = 64,
    kReceivedServerTime = 65,
    kReceived = 66,
    kHandedToHost = 67,
    kToDecoder = 68,
};

// Inserts first and evicts afterwards, so a late frame whose id is below all the others in a full
// map is dropped at once. A repeated id replaces the earlier value.
template <typename Value>
void keepNewest(std::map<u32, Value>& waiting, u32 frameId, Value value) {
    waiting[frameId] = std::move(value);
    if (waiting.size() > kMaxWaiting) {
        waiting.erase(waiting.begin());
    }
}

// Gives nothing when the stamps are reversed or too close. A difference of 2^31 or more turns
// negative as i32 and is refused too, as from 0 to 3000000000.
std::optional<u32> atLeast(i32 minimum, u32 from, u32 to) {
    const bool valid = to >= from && static_cast<i32>(to - from) >= minimum;
    return valid ? std::optional(to - from) : std::nullopt;
}

// Relies on the report keys being consecutive and in the same order as the stages; a stage added
// or moved needs the same change in the keys.
ReportKey keyAfter(ReportKey first, u32 offset) {
    return static_cast<ReportKey>(static_cast<u32>(first) + offset);
}

}  // namespace

// The field localTime of the sync info holds the server's side here, and osTime the local side.
// With no info for the user, the event keeps its initial values.
ServerTimeSyncEvent readClockSync(const VideoPlayout& playout) {
    ServerTimeSyncEvent clocks;
    const ServerTimeSync& timeSync = playout.getVideoAppManager().getServerTimeSync();
    if (const auto info = timeSync.getSyncInfo(VXUserInfo::instance()->getUid())) {
        clocks.m_localTime = info->osTime;
        clocks.m_serverTime = info->localTime;
    }
    return clocks;
}

// The stage stamps of the servers are on the proxy's millisecond clock, which only the user's own
// ping answers give.
ServerTimeSyncEvent VideoPlayDelay::readServerMsClock() const {
    ServerTimeSyncEvent clocks;
    const ServerTimeSync& timeSync = m_playout.getVideoAppManager().getServerTimeSync();
    if (const auto info = timeSync.getLowLatencyInfo(VXUserInfo::instance()->getUid())) {
        clocks.m_localTime = info->osTime;
        clocks.m_serverTime = info->localTime;
    }
    return clocks;
}

VideoPlayDelay::VideoPlayDelay(VideoPlayout& playout)
    : m_playout(playout),
      m_report(std::make_unique<ReportCallbacker>(playout.getStreamId(), StreamType::kCloudGame)) {}

// Defined here because destroying m_report needs ReportCallbacker as a complete type.
VideoPlayDelay::~VideoPlayDelay() = default;

void VideoPlayDelay::onTimer(u32 tick, u32 now) {
    checkVXStreamDelay();
    // The delays are added before the report's own timer runs, so they can go out in the same
    // tick. They are added even while delay statistics are disabled.
    if (tick % kReportEveryTicks == 0) {
        reportDelays();
    }
    if (VXUserInfo::instance()->isDelayStatisticsEnabled()) {
        m_report->onTimer(now).deliver();
    }
}

void VideoPlayDelay::onFrameRendered(const PlayDelayRecord& record) {
    if (m_playout.getParams().m_subscribeType != StreamKind::kProxy) {
        return;
    }
    const std::lock_guard lock(m_lock);
    keepNewest(m_renderedFrames, record.m_frameId,
               {record.m_capStamp, record.m_recvStamp, record.m_decodeStamp, record.m_decodedStamp,
                record.m_drawStamp});
}

void VideoPlayDelay::onServerStageStamps(u32 frameId, const StageStamps& stamps) {
    const std::lock_guard lock(m_lock);
    keepNewest(m_serverStamps, frameId, stamps);
}

VideoPlayDelay::StageDelays VideoPlayDelay::computeDelays(const StageStamps& stamps) {
    const auto at = [&](TimeKey key) { return valueOr(stamps, key); };
    // A stage that cannot be instant counts only when it took time.
    const auto taking = [&](TimeKey from, TimeKey to) { return atLeast(1, at(from), at(to)); };
    const auto any = [&](TimeKey from, TimeKey to) { return atLeast(0, at(from), at(to)); };

    // Input is stamped on the viewer's clock and its arrival on the sender's, so both are moved to
    // server time through a moment known on both clocks. Input 1000, received 1500 and received
    // server time 9500 give 9000. Arrival 200, sent 260 and sent server time 9080 give 9020, so
    // the signal took 20 ms.
    const u32 inputServerTime = at(kInput) + at(kReceivedServerTime) - at(kReceived);
    const u32 arrivedServerTime = at(kInputArrived) + at(kSentServerTime) - at(kSent);
    StageDelays delays;
    delays[kTotal] = taking(kInput, kRendered);
    delays[kSignal] = atLeast(1, inputServerTime, arrivedServerTime);
    delays[kCapture] = taking(kInputArrived, kCaptured);
    delays[kEncode] = taking(kCaptured, kEncoded);
    delays[kInSender] = any(kEncoded, kSent);
    delays[kUplink] = taking(kSentServerTime, kProxyReceived);
    delays[kInProxy] = any(kProxyReceived, kProxySent);
    delays[kDownlink] = taking(kProxySent, kReceivedServerTime);
    delays[kWholeLink] = taking(kSentServerTime, kReceivedServerTime);
    delays[kInViewer] = any(kReceived, kHandedToHost);
    delays[kRecvToDecode] = any(kHandedToHost, kToDecoder);
    delays[kDecode] = any(kToDecoder, kDecoded);
    delays[kRender] = any(kDecoded, kRendered);
    return delays;
}

void VideoPlayDelay::onTimeQuality(const StageStamps& stamps) {
    const StageDelays delays = computeDelays(stamps);
    const bool answersInput = valueOr(stamps, kInput) != 0;
    const std::lock_guard lock(m_lock);
    for (u32 stage = 0; stage < kStageCount; ++stage) {
        // A stage without a valid delay adds no sample, so it does not pull the average down.
        if (const auto delay = delays[stage]) {
            m_allFrames[stage].add(*delay);
            if (answersInput) {
                m_afterInput[stage].add(*delay);
            }
        }
    }
}

void VideoPlayDelay::reportDelays() {
    std::unique_lock lock(m_lock);
    // Nothing is cleared here, so the samples of all frames keep growing until a frame that
    // answers an input has a valid total.
    if (m_afterInput[kTotal].count() == 0) {
        return;
    }
    // Both sets are taken and reset under one lock, so they cover the same period; the slower
    // reporting then runs without blocking onTimeQuality.
    const StageSamples afterInput = std::exchange(m_afterInput, {});
    const StageSamples allFrames = std::exchange(m_allFrames, {});
    lock.unlock();

    for (u32 stage = 0; stage < kStageCount; ++stage) {
        m_report->addReportData(keyAfter(ReportKey::kTotalDelayMax, stage),
                                afterInput[stage].max());
        m_report->addReportData(keyAfter(ReportKey::kTotalDelayAvg, stage),
                                afterInput[stage].average());
    }
    // The total and the signal delay start from an input, so the figures for all frames begin at
    // capture, and the key offset is counted from there.
    for (u32 stage = kCapture; stage < kStageCount; ++stage) {
        m_report->addReportData(keyAfter(ReportKey::kTCloudCaptureDelayMax, stage - kCapture),
                                allFrames[stage].max());
        m_report->addReportData(keyAfter(ReportKey::kTCloudCaptureDelayAvg, stage - kCapture),
                                allFrames[stage].average());
    }
}

void VideoPlayDelay::checkVXStreamDelay() {
    std::unique_lock lock(m_lock);
    if (m_serverStamps.empty()) {
        return;
    }
    // Released while the clock is read and the host is called, so that the other entry points need
    // not wait. The maps may change meanwhile; the join below works on what they hold by then.
    lock.unlock();
    ServerTimeSyncEvent clocks = readServerMsClock();
    const u32 clockOffset = clocks.m_serverTime - clocks.m_localTime;
    // The host gets the clock pair before the frames, whose viewer stamps are shifted by the
    // offset of this same pair.
    host::deliver(clocks);
    logMessage(kLogInfo, "%s send serverTimeSync localTime %u serverTime %u", LogTag::kVideoPlay,
               clocks.m_localTime, clocks.m_serverTime);

    StreamDelayEvent event;
    lock.lock();
    // The predicate also does the join: a match is extracted from the rendered frames and erased
    // from the server stamps, so it is reported once. Stamps without a rendered frame stay for a
    // later tick, until keepNewest evicts them.
    std::erase_if(m_serverStamps, [&](const auto& entry) {
        const auto& [frameId, stamps] = entry;
        const auto rendered = m_renderedFrames.extract(frameId);
        if (rendered) {
            event.m_frames.push_back(join(frameId, stamps, rendered.mapped(), clockOffset));
        }
        return !rendered.empty();
    });
    lock.unlock();
    // Delivered even when no frame matched; the frame list is then empty.
    host::deliver(event);
}

// Runs under the caller's lock. The capture stamp is passed on as it came, while the viewer's four
// stamps are moved to the server's clock.
StreamDelayEvent::Frame VideoPlayDelay::join(u32 frameId, const StageStamps& serverStamps,
                                             const RenderedFrame& frame, u32 clockOffset) {
    using Key = StreamDelayEvent::Frame;
    StreamDelayEvent::Frame joined;
    joined.m_frameId = frameId;
    joined.m_captureStamp = frame.capStamp;
    auto& stamps = joined.m_stamps;
    for (u8 key = 0; key <= kLastServerStamp; ++key) {
        stamps[key] = valueOr(serverStamps, key);
    }
    // With local 5000 and server 8000 the offset is 3000, so a frame received at 4200 is given as
    // 7200. A negative offset works too, through unsigned wrapping.
    stamps[Key::kReceive] = frame.recvStamp + clockOffset;
    stamps[Key::kToDecode] = frame.decodeStamp + clockOffset;
    stamps[Key::kDecoded] = frame.decodedStamp + clockOffset;
    stamps[Key::kRender] = frame.drawStamp + clockOffset;

    // The three durations at the end of the log come from the unshifted stamps; the offset would
    // cancel out in each difference.
    if (m_joinLog.pass()) {
        const auto at = [&](u64 key) { return static_cast<u32>(stamps[key]); };
        logMessage(kLogInfo,
                   "%s checkVXStreamDelay decodedFrameId %u sigCap %u sigSend %u sigRecv %u "
                   "streamCap %u streamSendToVP %u streamServerRecv %u streamServerSend %u "
                   "streamRecvFromVP %u streamToDecode %u streamdecodedTime %u streamRender %u "
                   "pendingUse %u decodeUse %u renderUse %u",
                   LogTag::kVideoPlay, frameId, at(Key::kSignalCapture), at(Key::kSignalSend),
                   at(Key::kSignalReceive), at(Key::kCapture), at(Key::kSendToProxy),
                   at(Key::kServerReceive), at(Key::kServerSend), at(Key::kReceive),
                   at(Key::kToDecode), at(Key::kDecoded), at(Key::kRender),
                   frame.decodeStamp - frame.recvStamp, frame.decodedStamp - frame.decodeStamp,
                   frame.drawStamp - frame.decodedStamp);
    }
    return joined;
}

}  // namespace VXMediaTrans
