#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct AudioPacketHeader;

/// Within one session of a speaker, sequence numbers and capture times rise together. This finds
/// the packets that contradict that, and tells when there have been so many in a row that the
/// speaker must have started anew. Transport thread only.
class AudioRecvSessionCheck {
public:
    enum class Verdict { kAccept, kDrop, kDropAndReset };

    explicit AudioRecvSessionCheck(u64 speakerUid) : m_speakerUid(speakerUid) {}

    Verdict check(const AudioPacketHeader& packet, u32 packetDurationMs);
    void reset() { *this = AudioRecvSessionCheck(m_speakerUid); }

private:
    /// Consecutive events; one kind at most is non-zero.
    struct Run {
        u32 m_resetTimes = 0;
        u32 m_mismatchTimes = 0;
        u32 m_exceptionTimes = 0;
    };

    Verdict classify(const AudioPacketHeader& packet, u32 maxSeqLag);
    void follow(const AudioPacketHeader& packet);

    u64 m_speakerUid;
    u32 m_maxSeq = 0;
    u32 m_captime = 0;  ///< Of that packet; 0 without a session.
    u8 m_ssrc = 0;
    Run m_run;
};

}  // namespace VXMediaTrans
