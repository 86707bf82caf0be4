#include "core/config/media_trans_config.h"

#include <gtest/gtest.h>

#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using Config = MediaTransConfig;

TEST(MediaTransSettings, OneKeyFeedsSeveralSettingsByItsBits) {
    struct Case {
        u32 m_key;
        u32 (Config::*m_getter)() const;
        u32 m_expected;
    };
    const Case cases[] = {
        {1100, &Config::getFixedCdnStreamNum, 0x11},
        {1100, &Config::getFixedCdnStreamNum3M, 0x02},
        {1100, &Config::getFixedCdnStreamNum4M, 0x03},
        {1100, &Config::getFixedCdnStreamNum6M, 0x84},
        {1101, &Config::getFixedCdnStreamNum10M, 0x02},
        {1102, &Config::getP2PStreamDepth, 0x11},
        {1102, &Config::getMuchBetterDelay, 0x0302},
        {1103, &Config::getResendBufLen, 0x0211},
        {1103, &Config::getCheckCdnDataInterval, 0x8403},
        {1104, &Config::getIgnoreStreamDelayDiff, 0x0302},
        {1105, &Config::getMaxSubstreamNum8M, 0x84},
        {1111, &Config::getSmoothPlayTime, 0x0211},
        {2101, &Config::getLowDelayRedundantBuffer, 0x84030211},
    };
    for (const Case& item : cases) {
        Config config;
        EXPECT_TRUE(config.applyAppConfig(item.m_key, 0x84030211));
        EXPECT_EQ((config.*item.m_getter)(), item.m_expected) << item.m_key;
    }
}

TEST(MediaTransSettings, AFlagLooksOnlyAtItsOwnBits) {
    Config config;
    config.applyAppConfig(1102, 0x00FFFFFF);
    EXPECT_FALSE(config.getSvrStreamSchedule());
    config.applyAppConfig(1102, 0x02000000);
    EXPECT_TRUE(config.getSvrStreamSchedule());
    config.applyAppConfig(800, 0x100);
    EXPECT_TRUE(config.getPhoneRooted());
    EXPECT_FALSE(config.applyAppConfig(1106, 1));
}

TEST(MediaTransSettings, ADelayDifferenceOfASecondIsRefusedButItsNeighbourApplies) {
    AttachedHost host;
    Config config;
    config.applyAppConfig(1104, 1000 << 8 | 1);
    EXPECT_EQ(config.getIgnoreStreamDelayDiff(), 100U);
    EXPECT_TRUE(config.getSupportHybridSubscribe());
    EXPECT_EQ(host.countLogLines("[vxconfig] Error! updateIgnoreStreamDelayDiff 100 to 1000"), 1U);

    config.applyAppConfig(1104, 999 << 8);
    EXPECT_EQ(host.countLogLines("[vxconfig] updateIgnoreStreamDelayDiff from 100 to 999"), 1U);
}

TEST(MediaTransSettings, CompetingSubscriptionsNeedHostAndServer) {
    Config config;
    config.applyAppConfig(1113, 1);
    EXPECT_FALSE(config.getSupportCompeteSubscribe());
    config.updateServerSupportCycleCheckAndCompeteSubscribe(true);
    EXPECT_TRUE(config.getSupportCompeteSubscribe());
    EXPECT_FALSE(config.getSupportServerCycleDetect());
}

}  // namespace
}  // namespace VXMediaTrans
