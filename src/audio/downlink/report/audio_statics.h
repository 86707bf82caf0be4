#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "audio/downlink/report/audio_speaker_records.h"
#include "audio/downlink/stats/audio_error_flow.h"
#include "audio/downlink/stats/audio_error_type.h"
#include "foundation/counters.h"
#include "foundation/stats/value_accumulator.h"
#include "protocol/messages/audio_reports.h"

namespace VXMediaTrans {

class LinkBase;
struct AudioLinkState;
struct SpeakingNotice;
struct PDownLinkInfoRequest;
struct PNotifyVoicePkgNum;
struct PRecvServerPkgStatRes;
struct PWQNotifyVoicePkgNum;
struct PWQNotifyVoiceUploadLossRate;

/// The bytes that the host pushed for upload, and those that went out for them.
struct AudioPublishFlow {
    void clear() {
        m_pushedBytes.reset();
        m_sentBytes.reset();
    }

    TakeCounter<> m_pushedBytes;
    TakeCounter<> m_sentBytes;
};

/// Collects the statistics of the whole audio side and reports them to the host and the proxy:
/// the upload every 20 s, the play every minute, and loss runs and silence every 15 minutes.
///
/// Any thread may count and add. The timer, the messages, the speaking notices, the getters and
/// `reset` belong to the transport thread. Nothing is called under the lock, which guards `Shared`.
class AudioStatics {
public:
    using KeyMap = std::map<u32, u32>;

    struct SentAndReceived {
        u32 m_sent = 0;
        u32 m_received = 0;
    };

    struct DisconnectTimes {
        u32 m_tcpMs = 0;
        u32 m_udpMs = 0;
    };

    AudioStatics();

    void reset();
    void setStartTime(u32 now);
    void onAutoLowLatencySwitch() { m_uploadReportEnabled = true; }
    AudioErrorFlow& getDownlinkFlow() { return m_downlinkFlow; }
    AudioPublishFlow& getPublishFlow() { return m_publishFlow; }

    // Uplink
    void countVoicePacketSent();
    void countFecPacketSent() { count(kXorFecSent); }
    void countRsFecPacketSent();
    void addUplinkFecBytes(u32 bytes) { count(kUpFecBytes, bytes); }
    void addUplinkTotalBytes(u32 bytes) { count(kUpTotalBytes, bytes); }
    void addUplinkResendBytes(u32 bytes) { count(kUpResendBytes, bytes); }
    void countAck() { count(kAcks); }
    void countNak() { count(kNaks); }
    void countMissedResend() { count(kMissedResends); }
    void countPrepareFailure() { count(kPrepareFailures); }
    void countResendPrepareFailure() { count(kResendPrepareFailures); }
    void countTimeoutResend(u32 reason);
    void addPublishDelay(u32 ms) { addDelay(&Shared::m_publishDelay, ms); }
    void addEncodeDelay(u32 ms) { addDelay(&Shared::m_encodeDelay, ms); }
    void addSendDelay(u32 ms) { addDelay(&Shared::m_sendDelay, ms); }
    void onFramePushed(u32 pushTime, bool frameFlag);
    /// Returns the new sum.
    u32 addPublishVolume(u32 level);
    /// Bytes on the audio link, which the video quality report takes.
    void addLinkBytes(u32 bytes) { count(kLinkBytes, bytes); }
    u32 takeLinkBytes() { return take(kLinkBytes); }

    // Downlink
    void countPlayedFrames(u64 uid, u32 frames);
    void addLostFrames(u32 frames) { count(kLostFrames, frames); }
    void addDiscardedFrames(u32 frames) { count(kDiscardedFrames, frames); }
    void addContinuousLoss(u32 runLength);
    void countInvalidVoicePacket() { count(kInvalidPackets); }
    void countReceivedVoicePacket() { count(kReceivedVoicePackets); }
    void addDownlinkTotalBytes(u32 bytes) { count(kDownTotalBytes, bytes); }
    void addDownlinkResendBytes(u32 bytes) { count(kDownResendBytes, bytes); }
    void addDownlinkFecBytes(u32 bytes) { count(kDownFecBytes, bytes); }
    void countDownlinkNormalPacket() { count(kDownNormalPackets); }
    void countDownlinkResendPacket() { count(kDownResendPackets); }
    void countDownlinkFecPacket();
    void countRsFecRecovered();
    void addRsFecFailed(u32 packets);
    /// Keeps a speaker's figures of one window for the next play report.
    void addSpeakerStatics(u64 uid, const KeyMap& figures);
    static void markLinkActive(LinkBase* link);

