#pragma once

#include "foundation/host.h"
#include "standin/host.h"

namespace VXMediaTrans {

/// A stand-in host on a hand-moved clock, for testing classes without a running module. Declare it
/// before them, so that it outlives them.
class AttachedHost : public standin::Host {
public:
    explicit AttachedHost(u64 startMs = standin::Clock::kDefaultStartMs)
        : Host(standin::Clock::Mode::kManual, startMs) {
        host::attach(this);
    }

    ~AttachedHost() override { host::detach(); }
};

}  // namespace VXMediaTrans
