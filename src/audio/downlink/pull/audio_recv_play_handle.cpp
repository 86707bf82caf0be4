// The way of coded frames through a play handle to the host.

#include "audio/downlink/pull/audio_recv_play_handle.h"

#include <iterator>

#include <vxmediatrans/requests/audio.h>

#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_disable_user_list.h"
#include "audio/downlink/playout/audio_stream_holder.h"
#include "audio/downlink/report/audio_statics.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/text_utils.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioPullPlay;

// Checked before a frame is added and with a strict comparison, so the list can reach 1001 frames.
constexpr u32 kMaxRawFrames = 1000;
constexpr u32 kFramesPerPull = 2;
/// How long the frames that come while the host plays its way through the backlog still count
/// as the backlog.
constexpr u32 kMostCatchUpMs = 1000;
/// With this many frames in the array, one that plays is enough.
constexpr u32 kCrowdedPullFrames = 10;
// What an empty pull adds to the played time when the host does not allow critical frames.
constexpr u32 kEmptyPullPlayedMs = 10;

constexpr u32 kShowPeriodMs = 10000;
constexpr u32 kIntervalBucketMs = 10;
// Compared with the rounded-up bucket, so intervals from 50 ms on are listed in the log.
constexpr u32 kShownIntervalMs = 60;

bool isFull(const AVFrameArray& frames) {
    return frames.size() == AVFrameArray::kCapacity;
}

}  // namespace

// The jitter buffer keeps a reference to this handle and calls back through it, so a handle must
// stay at one address for life.
AudioRecvPlayHandle::AudioRecvPlayHandle(u64 uid, u64 streamId)
    : m_uid(uid),
      m_streamId(streamId),
      m_jitterBuffer(*this, m_qualityStatics,
                     {.m_uid = uid,
                      .m_streamId = streamId,
                      .m_minBufferMs = host::settings().getMinAudioBufferMs()}),
      m_delayStatics(uid) {}

void AudioRecvPlayHandle::reset() {
    // The frames go before the state does: clearing the state sets the playable count to zero,
    // which is right only for an empty list.
    releaseAllFrames();
    // Also forgets the last frame out, so a frame with any id is admitted next. The first-play
    // mark is not part of this state, so a reset does not measure the first play again.
    m_state = {};
    m_jitterBuffer.reset();
    m_delayStatics.reset();
    m_qualityStatics.resetPullCounters();
    logMessage(kLogInfo, "%s reset audio recv frame handle.(speaker:%lld)", LogTag::kAudioRecv,
               static_cast<long long>(m_uid));
}

// Empties the list only. The playable count and the jitter buffer's queue still name the old
// frames, and reset puts both right.
void AudioRecvPlayHandle::releaseAllFrames() {
    for (auto& [frameId, frame] : std::exchange(m_rawFrames, {})) {
        host::mediaEngine().releaseFrame(frame);
    }
}

AudioPullPlayStat AudioRecvPlayHandle::takePlayStat() {
    AudioPullPlayStat record = std::exchange(m_state.m_record, {});
    // Late frames are counted by the quality statistics, not in the record, and join it only here.
    record.m_outdated = m_qualityStatics.takeLateFrames();
    return record;
}

// Frames in

