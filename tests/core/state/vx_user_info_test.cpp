/*
 * Tests how the user record is filled by init() and what its getters derive from it. The init
 * tests run inside a module, because the result depends on the module's mode and on what an
 * earlier call left behind. The other tests set single fields on the fixture's record and read
 * back the latency mode, network class and sub-stream indexes.
 */
#include "core/state/vx_user_info.h"

#include "support/running_module.h"
#include "support/user_record_test.h"

namespace VXMediaTrans {
namespace {

// The parameters take the ids as an array with a separate count, so the array lives at namespace
// scope and outlasts fullParams().
constexpr u32 kAppIds[] = {7, 8};

UserInfoParams fullParams() {
    UserInfoParams params;
    params.m_appIds = kAppIds;
    params.m_appIdCount = 2;
    // The token has a zero byte in the middle, so its length of 7 must be passed along; read as a
    // C string it would end after "sec".
    params.m_token = "sec\0ret";
    params.m_tokenLength = 7;
    params.m_uid = 1;
    params.m_topSid = 2;
    params.m_subSid = 3;
    params.m_wanIp = 4;
    params.m_startTime = 5;
    params.m_versionMajor = 12;
    params.m_versionMinor = 1;
    params.m_text1 = "make";
    params.m_text2 = "model";
    return params;
}

TEST(UserInfoInit, TakesTokenVersionAndAddressInQvsModeOnly) {
    for (const bool qvsMode : {true, false}) {
        RunningModule running({.m_qvsMode = qvsMode});
        running.module().getUserInfo()->init(fullParams());
        VXUserInfo& user = *VXUserInfo::instance();

        // The first id of the list becomes the app id.
        EXPECT_EQ(user.getAppId(), 7U);
        EXPECT_EQ(user.getAccountText(), "make_model");
        EXPECT_EQ(user.getAppToken(), qvsMode ? std::string("sec\0ret", 7) : "");
        EXPECT_EQ(user.getVersionText(), qvsMode ? "IOS 12.1" : "");
        EXPECT_EQ(user.getStartTime(), qvsMode ? 5U : 0U);
        // In QVS mode the address 4 from init() wins over the 9 set later; otherwise init() did
        // not take it and 9 applies.
        user.setWanIp(9);
        EXPECT_EQ(user.getEffectiveWanIp(), qvsMode ? 4U : 9U);
    }
}

TEST(UserInfoInit, KeepsIdsAndTokenThatASecondCallLeavesOut) {
    RunningModule running;
    VXUserInfo& user = *VXUserInfo::instance();
    user.init(fullParams());
    UserInfoParams sparse;
    sparse.m_text1 = "make";
    // Zero ids and an empty token leave the earlier values in place. The app id is overwritten
    // with 0, and the account text becomes empty because "model" is missing.
    user.init(sparse);

    EXPECT_EQ(user.getUid(), 1U);
    EXPECT_EQ(user.getTopSid(), 2U);
    EXPECT_EQ(user.getSubSid(), 3U);
    EXPECT_EQ(user.getAppToken().size(), 7U);
    EXPECT_EQ(user.getAppId(), 0U);
    EXPECT_EQ(user.getAccountText(), "");
}

TEST_F(UserRecordTest, LowLatencyComesFromTheLoginModeOrTheAutomaticSwitch) {
    EXPECT_FALSE(user().isLowLatency());
    EXPECT_FALSE(user().isLowLatencyService());
    user().setLowLatencyModeAuto(true);
    EXPECT_TRUE(user().isLowLatency());
    EXPECT_TRUE(user().isAutoLowLatencyOnly());
    EXPECT_TRUE(user().isLowLatencyService());

    user().setLoginMode(LoginMode::kExtraLowLatency);
    EXPECT_FALSE(user().isAutoLowLatencyOnly());
    // The login mode is not enough: the host must also allow extra low latency.
    EXPECT_FALSE(user().isExtraLowLatency());
    m_host.m_allowsExtraLowLatency = true;
    EXPECT_TRUE(user().isExtraLowLatency());
}

TEST_F(UserRecordTest, NetworkStatesFallIntoThreeClasses) {
    // Each pair is a state and its class: 0 falls into class 1, 3 and 5 into class 2, and the
    // other states listed into class 0.
    const std::pair<u32, u32> cases[] = {{0, 1}, {1, 0}, {2, 0}, {3, 2}, {5, 2}, {6, 0}, {127, 0}};
    for (const auto& [state, networkClass] : cases) {
        user().setNetState(state);
        EXPECT_EQ(user().getNetworkClass(), networkClass) << state;
    }
}

TEST_F(UserRecordTest, SubStreamIndexesSurviveACountOfZero) {
    EXPECT_EQ(user().getSubStreamIndex(35), 3U);
    EXPECT_EQ(user().getVideoSubStreamIndex(35), 1U);
    // A count of zero must give index 0 and not fail.
    user().setSubStreamNum(0);
    EXPECT_EQ(user().getSubStreamIndex(35), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
