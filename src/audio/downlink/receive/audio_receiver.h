#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <vxmediatrans/av_frame.h>

#include "audio/downlink/receive/audio_receiver_tick.h"
#include "audio/downlink/receive/audio_recv_session_check.h"
#include "audio/downlink/receive/audio_stream_mode.h"
#include "audio/downlink/stats/audio_diagnose.h"
#include "audio/downlink/stats/audio_receiver_quality_statics.h"
#include "foundation/stats/seq_flag_window.h"
#include "foundation/stats/seq_recv_logger.h"
#include "protocol/wire/stream_group_id.h"
#include "video/downlink/resend/downlink_resend_limit.h"
#include "video/downlink/resend/downlink_seq_info.h"

namespace VXMediaTrans {

class AudioDLMultiResend;
class AudioDLResendBase;
struct AudioPacket;
struct PSetMultiResendParams;

/// Receives one audio stream: drops what is foreign or has come before, asks again for what is
/// missing, and hands the frames to push play or to pull play.
///
/// Packets, timers and parameters come on the transport thread, `tick` on the media-task thread;
/// any thread may use the getters. The lock guards the group id and the pointer to the resend
/// policy.
class AudioReceiver {
public:
    using MediaParams = std::map<u32, u32>;

    AudioReceiver(u64 uid, bool isAudioOnly, AudioStreamMode streamMode, u64 streamId);
    ~AudioReceiver();

    /// Ends the stream's decoding. Its owner calls it, since the last reference may be dropped on
    /// any thread, the decode thread included.
    void stop();

    void onAudioPacket(const AudioPacket& packet, u32 now);
    /// For packets that need neither checks nor repair.
    void onDirectAudioPacket(const AudioPacket& packet, u32 now);
    void onFecRecovered(u32 count);
    /// Forgets the speaker's session and all of it that waits to be played.
    void resetSession();
    void resetSessionCheck() { m_sessionCheck.reset(); }

    bool isNoReceiveTimeout(u32 now) const;
    void onTimer(u32 tick, u32 now);
    void tick(u32 now) { m_tick.tick(now); }

    // Resends.
    void setQVSMediaParam(const MediaParams& params);
    void setMergeLinkMediaParam(const MediaParams& params);
    void setMultiResendParams(const PSetMultiResendParams& params);
    void addRequestedSeq(u32 seq, u32 stamp) { m_requestedSeqs.addSeq(seq, stamp); }
    bool isRequestedResend(u32 seq, u32 stamp) const;

    // Fast access: the burst of older packets with which a stream starts.
    void setFastAccess(bool fastAccess) { m_fastAccess = fastAccess; }
    /// `first` and `last` go to the frame handler; the sequences bound the burst.
    void onFastAccessRange(u32 first, u32 last, u32 firstSeq, u32 lastSeq);
    void requestFastAccessPackets(const StreamGroupId& sgid, u32 firstSeq, u32 lastSeq) const;
    /// The servers give each session of a stream groups of its own, so a group other than the one
    /// held is a new session of the speaker, whose sequence numbers and capture stamps start anew:
    /// the old session is forgotten at once, not after half a second of its packets dropped.
    void setStreamGroupId(const StreamGroupId& sgid);
    StreamGroupId getStreamGroupId() const;

    u64 getUid() const { return m_uid; }
    u64 getStreamId() const { return m_streamId; }
    bool isAudioOnly() const { return m_isAudioOnly; }
    bool isFastAccess() const { return m_fastAccess; }
    u32 getCodetype() const { return m_codetype; }
    u32 getFramesPerPacket() const { return m_framesPerPacket; }
    u32 getFrameDuration() const { return m_frameDuration; }
    AudioReceiverQualityStatics& getQualityStatics() { return m_qualityStatics; }
    AudioDiagnose& getDiagnose() { return m_diagnose; }
    DownlinkResendLimit& getResendLimit() { return m_resendLimit; }
    SeqFlagWindow& getSeqFlags() { return m_seqFlags; }
    std::shared_ptr<AudioDLResendBase> getResendPolicy() const;

private:
    enum class ResendPolicy : i32 { kSingle = 0, kMulti = 1, kNone = 2 };

    void applyServerResendParams();
    void selectResendPolicy(ResendPolicy type);
    /// Switches the policy as needed. Null when multi resend is off.
    std::shared_ptr<AudioDLMultiResend> enableMultiResend(bool enable);

    void countPacketKind(const AudioPacket& packet);
    void takeResendRtt(const AudioPacket& packet, u32 now);
    bool isOutsideFastAccessRange(const AudioPacket& packet) const;
    bool isOfForeignSession(const AudioPacket& packet);
    /// What every packet that is not dropped tells and learns from the play side.
    void syncWithPlaySide(const AudioPacket& packet);
    void updateAudioProperty(const AudioPacket& packet);
    /// False for a duplicate.
    bool markReceived(const AudioPacket& packet, u32 playedSeq, u32 now);
    void deliver(const AudioPacket& packet, u32 now);
    void processAudioFrames(std::vector<AVFrame>& frames);
    void logRecvFrames();

    const u64 m_uid;
    const u64 m_streamId;
    const AudioStreamMode m_streamMode;
    const bool m_isAudioOnly;

    mutable std::mutex m_mutex;
    StreamGroupId m_sgid;
    std::shared_ptr<AudioDLResendBase> m_resendPolicy;
    ResendPolicy m_policyType = ResendPolicy::kNone;

    DownlinkResendLimit m_resendLimit;
    DownlinkSeqInfo m_requestedSeqs;
    SeqFlagWindow m_seqFlags;
    SeqRecvLogger m_fastAccessSeqLog;
    SeqRecvLogger m_seqLog;
    AudioRecvSessionCheck m_sessionCheck{m_uid};
    AudioReceiverTick m_tick{*this};
    AudioReceiverQualityStatics m_qualityStatics{*this};
    AudioDiagnose m_diagnose{m_uid, m_streamMode};

    std::atomic<u32> m_codetype = 0;
    std::atomic<u32> m_frameDuration = 20;
    std::atomic<u32> m_framesPerPacket = 1;
    std::atomic<bool> m_fastAccess = false;

    bool m_firstPacketDone = false;
    bool m_firstFrameReported = false;
    u32 m_aliveStamp = 0;    ///< 0 before the first packet.
    u32 m_fastFirstSeq = 0;  ///< 0 without a range.
    u32 m_fastLastSeq = 0;
    u32 m_lastCapStamp = 0;
    std::vector<u32> m_recvFrameCounts;  ///< Of each second since the last log.
};

}  // namespace VXMediaTrans
