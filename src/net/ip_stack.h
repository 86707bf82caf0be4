#pragma once

#include <vxmediatrans/types.h>

#include "foundation/thread/x_thread.h"

namespace VXMediaTrans {

inline constexpr u32 kIpStackNone = 0;
inline constexpr u32 kIpStackV4 = 1;

/// The IP stack that the machine offers; none until the first detection. Any thread may ask.
u32 getIpStackType();

/// Publishes the value of getIpStackType().
class IpStackDetectThread final : public XThread {
public:
    IpStackDetectThread();
    ~IpStackDetectThread() override;

private:
    void step(u32 now) override;
};

}  // namespace VXMediaTrans
