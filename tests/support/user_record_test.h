#pragma once

#include <gtest/gtest.h>

#include "core/state/vx_user_info.h"
#include "support/attached_host.h"

namespace VXMediaTrans {

/// A host and a fresh user record, for classes that need no more of the module than that.
class UserRecordTest : public testing::Test {
protected:
    UserRecordTest() { VXUserInfo::create(); }
    ~UserRecordTest() override { VXUserInfo::release(); }

    static VXUserInfo& user() { return *VXUserInfo::instance(); }

    AttachedHost m_host;
};

}  // namespace VXMediaTrans
