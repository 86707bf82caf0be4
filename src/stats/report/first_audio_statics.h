#pragma once

#include "stats/report/first_play_statics.h"

namespace VXMediaTrans {

/// The way from the join to the first sound.
class FirstAudioStatics final : public FirstPlayStatics {
public:
    FirstAudioStatics();

    /// How long after its time the host pulled a speaker's first frame; the worst is kept.
    void updateFirstAudioPullLate(u32 lateMs);
    void setFirstAudioRecvStamp(u32 stamp);

private:
    void clearMediaFields() override;
    void sendMeidaStatics(u32 totalMs, u32 now) override;
    u32 getPlayInterval() const override;

    void fillAudioKeys(PFirstAudioStatics& report) const;
    void logReport(const PFirstAudioStatics& report) const;

    u32 m_pullLateMax = 0;
    u32 m_firstRecvStamp = 0;
    u32 m_firstRecvDelay = 0;
};

}  // namespace VXMediaTrans
