#include "foundation/host.h"

#include <atomic>
#include <type_traits>

#include "foundation/immortal.h"

namespace VXMediaTrans::host {
namespace {

std::atomic<ITransModCallback*> g_callback{nullptr};
std::atomic<u32> g_tickCount{0};
std::atomic<u64> g_tickCount64{0};

class AbsentCallback final : public ITransModCallback {
public:
    void onTransMessage(TransMessage*) override {}
    u32 getTickCount() override { return g_tickCount.load(std::memory_order_relaxed); }
    u64 getTickCount64() override { return g_tickCount64.load(std::memory_order_relaxed); }
};

class AbsentMediaEngine final : public IHostMediaEngine {
public:
    u32 getCaptureStamp(const AVFrame& frame) override { return frame.m_capStamp; }
    i32 getCodecType(const u8*, u32, u32) override { return kCodecUnknown; }

    void releaseFrame(AVFrame& frame) override {
        callback().freeMemory(frame.m_data);
        frame.m_data = nullptr;
    }
};

constinit Immortal<AbsentCallback> g_absentCallback;
constinit Immortal<IHostSettings> g_defaultSettings;
constinit Immortal<AbsentMediaEngine> g_absentMediaEngine;

/// Reads a clock and keeps the reading, unless another thread has kept a later one meanwhile: ages
/// are taken as the kept reading minus a stamp, and would wrap if it stepped back.
///
/// Writes only on a change, so that threads which read the clock often share the cache line.
template <typename T>
T readAndRemember(T (ITransModCallback::*clock)(), std::atomic<T>& last) {
    T kept = last.load(std::memory_order_relaxed);
    const T now = (callback().*clock)();
    while (kept != now && !last.compare_exchange_strong(kept, now, std::memory_order_relaxed)) {
        const bool isOvertaken = static_cast<std::make_signed_t<T>>(kept - now) > 0;
        if (isOvertaken) {
            break;
        }
    }
    return now;
}

}  // namespace

void attach(ITransModCallback* callback) {
    g_callback.store(callback, std::memory_order_release);
}

void detach() {
    attach(nullptr);
}

ITransModCallback* attached() {
    return g_callback.load(std::memory_order_acquire);
}

ITransModCallback& callback() {
    ITransModCallback* const own = attached();
    return own != nullptr ? *own : g_absentCallback.m_value;
}

IHostSettings& settings() {
    IHostSettings* const own = callback().getSettings();
    return own != nullptr ? *own : g_defaultSettings.m_value;
}

IHostMediaEngine& mediaEngine() {
    IHostMediaEngine* const own = callback().getMediaEngine();
    return own != nullptr ? *own : g_absentMediaEngine.m_value;
}

u32 tickCount() {
    return readAndRemember(&ITransModCallback::getTickCount, g_tickCount);
}

u64 tickCount64() {
    return readAndRemember(&ITransModCallback::getTickCount64, g_tickCount64);
}

u32 lastTickCount() {
    return g_tickCount.load(std::memory_order_relaxed);
}

}  // namespace VXMediaTrans::host
