/*
 * Keeps the wait before video proxies may be fetched again, adjusting it to the proxy count,
 * rejections and network events. Two pieces of state work apart: the index steps through 5, 10 and
 * 20 seconds, and the interval is the wait in force. Moving the index doesn't change the interval
 * until forceFetch() reads it, while a rejection or a random refetch can set the interval directly
 * and puts the index back to 0.
 */
#include "video/link/video_proxy_fetcher.h"

#include <iterator>

#include "core/config/media_trans_config.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "net/link_manager_interface.h"

namespace VXMediaTrans {
namespace {

enum RetryType : u32 { kRetryByDefault = 0, kNeverRetry = 1, kRetryAtFrequency = 3 };

constexpr u32 kDefaultWaitSeconds = 30;
constexpr u32 kForbiddenLogTicks = 30;

/// Spreads the clients that were turned away together over a few seconds.
u32 jitter(u32 seconds) {
    // With a spread of 5, 30 seconds draws 30 to 34 and gives 25 to 29. Draws below 15 all give
    // 10, and draws above 60 all give 65.
    constexpr u32 kSpread = 5;
    constexpr u32 kShortest = 15;
    constexpr u32 kLongest = 60;
    const u32 drawn = seconds + randomBelow(kSpread);
    if (drawn < kShortest) {
        return kShortest - kSpread;
    }
    return drawn > kLongest ? kLongest + kSpread : drawn - kSpread;
}

}  // namespace

void VideoProxyFetcher::onTimer(u32 tick, u32 now) {
    // 0 means that no time is stored yet, so the first tick starts the clock.
    if (m_lastFetchTime == 0) {
        m_lastFetchTime = now;
    } else if (m_intervalSeconds == kForbidden && tick % kForbiddenLogTicks == 0) {
        logMessage(kLogInfo, "%s forbid to refetch video proxy info", LogTag::kVideoFetch);
    }
}

void VideoProxyFetcher::forceFetch() {
    logMessage(kLogInfo, "%s force fetch video proxy", LogTag::kVideoFetch);
    m_lastFetchTime = host::tickCount();
    // In mode one the interval stays as it is, and only the time is renewed.
    if (!MediaTransConfig::instance()->isMediaTransModeOne()) {
        setInterval(kIntervalSeconds[m_intervalIndex]);
    }
}

// A retry type outside the three cases, or type 0 without useDefaultWait, leaves the interval
// alone, but the index goes back to 0 in every case.
void VideoProxyFetcher::onRejectService(u32 retryType, u32 retryFreqSeconds, bool useDefaultWait) {
    if (retryType == kRetryAtFrequency) {
        setInterval(jitter(retryFreqSeconds));
    } else if (retryType == kNeverRetry) {
        setInterval(kForbidden);
    } else if (retryType == kRetryByDefault && useDefaultWait) {
        setInterval(jitter(kDefaultWaitSeconds));
    }
    setIntervalIndex(0);
}

void VideoProxyFetcher::reset() {
    m_intervalSeconds = kIntervalSeconds[0];
    m_lastFetchTime = 0;
    m_intervalIndex = 0;
}

void VideoProxyFetcher::onApConnected() {
    logMessage(kLogInfo, "%s onApConnected", LogTag::kVideoFetch);
    if (m_owner.getProxyCount() == 0) {
        logMessage(kLogInfo, "%s video proxy is empty, netReconnected, refect now",
                   LogTag::kVideoFetch);
    }
    setIntervalIndex(0);
}

void VideoProxyFetcher::refetchAfterRandom(u32 maxSeconds) {
    if (maxSeconds == 0) {
        return;
    }
    setInterval(randomBelow(maxSeconds));
    setIntervalIndex(0);
    m_lastFetchTime = host::tickCount();
    logMessage(kLogInfo, "%s refetch proxy addr after %u s, max %u s", LogTag::kVideoFetch,
               m_intervalSeconds, maxSeconds);
}

void VideoProxyFetcher::checkProxyEnough(u32 now) {
    const u32 count = m_owner.getProxyCount();
    if (count > 0) {
        m_lastFetchTime = now;
        return;
    }
    logMessage(kLogInfo, "%s video proxy is not enough %u", LogTag::kVideoFetch, count);
    // The index stops at 2, so repeated empty checks go 0, 1, 2, 2.
    if (m_intervalIndex + 1 < std::size(kIntervalSeconds)) {
        setIntervalIndex(m_intervalIndex + 1);
    }
}

void VideoProxyFetcher::setInterval(u32 seconds) {
    logMessage(kLogInfo, "%s update video refetch interval %u", LogTag::kVideoFetch, seconds);
    m_intervalSeconds = seconds;
}

void VideoProxyFetcher::setIntervalIndex(u32 index) {
    logMessage(kLogInfo, "%s set refetch interval index %u", LogTag::kVideoFetch, index);
    m_intervalIndex = index;
}

}  // namespace VXMediaTrans
