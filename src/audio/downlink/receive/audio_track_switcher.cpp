/*
 * Feeds the audio packets of pulled streams to the packet handler and joins one stream onto
 * another by capture time. onPacket looks up the stream's track and relation: without a relation
 * the packet is copied into the track's pre-buffer and fed, otherwise the relation's status
 * decides whether it is fed, held or dropped. Packets of both streams drive that status from
 * kSourceIn through kTargetAhead or kSourceAhead to kTargetIn. feed gives target packets the
 * source's stream id and numbering, and endRelation returns to the source with the help of its
 * held packets.
 */
#include "audio/downlink/receive/audio_track_switcher.h"

#include <algorithm>

#include "audio/downlink/playout/audio_frame_handler.h"
#include "audio/downlink/playout/audio_jitter_buffer.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {
namespace {

// When full, hold drops the oldest packet, so a replay reaches back 200 packets at most.
constexpr size_t kMaxPreBuffered = 200;
constexpr u32 kMaxDtsDistanceMs = 9999;
constexpr u32 kRefillMarginMs = 800;

/// The lines whose audio is heard only as the target of a switch.
bool isTargetOnlyLine(u32 line) {
    return line == 4 || line == 6;
}

// Without a frame handler the length is 0, and deleteFLVTargetRelation then never cuts the buffer
// down, as no distance is below 0.
u32 jitterBufferMs(u64 streamId) {
    const auto handler = audioRecv::frameHandler(streamId);
    return handler ? handler->getStreamHolder().getJitterBuffer().getMaxJitterMinGate() : 0;
}

}  // namespace

void AudioTrackSwitcher::Track::hold(PoolPtr<AudioPacket> packet) {
    if (m_preBuffer.size() == kMaxPreBuffered) {
        m_preBuffer.pop_front();
    }
    m_preBuffer.push_back(std::move(packet));
}

// The status value is the index, so the names must keep the order of the enum.
const char* AudioTrackSwitcher::statusName(Status status) {
    constexpr const char* kNames[] = {"TARGET_AHEAD", "SOURCE_AHEAD", "TARGET_IN", "SOURCE_IN"};
    return kNames[static_cast<size_t>(status)];
}

// A second call for a known stream changes nothing: the first mode, pull and line stay until the
// entry is deleted.
void AudioTrackSwitcher::creatTrackSwitcher(u64 streamId, AudioStreamMode mode,
                                            IAudioTrackSource& pull, u32 line) {
    if (m_switchers.contains(streamId)) {
        return;
    }
    Track& track = m_switchers[streamId];
    track.m_streamId = streamId;
    track.m_mode = mode;
    track.m_pull = &pull;
    track.m_line = line;
    logMessage(kLogInfo, "AudioTrackSwitcher streamId %llu %s creatTrackSwitcher", streamId,
               mode == AudioStreamMode::kFlv ? "FLV" : "P2P");
}

// Relations keep their status. With m_lastDts at 0, no switch away from this stream can start
// until it has fed another packet.
void AudioTrackSwitcher::resetTrackSwitcher(u64 streamId) {
    logMessage(kLogInfo, "AudioTrackSwitcher streamId %llu resetTrackSwitcher", streamId);
    if (Track* track = findValue(m_switchers, streamId)) {
        track->m_targetFirstDts = 0;
        track->m_lastDts = 0;
        track->m_seq = kFirstSeq;
        track->m_preBuffer.clear();
    }
}

void AudioTrackSwitcher::deleteTrackSwitcherAndTieRelation(u64 streamId) {
    logMessage(kLogInfo, "AudioTrackSwitcher streamId %llu deleteTrackSwitcherAndTieRelation",
               streamId);
    if (const Relation* relation = findRelation(streamId);
        relation != nullptr && relation->m_targetId == streamId) {
        // Must come before the erase below, because endRelation still reads the target's m_lastDts
        // from its track.
        endRelation(*relation);
    }
    if (m_switchers.erase(streamId) != 0) {
        logMessage(kLogInfo, "AudioTrackSwitcher deleteTrackSwitcher streamId %llu", streamId);
    }
}

