// A watched stream's life, its periodic work and the host's notices about it.

#include "video/downlink/stream_manager.h"

#include <algorithm>
#include <numeric>

#include <vxmediatrans/events/watch.h>
#include <vxmediatrans/requests/stream.h>

#include "core/state/app_id_info.h"
#include "core/state/meta_data_handler.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"
#include "foundation/text/string_builder.h"
#include "foundation/text/text_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/loss/p2p_loss_calculator.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/playout/video_decode_thread.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/sync/av_sync.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxLowLatencyGateMs = 1000;
constexpr u32 kMaxFirstResendJitterMs = 20000;
constexpr u32 kCounterLogPeriodMs = 12000;
constexpr u32 kStatusLogTicks = 26;

// Runs while the stream is still being built, so it reads from the app and the identity, and uses
// nothing of `StreamManager` but a static method.
VideoPlayout::Params makePlayoutParams(VideoAppManager& app,
                                       const StreamManager::Identity& identity) {
    SubscribeManager& subscriptions = app.getSubscribeManager();
    const u64 resendRounds = app.getVideoStatics().getLinkWindowStatics().getResendTimes(
        subscriptions.getBudgetPacketCount());

    VideoPlayout::Params params;
    params.m_speakerUid = identity.m_speakerUid;
    params.m_streamId = identity.m_streamId;
    params.m_subscribeType = identity.m_subscribeType;
    params.m_frameRate = app.getMetaDataHandler().getFrameRate(identity.m_speakerUid);
    params.m_bitRate = app.getMetaDataHandler().getBitRate(identity.m_speakerUid);
    params.m_maxJitterMinGate = StreamManager::readJitterGate();
    // Leaves time for all rounds of requests, one RTO each: 4 rounds at 150 ms give 600 ms, while
    // 200 rounds give 30000 and are cut to 20000. The product is made in 64 bits, so the cut comes
    // before the narrowing to u32.
    params.m_resendJitterMs = static_cast<u32>(std::min<u64>(
        kMaxFirstResendJitterMs, resendRounds * subscriptions.getRttEstimator().getRto()));
    return params;
}

// Called from the constructor's initialiser list with a half-built stream: whatever its getters
// for the app id and the speaker read has to be declared ahead of the two logs.
SeqCounterLog makeCounterLog(const StreamManager& stream, const char* tag, const char* name) {
    return {kCounterLogPeriodMs, tag,
            formatText("%u %llu %s", stream.getAppId(), stream.getSpeakerUid(), name)};
}

}  // namespace

StreamManager::StreamManager(VideoAppManager& app, const Identity& identity)
    : m_app(app),
      m_identity(identity),
      m_parser(app.getAppIdInfo().getAppId(), identity.m_speakerUid,
               [this](bool built) { countSliceFrame(built); }),
      m_playout(*this, app, makePlayoutParams(app, identity)),
      m_receiver(std::make_unique<VideoReceiver>(*this)),
      m_hardDecodeLog(makeCounterLog(*this, LogTag::kVideoDecode, "video hard decode")),
      m_hardRenderLog(makeCounterLog(*this, LogTag::kVideoPlay, "video hard render")) {
    // Comes after all members are built, because the decode thread may use them as soon as it
    // runs.
    startPlay();
    if (getSubscribeType() == StreamKind::kProxy) {
        downlink::reports().addReportDimension(getStreamId(), DimensionKey::kAnchorUid,
                                               getSpeakerUid());
    }
    logMessage(kLogInfo, "%s StreamManager, new stream instance, uid:%llu, streamId:%llu",
               LogTag::kSubscribe, getSpeakerUid(), getStreamId());
}

StreamManager::~StreamManager() {
    // The members are destroyed after this body, so the cycles and the decode thread have to end
    // first. The two logs are finished once decoding has been stopped.
    stopAllVideoThreads();
    const u32 now = host::tickCount();
    m_hardDecodeLog.finish(now);
    m_hardRenderLog.finish(now);
    logMessage(kLogInfo, "%s destory StreamManager streamId %llu", LogTag::kSubscribe,
               getStreamId());
}

u32 StreamManager::readJitterGate() {
    const u32 gateMs = host::settings().getMinVideoBufferMs();
    // With a setting of 1500 ms the gate is 1000 in low latency and 1500 otherwise; a setting of
    // 800 stays 800 in both.
    return downlink::user().isLowLatency() ? std::min(gateMs, kMaxLowLatencyGateMs) : gateMs;
}

