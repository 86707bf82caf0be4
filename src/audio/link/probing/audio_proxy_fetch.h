#pragma once

#include <optional>

#include "net/proxy_fetcher.h"

namespace VXMediaTrans {

class AudioLinkManager;

/// Asks the servers for audio proxies while the link manager has fewer than two, through the signal
/// link or the host. Unanswered requests come further and further apart. Transport thread only.
class AudioProxyFetch final : public IProxyFetcher {
public:
    explicit AudioProxyFetch(AudioLinkManager& owner) : m_owner(owner) {}

    void onTimer(u32 tick, u32 now) override;
    void forceFetch() override;
    void onApConnected() override;
    void reset() override;

    /// Backs off after any result but 0.
    void onFetchResult(u32 resultCode);
    void resetInterval() { setInterval(kShortestIntervalSeconds); }

    void onRejectService(u32 retryType, u32, bool) override { onFetchResult(retryType); }
    // Only the video side has a use for these.
    void refetchAfterRandom(u32) override {}
    void setFetchValue(u32) override {}
    void checkProxyEnough(u32) override {}

private:
    static constexpr u32 kShortestIntervalSeconds = 5;

    void setInterval(u32 seconds);
    void setIntervalRandom(u32 baseSeconds);
    void fetch(u32 now);
    /// Both give false when the request could not be built.
    bool sendToFetchWQAudioProxy() const;
    bool sendToFetchQVSAudioProxy() const;

    AudioLinkManager& m_owner;
    u32 m_intervalSeconds = kShortestIntervalSeconds;
    std::optional<u32> m_lastFetchTime;  ///< Without a fetch, the first tick sets it.
};

}  // namespace VXMediaTrans
