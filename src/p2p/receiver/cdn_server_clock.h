#pragma once

#include <deque>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The CDN proxy's clock, as a pair of readings of both clocks taken at one moment. Once ten ping
/// answers have come, it believes only those about as quick as the quickest. It locks itself.
class CdnServerClock {
public:
    void sync(u32 serverTime, u32 sendStamp, u32 recvStamp);
    /// Both 0 until the first answer.
    void get(u32& localStamp, u32& serverTime) const;

private:
    bool isTrustworthy(u32 rttMs, u32 recvStamp) const;

    mutable std::mutex m_lock;
    u32 m_localStamp = 0;
    u32 m_serverTime = 0;
    std::deque<u32> m_rttSamples;  ///< Oldest first.
};

}  // namespace VXMediaTrans
