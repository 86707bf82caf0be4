#pragma once

#include <deque>
#include <map>
#include <vector>

#include "audio/downlink/receive/audio_packet.h"
#include "audio/downlink/receive/audio_stream_mode.h"

namespace VXMediaTrans {

/// The FLV or P2P pull that brings a stream, as the track switcher sees it.
class IAudioTrackSource {
public:
    virtual bool isFastAccess() const = 0;
    /// The stream is too far in time from the one it was to replace, and is to be ended. It must
    /// not be destroyed within the call.
    virtual void onTrackSwitchFailed() = 0;

protected:
    ~IAudioTrackSource() = default;
};

/// Switches a channel's audio from one pulled stream (the source) to another (the target) without
/// a seam: the source plays until the target reaches the same time, and from then on the target's
/// packets go on under the source's identity. Transport thread only.
class AudioTrackSwitcher {
public:
    /// `mode` is kFlv or kP2p. The pull must outlive the stream's entry.
    void creatTrackSwitcher(u64 streamId, AudioStreamMode mode, IAudioTrackSource& pull, u32 line);
    void resetTrackSwitcher(u64 streamId);
    void deleteTrackSwitcherAndTieRelation(u64 streamId);
    /// Naming the source twice switches back to it.
    void addSwitchRelation(u64 sourceId, u64 targetId);
    /// Every audio packet of a pull passes here.
    void onPacket(PoolPtr<AudioPacket> packet, u64 streamId);

private:
    static constexpr u32 kFirstSeq = 2;

    enum class Status {
        kTargetAhead,  ///< The source is held; the target has yet to pass its last packet.
        kSourceAhead,  ///< The target is held until the source reaches its first packet.
        kTargetIn,
        kSourceIn,  ///< Nothing has come from the target yet.
    };

    struct Track {
        void hold(PoolPtr<AudioPacket> packet);

        u64 m_streamId = 0;
        AudioStreamMode m_mode = AudioStreamMode::kFlv;
        IAudioTrackSource* m_pull = nullptr;
        u32 m_line = 0;
        u32 m_targetFirstDts = 0;
        u32 m_lastDts = 0;
        u32 m_seq = kFirstSeq;  ///< Numbers the packets that are fed in.
        u64 m_uid = 0;
        std::deque<PoolPtr<AudioPacket>> m_preBuffer;  ///< The latest packets, oldest first.
    };

    struct Relation {
        u64 m_sourceId = 0;
        u64 m_targetId = 0;
        Status m_status = Status::kSourceIn;
    };

    static const char* statusName(Status status);
    /// Feeds a packet of `from` into the audio path under the identity of `into`.
    static void feed(PoolPtr<AudioPacket> packet, Track& from, Track& into);
    static void holdAndFeed(PoolPtr<AudioPacket> packet, Track& track);
    static void onTargetPacket(PoolPtr<AudioPacket> packet, Relation& relation, Track& source,
                               Track& target);
    static bool startSwitch(u32 dts, Relation& relation, const Track& source, Track& target);
    static void deleteFLVTargetRelation(Track& source, u32 targetLastDts);
    static void copyBiggerThanPreBufferToJitterBuffer(u32 dts, Track& track);
    static void cutDownJitterBuffer(u32 dts, u64 streamId);
    static void reInputJitterBuffer(u32 bufferMs, Track& track);

    void onSourcePacket(PoolPtr<AudioPacket> packet, Relation& relation, Track& source);
    Relation* findRelation(u64 streamId);
    void endRelation(Relation relation);

    std::map<u64, Track> m_switchers;
    std::vector<Relation> m_relations;  ///< A stream takes part in one at most.
};

}  // namespace VXMediaTrans
