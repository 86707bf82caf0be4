/*
 * Builds a swarm out of a slice CDN and a CDN proxy held as members and one child process for each
 * viewer. Viewers get the addresses on their command line and report back through text files in
 * the temporary folder, which stateOf parses from the start at each call. The proxy's recorded
 * pings tell which viewer uploads, and the CDN's byte counters tell how much it still had to send.
 */
#include "support/swarm.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "support/build_paths.h"

namespace VXMediaTrans {

Swarm::Swarm(u32 viewerCount, Schedule schedule) {
    for (u64 uid = kFirstUid; uid < kFirstUid + viewerCount; ++uid) {
        // The order is that of argv in swarm_viewer, which exits with 2 unless it gets exactly
        // these five arguments.
        const std::vector<std::string> command = {
            builtProgramPath("swarm_viewer"),
            std::to_string(uid),
            m_cdn.baseUrl(),
            std::to_string(m_proxy.tcpPort()),
            std::to_string(m_proxy.udpPort()),
            schedule == Schedule::kByProxy ? "proxy" : "viewers"};
        m_viewers[uid] = std::make_unique<ChildProcess>(command, outputPath(uid));
    }
}

std::string Swarm::outputPath(u64 uid) const {
    return m_directory.path() + "/viewer-" + std::to_string(uid);
}

std::vector<u64> Swarm::uids() const {
    std::vector<u64> uids;
    for (const auto& [uid, process] : m_viewers) {
        uids.push_back(uid);
    }
    return uids;
}

Swarm::ViewerState Swarm::stateOf(u64 uid) const {
    ViewerState state;
    std::ifstream output(outputPath(uid));
    // A last line without its end is still being written.
    for (std::string line; std::getline(output, line) && !output.eof();) {
        std::string word;
        u32 number = 0;
        std::istringstream(line) >> word >> number;
        if (word == "video") {
            state.m_video.push_back(number);
        } else if (word == "audio") {
            state.m_audio.push_back(number);
        } else if (word == "corrupt") {
            // Each report counts from a fresh Played, so these counts are summed, while the CPU
            // time is a running total whose last line wins.
            state.m_corruptFrames += number;
        } else if (word == "cpu") {
            state.m_cpuMs = number;
        }
    }
    return state;
}

u64 Swarm::busiestPublisher() const {
    PCdnProxyPing busiest;
    for (const auto& [peer, ping] : m_pings.all()) {
        if (ping.m_uplinkBw > busiest.m_uplinkBw) {
            busiest = ping;
        }
    }
    // A ping adds one to the figure.
    if (busiest.m_uplinkBw <= 1) {
        throw std::runtime_error("no viewer has sent a slice to another");
    }
    return busiest.m_uid;
}

bool Swarm::waitUntil(const std::function<bool()>& condition, std::chrono::seconds patience) {
    constexpr std::chrono::milliseconds kInterval(250);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The condition is tried before the clock is looked at, so it runs at least once even with no
    // patience.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kInterval);
    }
    return true;
}

double Swarm::measureCdnShare(std::chrono::seconds span) const {
    const u64 sentBefore = m_cdn.sentBytes();
    const u64 streamBefore = m_cdn.streamBytes();
    std::this_thread::sleep_for(span);
    // With 4 viewers, a stream that grew by 1 MB and 1.5 MB sent, the share is 1.5 / 4 = 0.375.
    // The stream has to grow during the span, or the divisor is 0.
    const u64 wantedBytes = (m_cdn.streamBytes() - streamBefore) * m_viewers.size();
    return static_cast<double>(m_cdn.sentBytes() - sentBefore) / static_cast<double>(wantedBytes);
}

}  // namespace VXMediaTrans
