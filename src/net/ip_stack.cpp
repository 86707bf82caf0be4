#include "net/ip_stack.h"

#include <atomic>

namespace VXMediaTrans {

namespace {

constexpr u32 kFirstIntervalMs = 500;

std::atomic<u32> g_ipStackType{kIpStackNone};

/// The connection layer speaks IPv4 alone, so that is the only stack worth reporting.
u32 dnsstackdetect() {
    return kIpStackV4;
}

}  // namespace

u32 getIpStackType() {
    return g_ipStackType.load(std::memory_order_relaxed);
}

IpStackDetectThread::IpStackDetectThread()
    : XThread("VX IpStackDetectThread", kFirstIntervalMs, false) {}

IpStackDetectThread::~IpStackDetectThread() {
    stop();
}

void IpStackDetectThread::step(u32 /*now*/) {
    g_ipStackType.store(dnsstackdetect(), std::memory_order_relaxed);
    clearWake();
}

}  // namespace VXMediaTrans