bool AudioRecvPlayHandle::addFrame(AVFrame& frame) {
    const u32 now = host::tickCount();
    // Taken from every arriving frame, even one refused below. The pulls multiply by this one
    // value, so they treat all frames as equally long.
    m_state.m_frameDuration = frame.m_duration;
    if (!admit(frame, now)) {
        host::mediaEngine().releaseFrame(frame);
        return false;
    }
    // Pull play has no fast play, but the backlog that comes before anything has played is the
    // sound of the first pictures: it plays ahead of the frames that follow it.
    const bool isBacklog =
        frame.m_bFastAccess && !m_jitterBuffer.isFastMode() && m_state.m_lastOutFrameId == 0;
    if (isBacklog) {
        // Without this, insertRawFrame would refuse the frame, as it does any fast frame once fast
        // mode is over.
        frame.m_bFastAccess = false;
    }
    // Fails for a duplicate id too; the frame already held stays and the new payload is released.
    if (!insertRawFrame(frame)) {
        host::mediaEngine().releaseFrame(frame);
        return false;
    }
    noteBacklog(frame, isBacklog, now);
    // Only after the frame is in the list, so that an id the jitter buffer releases has a frame
    // behind it.
    m_jitterBuffer.insertFrame(frame);
    m_qualityStatics.countFrameQuality(frame.m_origin);

    if (audio_play::isLowLatency()) {
        // The backlog comes at once and is as long as the pictures' own: it is all to be played,
        // faster if need be, and only what waits after it is cut.
        checkAccelerateStart(now);
        if (!holdsBacklog()) {
            discardInactiveFrames(now);
            checkOverflowDiscard(now);
        }
    } else {
        checkNormalDiscard(now);
    }
    return true;
}

// The backlog is the quick start's burst, and what follows it while the host catches up, for as
// long as a catch-up may take.
void AudioRecvPlayHandle::noteBacklog(const AVFrame& frame, bool isBacklog, u32 now) {
    State& state = m_state;
    // The limit runs from the first backlog frame: opened at 5000, the backlog still takes in
    // followers at 6000 but none at 6001. Frames of the burst itself are taken in at any time.
    const bool isCatchingUp = holdsBacklog() && now - state.m_backlogSince <= kMostCatchUpMs;
    if (!isBacklog && !isCatchingUp) {
        return;
    }
    // Zero means no backlog is open. The start is set only here, so later frames move the end of
    // the backlog but do not prolong the catch-up.
    if (state.m_backlogNewestId == 0) {
        state.m_backlogSince = now;
    }
    if (state.m_backlogNewestId == 0 || seqNewer(frame.m_idx, state.m_backlogNewestId)) {
        state.m_backlogNewestId = frame.m_idx;
    }
}

bool AudioRecvPlayHandle::holdsBacklog() {
    const u32 newest = m_state.m_backlogNewestId;
    // Asking also closes the backlog: with a newest id of 120, it ends once frame 120 or a later
    // one has gone out.
    if (newest != 0 && m_state.m_lastOutFrameId != 0 &&
        seqNotOlder(m_state.m_lastOutFrameId, newest)) {
        m_state.m_backlogNewestId = 0;
    }
    return m_state.m_backlogNewestId != 0;
}

bool AudioRecvPlayHandle::admit(const AVFrame& frame, u32 now) {
    const u32 lastId = m_state.m_lastOutFrameId;
    // With 100 as the last frame out, 30100 is still accepted and 30101 refused. Such a frame is
    // turned away before the jitter buffer hears of it.
    if (lastId != 0 && seqNewer(frame.m_idx, lastId + AudioStreamHolder::kMaxIdJump)) {
        m_qualityStatics.countFarAheadFrame();
        return false;
    }
    // Comes before the late check, so the jitter buffer also learns of frames that arrive too late
    // to play.
    m_jitterBuffer.onFrameArrived(frame);
    // An id equal to the last one out is late too. Until something has gone out there is nothing
    // to compare with, and both checks are skipped.
    if (lastId != 0 && !seqNewer(frame.m_idx, lastId)) {
        m_qualityStatics.countLateFrame();
        return false;
    }
    m_qualityStatics.onRawFrame(frame.m_bVoiceActive, now);
    return true;
}

