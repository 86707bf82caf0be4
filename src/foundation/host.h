#pragma once

#include <vxmediatrans/callback.h>
#include <vxmediatrans/media_engine.h>
#include <vxmediatrans/settings.h>

/// The way to the host, for every layer and from any thread. The module object attaches the host's
/// callback for as long as it runs. Where the host offers nothing, neutral objects answer, so no
/// caller tests for null.
namespace VXMediaTrans::host {

void attach(ITransModCallback* callback);
void detach();

/// The host's own callback, or null.
ITransModCallback* attached();

ITransModCallback& callback();
IHostSettings& settings();
IHostMediaEngine& mediaEngine();

/// Hands an event or a query to the host, which has answered on return.
inline void deliver(TransMessage& record) {
    callback().onTransMessage(&record);
}

inline void deliver(TransMessage&& record) {
    deliver(record);
}

/// The module clock in milliseconds. Without a host it stands at its last reading.
u32 tickCount();
u64 tickCount64();

/// The last reading of tickCount by any thread, without asking the host.
u32 lastTickCount();

}  // namespace VXMediaTrans::host
