#include "host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace vxhost {

Host::Host(bool verbose, EventHandler onEvent) : m_verbose(verbose), m_onEvent(std::move(onEvent)) {
    createVXTransMod();
    m_module = getVXTransMod();
    const vx::TransModConfig config;
    if (m_module->init(this, &config) != 0) {
        releaseVXTransMod();
        throw std::runtime_error("the module did not start");
    }
    vx::ChannelJoinStatusRequest join;
    call(join);
}

Host::~Host() {
    m_module->uninit();
    releaseVXTransMod();
}

vx::u8* Host::copyForModule(std::span<const vx::u8> bytes) {
    auto* copy = static_cast<vx::u8*>(allocMemory(static_cast<vx::u32>(bytes.size()), 0, 0));
    if (!copy && !bytes.empty()) {
        throw std::bad_alloc();
    }
    std::copy(bytes.begin(), bytes.end(), copy);
    return copy;
}

void Host::onTransMessage(vx::TransMessage* message) {
    const auto* line = vx::recordAs<vx::LogEvent>(message);
    if (!line) {
        m_onEvent(message);
    } else if (m_verbose) {
        std::fprintf(stderr, "%s\n", line->m_text);
    }
}

vx::u32 Host::getTickCount() {
    return static_cast<vx::u32>(getTickCount64());
}

vx::u64 Host::getTickCount64() {
    return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(1);
}

}  // namespace vxhost