JitterBuffer& StreamManager::getJitterBuffer() const {
    return getVideoStreamHolder().getJitterBuffer();
}

VideoPlayStatics& StreamManager::getPlayStatics() {
    return m_playout.getStatics().getPlayStatics();
}

bool StreamManager::isFastAccessPullMode() const {
    return m_receiver->getFastAccessHandler().isPullMode();
}

void StreamManager::startPlay() {
    // Opens the gate in `onMediaTaskCycle`, which does nothing for this stream while the flag is
    // down.
    m_bRunning = true;
    m_playout.getVideoDecodeThread().startThread();
}

void StreamManager::stopAllVideoThreads() {
    logMessage(kLogInfo, "%s %u virAppId:%u stop all video threads", LogTag::kTransthread,
               getAppId(), m_app.getAppIdInfo().getOrgAppId());
    stopCycles();
    m_playout.getVideoDecodeThread().stop();
}

void StreamManager::stopCycles() {
    // Waits for a cycle that is under way, since `onMediaTaskCycle` holds this lock for its whole
    // length. Once this returns, later cycles find the flag down and do no work.
    const std::lock_guard lock(m_cycleLock);
    m_bRunning = false;
}

void StreamManager::resetVideoPlayInfo(bool restart) {
    logMessage(kLogInfo, "%s appid:%u speakerUid:%llu stream manager reset video play info",
               LogTag::kVideoPlay, getAppId(), getSpeakerUid());
    // Cycles end before anything is reset, so that no sync or receiver work runs on half-cleared
    // state. The host, the tied audio and the relay are dealt with before `resetComponents`
    // empties the stream itself.
    stopCycles();
    notifyStopPlay();
    setSubscribeResponseStatus(false);
    // The tied audio has a jitter buffer of its own, whose first sync belongs to the play that
    // ends here. Without this it would still count as done.
    if (const std::shared_ptr<FrameHolder> audio = m_playout.getTiedAudioHolder()) {
        audio->getJitterBuffer().setFirstSyncDone(false);
    }
    m_playout.getAVSync().reset();
    if (PeerStreamManager* relay = p2p::manager().getPeerStreamManager(getStreamId())) {
        relay->resetP2PStreamReceiver(getStreamId());
    }
    m_app.getStreamLossCalculator().resetStream(getStreamId());
    resetComponents(host::tickCount(), restart);
}

void StreamManager::resetComponents(u32 now, bool restart) {
    VideoDecodeThread& decodeThread = m_playout.getVideoDecodeThread();
    // The decode thread is stopped before the frames are cleared and, if asked for, started after
    // the last component is reset, so that it does not decode from a half-cleared playout.
    decodeThread.stop();
    {
        // Keeps media-task cycles out while the parser, the receiver and the playout are emptied
        // as one step.
        const std::lock_guard lock(m_cycleLock);
        m_parser.clear();
        m_flacAssembler.clearFrames();
        m_receiver->reset();
        m_playout.reset();
        m_seqFlags.reset();
        m_playout.getStatics().reset(now);
    }
    m_hardDecodeLog.restart(0);
    m_hardRenderLog.restart(0);
    m_recvSeqStat.clear();
    m_resendRejects = {};
    if (restart) {
        decodeThread.startThread();
    }
}

void StreamManager::notifyStopPlay() const {
    StopPlayEvent event;
    event.m_groupId = m_app.getAppIdInfo().getGroupId();
    event.m_streamId = getStreamId();
    host::deliver(event);
}

void StreamManager::onMediaTaskCycle(u32 now) {
    // Held for the whole cycle and not just for reading the flag: `stopCycles` and
    // `resetComponents` rely on it to wait for the receiver and the sync to finish.
    const std::lock_guard lock(m_cycleLock);
    if (m_bRunning) {
        m_receiver->onMediaTaskCycle(now);
        m_playout.getAVSync().sync(now);
    }
}

void StreamManager::onTimer(u32 tick, u32 now) {
    // True at ticks 0, 26, 52 and so on. The timer does not look at the running flag, so the
    // status messages and the pruning go on while cycles are stopped.
    if (tick % kStatusLogTicks == 0) {
        logStreamStatus();
    }
    m_receiver->onTimer(now);
    pruneFrames();
    m_playout.getStatics().onTimer(tick, now);
    // Works with the status last given to `SetRenderStatus`.
    m_playout.renderCheck(m_renderStatus);
    m_playout.expireSeiDelayInfo(now);
}