// A new pair is taken when neither stream is in a relation. While 5 to 7 runs, 5 to 9 and 9 to 7
// are ignored; 5 to 5 ends it, and 7 to 7 does nothing because 7 is the target.
void AudioTrackSwitcher::addSwitchRelation(u64 sourceId, u64 targetId) {
    const Relation* running = findRelation(sourceId);
    if (sourceId == targetId) {
        if (running != nullptr && running->m_sourceId == sourceId) {
            endRelation(*running);
        }
    } else if (running == nullptr && findRelation(targetId) == nullptr) {
        m_relations.push_back({sourceId, targetId});
        logMessage(kLogInfo,
                   "AudioTrackSwitcher Add switchRelation sourceStreamId %llu targetStreamId %llu",
                   sourceId, targetId);
    }
}

AudioTrackSwitcher::Relation* AudioTrackSwitcher::findRelation(u64 streamId) {
    const auto found = std::ranges::find_if(m_relations, [streamId](const Relation& relation) {
        return relation.m_sourceId == streamId || relation.m_targetId == streamId;
    });
    return found == m_relations.end() ? nullptr : &*found;
}

void AudioTrackSwitcher::onPacket(PoolPtr<AudioPacket> packet, u64 streamId) {
    Track* track = findValue(m_switchers, streamId);
    if (track == nullptr) {
        return;
    }
    Relation* relation = findRelation(streamId);
    if (relation == nullptr) {
        if (!isTargetOnlyLine(track->m_line)) {
            holdAndFeed(std::move(packet), *track);
        }
    } else if (relation->m_sourceId == streamId) {
        onSourcePacket(std::move(packet), *relation, *track);
    } else if (Track* source = findValue(m_switchers, relation->m_sourceId)) {
        onTargetPacket(std::move(packet), *relation, *source, *track);
    }
}

// Compares the target's packet with the last one fed from the source. With the source at 5000, a
// packet of 4000 or 5000 gives kTargetAhead and one of 6000 kSourceAhead. A false result leaves
// the status at kSourceIn, so the source plays on and the next target packet tries again.
bool AudioTrackSwitcher::startSwitch(u32 dts, Relation& relation, const Track& source,
                                     Track& target) {
    if (source.m_lastDts == 0) {
        return false;
    }
    target.m_targetFirstDts = dts;
    if (std::max(dts, source.m_lastDts) - std::min(dts, source.m_lastDts) > kMaxDtsDistanceMs) {
        logMessage(kLogInfo,
                   "AudioTrackSwitcher on recv error Dts targetFirstDts %u sourceLastDts %u", dts,
                   source.m_lastDts);
        target.m_pull->onTrackSwitchFailed();
        return false;
    }
    relation.m_status = source.m_lastDts >= dts ? Status::kTargetAhead : Status::kSourceAhead;
    logMessage(kLogInfo, "AudioTrackSwitcher onRecvTargetPacket audioTrackStatus %s streamId %llu",
               statusName(relation.m_status), target.m_streamId);
    return true;
}

void AudioTrackSwitcher::onTargetPacket(PoolPtr<AudioPacket> packet, Relation& relation,
                                        Track& source, Track& target) {
    const u32 dts = packet->m_captime;
    if (relation.m_status == Status::kSourceIn && !startSwitch(dts, relation, source, target)) {
        return;
    }
    // Whatever is not later than the source's last fed packet is dropped. With the source stopped
    // at 5000, target packets of 4980 and 5000 vanish and 5020 is the first to be fed.
    if (relation.m_status == Status::kTargetAhead && dts > source.m_lastDts) {
        relation.m_status = Status::kTargetIn;
    }
    if (relation.m_status == Status::kTargetIn) {
        feed(std::move(packet), target, source);
    } else if (relation.m_status == Status::kSourceAhead) {
        target.hold(std::move(packet));
    }
}

