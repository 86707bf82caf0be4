#pragma once

#include <map>
#include <optional>
#include <vector>

#include "audio/link/probing/audio_detect_link.h"
#include "audio/link/probing/detect_cache.h"
#include "foundation/thread/timer_handler.h"

namespace VXMediaTrans {

/// Measures, when an audio proxy asks for it, how well a list of proxies can be reached, and keeps
/// the server's verdict for as long as the public address stays the same.
///
///     disabled -initConfig()-> idle -detect list-> running -last proxy measured-> disabled
///
/// So the server must enable it again before it sends its verdict on a finished round.
/// Transport thread only.
class AudioProxyDetect {
public:
    struct Verdict {
        u32 m_tm = 0;
        std::vector<DetectSortedItem> m_items;
    };

    explicit AudioProxyDetect(ILinkDataHandler& dispatcher);

    /// Takes a proxy's media parameters; a missing key reads 0.
    void initConfig(const std::map<u16, u32>& params);
    /// Ends a round and disables detection. The verdict stays.
    void reset();

    // What the proxies say, in the WQ and the QVS form.
    void onDetectStart();
    void onQVSDetectStart();
    /// For both families.
    void onDetectList(const std::vector<DetectItem>& items);
    void onDetectGetResultList() { onResultRequest("wq"); }
    void onQVSDetectGetResultList() { onResultRequest("qvs"); }
    void onDetectSortedList(const PDetectSortedList& list) { onVerdict(list, "wq"); }
    void onQVSDetectSortedList(const PDetectSortedList& list) { onVerdict(list, "qvs"); }

    AudioDetectLink& getDetectLink() { return m_link; }
    /// Empty unless it was measured from the current public address.
    Verdict getDetectInfo() const;

private:
    struct Config {
        bool m_enable = false;
        u32 m_pingSize = 0;
        u32 m_pingIntervalMs = 0;
        u32 m_timeoutMs = 0;  ///< For each proxy.
    };

    void logConfig(const char* stage) const;
    void answerDetectStart();
    void startRound(const std::vector<DetectItem>& items);
    void onResultRequest(const char* family);
    void onVerdict(const PDetectSortedList& list, const char* family);

    void onTimer();
    void checkFinish(u32 now);
    void pingCurrent(u32 now);
    /// Null when no proxy is left to measure.
    DetectEntry* currentEntry();

    void sendDetectResultList();
    void sendCacheResultList() const;

    Config m_config;
    DetectCacheRecord m_cache;
    std::vector<DetectEntry> m_entries;
    size_t m_index = 0;
    std::optional<u32> m_lastFinishTime;
    AudioDetectLink m_link;
    TimerBinding m_timer;
};

}  // namespace VXMediaTrans
