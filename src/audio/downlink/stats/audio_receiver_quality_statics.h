#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "audio/downlink/playout/audio_play_stat_record.h"
#include "audio/downlink/stats/audio_error_type.h"
#include "audio/downlink/stats/audio_receive_records.h"
#include "foundation/counters.h"
#include "foundation/stats/sample_window_stat.h"
#include "foundation/stats/value_accumulator.h"

namespace VXMediaTrans {

class AudioReceiver;
class AudioQualityStatics;

/// Measures how well one speaker's audio reaches this listener. Each second it collects the play
/// side's figures, every 20 s it judges and reports a window, and every five minutes it grades the
/// period. Transport thread only, but for the calls that say otherwise.
class AudioReceiverQualityStatics {
public:
    explicit AudioReceiverQualityStatics(AudioReceiver& receiver);

    void onTimer(u32 tick, u32 now);
    /// Closes the window and the period early, on leaving.
    void flushReports(u32 now);
    void onMuteEvent(bool muted, bool interrupt, u32 now);
    void onAppBackground(bool inBackground);
    void onSpeakerSpeaking(u32 now, const SpeakingNotice& notice);
    void addMediaPingRtt(u32 rttMs) { m_totalRtt.add(rttMs); }

    /// The window's counts, for the receiver to raise.
    AudioPacketCounts& packetCounts() { return m_window.m_packets; }
    void addFrames(u32 count);
    /// The frames since the last call.
    u32 takeRecvFrameCount() { return std::exchange(m_recvFrameCount, 0); }
    void onLastSeq(u32 seq);

    // Any thread.
    void addNaks(u32 count) { m_naks.add(count); }
    void addAcceleratedTime(u64 microseconds) { m_acceleratedUs.add(microseconds); }
    void addError(AudioErrorType type);

private:
    static constexpr u32 kNoReasonAnalysed = 0xfffe;
    static constexpr u32 kRttSamples = 10;

    struct Window {
        u32 pktLossPercent() const;
        u32 duplicatePercent() const;
        u32 volume() const;

        AudioPacketCounts m_packets;
        AudioDecodeCounts m_decode;
        AudioPlayStatRecord m_play;
        std::map<u32, u32> m_lossRunHistogram;
        ValueAccumulator m_playDelay;
        ValueAccumulator m_totalDelay;
        u32 m_durationMs = 0;
        u32 m_speakingChecks = 0;
        u32 m_noAudioFindings = 0;
        u32 m_noAudioReason = kNoReasonAnalysed;
        bool m_hadMuteSwitch = false;
        bool m_wentToBackground = false;
        std::set<AudioErrorType> m_errors;
    };

    /// The five minutes that are graded together.
    struct Period {
        AudioPacketCounts m_packets;
        AudioPlayStatRecord m_play;
        u32 m_raw = 0;
        u32 m_decoded = 0;
        u32 m_playDelayMs = 0;
        u32 m_totalDelayMs = 0;
        u32 m_errorBits = 0;
        std::vector<AudioMinuteRecord> m_minutes;
    };

    /// Turns the running counts of packets sent and received into the loss since the last look.
    struct LossMeter {
        u32 takePercent(u32 sent, u32 received);

        u32 m_sent = 0;
        u32 m_received = 0;
    };

    static const char* latencyTag();

    void collectPlayRecord(u32 now);
    void collectDecodeCounts(AudioQualityStatics& statics);
    void addPlayDelays(const std::vector<u32>& delaysMs, bool log);
    void calculateAudioTotalDelay(const std::map<u32, u32>& playTimes, bool log);

    void checkWindow(u32 now, bool force);
    void evaluateWindow();
    void findErrors();
    bool isSystemPlayShort() const;
    bool checkBadAudio() const;
    bool isPublishUnfull() const;
    u32 analyzeNoAudioReason(u32 downlinkLossPercent) const;
    std::map<u32, u32> buildReportItems() const;
    void sendWindowReports();
    void logErrors() const;
    void logDownloadReport() const;
    void startNextWindow();

    void checkMinute(u32 now, bool force);
    void sendFiveMinuteKpi();

    AudioReceiver& m_receiver;
    Window m_window;
    AudioMinuteRecord m_minute;
    Period m_period;
    std::optional<u32> m_windowStart;
    std::optional<u32> m_minuteStart;
    LossMeter m_windowDownlinkLoss;
    LossMeter m_periodUplinkLoss;
    LossMeter m_periodDownlinkLoss;

    SampleWindowStat m_totalRtt{kRttSamples};
    u32 m_netLossRate = 0;  ///< In 1/10000, like the next; of the last window that had any frames.
    u32 m_badRate = 0;
    u32 m_firstSeq = 0;
    u32 m_lastSeq = 0;
    u32 m_recvFrameCount = 0;
    u32 m_noAudioReference;  ///< No-audio checks wait for a while after it.
    u32 m_lastPlayStamp;
    SpeakingNotice m_lastNotice;  ///< As it came; the window reports its noaudio value.
    bool m_inBackground = false;

    TakeCounter<u32> m_naks;
    TakeCounter<u64> m_acceleratedUs;
    std::mutex m_errorMutex;
    std::vector<AudioErrorType> m_newErrors;
};

}  // namespace VXMediaTrans