bool AudioRecvPlayHandle::insertRawFrame(const AVFrame& frame) {
    if (frame.m_bFastAccess && !m_jitterBuffer.isFastMode()) {
        logMessage(kLogInfo, "lowlatcy-trace drop fast access frames when fastAccess end.");
        return false;
    }
    if (m_rawFrames.size() > kMaxRawFrames) {
        AVFrame oldest = std::move(m_rawFrames.extract(m_rawFrames.begin()).mapped());
        // The count covers only frames not marked as discarded, so a marked one must not be
        // subtracted a second time.
        m_state.m_playableCount -= oldest.m_bDiscarded ? 0 : 1;
        countDiscarded(oldest);
        // Otherwise the jitter buffer could release an id whose frame is gone.
        m_jitterBuffer.eraseFrame(oldest);
        host::mediaEngine().releaseFrame(oldest);
    }
    const auto [entry, inserted] = m_rawFrames.try_emplace(frame.m_idx, frame);
    if (inserted) {
        // The stored copy starts unmarked, whatever the caller's frame says, to agree with the
        // playable count raised next.
        entry->second.m_bDiscarded = false;
        ++m_state.m_playableCount;
        ++m_state.m_record.m_added;
        ++m_state.m_period.m_added;
    }
    return inserted;
}

void AudioRecvPlayHandle::countDiscarded(const AVFrame& frame) {
    // Lost speech also goes into the overall audio statistics; discarded silence stays in this
    // stream's own counters.
    if (frame.m_bVoiceActive) {
        ++m_state.m_record.m_discardedActive;
        ++m_state.m_period.m_discardedActive;
        audio_play::statics().addDiscardedFrames(1);
    } else {
        ++m_state.m_record.m_discardedInactive;
        ++m_state.m_period.m_discardedInactive;
    }
}

AudioRecvPlayHandle::Frames::iterator AudioRecvPlayHandle::dropFrame(Frames::iterator position) {
    AVFrame& frame = position->second;
    if (!frame.m_bDiscarded) {
        discardFrame(frame);
    }
    // Fast frames, and any frame dropped while fast mode lasts, are left out of the discard
    // counts.
    if (!frame.m_bFastAccess && !m_jitterBuffer.isFastMode()) {
        countDiscarded(frame);
    }
    host::mediaEngine().releaseFrame(frame);
    // The frame is a reference into the map, so it has to be released before this. The returned
    // position lets clearOutdateFrame carry on its walk.
    return m_rawFrames.erase(position);
}

void AudioRecvPlayHandle::clearOutdateFrame(u32 frameId) {
    u32 count = 0;
    for (auto entry = m_rawFrames.begin(); entry != m_rawFrames.end(); ++count) {
        // The frame with the given id goes as well; the first newer one ends the walk. The log
        // line below is reached only when the list has run out.
        if (seqNewer(entry->first, frameId)) {
            return;
        }
        entry = dropFrame(entry);
    }
    logMessage(kLogInfo, "%s %llu clearOutdateFrame, uOutdateFrameId %u, discard count %u.", kTag,
               m_uid, frameId, count);
}

void AudioRecvPlayHandle::deleteRawFrames(std::span<const u32> frameIds) {
    if (frameIds.empty()) {
        return;
    }
    u32 fast = 0;
    u32 normal = 0;
    for (const u32 frameId : frameIds) {
        if (const auto found = m_rawFrames.find(frameId); found != m_rawFrames.end()) {
            // Counted before the drop, which destroys the frame. Ids that are no longer in the
            // list are skipped.
            ++(found->second.m_bFastAccess ? fast : normal);
            dropFrame(found);
        }
    }
    logMessage(kLogInfo, "%s %llu deleteRawFrames, discard fast %u, normal %u.", kTag, m_uid, fast,
               normal);
}

// Frames out

