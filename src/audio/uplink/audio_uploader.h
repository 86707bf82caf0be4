#pragma once

#include <optional>
#include <variant>
#include <vector>

#include <vxmediatrans/types.h>

#include "audio/fec/rs_sender_fec_queue.h"
#include "audio/uplink/audio_upload_preparer.h"
#include "audio/uplink/audio_upload_resender.h"
#include "audio/uplink/cost_trace.h"
#include "audio/uplink/speaking_notify.h"
#include "foundation/stats/rtt_sample_window.h"

namespace VXMediaTrans {

class VideoAppManager;

/// Carries one published audio stream to the media proxy: frames become packets, which wait for the
/// next media cycle, go out on a video link, and stay for resends and FEC until acknowledged.
///
/// The media-task and the transport thread come in, always under AudioManager's uploader lock.
class AudioUploader {
public:
    explicit AudioUploader(u64 streamId);
    ~AudioUploader();

    /// From the first frame until none has come for 30 seconds.
    bool isUploading() const { return m_isUploading; }
    AudioUploadPreparer& getPreparer() { return m_preparer; }
    ResendParams& getResendParams() { return m_resender.getParams(); }

    /// Announces the stream; false when that is not possible yet. The first frame does so too.
    bool start();
    /// Withdraws the stream at the proxy and goes idle. The next frame that the host passes in
    /// starts the upload again; those it passed in before the stop (`framesBefore` of all its audio
    /// frames), which the media-task thread may take after it, are dropped, even when a start comes
    /// between.
    void stop(u64 framesBefore);
    /// Goes idle, with every queue emptied.
    void stopUpload();
    bool sendNotifyCurrentStream();
    void streamULFecControlReq();

    /// Takes the frame's data.
    void pushAudioFrame(AudioFrameRequest& frame);
    /// Without `hasBitmaps` it settles every packet up to its number.
    void onStreamDataAck3(const PStreamDataAck3& ack, u32 now, bool hasBitmaps);
    void onMediaCycle(u32 now);
    void onTimer(u32 tick, u32 now);

    void setRsFecParam(const RsFecParams& params) { m_rsFecQueue.SetParam(params); }
    void setFrameKeyFlag(bool on);
    // The uplink sends neither XOR parities nor checksums, so these two are only logged.
    void setUploadFecParam(u32 word) const;
    void setUploadCheckSum(bool on) const;

private:
    using QueuedMessage = std::variant<PoolPtr<PStreamData3>, PoolPtr<PVeXaMediaRsFEC>>;

    void checkEnableUploadingFlag();
    void checkDisableUploadingFlag(u32 now);
    void resetUploadData();

    void sendStreamData(const AudioMultiFramePacket& frames, u32 now);
    void flushSendQueue(u32 now);
    void send(PoolPtr<PStreamData3> packet, u32 now);
    void send(PoolPtr<PVeXaMediaRsFEC> message, u32 now);
    void reportNetwork(u32 linkId, u32 size) const;
    void updateSendWindow(u32 now);

    void onFirstAck(const StreamGroupId& groupId);
    void onUplinkRtt(u32 rttMs, u32 now);
    void acceptRtt(u32 rttMs, u32 now);
    void trace(bool (DistributionLogger::*log)(StringBuilder&, u32, u32), u32 seq, u32 now);

    /// Null when the user's app has none.
    static VideoAppManager* findApp();
    StreamGroupId groupIdIn(VideoAppManager& app) const;
    bool announce(VideoAppManager& app);
    void sendQVSStopVoice() const;
    void sendStopStream3(const StreamGroupId& groupId) const;
    void sendWQStopAudio();
    void sendMergeLinkStop();

    const u64 m_streamId;
    AudioUploadPreparer m_preparer;
    RsSenderFecQueue m_rsFecQueue;
    AudioUploadResender m_resender;
    SpeakingNotify m_speakingNotify;
    CostTrace m_costTrace;
    DistributionLogger m_traceLogger;
    std::vector<QueuedMessage> m_sendQueue;

    WindowFlowCounter m_sendCounter;
    u32 m_sendPeriodStart = 0;
    u32 m_lastBudgetStep = 0;
    SampleWindowStat m_rttWindow;
    RttSampleWindow m_rttSpikes;

    u32 m_lastPushTime = 0;
    /// Of the host's last stop, until a frame passed in after it comes.
    std::optional<u64> m_framesBeforeStop;
    bool m_isUploading = false;
    bool m_frameKeyFlag;  ///< Whether payloads end in the key byte.
    bool m_firstAckPending = true;
    bool m_notifyReported = false;
    bool m_firstFrameReported = false;
};

}  // namespace VXMediaTrans
