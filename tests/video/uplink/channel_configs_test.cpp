/*
 * Checks which channels getChannelConfigs offers for a stream and what metadata each one carries.
 * A test first fills the ChannelMetaDataManager, directly or from a transcode configuration, then
 * hands a stream's metadata to offered, which turns the resulting configs back into plain
 * key-value maps by channel id. The manager has to be filled before that call, as the channels
 * come from it.
 */
#include "video/uplink/channel_configs.h"

#include <gtest/gtest.h>

#include "core/state/channel_meta_data_manager.h"
#include "support/attached_host.h"
#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {
namespace {

using Key = MetaDataKey;
using Values = std::map<u16, u32>;

constexpr u32 kAppId = 7;
constexpr u8 kTranscodeSwitch = 105;
constexpr u8 kLineMask = 111;

class ChannelConfigsTest : public testing::Test {
protected:
    std::map<u64, Values> offered(const MetaData& stream) const {
        std::map<u64, Values> values;
        for (const auto& [channelId, config] :
             getChannelConfigs(m_channels, kAppId, stream, m_config).m_byChannelId) {
            values[channelId] = ChannelMetaDataManager::getMetaDataByConfig(config);
        }
        return values;
    }

    AttachedHost m_host;
    ChannelMetaDataManager m_channels;
    VideoProxyConfig m_config;
};

TEST_F(ChannelConfigsTest, ACopyHasItsSourcesFormatAndItsOwnHostKeys) {
    constexpr u16 kCodeRate = 1;
    constexpr u16 kCopyOf = 5;
    constexpr u8 kHostKey = 80;
    m_channels.setChannelMetaData(kAppId, {{10, {}},
                                           {11, {{kCodeRate, 500}}},
                                           {12, {{kCopyOf, 10}, {kHostKey, 2}}},
                                           {13, {{kCopyOf, 11}}}});

    auto channels = offered({{Key::kBitRate, 2000}, {kHostKey, 1}, {kTranscodeSwitch, 1}});
    // The size is checked first, as operator[] below would add a missing channel as an empty map
    // and a missing key as 0.
    EXPECT_EQ(channels.size(), 4U);
    EXPECT_EQ(
        channels[10],
        (Values{
            {Key::kBitRate, 2000}, {Key::kTranscoded, 0}, {kHostKey, 1}, {kTranscodeSwitch, 1}}));
    EXPECT_EQ(channels[11][Key::kTranscoded], 1U);
    // The copy has channel 10's bitrate but not the stream's host keys: its own 2 stands instead
    // of the stream's 1, and the switch is absent.
    EXPECT_EQ(channels[12], (Values{{Key::kBitRate, 2000},
                                    {Key::kTranscoded, 2},
                                    {Key::kCopyOfChannel, 10},
                                    {kHostKey, 2}}));
    EXPECT_EQ(channels[13][Key::kBitRate], 500U);
    EXPECT_EQ(channels[13][Key::kCopyOfChannel], 11U);
}

TEST_F(ChannelConfigsTest, TheHostSelectsAmongTheServersTranscodings) {
    m_channels.parseTranscodeConfig(
        {{kAppId, {{0, 20}, {800, 21}, {400, 22}}}},
        {{kAppId,
          {{1, {.m_videoType = 1}},
           {2,
            {.m_videoType = 2, .m_transCodeRate = 800, .m_resolution = 360, .m_maxFrameRate = 15}},
           {34, {.m_videoType = 3, .m_transCodeRate = 400}}}}});
    MetaData stream{{Key::kBitRate, 2000000},
                    {Key::kResolution, 1280 << 16 | 720},
                    {Key::kFrameRate, 30},
                    {kLineMask, 0b10}};
    // Until the switch is set only channel 20, listed under rate 0, is offered, with the stream's
    // values unchanged.
    EXPECT_EQ(offered(stream), (std::map<u64, Values>{{20, {stream.begin(), stream.end()}}}));

    stream[kTranscodeSwitch] = 1;
    auto channels = offered(stream);
    EXPECT_FALSE(channels.contains(22)) << "its line lies beyond the mask";
    EXPECT_EQ(channels[21][Key::kBitRate], 800000U);
    EXPECT_EQ(channels[21][Key::kFrameRate], 15U);
    // Only the height is configured; the width keeps the stream's shape: 1280 * 360 / 720 = 640.
    EXPECT_EQ(channels[21][Key::kResolution], 640U << 16 | 360);
}

}  // namespace
}  // namespace VXMediaTrans
