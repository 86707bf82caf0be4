#pragma once

#include "net/proxy_fetcher.h"

namespace VXMediaTrans {

class ILinkManager;

/// Keeps the interval at which video proxies may be fetched again. It sends nothing: requests are
/// the business of VideoProxyRequester. Transport thread only.
class VideoProxyFetcher final : public IProxyFetcher {
public:
    static constexpr u32 kForbidden = 0xffffffff;

    explicit VideoProxyFetcher(const ILinkManager& owner) : m_owner(owner) {}

    void onTimer(u32 tick, u32 now) override;
    void forceFetch() override;
    void onRejectService(u32 retryType, u32 retryFreqSeconds, bool useDefaultWait) override;
    void reset() override;
    void onApConnected() override;
    void refetchAfterRandom(u32 maxSeconds) override;
    void setFetchValue(u32 value) override { m_fetchValue = value; }
    void checkProxyEnough(u32 now) override;

private:
    static constexpr u32 kIntervalSeconds[] = {5, 10, 20};

    void setInterval(u32 seconds);
    void setIntervalIndex(u32 index);

    const ILinkManager& m_owner;
    u32 m_intervalSeconds = kIntervalSeconds[0];
    u32 m_lastFetchTime = 0;
    u32 m_intervalIndex = 0;
    u32 m_fetchValue = 0;
};

}  // namespace VXMediaTrans
