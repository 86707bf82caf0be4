#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "protocol/messages/quality_reports.h"

namespace VXMediaTrans {

class IProxyLinkInfo;
struct NetAddr;

/// Measures the way from the join to the first sound or picture, and reports it once: twenty
/// seconds after the start, or on leaving. Each stage keeps the first stamp that it is given.
///
/// Any thread may set a stamp, and `m_lock` guards them all. Starting, the time-out and leaving
/// belong to the transport thread.
class FirstPlayStatics {
public:
    /// Results of asking for proxies.
    enum FetchResult : u32 {
        kFetched = 0,
        kNoAnswer = 1,
        kEmptyList = 2,
        kRetryLater = 3,
        kNoStream = 4,
        kFromCdn = 5,  ///< No proxy is needed.
    };

    virtual ~FirstPlayStatics() = default;

    void startNew(u32 now);
    void reset();
    void checkTimeout(u32 now) { checkSend(now, /*forced=*/false); }
    void onLeaveChannel();

    // The proxy list
    void setProxyFetchTime(u32 stamp);
    void setProxyFetchResultBy(u32 retryType, bool listEmpty);
    void setProxyFetchResultVideo(u32 retryType, bool listEmpty, bool hasStream);
    /// kFetched is final.
    void setProxyFetchResult(u32 result);
    void setFetchSpent(u32 now);

    // The login
    void addProxyStatus(const NetAddr& proxy);
    /// `status` is one of ProxyPortStatus'.
    void updateProxyLoginStatus(u32 ip, u16 port, u32 status, u32 error);
    void setProxyTcpLoginTime(u32 stamp);
    void setProxyTcpThreeShakeHandsTime(u32 stamp);
    void setProxyTcpConnectedTime(u32 stamp);
    /// Only the first success counts.
    void setProxyLoginResult(bool success, u32 now);
    void setProxyUdpLoginTime(u32 stamp);
    void setUdpLoginSpent(u32 now);

    // The media
    void setFirstSpent(u32 now);
    void setRecvFastAccessPacketStamp();
    void setFastAccessRequestInterval(u32 intervalMs);
    void updateFastHighPlayMode(u8 mode);

protected:
    /// Stamps and durations in ms; 0 is "not yet".
    struct Measurement {
        bool sent = false;
        u32 startStamp = 0;
        u32 fetchStamp = 0;
        u32 fetchResult = kNoAnswer;
        u32 fetchSpent = 0;
        u32 tcpLoginStamp = 0;
        u32 tcpHandshakeStamp = 0;
        u32 handshakeSpent = 0;
        u32 tcpConnectedStamp = 0;
        u32 keyExchangeSpent = 0;
        bool loginOk = false;
        u32 loginOkStamp = 0;
        u32 tcpLoginSpent = 0;
        u32 udpLoginStamp = 0;
        u32 udpLoginSpent = 0;
        u32 firstMediaStamp = 0;
        u32 firstSpent = 0;
        bool recvFastPacket = false;
        u32 fastAccessInterval = 0;
        u8 fastHighPlayMode = 0;
        std::map<u32, ProxyStatus> proxyStatus;
    };

    struct ClientKey {
        enum : u32 {
            kAppType = 0,
            kPlatform = 1,
            kNetState = 2,
            kSdkVersion = 3,
            kReserved = 4,
            kQvsMode = 5,
            kSdkRevision = 6,
            kVipUser = 7,
            kTransMode = 8,
            kLinkMode = 9,
            kRecvFastPacket = 217,
            kFastPlayMode = 218,
            kApIp = 221,
            kApRtt = 222,
            kApNoAnswers = 223,
            kApLastStatus = 224,
            kApExtra = 225,
            kFastAccessInterval = 226,
            kPlayInterval = 227,
            kAppId = 405,
        };
    };

    struct ResultKey {
        enum : u32 {
            kFetchResult = 200,
            kLoginOk = 201,
            kFetchSpent = 202,
            kTcpLoginSpent = 203,
            kUdpLoginSpent = 204,
            kProxyIp = 206,
            kTcpPort = 207,
            kUdpPort = 208,
            kLinkState = 209,
            kTcpRtt = 210,
            kUdpRtt = 211,
            kWanIp = 214,
            kTotalTime = 215,
            kStartDelay = 216,
            kFastHighPlayMode = 218,
            kHandshakeSpent = 219,
            kKeyExchangeSpent = 220,
            kHasVideo = 400,
            kFirstAudioSpent = 401,
            kPullLate = 402,
            kFirstRecvDelay = 403,
            kFirstPlayDelay = 404,
        };
    };

    explicit FirstPlayStatics(const char* tag) : m_tag(tag) {}

    /// Called under the lock.
    virtual void clearMediaFields() = 0;
    /// Sends one report for each presenter stream group of the media kind.
    virtual void sendMeidaStatics(u32 totalMs, u32 now) = 0;
    virtual u32 getPlayInterval() const = 0;

    static std::set<StreamGroupId> presenterGroupIds();
    void fillCommonKeys(PFirstAudioStatics& report, u32 totalMs) const;
    static void fillLinkKeys(PFirstAudioStatics& report, const IProxyLinkInfo& link, u32 now);
    /// Ends the measurement. False when the report cannot be packed.
    bool deliver(const Marshallable& report, u32 uri);

    // Pieces of the reports' log lines
    static const char* lowLatencyMark();
    static std::string linkStateText(const PFirstAudioStatics& report);
    static std::string accessPointText(const PFirstAudioStatics& report);

    const char* const m_tag;
    mutable std::mutex m_lock;
    Measurement m_play;

private:
    void checkSend(u32 now, bool forced);
    void setFetchResultWhileRunning(u32 result);

    // Under the lock
    bool isRunning() const { return m_play.startStamp != 0 && !m_play.sent; }
    void storeFetchResult(u32 result);
    bool stampOnce(u32& field, u32 stamp, const char* name);
    void measureOnce(u32& spent, u32 from, u32 to, const char* name);
};

}  // namespace VXMediaTrans