void AudioTrackSwitcher::onSourcePacket(PoolPtr<AudioPacket> packet, Relation& relation,
                                        Track& source) {
    const u32 dts = packet->m_captime;
    Track* target = findValue(m_switchers, relation.m_targetId);
    // The source has caught up. If the target began at 6000, the source's packet of 5980 is still
    // fed; its packet of 6000 releases the held target packets and is itself merely held.
    if (relation.m_status == Status::kSourceAhead && target != nullptr &&
        dts >= target->m_targetFirstDts) {
        for (PoolPtr<AudioPacket>& held : std::exchange(target->m_preBuffer, {})) {
            feed(std::move(held), *target, source);
        }
        relation.m_status = Status::kTargetIn;
        logMessage(kLogInfo,
                   "AudioTrackSwitcher onRecvSourcePacket flushPreBufferToJitterBuffer streamId "
                   "%llu targetStreamId %llu",
                   source.m_streamId, target->m_streamId);
    }
    if (relation.m_status == Status::kSourceIn || relation.m_status == Status::kSourceAhead) {
        holdAndFeed(std::move(packet), source);
        return;
    }
    // In kTargetIn m_lastDts follows what arrives, for comparison with the target when the
    // relation ends. In kTargetAhead it must stay at the last packet fed, which onTargetPacket
    // waits to pass.
    if (relation.m_status == Status::kTargetIn) {
        source.m_lastDts = dts;
    }
    source.hold(std::move(packet));
}

// The copy is taken first, because feed rewrites the packet's identity and gives it away.
void AudioTrackSwitcher::holdAndFeed(PoolPtr<AudioPacket> packet, Track& track) {
    track.hold(packet->clone());
    feed(std::move(packet), track, track);
}

void AudioTrackSwitcher::feed(PoolPtr<AudioPacket> packet, Track& from, Track& into) {
    from.m_lastDts = packet->m_captime;
    packet->m_streamId = into.m_streamId;
    if (into.m_mode == AudioStreamMode::kFlv) {
        // Numbers rise by 2 and the frame id is half of them: 2 gives frame 1, 4 gives frame 2.
        // Own and foreign packets share one count, so a switch leaves no gap.
        packet->m_seq = into.m_seq;
        packet->m_frameId = into.m_seq / 2;
        packet->m_bFast = into.m_pull->isFastAccess();
        into.m_seq += 2;
        audioRecv::packetHandler().onSwitchedAudioPacket(std::move(packet));
        return;
    }
    // The stream's own packets keep their frame ids and the latest is remembered in m_seq. After
    // own frame 500, the target's packets become 501, 502 and so on.
    if (&from == &into) {
        into.m_seq = packet->m_frameId;
        into.m_uid = packet->m_uid;
    } else {
        packet->m_uri = P2PCdnStreamDataPacket::kUri;
        packet->m_seq = 0;
        packet->m_frameId = ++into.m_seq;
        packet->m_uid = into.m_uid;
        packet->m_bFast = into.m_pull->isFastAccess();
    }
    audioRecv::packetHandler().onSwitchedAudioPacketDirect(std::move(packet));
}

// Takes a copy, since callers pass an element of m_relations that the erase destroys. In kSourceIn
// and kSourceAhead the source was fed throughout, so there is nothing to make up.
void AudioTrackSwitcher::endRelation(Relation relation) {
    std::erase_if(m_relations,
                  [&](const Relation& other) { return other.m_targetId == relation.m_targetId; });
    Track* source = findValue(m_switchers, relation.m_sourceId);
    if (source == nullptr) {
        return;
    }
    const bool isFlv = source->m_mode == AudioStreamMode::kFlv;
    if (isFlv) {
        logMessage(kLogInfo,
                   "AudioTrackSwitcher deleteFLVTargetRelation audioTrackStatus %s streamId %llu",
                   statusName(relation.m_status), relation.m_targetId);
    }
    if (relation.m_status == Status::kTargetAhead) {
        copyBiggerThanPreBufferToJitterBuffer(source->m_lastDts, *source);
    } else if (relation.m_status == Status::kTargetIn) {
        const Track* target = findValue(m_switchers, relation.m_targetId);
        if (isFlv && target != nullptr) {
            deleteFLVTargetRelation(*source, target->m_lastDts);
        } else {
            reInputJitterBuffer(jitterBufferMs(source->m_streamId), *source);
        }
    }
}

