#pragma once

#include <set>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The problems that the audio statistics can name. The values are bit numbers in the reports.
enum class AudioErrorType : u32 {
    kNoAudio = 0,
    kBadAudio = 1,
    kFirstLate = 2,
    kPubFailure = 3,
    kTcpDisconnected = 4,
    kUdpDisconnected = 5,
    kTcpNoData = 6,
    kUdpNoData = 7,
    kDownlinkLoss = 8,
    kHighRtt = 9,
    kPubDelay = 10,
    kTotalDelay = 11,
    kAdditionJitter = 12,
    kPlayTaken = 13,
    kAvUnsync = 14,
    kMuteAudio = 15,
    kUnmuteAudio = 16,
    kHighRetrans = 17,
    kRecvLoss = 18,
    kHighNaks = 19,
    kDupRecv = 20,
    kLossFrame = 21,
    kMemFailure = 22,
    kHighSysMem = 23,
    kHighSpent = 24,
    kNetChange = 25,
    kResetAudio = 26,
    kUplinkLoss = 27,
    kPlayDelay = 28,
    kSysPlay = 29,
    kAppBackground = 30,
    kMediaDelete = 31,
    kUnfullPub = 32,
    kNoPlayTimeout = 33,
    kPubMuteFrame = 34,
};

struct AudioErrorBits {
    u32 m_low = 0;
    u32 m_high = 0;  ///< The types from 32 on.
};

const char* audioErrorTypeName(AudioErrorType type);
AudioErrorBits audioErrorBits(const std::set<AudioErrorType>& types);

}  // namespace VXMediaTrans
