#pragma once

// The figures from which a speaker's receive statistics are made.

#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// One window or one minute of play, as it is graded.
struct AudioMinuteRecord {
    u32 m_play = 0;
    u32 m_loss = 0;
    u32 m_discard = 0;
    std::map<u32, u32> m_lossRunHistogram;  ///< The number of runs by their length less one.
};

/// What the receiver counts in one window.
struct AudioPacketCounts {
    u32 m_packets = 0;
    u32 m_frames = 0;
    u32 m_parseFailures = 0;
    u32 m_lost = 0;
    u32 m_duplicated = 0;
    u32 m_naks = 0;
    u32 m_validNaks = 0;
    u32 m_xorFec = 0;
    u32 m_rsFec = 0;
    u32 m_recoveredAccepted = 0;
    u32 m_rsRebuilt = 0;
};

/// What happened to the frames between arrival and play in one window.
struct AudioDecodeCounts {
    u32 raw() const { return m_rawActive + m_rawInactive; }

    u32 m_rawActive = 0;
    u32 m_rawInactive = 0;
    u32 m_invalid = 0;
    u32 m_pending = 0;
    u32 m_pushToDecode = 0;
    u32 m_decoded = 0;
    u32 m_addition = 0;
    u32 m_missNotPlaying = 0;
    u32 m_missNotReady = 0;
    u32 m_toPlay = 0;
    u32 m_contDiscard = 0;
    u32 m_netLate = 0;

    // Taken at the window's end.
    u32 m_jitterLow = 0;
    u32 m_jitterHigh = 0;
    u32 m_decodeSpentMs = 0;
    u32 m_slowDecodes = 0;
    u32 m_maxRawFrames = 0;
    u32 m_playerDelayMs = 0;
};

/// A speaker's word, over the signal channel, that he is speaking.
struct SpeakingNotice {
    u32 m_seq = 0;
    u64 m_subSid = 0;
    u32 m_clientType = 0;
    u32 m_noAudio = 0;
    /// How the speaker's own links fare (loss in percent, round trip in ms), as only the newest
    /// form of the notice tells. Carried and kept as sent; no check, report or log line of this
    /// listener reads them.
    u32 m_lossRate1 = 0;
    u32 m_lossRate2 = 0;
    u32 m_rttMs = 0;
};

}  // namespace VXMediaTrans