    // The master audio link
    void countTcpChannelOpen() { count(kTcpOpens); }
    void onNewMasterChannelLogined();
    /// Returns the new number of connects of that kind.
    u32 countChannelConnected(bool isTcp);
    void countFirstPingAnswer(bool isTcp) { count(isTcp ? kTcpFirstPings : kUdpFirstPings); }

    void onMuteSwitch(bool muted);
    void addAudioError(AudioErrorType type);
    /// The signal service says that a remote user is speaking.
    void innerOnIAmSpeaking(u64 uid, bool canSpeak, const SpeakingNotice& notice);

    // The proxy's messages
    void onWQRecvServerPkgStatRes(const PRecvServerPkgStatRes& answer);
    void onMServerPkgStatRes(const PRecvServerPkgStatRes& answer);
    void onWQNotifyVoiceUploadLossRate(const PWQNotifyVoiceUploadLossRate& notice);
    void onQVSUploadState(const PNotifyVoicePkgNum& notice);
    void onMServerStaticUploadState(const PNotifyVoicePkgNum& notice);
    void onWQNotifyVoicePkgNum(const PWQNotifyVoicePkgNum& notice);
    void onQVSNotifyVoicePkgNum(const PNotifyVoicePkgNum& notice);
    void onMServerStaticInfo(const PNotifyVoicePkgNum& notice);
    void onDownLinkInfoRequest(const PDownLinkInfoRequest& request);
    void onMDownLinkInfoRequest(const PDownLinkInfoRequest& request);

    /// Both in percent.
    u32 getUplinkLossRate() const { return m_state.m_uplinkLoss; }
    u32 getDownlinkLossRate() const { return m_state.m_downlinkLoss; }
    u32 getPushedFrames() const { return peek(kFlaggedFrames) + peek(kUnflaggedFrames); }
    DisconnectTimes getLinkDisconnectTimes() const { return m_state.m_lastDisconnect; }
    /// The running totals of the packets that the proxy sent to us, and that we sent to it.
    SentAndReceived getServerSentAndReceived() const { return m_downlinkTotals; }
    SentAndReceived getServerUploadLinkCounts() const { return m_state.m_uplinkTotals; }

    /// Once a second.
    void onTimer(u32 now);
    void checkLinks(u32 now, bool leave);
    /// Sends all that is open; follows `checkLinks` and the receivers' last reports.
    void sendLeaveReports(u32 now);

private:
    /// Grouped by the report after which they restart.
    enum Counter {
        // Upload report
        kFlaggedFrames,
        kUnflaggedFrames,
        kPacketsSent,
        kAcks,
        kNaks,
        kXorFecSent,
        kMissedResends,
        kPrepareFailures,
        kResendPrepareFailures,
        kTimeoutResends,
        kTimeoutResendsByReason,
        kLastTimeoutResendsByReason = kTimeoutResendsByReason + 3,
        // FEC log
        kUpFecPackets,
        kUpResendPackets,
        kUpNormalPackets,
        kUpFecBytes,
        kUpResendBytes,
        kUpTotalBytes,
        kDownFecPackets,
        kDownResendPackets,
        kDownNormalPackets,
        kDownFecBytes,
        kDownResendBytes,
        kDownTotalBytes,
        kDownRecovered,
        kDownFailed,
        // Minute
        kPlayedFrames,
        kLostFrames,
        kDiscardedFrames,
        kRsFecSent,
        kRsFecReceived,
        kRsFecRecovered,
        kRsFecFailed,
        kInvalidPackets,
        kNotFinds,
        // Quarter of an hour
        kChecks,
        kNoSounds,
        kReceivedVoicePackets,
        kTcpOpens,
        kMasterLogins,
        kTcpConnects,
        kUdpConnects,
        kTcpFirstPings,
        kUdpFirstPings,
        // Each on an occasion of its own
        kVoiceSent,
        kPlayedSinceNotice,
        kPublishVolume,
        kLinkBytes,
        kCounterCount,
    };

    using ErrorSet = std::set<AudioErrorType>;

