/*
 * Gathers the stamps of the stages between a join and the first picture, for a report that is sent
 * through the hooks of the base class. The setters take the stamps one by one, and all of them
 * land in a single struct, which is replaced as a whole when the base class asks for a reset.
 */
#pragma once

#include "stats/report/first_play_statics.h"

namespace VXMediaTrans {

class VideoAppManager;

/// The way from the join to the first picture.
class FirstVideoStatics final : public FirstPlayStatics {
public:
    explicit FirstVideoStatics(VideoAppManager& app);

    void setHasVideoLive(bool live);
    void setFastAccessMode(u32 mode);

    // The stages after the login, in their order
    void setRecvStreamIdStamp(u32 stamp);
    void setAppSubscribeStamp(u32 stamp);
    void setSubscribeResStamp(u32 stamp);
    void setFirstKeyFrameStamp(u32 stamp);
    void setFirstPendingStamp(u32 stamp);
    void setFirstPrepareDecodeStamp(u32 stamp);
    void setFirstDecodedStamp(u32 stamp);
    void setFirstRenderStamp(u32 stamp);
    void setViewPlayStamp(u32 stamp);
    void setLeaveChannelStamp(u32 stamp);

    /// Tells the host, once, how long the first key frame took to reach the decoder.
    void notifyFirstDelays(u32 now);

private:
    // Marks a field that was not set where 0 may be a real value. The stamps start at 0 instead.
    static constexpr u32 kUnset = 0xFFFFFFFF;

    struct Stages {
        u32 recvStreamId = 0;
        u32 appSubscribe = 0;
        u32 subscribeRes = 0;
        u32 firstKeyFrame = 0;
        u32 firstPending = 0;
        u32 firstPrepareDecode = 0;
        u32 firstDecoded = 0;
        u32 firstRender = 0;
        u32 viewPlay = 0;
        u32 leaveChannel = 0;
        u32 delayReport = 0;
        u32 fastAccessMode = kUnset;
        u32 firstHasVideoLive = kUnset;
        bool hasVideoLive = false;
    };

    // Assigning a fresh struct also puts the two kUnset fields back, which zeroing the memory
    // would not do.
    void clearMediaFields() override { m_stages = {}; }
    void sendMeidaStatics(u32 totalMs, u32 now) override;
    u32 getPlayInterval() const override;

    void setStage(u32& stage, u32 stamp, const u32& previous, const char* name,
                  const char* ending = "");
    void setLateStage(u32& stage, u32 stamp, const char* name);
    void fillAppKeys(PFirstVideoStatics& report) const;
    void fillStageKeys(PFirstVideoStatics& report) const;
    u32 getNoVideoReason() const;
    void logReport(const PFirstVideoStatics& report) const;
    u32 appId() const;

    // Held by reference, so the manager must outlive this object.
    VideoAppManager& m_app;
    Stages m_stages;
};

}  // namespace VXMediaTrans
