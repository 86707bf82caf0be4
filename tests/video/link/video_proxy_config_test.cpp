/*
 * Checks how pushed key and value pairs become typed settings, including defaults, packed words
 * and choices that depend on several keys. Some answers also depend on host settings or the login
 * mode, which are read at the time of the call, so they can change without a new push.
 */
#include "video/link/video_proxy_config.h"

#include <gtest/gtest.h>

#include "core/state/vx_user_info.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using Config = VideoProxyConfig;

constexpr u32 kBweBit = 1 << 16;

class VideoProxyConfigTest : public testing::Test {
protected:
    // Members are built before this body and destroyed after the destructor's, so the host is
    // attached for the whole life of the user info.
    VideoProxyConfigTest() { VXUserInfo::create(); }
    ~VideoProxyConfigTest() override { VXUserInfo::release(); }

    // Returns the fixture's own config, so later checks on m_config still see the last push.
    const Config& after(const Config::ConfigMap& push) {
        m_config.setConfigs(push);
        return m_config;
    }

    AttachedHost m_host;
    Config m_config;
};

TEST_F(VideoProxyConfigTest, APushReplacesEverythingBeforeIt) {
    // Before a push, key 17 has a built-in 500 that beats the caller's fallback; a push without
    // the key leaves just the fallback, 300.
    EXPECT_EQ(m_config.get(17, 300), 500U);
    EXPECT_EQ(after({{83, 400}}).get(17, 300), 300U);
    EXPECT_EQ(m_config.rtoLimit(), 400U);
    EXPECT_EQ(after({{1, 1}}).rtoLimit(), Config::kNoLimit);

    m_config.setEncodeConfigs({{Config::kEncodeCodeRateItem, 1200}});
    EXPECT_EQ(m_config.encodeCodeRate(), 1'200'000U);
    m_config.clear();
    EXPECT_EQ(m_config.encodeCodeRate(), 0U);
}

TEST_F(VideoProxyConfigTest, UnpacksRatiosHalvesAndBounds) {
    // Halves 3 and 2 give 1.0, while 5 over a zero low half gives 4.0.
    EXPECT_EQ(after({{66, 0x30002}}).rtoRatio66(), 1.0);
    EXPECT_EQ(after({{66, 0x50000}}).rtoRatio66(), 4.0);
    EXPECT_EQ(after({}).fqDropPacketThreshold(true), 1500U);
    EXPECT_EQ(after({}).fqDropPacketThreshold(false), 3000U);
    // The high half, 0x64, is 100. The low half is a pushed 0, which counts as a value and does
    // not bring back the default 3000.
    EXPECT_EQ(after({{95, 0x640000}}).fqDropPacketThreshold(true), 100U);
    EXPECT_EQ(after({{95, 0x640000}}).fqDropPacketThreshold(false), 0U);
    // A size of 500 is out of bounds and gives 932, while 1400 is taken as it is.
    EXPECT_EQ(after({{64, 500}}).videoPacketPayloadSize(), 932U);
    EXPECT_EQ(after({{64, 1400}}).videoPacketPayloadSize(), 1400U);
    EXPECT_EQ(after({}).proxyMinCodeRate(), 300'000U);
    EXPECT_EQ(after({{98, 1}}).proxyMinCodeRate(), 1000U);
}

TEST_F(VideoProxyConfigTest, BandwidthEstimationGatesFec) {
    // Packs a group size of 10 from bit 22, 4 parity packets from bit 16 and a timeout of 250 in
    // the low bits.
    constexpr u32 kFecWord = 3U << 28 | 10 << 22 | 4 << 16 | 250;
    EXPECT_EQ(after({{206, 2}, {119, kFecWord}}).bweMode(), Config::BweMode::kOff);
    EXPECT_EQ(m_config.fecConfig(), 0U);
    // The feature bit alone is not enough: key 206 must be present too, though its value may be 0,
    // as below.
    EXPECT_EQ(after({{90, kBweBit}}).bweMode(), Config::BweMode::kOff);
    EXPECT_EQ(after({{90, kBweBit}, {206, 2}, {607, 3}}).bweMode(), Config::BweMode::kServer);
    m_host.settings().setConfig(SettingKey::kDisableFlowControl, 1);
    EXPECT_EQ(m_config.bweMode(), Config::BweMode::kClient);

    EXPECT_EQ(after({{90, kBweBit}, {206, 0}, {119, kFecWord}}).fecMode(), Config::FecMode::kFixed);
    EXPECT_EQ(m_config.fecGroupSize(), 10U);
    EXPECT_EQ(m_config.fecParityPackets(), 4U);
    EXPECT_EQ(m_config.fecConfigTimeout(), 250U);
}

TEST_F(VideoProxyConfigTest, ChoosesTheSendPolicy) {
    // Key 94 wins over key 65 when both are pushed.
    EXPECT_EQ(after({{94, 1}, {65, 1 << 24}}).sendPolicyType(), Config::SendPolicy::kFlowQueue);
    EXPECT_EQ(after({{65, 1 << 24}}).sendPolicyType(), Config::SendPolicy::kSeparateResend);
    EXPECT_EQ(after({}).sendPolicyType(), Config::SendPolicy::kPaced);
    EXPECT_EQ(after({{88, 0}}).sendPolicyType(), Config::SendPolicy::kNormal);
    // Login mode 1 overrides the pushed 0 of key 88.
    VXUserInfo::instance()->setLoginMode(1);
    EXPECT_EQ(m_config.sendPolicyType(), Config::SendPolicy::kPaced);
}

TEST_F(VideoProxyConfigTest, TheLossEstimatorNeedsOneLinkAndSoundThresholds) {
    // Key 622 at 40 disables the estimator even though key 620 asks for it.
    EXPECT_FALSE(after({{620, 1}, {622, 40}}).bLossBandwidthEstimatorEnabled());
    EXPECT_TRUE(after({{620, 1}}).bLossBandwidthEstimatorEnabled());
    m_host.settings().m_multiLink = true;
    EXPECT_FALSE(m_config.bLossBandwidthEstimatorEnabled());
}

}  // namespace
}  // namespace VXMediaTrans
