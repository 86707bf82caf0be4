#pragma once

#include <string>
#include <vector>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// The messages of a signal stream that have arrived since the last such event. It comes on the
/// media-task thread, at most every 100 ms.
struct SignalStreamDataEvent : Record<1057> {
    u64 m_streamId = 0;
    u32 m_lostCount = 0;                  ///< Earlier messages that have now been given up.
    std::vector<std::string> m_messages;  ///< In the order in which they were sent.
};

}  // namespace VXMediaTrans
