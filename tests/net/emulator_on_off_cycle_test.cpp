#include "net/emulator_on_off_cycle.h"

#include <gtest/gtest.h>

#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

struct EmulatingHost : AttachedHost, IHostSettings {
    IHostSettings* getSettings() override { return this; }
    bool isUplinkEmulated() override { return m_emulated; }
    u32 getBurstCycleMs() override { return 1000; }
    u32 getBurstPeriodMs() override { return 500; }

    bool m_emulated = true;
};

TEST(EmulatorOnOffCycle, IsOffInTheLastPartOfEachCycleWhileItRuns) {
    EmulatingHost host;
    EmulatorOnOffCycle cycle;
    cycle.update(10000);
    EXPECT_FALSE(cycle.isOffPhase(11200));

    cycle.update(11600);
    EXPECT_FALSE(cycle.isOffPhase(12500));
    EXPECT_TRUE(cycle.isOffPhase(12501));
    EXPECT_TRUE(cycle.isOffPhase(12999));
    EXPECT_FALSE(cycle.isOffPhase(13000));

    host.m_emulated = false;
    cycle.update(12600);
    EXPECT_FALSE(cycle.isOffPhase(12600));
}

}  // namespace
}  // namespace VXMediaTrans
