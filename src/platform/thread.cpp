#include "platform/thread.h"

#include <cerrno>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace VXMediaTrans::platform {
namespace {

constexpr std::size_t kMaxThreadNameLength = 15;
constexpr int kAboveNormalNiceness = -1;

}  // namespace

std::uint64_t currentThreadId() {
    return static_cast<std::uint64_t>(::gettid());
}

void setCurrentThreadName(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, kMaxThreadNameLength).c_str());
}

bool raiseCurrentThreadPriority() {
    // A thread inherits its creator's niceness, which may already be better than ours.
    if (currentThreadPriority().value_or(0) >= -kAboveNormalNiceness) {
        return true;
    }
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kAboveNormalNiceness) == 0;
}

std::optional<int> currentThreadPriority() {
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno != 0) {
        return std::nullopt;
    }
    return -niceness;
}

}  // namespace VXMediaTrans::platform
