// One viewer of a Swarm: swarm_viewer UID CDN_URL PROXY_TCP_PORT PROXY_UDP_PORT proxy|viewers
//
// It watches through the shared library until it is killed, and prints lines of a word and a
// number: "video" or "audio" and the frame played, "corrupt" and a count, "cpu" and its
// milliseconds so far.

#include <cstdio>
#include <ctime>
#include <thread>

#include <unistd.h>

#include <vxmediatrans/requests/config.h>

#include "support/loaded_module.h"
#include "support/p2p_session.h"

using namespace VXMediaTrans;

namespace {

constexpr std::chrono::milliseconds kReportInterval(200);

void leaveScheduleToProxy(ModuleHarness& module) {
    constexpr u32 kScheduleKey = 1102;
    // The key also holds two other settings, which get their usual values.
    constexpr u32 kStreamDepth = 2;
    constexpr u32 kMuchBetterDelayMs = 100;
    SetAppConfigRequest request;
    request.m_configs[kScheduleKey] = 1U << 24 | kMuchBetterDelayMs << 8 | kStreamDepth;
    module.call(request);
}

void report(standin::Host& host) {
    p2p_session::Played played;
    played.takeFrom(host);
    for (const u32 frame : played.m_video) {
        std::printf("video %u\n", frame);
    }
    for (const u32 frame : played.m_audio) {
        std::printf("audio %u\n", frame);
    }
    std::printf("corrupt %u\ncpu %ld\n", played.m_corruptFrames,
                std::clock() / (CLOCKS_PER_SEC / 1000));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        return 2;
    }
    ProxyAddrInfo proxy;
    proxy.m_ip = kLoopbackIp;
    proxy.m_tcpPorts = {static_cast<u16>(std::stoul(argv[3]))};
    proxy.m_udpPorts = {static_cast<u16>(std::stoul(argv[4]))};

    LoadedModule module({.m_clockMode = standin::Clock::Mode::kReal});
    module.host().stopRecording();
    module.join({.m_uid = std::stoull(argv[1])});
    if (std::string_view(argv[5]) == "proxy") {
        leaveScheduleToProxy(module);
    }
    p2p_session::openStream(module, argv[2]);
    p2p_session::passCdnProxies(module, {proxy});

    // A viewer must not outlive a test that crashes.
    for (const pid_t parent = getppid(); getppid() == parent;) {
        std::this_thread::sleep_for(kReportInterval);
        report(module.host());
    }
    return 0;
}
