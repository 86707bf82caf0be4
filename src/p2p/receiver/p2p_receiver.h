#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/downlink/receive/audio_track_switcher.h"
#include "foundation/stats/sample_window_stat.h"
#include "foundation/thread/timer_handler.h"
#include "p2p/receiver/cdn_server_clock.h"
#include "p2p/receiver/p2p_cdn_param.h"
#include "p2p/receiver/pull_urls.h"
#include "protocol/wire/cdn_group_id.h"

namespace VXMediaTrans {

class P2PCdnLongHttp;
class P2PCdnSliceHttp;
class P2PCdnStatics;
class P2PManager;
enum class StreamType : i32;
struct FlvStreamParams;
struct StartSignalStreamRequest;

/// The CDN side of one sliced stream: what the host said about it, the long HTTP pulls of the whole
/// stream or of sub-streams, the link that pulls single missing slices, and its statistics.
///
///     set up -> whole stream pulled -> quick start over -> sub-streams pulled -> stop()
///
/// Set-up, the ticks, stop() and the long pulls belong to the transport thread. The stream's
/// identity is fixed by the set-up. Everything else serves any thread; nothing is called while
/// `m_lock` is held.
class P2PReceiver final : private IAudioTrackSource {
public:
    // What notifyP2pHttpStatus() tells the host of its own accord.
    static constexpr u32 kStatusNoAudioSlice = 20;
    static constexpr u32 kStatusNetworkChanged = 405;

    explicit P2PReceiver(P2PManager& owner);
    ~P2PReceiver();

    // Each starts the pull of the whole stream. With bad parameters the receiver stays idle.
    void onSetFlvParam(const FlvStreamParams& params, u32 streamType);
    void onSetP2PSignalStreamParam(const StartSignalStreamRequest& request, u32 streamType);
    /// Sends the last report and closes every link. Another thread may still be inside a call,
    /// and may be the one to destroy the receiver.
    void stop();
    /// Once a second.
    void onTimer(u32 tick, u32 now);

    // Identity.
    u64 getStreamId() const { return m_streamId; }
    /// A `StreamKind`.
    u32 getStreamType() const { return m_streamType; }
    u32 getAppId() const { return m_appId; }
    u64 getAnchorUid() const { return m_presenterUid; }
    u64 getUrlUid() const { return m_urlUid; }
    u32 getLineId() const { return m_lineId; }
    /// In bit/s, also for the source picture.
    u32 getCodeRate() const { return m_bitrate; }
    bool isSupportH265() const { return m_supportH265 == 1; }
    bool isFreeLine() const { return m_isFreeLine == 1; }
    const CdnGroupId& getCdnGroupId() const { return m_cdnGroupId; }
    const std::string& getStreamName() const { return m_streamName; }
    CdnUrlParts getUrlParts() const { return locked(m_urlParts); }
    std::string getStreamKey() const { return locked(m_urlParts.m_streamKey); }
    std::string getCdnUrl() const { return locked(m_urlParts.m_cdnUrl); }
    std::string getCdnUrlAntiCode() const { return locked(m_urlParts.m_antiCode); }
    /// The last URL generated, without its query, which carries the token.
    std::string getStreamUrl() const { return locked(m_streamUrl); }
    P2PCdnStatics& getP2PCdnStatics() const { return *m_statics; }

    // Long pulls.
    void startPullSubStream(u64 baseIndex, u32 subStreamCount, u64 mask);
    void stopPullSubStream(u64 mask);
    void stopPullFullStream();
    /// A long link has connected: ends the links whose removal waited for that, but not this one.
    void removePendingLongHttpLinks(u64 keptKey);
    void onP2pCdnHttpParseHost(u64 key, u32 ip);
    bool isPullingFullStream() const { return m_pullFullStream; }
    u32 getLongHttpLinkCount() const { return static_cast<u32>(m_longHttpLinks.size()); }

    // Pulls of single slices.
    /// Opens the slice link, unless there is one.
    void initSliceHttpLink();
    /// Asks for those that were never asked for. False while there is no slice link.
    bool pullSlices(std::set<u64> seqs);
    bool isSlicePulled(u64 seq) const;
    bool isSliceHttpBusy() const;
    u32 getRequestSliceNum() const;
    u32 getRequestSliceRtt() const;
    void handleSliceTimer(bool on, u32 kind);
    bool canSwitchCdnHost() const;
    /// Points the slice link at the stream's own CDN or at the other vendor's.
    bool updateSliceHttpParameters(bool useMultiCdnHost);

    // What the links learn and share.
    void setP2PToken(const std::string& token);
    void setCookie(const std::string& cookie);
    std::string getCookie() const { return locked(m_cookie); }
    u32 getCookieTime() const { return locked(m_cookieTime); }
    void setCdnIpPort(u32 ip, u16 port);
    void getCdnIpPort(u32& ip, u16& port) const;
    void setCdnHost(const std::string& host);
    void addHttpResponseTime(u32 ms);
    u32 getAverageHttpResponseTime() const;
    /// Keeps a fault for the next report.
    void setLinkStatus(u32 status, const std::string& text);
    void clearLinkStatus() { setLinkStatus(0, ""); }
    u32 getLinkStatus() const { return locked(m_linkStatus); }
    std::string getLinkStatusText() const { return locked(m_linkStatusText); }
    void notifyP2pHttpStatus(u32 status, u32 httpCode, const std::string& text);
    void syncServerTime(u32 serverTime, u32 sendStamp, u32 recvStamp);
    void getServerTime(u32& localStamp, u32& serverTime) const;

