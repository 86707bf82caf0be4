#include "core/state/app_id_info.h"

#include "foundation/text/text_utils.h"
#include "support/user_record_test.h"

namespace VXMediaTrans {
namespace {

class AppIdInfoTest : public UserRecordTest {
protected:
    AppIdInfo m_app;
};

TEST_F(AppIdInfoTest, ChecksIdsAgainstItsOwn) {
    user().setSubSid(0x5'0000'0009);
    m_app.setAppId(7);
    m_app.setOrgAppId(8);
    m_app.setChannelId(3);

    EXPECT_TRUE(m_app.checkBroadcastGroup(packKey3(9, 7, 3), "f"));
    EXPECT_FALSE(m_app.checkBroadcastGroup(packKey3(9, 7, 3).substr(0, 11), "f"));
    EXPECT_TRUE(m_app.checkAppIdOrChannelId(true, 3, "f"));
    EXPECT_TRUE(m_app.checkAppIdOrChannelId(false, 8, "f"));
    EXPECT_FALSE(m_app.checkAppId(8, "f"));
    EXPECT_EQ(m_host.countLogLines("in func f invalid appId 8, myAppId 7"), 1U);
    EXPECT_FALSE(m_app.checkGroupId(0x1'0000'0008, "f"));
    EXPECT_EQ(m_host.countLogLines("invalid groupId 1-8, orgGroupId 0-8"), 1U);
}

TEST_F(AppIdInfoTest, ResetForgetsTheChannelButNotWhatTheHostConfigured) {
    m_app.setAppId(7);
    m_app.setCodeRateLevel(2);
    m_app.setRtmpStream(true, {{"k", "v"}});
    m_app.putUid(1, 100, 1);
    m_app.setStreamIds({1});
    m_app.setPublisherConfigs(1, {{499, 1}});
    m_app.getStreamGroupIdBooks().addStreamMetaData(1, "cam", StreamRole::kPresenter);

    m_app.reset();

    EXPECT_EQ(m_app.getGroupId(), 0U);
    EXPECT_EQ(m_app.getCodeRateLevel(), AppIdInfo::kNoCodeRateLevel);
    EXPECT_EQ(m_app.getRtmpStreamState(), AppIdInfo::kRtmpStreamNeverTold);
    EXPECT_FALSE(m_app.hasStreamId(1));
    EXPECT_TRUE(m_app.getStreamIds().empty());
    EXPECT_EQ(m_app.getPublisherConfigsValue(1, 499, 0), 1U);
    EXPECT_TRUE(m_app.getStreamGroupIdBooks().hasPresenterStream());
}

TEST_F(AppIdInfoTest, TheRegistryFindsStreamsByUidTypeAndContent) {
    m_app.putUid(30, 100, 2);
    m_app.putUid(20, 100, 2);
    m_app.putUid(10, 100, 2, 1);
    EXPECT_EQ(m_app.getStreamIdByUid(100, 2), 20U);
    EXPECT_EQ(m_app.getStreamIdByUid(100, 2, 1), 10U);
    EXPECT_EQ(m_app.getStreamIdByUid(100, 1), 0U);
    EXPECT_STREQ(m_app.getStreamTypeName(20), "P2PStream");
    EXPECT_STREQ(m_app.getStreamTypeName(99), "unknownStream");

    AppIdInfo::TextMap params;
    m_app.setStreamParams(99, {{"k", "v"}});
    EXPECT_FALSE(m_app.getStreamParams(99, params));
    m_app.setStreamParams(20, {{"k", "v"}});
    ASSERT_TRUE(m_app.getStreamParams(20, params));
    EXPECT_EQ(params.size(), 1U);
    m_app.putUid(20, 100, 2);
    ASSERT_TRUE(m_app.getStreamParams(20, params));
    EXPECT_TRUE(params.empty());
}

TEST_F(AppIdInfoTest, ProxyStatisticsKeepWellFormedPairsOfALongEnoughLine) {
    const AppIdInfo::TextMap expected = {{"a", "1"}, {"b", "2"}, {"e", "6"}};
    m_app.setVPStatistics("a=1;b=2;c;d=4=5;e=6");
    EXPECT_EQ(m_app.getVPStatistics(), expected);

    m_app.setVPStatistics("a=9;b=9;c=9;d=9");
    EXPECT_EQ(m_app.getVPStatistics(), expected);
}

TEST_F(AppIdInfoTest, PublisherConfigsMerge) {
    m_app.setPublisherConfigs(1, {{1, 10}, {2, 20}});
    m_app.setPublisherConfigs(1, {{2, 21}});

    EXPECT_EQ(m_app.getPublisherConfigs(1), (AppIdInfo::PublisherConfigs{{1, 10}, {2, 21}}));
    EXPECT_EQ(m_app.getPublisherConfigsValue(1, 3, 77), 77U);
    EXPECT_EQ(m_app.getPublisherConfigsValue(2, 1, 77), 77U);
}

}  // namespace
}  // namespace VXMediaTrans
