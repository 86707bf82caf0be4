#include "core/config/config_manager.h"

#include "core/state/app_id_info.h"
#include "support/user_record_test.h"

namespace VXMediaTrans {
namespace {

using Dynamic = VxDynamicConfigsWrapper;

class ConfigManagerTest : public UserRecordTest {
protected:
    ConfigManagerTest() { ConfigManager::create(); }
    ~ConfigManagerTest() override { ConfigManager::release(); }

    static ConfigManager& configs() { return *ConfigManager::instance(); }
    static void sendJson(const std::string& json) {
        configs().parseDynamicConfigs({{"transDynamicConfigs", json}});
    }
};

TEST_F(ConfigManagerTest, DynamicValuesAccumulateOverTheirDefaults) {
    EXPECT_EQ(Dynamic::getMaxJitterMinGateInLowlatency(), 50U);
    sendJson(R"([{"maxJitterMinGateInLowlatency": 80, "mediaFecSwitchMask": 2}, 7, null, [1],
                 {"signalStreamMaxUpLink": 12.0, "signalStreamMinUpLink": "3",
                  "signalStreamResendTime": -1, "useExtraLowLatency": true}])");
    EXPECT_EQ(m_host.countLogLines("parseTransConfig success, map size :3"), 1U);
    sendJson(R"([{"usePullModeLowLatency": 4294967296}])");

    EXPECT_EQ(Dynamic::getMaxJitterMinGateInLowlatency(), 80U);
    EXPECT_FALSE(Dynamic::isMediaFecSwitchOn(Dynamic::kAudioUplinkFec));
    EXPECT_TRUE(Dynamic::isMediaFecSwitchOn(Dynamic::kAudioDownlinkFec));
    EXPECT_EQ(Dynamic::getSignalStreamMaxUpLink(), 12U);
    EXPECT_EQ(Dynamic::getSignalStreamMinUpLink(), 10U);
    EXPECT_EQ(Dynamic::getSignalStreamResendTime(), 1500U);
    EXPECT_FALSE(Dynamic::useExtraLowLatency());
    EXPECT_TRUE(Dynamic::usePullModeLowLatency());

    sendJson(R"([{"signalStreamMaxUpLink": 18446744073709551615}])");
    EXPECT_EQ(Dynamic::getSignalStreamMaxUpLink(), 16U) << "all ones means unset";
}

TEST_F(ConfigManagerTest, MalformedJsonIsLoggedAndChangesNothing) {
    sendJson(R"([{"signalStreamMinUpLink": 4}])");
    const std::pair<std::string, const char*> cases[] = {
        {R"([{"signalStreamMinUpLink": 5}, {)", "parse error"},
        {"", "parse error"},
        {std::string(100000, '['), "parse error"},
        {R"({"signalStreamMinUpLink": 5})", "root type is not arrayType"},
    };
    for (const auto& [json, complaint] : cases) {
        m_host.log().clear();
        sendJson(json);
        EXPECT_EQ(m_host.countLogLines(complaint), 1U) << json.substr(0, 40);
        EXPECT_EQ(Dynamic::getSignalStreamMinUpLink(), 4U);
    }
}

TEST_F(ConfigManagerTest, ExtraLowLatencyNeedsTheStreamsModeAndTheHostsConsent) {
    configs().setStreamConfigs(1, {{StreamConfigKey::kLowLatency, 3}});
    configs().setStreamConfigs(2, {{StreamConfigKey::kLowLatency, 1}});
    EXPECT_TRUE(streamConfigWrapper::isLowLatency(1));
    EXPECT_FALSE(streamConfigWrapper::isLowLatency(3));
    EXPECT_FALSE(streamConfigWrapper::isExtraLowLatency(1));

    m_host.m_allowsExtraLowLatency = true;
    EXPECT_TRUE(streamConfigWrapper::isExtraLowLatency(1));
    EXPECT_FALSE(streamConfigWrapper::isExtraLowLatency(2));
}

TEST_F(ConfigManagerTest, AnUnknownStreamsConfigGoesAfterTenSecondsEvenAcrossTheClocksWrap) {
    for (const u32 start : {5000U, 0xFFFFF000U}) {
        configs().setStreamConfigs(1, {{123, 1}});
        configs().checkStreamConfig(1, start);
        configs().checkStreamConfig(2, start + 10000);
        EXPECT_EQ(configs().getStreamConfig(1, 123, 0), 1U);
        configs().checkStreamConfig(3, start + 10001);
        EXPECT_EQ(configs().getStreamConfig(1, 123, 0), 0U);
    }
}

TEST_F(ConfigManagerTest, StreamsThatTheAppForgetsByTypeLoseTheirConfigs) {
    AppIdInfo app;
    for (const u32 stream : {1, 2}) {
        app.putUid(stream, 100, stream);
        configs().setStreamConfigs(stream, {{123, 1}});
    }
    app.deleteStreamInfoByType(2);

    EXPECT_FALSE(app.hasStreamId(2));
    EXPECT_EQ(configs().getStreamConfig(1, 123, 0), 1U);
    EXPECT_EQ(configs().getStreamConfig(2, 123, 0), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