void StreamManager::logStreamStatus() {
    // One pooled text serves both messages. It may be cleared only after the first has been
    // logged, because that call reads its characters.
    const auto text = StringStreamPool::acquire();
    m_receiver->getSeqRange().appendGapDistribution(*text);
    logMessage(kLogInfo,
               "%s appid:%u speakerUid:%llu stream status, virAppId:%u speakerUid:%llu, "
               "streamId:%llu, status Subscribe:%s RecvSubscribeRes:%s StrStream:%s",
               LogTag::kSubscribe, getAppId(), getSpeakerUid(), m_app.getAppIdInfo().getOrgAppId(),
               getSpeakerUid(), getStreamId(), boolText(isSubscribed()),
               boolText(isSubscribeResponded()), text->c_str());

    text->clear();
    // Three reasons with counts of 2, 0 and 3 give "resendReject 5 rejectReason 2 0 3 ": the
    // total, then one number for each reason in array order.
    text->appendFormat("resendReject %u rejectReason ",
                       std::accumulate(m_resendRejects.begin(), m_resendRejects.end(), 0U));
    for (const u32 count : m_resendRejects) {
        text->appendFormat("%u ", count);
    }
    // The rejects restart here and the loss tracker's counts in `appendStats`, so the second
    // message covers the time since the one before it or since a reset.
    m_resendRejects = {};
    m_receiver->getLossTracker().appendStats(*text);
    logMessage(kLogInfo, "%s appId:%u speakerUid:%llu stream resend status strStream:%s",
               LogTag::kVDLRS, getAppId(), getSpeakerUid(), text->c_str());
}

void StreamManager::pruneFrames() {
    m_parser.setAssemblyMs(getVideoStreamHolder().getPlayableMs());
    // A 0 means that there is no such sequence yet, and likewise no decoded frame below. Pruning
    // is then left to a later timer call.
    if (const u32 seq = m_receiver->getPacketLossAnalysis().getMaxDroppedSeq(); seq != 0) {
        m_playout.getStreamFrameIndex().pruneBySeq(seq);
    }
    if (const u32 frameId = getVideoStreamHolder().getLastDecodedFrameId(); frameId != 0) {
        m_parser.eraseUpTo(frameId);
        // Without a tied audio stream the assembler's frames are left alone here.
        if (m_playout.getTiedAudioHolder()) {
            m_flacAssembler.dropFramesUpTo(frameId);
        }
    }
}

void StreamManager::onHardDecodeNotify(u32 now) {
    getPlayStatics().addDecodedFrame();
    m_hardDecodeLog.onSeq(now);
}

void StreamManager::onHardRenderNotify(u32 now) {
    VideoRecvStatics& statics = m_app.getVideoStatics().getVideoRecvStatics();
    // A single render notice feeds both counters, so with hardware rendering they rise together.
    statics.addPicAddedStream(getStreamId());
    statics.addDrawnStream(getStreamId());
    m_hardRenderLog.onSeq(now);
}

void StreamManager::setDecodeStatus(u32 status) {
    m_playout.getStatics().getDiscontinuityAnalyzer().setDecodeStatus(status);
}

void StreamManager::SetRenderStatus(u32 status) {
    logMessage(kLogInfo, "%s SetRenderStatus %u", LogTag::kVideoRecv, status);
    // Kept for `renderCheck`, which sees it on the next `onTimer`, while the analyzer is told at
    // once.
    m_renderStatus = status;
    m_playout.getStatics().getDiscontinuityAnalyzer().setRenderStatus(status);
}

void StreamManager::onVideoTimeQuality(u32 frameId, const std::map<u8, u32>& stages) {
    m_playout.getStatics().getTimeCollector().pushRecvTimeQuality(frameId, stages);
}

bool StreamManager::isStampNewerThanPlayed(u32 stamp, u32 marginMs) {
    // With the last stamp at 5000 and a margin of 200, 5300 is newer and 5100 is not. The sum may
    // wrap, which `seqNewer` allows for and a plain comparison would not.
    return seqNewer(stamp, getPlayStatics().getLastRawStamp() + marginMs);
}

}  // namespace VXMediaTrans