    // The start of the stream. Only the first call of each kind counts.
    void onFirstSlice(u64 seq);
    void onFirstVideoSlice(u64 seq);
    void onFirstAudioSlice(u64 seq);
    u64 getFirstSliceSeq() const { return m_firstSliceSeq; }
    /// Announces the stream to the video downlink, as no proxy will. Only the pull of the whole
    /// stream does so; `firstSeq` to `lastSeq` is the backlog of its quick start.
    bool fakeVideoStreamInfo(u64 key, bool withFastAccess, u64 firstSeq, u64 lastSeq);
    void setStreamInfoFaked(bool faked) { m_streamInfoFaked = faked; }
    bool isStreamInfoFaked() const { return m_streamInfoFaked; }
    void setStreamIdErrorReported(bool reported) { m_streamIdErrorReported = reported; }
    bool isStreamIdErrorReported() const { return m_streamIdErrorReported; }

    /// Whether this frame belongs to the quick start, which ends at the first I-frame that was
    /// captured more than six seconds after the first frame.
    bool checkVideoFastAccess(u32 frameType, u32 captureStamp);
    /// True before the first frame too; never for a signal stream.
    bool isInFastAccess() const;

    void updateVideoDecoderType(u32 type);
    u32 getVideoDecoderType() const { return m_videoDecoderType; }

private:
    using TextMap = std::map<std::string, std::string>;

    enum class FastAccess : u8 { kNotBegun, kRunning, kOver };

    static constexpr u32 kResponseTimeSamples = 10;

    template <typename T>
    T locked(const T& member) const {
        const std::lock_guard lock(m_lock);
        return member;
    }

    // Set-up.
    void setIdentity(u64 streamId, u32 streamType, u64 presenterUid, StreamType reportType);
    void readRates(const FlvStreamParams& params);
    void readMultiCdnHosts(const TextMap& params);
    void splitUrlText(const std::string& text);
    u16 buildStreamKey(u32 brand);
    void noteStartStage();
    void startStream(u16 groupNumber);
    void sendUserInfoStatics();

    // Links.
    std::string generateUrl(const P2PCdnParam& param);
    P2PCdnParam makeParam(P2PCdnParam::Type type, u64 key, bool subscribe) const;
    void startPullFullStream();
    void onSetP2PCdnParam(const P2PCdnParam& param);
    bool addLongHttpLink(const P2PCdnParam& param);
    void removeLongHttpLink(u64 key);
    void deleteLongHttpLink(u64 key);
    void onKeepAliveTimer();
    void checkLinks(u32 tick, u32 now);
    void closeLinks();
    /// The slice link; null, with a log line, while there is none.
    std::shared_ptr<P2PCdnSliceHttp> sliceLinkFor(const char* operation) const;
    void keepOnlyUnpulled(std::set<u64>& seqs);

    void checkAudioSlices(u32 now);
    bool isFastAccess() const override { return isInFastAccess(); }
    void onTrackSwitchFailed() override;

    P2PManager& m_owner;
    const std::unique_ptr<P2PCdnStatics> m_statics;

    u64 m_streamId = 0;
    u32 m_streamType = 0;
    u32 m_appId = 0;
    u64 m_presenterUid = 0;
    u64 m_uid = 0;
    u64 m_urlUid = 0;
    u32 m_lineId = 0;
    u32 m_codeRate = 0;  ///< As the host asked for it: 0 is the source picture.
    u32 m_bitrate = 0;
    u16 m_rateCode = 0;
    u32 m_supportH265 = 0;
    u32 m_isFreeLine = 0;
    std::string m_streamName;
    CdnGroupId m_cdnGroupId;
    std::vector<std::string> m_p2pIpList;
    std::vector<std::string> m_multiCdnHosts;  ///< Of the other vendors; the first is used.
    u32 m_userInfoSentTime = 0;

    std::map<u64, std::shared_ptr<P2PCdnLongHttp>> m_longHttpLinks;
    /// A link may be removed while it delivers a slice, so it is destroyed only by the next tick.
    std::vector<std::shared_ptr<P2PCdnLongHttp>> m_stoppedLinks;
    std::set<u64> m_pendingLinkRemovals;
    u64 m_firstVideoSeq = 0;
    u64 m_firstAudioSeq = 0;
    u32 m_firstVideoTime = 0;
    bool m_streamInfoFaked = false;
    bool m_streamIdErrorReported = false;
    u32 m_fastAccessStart = 0;  ///< A capture stamp.

    std::atomic<u64> m_firstSliceSeq = 0;
    std::atomic<FastAccess> m_fastAccess = FastAccess::kNotBegun;
    std::atomic<bool> m_pullFullStream = false;
    std::atomic<u32> m_videoDecoderType = 0;
    CdnServerClock m_serverClock;

    mutable std::mutex m_lock;  ///< Guards the members below it, but for the timer.
    std::shared_ptr<P2PCdnSliceHttp> m_psliceHttp;
    std::set<u64> m_pulledSeqs;
    CdnUrlParts m_urlParts;
    std::string m_streamUrl;
    std::string m_cdnHost;
    u32 m_cdnIp = 0;
    u16 m_cdnPort = 0;
    std::string m_cookie;
    u32 m_cookieTime = 0;
    u32 m_linkStatus = 0;
    std::string m_linkStatusText;
    SampleWindowStat m_httpResponseTimes{kResponseTimeSamples};

    TimerBinding m_timer;
};

}  // namespace VXMediaTrans
