#pragma once

#include <map>
#include <vector>

#include "audio/downlink/resend/audio_dl_resend_base.h"

namespace VXMediaTrans {

struct PSetMultiResendParams;

/// Asks for a gap the moment it shows, and then for all that is still missing, in one request per
/// cycle and kind.
class AudioDLMultiResend final : public AudioDLResendBase {
public:
    using MediaParams = std::map<u32, u32>;

    AudioDLMultiResend(AudioReceiver& receiver, u32 minBufferMs)
        : AudioDLResendBase(receiver), m_minBufferMs(minBufferMs) {}

    u32 recvAudio(u32 seq, bool nakKind, u32 now, bool fast) override;
    void checkResendTimeout(u32 now) override;
    void reset() override;

    /// Of the servers' values only the timeout has an effect; the pace follows the RTO.
    void setMultiResendParams(const PSetMultiResendParams& params);
    void setQVSResendParam(const MediaParams& params);
    void setMergeLinkMultiResendParam(const MediaParams& params);

private:
    /// Gathered under the lock and sent after it.
    struct Request {
        bool m_fast = false;
        u32 m_lastSeq = 0;
        std::map<u32, u32> m_counts;  ///< How often each sequence has been asked for.
    };
    using Requests = std::vector<Request>;

    void noteArrival(u32 seq, bool nakKind, u32 now, bool fast, Requests& requests);
    /// A normal packet older than all before it opens a gap below the former lowest.
    void checkBeforeLowest(u32 formerLowest, bool nakKind, u32 now, Requests& requests);
    void checkFastToNormal(bool nakKind, u32 now, Requests& requests);
    void requestGap(u32 last, u32 seq, bool fast, Requests& requests);
    void takeDueRecords(u32 now, Request& normal, Request& fast);
    void send(const Request& request, u32 now);
    void sendRangeReport(const Request& request);
    void sendStreamRequest(const Request& request, u32 now);
    void applyMediaParams(const MediaParams& params, const char* linkName, const char* operation);

    const u32 m_minBufferMs;
    std::atomic<u32> m_resendTimeoutMs = 0;
    std::atomic<u32> m_reportCounter = 0;
    u32 m_lowestNormalSeq = 0;  ///< 0 for none, like the next.
    u32 m_lastNewFastStamp = 0;
};

}  // namespace VXMediaTrans