void AudioRecvPlayHandle::pullFrames(PullAudioFramesRequest& request, u32 videoDelay) {
    Pull pull{*request.m_frames, host::tickCount(), videoDelay};
    beginPull(pull.m_now);
    request.m_result = 0;
    m_delayStatics.updateMaxDeviceDelay(request.m_hostBufferedMs);

    const auto hasEnough = [&pull] {
        const bool crowded = pull.m_frames.size() >= kCrowdedPullFrames;
        // Discarded frames take up room in the array without counting as playable. Two playable
        // frames normally end the pull; with nine discarded ones ahead, the first playable frame
        // makes ten and is enough.
        return pull.m_playable >= (crowded ? 1 : kFramesPerPull);
    };
    for (bool more = true; more;) {
        // Stops too when no frame is due, or when a release put nothing into the array, as happens
        // when it is full or the stream is muted.
        more = pullNormal(pull) && !hasEnough();
    }

    AudioPullPlayStat& record = m_state.m_record;
    if (!request.m_allowCritical) {
        record.m_playedMs +=
            pull.m_playable == 0 ? kEmptyPullPlayedMs : pull.m_playable * m_state.m_frameDuration;
    } else if (pull.m_playable == 0 && !pullCritical(pull)) {
        ++record.m_emptyPulls;
        ++m_state.m_period.m_emptyPulls;
    }
    // Worked out last, so that a critical frame is included.
    record.m_hostBufferedMs = request.m_hostBufferedMs + pull.m_playable * m_state.m_frameDuration;
    endPull(pull, request.m_allowCritical);
}

void AudioRecvPlayHandle::pullFramesAccelerated(PullAudioFramesAcceleratedRequest& request,
                                                u32 videoDelay) {
    Pull pull{*request.m_frames, host::tickCount(), videoDelay};
    // Decided before any frame is taken, from the state the last pull left behind.
    request.m_accelerating = updateAccelerate(pull.m_now, request.m_acceleratedMs);
    beginPull(pull.m_now);

    // One release for each call, where pullFrames goes on until it has enough.
    pullNormal(pull);
    // A full array has no room for a critical frame, so none is released and the pull does not
    // count as empty.
    if (request.m_allowCritical && pull.m_playable == 0 && !isFull(pull.m_frames) &&
        !pullCritical(pull)) {
        ++m_state.m_period.m_emptyPulls;
    }
    // What the host holds after this pull, kept with the time it was true.
    m_state.m_hostHeldMs = request.m_hostBufferedMs + pull.m_playable * m_state.m_frameDuration;
    m_state.m_hostHeldStamp = pull.m_now;
    endPull(pull, request.m_allowCritical);
}

void AudioRecvPlayHandle::beginPull(u32 now) {
    if (const u32 last = std::exchange(m_state.m_lastPullStamp, now); last != 0) {
        const u32 ms = now - last;
        // Intervals below 10 ms keep their exact value as the key, longer ones go to the next
        // multiple of ten above: 7 stays 7, 10 becomes 20 and 25 becomes 30. The first pull has no
        // interval.
        const u32 roundedUp = (ms / kIntervalBucketMs + 1) * kIntervalBucketMs;
        ++m_state.m_period.m_pullIntervals[ms < kIntervalBucketMs ? ms : roundedUp];
    }
    showPlayState(now);
}

void AudioRecvPlayHandle::endPull(const Pull& pull, bool allowCritical) {
    if (pull.m_playable != 0) {
        m_state.m_noFrameSince = 0;
    } else if (allowCritical && m_state.m_noFrameSince == 0) {
        m_state.m_noFrameSince = pull.m_now;
    }
}

bool AudioRecvPlayHandle::pullNormal(Pull& pull) {
    FrameBufferInfo released;
    if (!m_jitterBuffer.pullFrame(released, pull.m_now)) {
        return false;
    }
    // Sees only the frame the jitter buffer released, not older ones that leave along with it;
    // critical frames do not pass through here.
    if (m_state.m_vad.update(released.m_frameId, released.m_captureStamp, released.m_ssrc)) {
        logMessage(kLogInfo, "%s %lld speaker audio vad may %s.", kTag,
                   static_cast<long long>(m_uid), m_state.m_vad.isOn() ? "open" : "closed");
    }
    return popFrames(pull, released, /*critical=*/false);
}

