#include <gtest/gtest.h>

#include "core/state/audience_stream_config.h"
#include "core/state/channel_meta_data_manager.h"
#include "foundation/text/text_utils.h"
#include "protocol/messages/stream_config.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using Channels = ChannelMetaDataManager::Channels;

constexpr u32 kApp = 7;

ChannelConfig configWith(std::map<u16, u32> values) {
    ChannelMetaData metaData;
    metaData.m_metaData = std::move(values);
    return {{kChannelMetaDataItem, packToString(metaData)}};
}

TEST(ChannelMetaData, SortsChannelsIntoOriginalTranscodedAndCopied) {
    ChannelMetaDataManager manager;
    manager.setChannelMetaData(kApp, {{1, {{5, 3}, {61, 8}}},
                                      {2, {{1, 0}}},
                                      {3, {{1, 2000}, {2, 25}, {80, 4}, {256 + 80, 9}}},
                                      {4, {{5, 2}}},
                                      {5, {{5, 99}}}});

    const MetaData transcoded = {{7, 2000}, {8, 2000},  {9, 2000}, {10, 2000}, {11, 0},
                                 {12, 25},  {38, 2000}, {46, 1},   {49, 0},    {80, 4}};
    EXPECT_EQ(manager.getOrigChannelId(kApp), 2U);
    EXPECT_EQ(manager.getTransChannels(kApp), (Channels{{3, transcoded}}));
    EXPECT_EQ(manager.getCopyChannels(kApp), (Channels{{1, {{50, 3}, {61, 8}}}, {4, {{50, 2}}}}));

    manager.setChannelMetaData(kApp, {{4, {{5, 2}}}});
    EXPECT_FALSE(manager.hasAppConfig(kApp)) << "a copy of a channel that is gone";
    EXPECT_EQ(manager.getOrigChannelId(kApp), ChannelMetaDataManager::kNoChannel);
}

TEST(ChannelMetaData, KeepsTheTranscodeLevelsThatHaveAChannel) {
    ChannelMetaDataManager manager;
    manager.parseTranscodeConfig(
        {{kApp, {{800, 42}}}},
        {{kApp, {{1, {.m_transCodeRate = 800}}, {2, {.m_transCodeRate = 1200}}}}});

    const auto levels = manager.getAppMetaDatas(kApp);
    ASSERT_EQ(levels.size(), 1U);
    EXPECT_EQ(levels.at(1).m_channelId, 42U);
}

TEST(ChannelMetaData, AMissingOrCutItemGivesNothing) {
    AttachedHost host;
    ChannelConfig config = configWith({{7, 1}, {300, 2}});
    EXPECT_EQ(ChannelMetaDataManager::getMetaDataByConfig(config).at(300), 2U);

    config.begin()->second.pop_back();
    EXPECT_TRUE(ChannelMetaDataManager::getMetaDataByConfig(config).empty());
    EXPECT_EQ(host.countLogLines("[vxprotocolError]"), 1U);
    EXPECT_TRUE(ChannelMetaDataManager::getMetaDataByConfig({}).empty());
    EXPECT_EQ(host.countLogLines("fail to find metaData config"), 1U);
}

TEST(AudienceStreamConfigTest, TellsTheHostOfChangesAndFindsChannelsByCodeRate) {
    AttachedHost host;
    auto& events = host.record<AudienceStreamConfigEvent>();
    PAudienceStreamConfig message;
    AudienceStreamEntry& entry = message.m_streams[1];
    entry.m_uid = 100;
    entry.m_publishId = 2;
    entry.m_appId = kApp;
    entry.m_channelConfigs = {{10, configWith({{7, 4000}})}, {11, configWith({{7, 800}, {47, 1}})}};

    AudienceStreamConfig config;
    config.onAudienceStreamConfig(message);
    config.onAudienceStreamConfig(message);
    message.m_flags[packKey3(100, kApp, 11)].m_videoAlive = true;
    config.onAudienceStreamConfig(message);

    ASSERT_EQ(events.size(), 2U);
    const AudienceStreamInfo stream = events.all()[1].m_streams.at(100ULL << 32 | 2);
    EXPECT_EQ(stream.m_channels.at(10).m_transcodeReady, 0U);
    EXPECT_EQ(stream.m_channels.at(11).m_transcodeReady, 1U);
    EXPECT_EQ(config.getChannelIdByCodeRate(kApp, 0), 10U);
    EXPECT_EQ(config.getChannelIdByCodeRate(kApp, 800), 11U);
    EXPECT_EQ(config.getChannelIdByCodeRate(kApp, 4000), AudienceStreamConfig::kNoChannel);
}

}  // namespace
}  // namespace VXMediaTrans
