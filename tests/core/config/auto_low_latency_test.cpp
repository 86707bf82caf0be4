#include <gtest/gtest.h>

#include <vxmediatrans/events/core.h>
#include <vxmediatrans/requests/config.h>

#include "core/state/vx_user_info.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

constexpr bool kAudio = true;
constexpr bool kVideo = false;

class AutoLowLatency : public testing::Test {
protected:
    void report(bool isAudio, u8 state) {
        AutoLowLatencyStateRequest request;
        request.m_isAudio = isAudio;
        request.m_state = state;
        m_running.call(request);
        m_running.flush();
    }

    static bool isOn() { return VXUserInfo::instance()->isLowLatencyModeAuto(); }
    size_t switchesHandled() {
        m_running.flush();
        return m_running.host().countLogLines("SwitchHandler notify media auto lowlate switch");
    }

    RunningModule m_running;
    standin::Recording<AutoLowLatencyEvent>& m_events =
        m_running.host().record<AutoLowLatencyEvent>();
};

TEST_F(AutoLowLatency, GoesOnAtOnceAndOffMoreThanFiveSecondsAfterBothMediaAreDone) {
    m_running.join();
    report(kAudio, 1);
    report(kVideo, 1);
    EXPECT_TRUE(isOn());
    EXPECT_EQ(switchesHandled(), 1U);

    report(kAudio, 0);
    m_running.advanceSeconds(7);
    report(kVideo, 0);
    m_running.advanceSeconds(5);
    EXPECT_TRUE(isOn());
    EXPECT_EQ(m_events.size(), 0U);

    m_running.advanceSeconds(1);
    EXPECT_FALSE(isOn());
    EXPECT_EQ(switchesHandled(), 2U);
    ASSERT_EQ(m_events.size(), 1U);
    EXPECT_FALSE(m_events.all()[0].m_on);
}

TEST_F(AutoLowLatency, RestartsNothingWhenTheLoginModeIsLowLatencyAlready) {
    m_running.join({.m_loginMode = LoginMode::kLowLatency});
    report(kVideo, 1);
    EXPECT_TRUE(isOn());
    EXPECT_EQ(switchesHandled(), 0U);
}

TEST_F(AutoLowLatency, StartsAfreshInTheNextChannel) {
    m_running.join();
    report(kVideo, 1);
    m_running.leave();
    EXPECT_FALSE(isOn());
    ASSERT_NE(m_events.size(), 0U);
    EXPECT_EQ(m_events.count([](const auto& event) { return event.m_on; }), 0U);

    m_running.join();
    report(kVideo, 1);
    EXPECT_TRUE(isOn());
}

}  // namespace
}  // namespace VXMediaTrans
