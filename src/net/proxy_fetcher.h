#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Decides when a link manager asks for new proxy addresses. Transport thread only.
class IProxyFetcher {
public:
    virtual ~IProxyFetcher() = default;

    virtual void onTimer(u32 tick, u32 now) = 0;
    virtual void forceFetch() = 0;
    /// The servers turned the request away and said how to go on.
    virtual void onRejectService(u32 retryType, u32 retryFreqSeconds, bool useDefaultWait) = 0;
    virtual void reset() = 0;
    virtual void onApConnected() = 0;
    virtual void refetchAfterRandom(u32 maxSeconds) = 0;
    virtual void setFetchValue(u32 value) = 0;
    virtual void checkProxyEnough(u32 now) = 0;
};

}  // namespace VXMediaTrans
