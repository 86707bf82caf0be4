#pragma once

#include <atomic>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class AppIdInfo;

/// Collects the kinds of network trouble seen within 20 seconds and logs each once per period.
/// Any thread may call.
class VideoLinkErrorStatics {
public:
    enum Flag : u32 {
        kTcpDisconnectedLong = 0x2,
        kUdpDisconnectedLong = 0x4,
        kTcpRttBig = 0x8,
        kUdpRttBig = 0x10,
        kPacketLossBig = 0x20,
        kInBackground = 0x400,
        kWifiRssiBad = 0x40000,
        kNetworkChange = 0x80000,
    };

    explicit VideoLinkErrorStatics(const AppIdInfo& appIdInfo) : m_appIdInfo(appIdInfo) {}

    void onTcpDisconnected(u32 durationMs);
    void onUdpDisconnected(u32 durationMs);
    void onTcpRtt(u32 rttMs);
    void onUdpRtt(u32 rttMs);
    void onBackground(bool inBackground);
    /// `lossRate` is in hundredths of a percent.
    void onDownlinkLossRate(u32 lossRate);
    void onNetworkChange();
    /// `shiftedRssi` is the signal strength in dBm plus 200.
    void onWifiRssi(u32 shiftedRssi);

    u32 getFlags() const { return m_flags; }
    void onTimer(u32 tick);
    void report() const;
    void reset() { m_flags = 0; }

private:
    /// True when the flag was not yet set in this period.
    bool raise(Flag flag) { return (m_flags.fetch_or(flag) & flag) == 0; }

    const AppIdInfo& m_appIdInfo;
    std::atomic<u32> m_flags = 0;
};

}  // namespace VXMediaTrans
