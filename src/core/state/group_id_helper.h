#pragma once

#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Which channel carries which code rate of an app. No message of the present protocol fills the
/// table, so lookups miss. Used on the transport thread only.
class GroupIdHelper {
public:
    static constexpr u32 kNoCodeRate = 0xFFFFFFFF;

    /// Makes the object unless it exists.
    static void create();
    static void release();
    /// Null before create() and after release().
    static GroupIdHelper* instance() { return s_instance; }

    u32 getCodeRateByAppIdChannelId(u32 appId, u32 channelId) const;
    void clear();
    /// Once a second; logs the table every two minutes.
    void showCodeRateTable(u32 tick) const;

private:
    static constexpr u32 kShowEveryTicks = 120;

    static inline GroupIdHelper* s_instance = nullptr;

    std::map<u32, std::map<u32, u32>> m_channelByCodeRateByApp;
};

}  // namespace VXMediaTrans
