#include "video/downlink/subscribe/mix_audio_vol_notify.h"

#include <gmock/gmock.h>

namespace VXMediaTrans {
namespace {

using Volumes = MixAudioVolNotify::Volumes;
using testing::ElementsAre;

/// One speaker, whose volume is the stamp, so that what comes out names what went in.
void pushAt(MixAudioVolNotify& notify, u32 stamp) {
    notify.pushMixAudioVol(stamp, {{7, stamp}});
}

std::vector<u32> released(MixAudioVolNotify& notify, u32 now) {
    std::vector<u32> stamps;
    for (const Volumes& volumes : notify.obtainNotifyMixAudioVol(now)) {
        stamps.push_back(volumes.at(7));
    }
    return stamps;
}

TEST(MixAudioVolNotifyTest, ReleasesVolumesOnceTheirAudioIsHeard) {
    MixAudioVolNotify notify;
    for (const u32 stamp : {9400U, 9501U, 9500U, 9000U}) {
        pushAt(notify, stamp);
    }
    notify.setAudioRenderDelta(500);
    EXPECT_THAT(released(notify, 10000), ElementsAre(9000, 9400, 9500));
    EXPECT_THAT(released(notify, 10000), ElementsAre());
    EXPECT_THAT(released(notify, 10001), ElementsAre(9501));

    // Without a render delta nothing waits, not even what lies ahead.
    pushAt(notify, 20000);
    pushAt(notify, 10000);
    notify.setAudioRenderDelta(0);
    EXPECT_THAT(released(notify, 10000), ElementsAre(10000, 20000));
}

TEST(MixAudioVolNotifyTest, KeepsTheNewestThirtyThousand) {
    MixAudioVolNotify notify;
    for (u32 stamp = 1; stamp <= 30001; ++stamp) {
        pushAt(notify, stamp);
    }
    const std::vector<u32> stamps = released(notify, 40000);
    ASSERT_EQ(stamps.size(), 30000U);
    EXPECT_EQ(stamps.front(), 2U);
    EXPECT_EQ(stamps.back(), 30001U);
}

}  // namespace
}  // namespace VXMediaTrans