// Chooses by how far the target got. With a buffer of 500 ms and the source at 10000, a target at
// 9800 has the source's held packets after 9800 fed, one at 10300 has the buffer cut down at
// 10000, and one at 10500 leads to a reset and refill.
void AudioTrackSwitcher::deleteFLVTargetRelation(Track& source, u32 targetLastDts) {
    const u32 bufferMs = jitterBufferMs(source.m_streamId);
    logMessage(kLogInfo,
               "AudioTrackSwitcher deleteFLVTargetRelation TARGET_IN sourceLastDts %u "
               "targetLastDts %u jitterBufferSize %u",
               source.m_lastDts, targetLastDts, bufferMs);
    if (targetLastDts < source.m_lastDts) {
        copyBiggerThanPreBufferToJitterBuffer(targetLastDts, source);
    } else if (targetLastDts - source.m_lastDts < bufferMs) {
        cutDownJitterBuffer(source.m_lastDts, source.m_streamId);
    } else {
        reInputJitterBuffer(bufferMs, source);
    }
}

void AudioTrackSwitcher::copyBiggerThanPreBufferToJitterBuffer(u32 dts, Track& track) {
    logMessage(kLogInfo,
               "AudioTrackSwitcher copyBiggerThanPreBufferToJitterBuffer Dts %u streamId %llu", dts,
               track.m_streamId);
    // Clones are fed so that the held packets remain for another switch. holdAndFeed would change
    // the deque under this loop.
    for (const PoolPtr<AudioPacket>& held : track.m_preBuffer) {
        if (held->m_captime > dts) {
            feed(held->clone(), track, track);
        }
    }
}

void AudioTrackSwitcher::cutDownJitterBuffer(u32 dts, u64 streamId) {
    logMessage(kLogInfo, "AudioTrackSwitcher cutDownJitterBuffer Dts %u streamId %llu", dts,
               streamId);
    if (const auto handler = audioRecv::frameHandler(streamId)) {
        static_cast<AudioJitterBuffer&>(handler->getStreamHolder().getJitterBuffer())
            .cutdownBiggerThanJitterBuffer(dts);
    }
    // Capture times are about to step back, which is no sign of another session.
    if (const auto receiver = audioRecv::packetHandler().findAudioReceiver(streamId)) {
        receiver->resetSessionCheck();
    }
}

void AudioTrackSwitcher::reInputJitterBuffer(u32 bufferMs, Track& track) {
    logMessage(kLogInfo, "AudioTrackSwitcher reInputJitterBuffer streamId %llu", track.m_streamId);
    audioRecv::packetHandler().resetAudioReceiver(track.m_streamId);
    if (track.m_preBuffer.empty()) {
        return;
    }
    const u32 first = track.m_preBuffer.front()->m_captime;
    const u32 last = track.m_preBuffer.back()->m_captime;
    // With a buffer of 400 ms the span is 1200 ms, so of packets held from 46000 to 50000 those
    // after 48800 are fed. A shorter hold gives 0 as the limit, which lets in every time above 0.
    const u32 spanMs = bufferMs + kRefillMarginMs;
    copyBiggerThanPreBufferToJitterBuffer(
        last > first && last - first >= spanMs ? last - spanMs : 0, track);
}

}  // namespace VXMediaTrans
