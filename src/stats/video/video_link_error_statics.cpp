/*
 * Sets one bit per kind of link trouble and turns the bits gathered over a period into one summary
 * line. The event handlers compare a measurement with its limit and call raise(), an atomic or
 * that tells the first event of a period from repeats, so repeats don't log again. onTimer()
 * prints the summary through report() and then clears the bits, which makes the next event of a
 * kind count as new.
 */
#include "stats/video/video_link_error_statics.h"

#include <string>
#include <utility>

#include "core/state/app_id_info.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kPeriodTicks = 20;
constexpr u32 kLongDisconnectMs = 5000;
constexpr u32 kBigRttMs = 500;
// In hundredths of a percent, so 2000 is 20 percent.
constexpr u32 kBigLossRate = 2000;
constexpr int kRssiShift = 200;
// The shift makes usual dBm values positive for an unsigned comparison: -79 dBm becomes 121 and
// passes, -80 dBm becomes 120 and is bad.
constexpr u32 kLowestGoodRssi = kRssiShift - 79;

// Each text brings its own separator, and the order here is the order in the summary: flags 0x18
// give "tcpRttBig, udpRttBig, ".
constexpr std::pair<VideoLinkErrorStatics::Flag, const char*> kFlagNames[] = {
    {VideoLinkErrorStatics::kTcpDisconnectedLong, "tcpDisconnLong, "},
    {VideoLinkErrorStatics::kUdpDisconnectedLong, "udpDisconnLong, "},
    {VideoLinkErrorStatics::kTcpRttBig, "tcpRttBig, "},
    {VideoLinkErrorStatics::kUdpRttBig, "udpRttBig, "},
    {VideoLinkErrorStatics::kInBackground, "inBackGrounp, "},
    {VideoLinkErrorStatics::kPacketLossBig, "packetLossRateBig, "},
    {VideoLinkErrorStatics::kNetworkChange, "networkChange, "},
    {VideoLinkErrorStatics::kWifiRssiBad, "wifiRssiBad, "},
};

}  // namespace

void VideoLinkErrorStatics::onTcpDisconnected(u32 durationMs) {
    // The limit is tested first, since raise() would set the bit for a short break too.
    if (durationMs >= kLongDisconnectMs && raise(kTcpDisconnectedLong)) {
        logMessage(kLogInfo, "%s %u tcpDisconn long %u", LogTag::kVideoError,
                   m_appIdInfo.getAppId(), durationMs);
    }
}

void VideoLinkErrorStatics::onUdpDisconnected(u32 durationMs) {
    if (durationMs >= kLongDisconnectMs && raise(kUdpDisconnectedLong)) {
        logMessage(kLogInfo, "%s %u udpDisconn long %u", LogTag::kVideoError,
                   m_appIdInfo.getAppId(), durationMs);
    }
}

void VideoLinkErrorStatics::onTcpRtt(u32 rttMs) {
    // A big round trip gets no log line of its own and is logged only in the summary.
    if (rttMs >= kBigRttMs) {
        raise(kTcpRttBig);
    }
}

void VideoLinkErrorStatics::onUdpRtt(u32 rttMs) {
    if (rttMs >= kBigRttMs) {
        raise(kUdpRttBig);
    }
}

void VideoLinkErrorStatics::onBackground(bool inBackground) {
    if (inBackground && raise(kInBackground)) {
        logMessage(kLogInfo, "%s %u to background", LogTag::kVideoError, m_appIdInfo.getAppId());
    }
}

void VideoLinkErrorStatics::onDownlinkLossRate(u32 lossRate) {
    if (lossRate >= kBigLossRate && raise(kPacketLossBig)) {
        logMessage(kLogInfo, "%s %u packetLossRate big %u", LogTag::kVideoError,
                   m_appIdInfo.getAppId(), lossRate);
    }
}

void VideoLinkErrorStatics::onNetworkChange() {
    if (raise(kNetworkChange)) {
        logMessage(kLogInfo, "%s %u network change", LogTag::kVideoError, m_appIdInfo.getAppId());
    }
}

void VideoLinkErrorStatics::onWifiRssi(u32 shiftedRssi) {
    if (shiftedRssi < kLowestGoodRssi && raise(kWifiRssiBad)) {
        logMessage(kLogInfo, "%s %u wifi rssi bad %d", LogTag::kVideoError, m_appIdInfo.getAppId(),
                   static_cast<int>(shiftedRssi) - kRssiShift);
    }
}

void VideoLinkErrorStatics::onTimer(u32 tick) {
    if (tick % kPeriodTicks == 0) {
        report();
        reset();
    }
}

void VideoLinkErrorStatics::report() const {
    // One copy serves the test, the number and the names, so they agree even if another thread
    // raises a flag meanwhile.
    const u32 flags = m_flags;
    if (flags == 0) {
        return;
    }
    std::string names;
    for (const auto& [flag, name] : kFlagNames) {
        if ((flags & flag) != 0) {
            names += name;
        }
    }
    logMessage(kLogInfo, "%s %u video error type %u info(%s)", LogTag::kVideoError,
               m_appIdInfo.getAppId(), flags, names.c_str());
}

}  // namespace VXMediaTrans