bool AudioRecvPlayHandle::pullCritical(Pull& pull) {
    FrameBufferInfo released;
    return m_jitterBuffer.releaseCriticalFrame(released, pull.m_now) &&
           popFrames(pull, released, /*critical=*/true);
}

// True when a frame went into the array. What does not fit leaves with the next frame released.
bool AudioRecvPlayHandle::popFrames(Pull& pull, const FrameBufferInfo& released, bool critical) {
    const bool muted = audio_play::disabledUsers().isIgnored(m_uid) || audio_play::isMuted();
    const u32 countBefore = pull.m_frames.size();

    // Takes everything up to the released id, which brings along older frames marked as discarded.
    // If 103 and 104 are marked and 105 is released, all three go out in order and the playable
    // count of the pull rises by one. A muted stream fills no array, so its capacity does not
    // matter.
    while (!m_rawFrames.empty() && m_rawFrames.begin()->first <= released.m_frameId &&
           (muted || !isFull(pull.m_frames))) {
        AVFrame frame = std::move(m_rawFrames.extract(m_rawFrames.begin()).mapped());
        // Must come before the mark is cleared below, or a discarded frame would be subtracted
        // although the count no longer held it.
        m_state.m_playableCount -= frame.m_bDiscarded ? 0 : 1;
        // The frame is in hand, so it can no longer explain a gap, and its entry would only stay
        // behind.
        m_state.m_discardedIds.erase(frame.m_idx);
        if (critical && !muted) {
            frame.m_bDiscarded = false;  // A host that is running dry can use it after all.
        }
        frame.m_readyStamp = released.m_decodeTime;
        frame.m_decodeStamp = pull.m_now;
        markFirstPlay(frame, pull.m_now);
        pull.m_playable += frame.m_bDiscarded ? 0 : 1;
        // Reads the frame, so it runs before a muted one is released.
        onFrameOut(pull, frame, critical, muted);

        if (muted) {
            host::mediaEngine().releaseFrame(frame);
        } else {
            pull.m_frames.append(frame);
        }
    }
    // A muted stream always gives false here, even though its frames were taken from the list.
    return pull.m_frames.size() != countBefore;
}

void AudioRecvPlayHandle::markFirstPlay(const AVFrame& frame, u32 now) {
    // A frame without a ready stamp leaves the mark for the next one. Any other uses it up, even
    // when it leaves early: ready at 5000 and pulled at 5030 records 30 ms, ready at 5050 records
    // nothing.
    if (frame.m_readyStamp != 0 && std::exchange(m_firstPlay, false) &&
        seqNotOlder(now, frame.m_readyStamp)) {
        m_firstPullLateMs = now - frame.m_readyStamp;
    }
}

void AudioRecvPlayHandle::onFrameOut(const Pull& pull, const AVFrame& frame, bool critical,
                                     bool muted) {
    advanceTo(m_state.m_newestPacketSeq, frame.m_endSeq);
    // Muted frames count as out as well, so one that arrives after its turn is refused as late.
    if (advanceTo(m_state.m_lastOutFrameId, frame.m_idx)) {
        m_jitterBuffer.updateLastOut(FrameBufferInfo::of(frame));
    }
    if (muted) {
        // Keeps muted ids from looking lost afterwards: if 101 to 200 pass muted, frame 201 would
        // otherwise report 100 lost frames.
        m_state.m_lastNetLossId = frame.m_idx;
        return;
    }

    if (!frame.m_bFastAccess) {
        checkNetLoss(frame.m_idx);
    }
    // The frame will sound only after what the host already holds, so that time is added to the
    // pull's. Discarded frames are passed on too.
    m_delayStatics.onFramePlayed(frame, pull.m_now + getHostHeldTime(pull.m_now),
                                 pull.m_videoDelay);
    // A critical frame has had its mark cleared by now, so it counts as played.
    if (frame.m_bDiscarded) {
        countDiscarded(frame);
        return;
    }
    ++m_state.m_record.m_out;
    ++m_state.m_period.m_out;
    m_state.m_record.m_criticalOut += critical ? 1 : 0;
    m_state.m_period.m_criticalOut += critical ? 1 : 0;
    m_qualityStatics.countPullPlayedFrame();
    audio_play::statics().countPlayedFrames(m_uid, 1);
}