    struct Shared {
        ValueAccumulator m_publishDelay;
        ValueAccumulator m_encodeDelay;
        ValueAccumulator m_sendDelay;
        u32 m_lastPushTime = 0;
        u32 m_maxPushIntervalMs = 0;
        KeyMap m_lossRuns;
        ErrorSet m_playErrors;
        ErrorSet m_uploadErrors;
        std::map<u32, std::vector<KeyMap>> m_speakerFigures;
    };

    struct Minute {
        u32 m_played = 0;
        u32 m_lost = 0;
        u32 m_discarded = 0;
        u32 m_rsFecSent = 0;
        u32 m_rsFecReceived = 0;
        u32 m_rsFecRecovered = 0;
        u32 m_rsFecFailed = 0;
    };

    /// What the transport thread keeps until `reset`. A period's stamp is 0 before it starts.
    struct State {
        u32 m_startTime = 0;
        u32 m_tcpNoDataStamp = 0;
        u32 m_udpNoDataStamp = 0;
        u32 m_linkRequestStamp = 0;
        u32 m_linkCheckStamp = 0;
        u32 m_uploadStamp = 0;
        u32 m_minuteStamp = 0;
        u32 m_quarterStamp = 0;
        bool m_channelStateSent = false;

        u32 m_uplinkLoss = 0;
        u32 m_downlinkLoss = 0;
        u32 m_uplinkVoiceLoss = 0;
        SentAndReceived m_uplinkTotals;
        SentAndReceived m_lastDownLinkInfo;
        DisconnectTimes m_lastDisconnect;
        DisconnectTimes m_disconnectSum;

        u32 m_uploadReportSeq = 0;
        u32 m_playReportSeq = 0;
        Minute m_lastMinute;
        PAudioContLossStatics m_contLoss;
    };

    void count(Counter counter, u32 amount = 1) { m_counters[counter].add(amount); }
    u32 peek(Counter counter) const { return m_counters[counter].peek(); }
    u32 take(Counter counter) { return m_counters[counter].take(); }
    /// Includes both.
    void restart(Counter first, Counter last);
    void addDelay(ValueAccumulator Shared::*delays, u32 ms);
    Shared copyShared() const;

    void checkLinkStaticsRequest(u32 now);
    void checkUploadReport(u32 now, bool leave);
    void afterUploadReport();
    void checkNoData(u32 now);
    void checkDisconnects(u32 now, bool leave);
    void checkChannelAudioState(u32 now);
    void reportMinute(u32 now, u32 elapsedMs);
    void closeMinute();
    void logFec20s();
    void passNoticeToReceiver(u64 uid, bool canSpeak, const SpeakingNotice& notice, u32 now);

    void onServerPkgStat(const PRecvServerPkgStatRes& answer, const char* caption);
    void onUploadState(const PNotifyVoicePkgNum& notice, const char* caption);
    void onLinkCounts(const PNotifyVoicePkgNum& notice, bool mergeLink);
    bool acceptDownlinkCounts(SentAndReceived& counts, const char* source);
    void answerDownLinkInfo(const PDownLinkInfoRequest& request, bool mergeLink);
    void setUplinkLoss(u32 received, u32 sent);
    void setDownlinkLoss(u32 percent);
    void sendLinkStaticsRequest() const;
    void send60sStatics() const;

    void sendPlayReportAndReset(u32 now, u32 elapsedMs);
    void sendPlayReport(u32 now, u32 elapsedMs, Shared& shared);
    void sendAudioUpload20sStatics(u32 durationMs, u32 now);
    void checkUploadErrors(u32 durationMs, u32 failureRate);
    KeyMap makeUploadKeys(const Shared& shared, u32 durationMs) const;
    void addCommonKeys(KeyMap& keys, const AudioLinkState& link, const ErrorSet& errors,
                       DisconnectTimes disconnect) const;
    void logUploadReport(const PAudioUploadStatics& report, const AudioLinkState& link,
                         const Shared& shared, u32 failureRate) const;
    void sendContLossStatics();
    void sendAudioStatPer15M();

    std::array<TakeCounter<>, kCounterCount> m_counters;
    std::atomic<bool> m_uploadReportEnabled = false;
    AudioPublishFlow m_publishFlow;
    AudioSpeakerRecords m_speakers;

    mutable std::mutex m_lock;
    Shared m_shared;

    State m_state;
    AudioErrorFlow m_downlinkFlow;
    u32 m_fecLogStamp = 0;
    SentAndReceived m_downlinkTotals;
    SentAndReceived m_downlinkTotalsAtMinute;
};

}  // namespace VXMediaTrans