// A gap can be 2^31 ids wide, so it is measured and not walked.
void AudioRecvPlayHandle::checkNetLoss(u32 frameId) {
    const u32 lastId = m_state.m_lastNetLossId;
    if (frameId <= lastId) {
        return;
    }
    m_state.m_lastNetLossId = frameId;
    // The first frame only sets the starting point, and a direct successor leaves no gap.
    if (lastId == 0 || frameId == lastId + 1) {
        return;
    }
    DiscardedIds& discarded = m_state.m_discardedIds;
    const auto first = discarded.upper_bound(lastId);
    const auto end = discarded.lower_bound(frameId);
    // Frames we discarded ourselves are not the network's loss. From 100 to 106 five ids are
    // missing; if 102 and 103 were discarded, three are lost.
    const u32 lost = frameId - lastId - 1 - static_cast<u32>(std::distance(first, end));
    // Later gaps start at this frame, so these entries have served their purpose.
    discarded.erase(first, end);

    Period& period = m_state.m_period;
    period.m_netLost += lost;
    m_qualityStatics.addNetLoss(lost);
    audio_play::statics().addContinuousLoss(lost);
    audio_play::reportForReceiver(m_streamId, ReportKey::kAudioPlayLossCount, lost);
    logMessage(kLogWarning,
               "%s meet net loss audio frame.(speakeruid:%llu frameid:%u lastframeid:%u "
               "netlosscnt:%u/%u totaldiscard:%u=%u+%u)",
               LogTag::kAudioDecode, m_uid, frameId, lastId, lost, period.m_netLost,
               period.m_discardedActive + period.m_discardedInactive, period.m_discardedActive,
               period.m_discardedInactive);
}

void AudioRecvPlayHandle::showPlayState(u32 now) {
    // The first pull only starts the period, so the first line comes at least ten seconds later.
    // As this runs from beginPull, a host that stops pulling gets no lines.
    if (m_state.m_lastShowStamp == 0) {
        m_state.m_lastShowStamp = now;
    }
    if (!seqNotOlder(now, m_state.m_lastShowStamp + kShowPeriodMs)) {
        return;
    }
    const u32 elapsedMs = now - std::exchange(m_state.m_lastShowStamp, now);
    // Only the log's counters restart. The record beside them has its own period, which ends with
    // takePlayStat.
    const Period period = std::exchange(m_state.m_period, {});

    std::string intervals;
    for (const auto& [bucket, count] : period.m_pullIntervals) {
        if (bucket >= kShownIntervalMs) {
            intervals += formatText("%u*%u ", bucket, count);
        }
    }
    logMessage(kLogInfo,
               "%s show pull audio play state in past %ums %lld [%u %u %u,%u] [%u %u,%u] [%zu "
               "%u*%u=%u %s %s novideo %s] pullintv:[%stotal %zu]",
               kTag, elapsedMs, static_cast<long long>(m_uid), period.m_added, period.m_out,
               period.m_criticalOut, period.m_emptyPulls, period.m_netLost,
               period.m_discardedActive, period.m_discardedInactive, m_rawFrames.size(),
               m_state.m_playableCount, m_state.m_frameDuration, getRawDuration(),
               audio_play::isMuted() ? "mute" : "unmute", m_state.m_vad.isOn() ? "vad" : "nonvad",
               audio_play::disabledUsers().isIgnored(m_uid) ? "ignore" : "unIgnore",
               intervals.c_str(), period.m_pullIntervals.size() + 1);
}

}  // namespace VXMediaTrans
