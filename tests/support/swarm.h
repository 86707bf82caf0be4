#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "protocol/messages/cdn_proxy.h"
#include "support/child_process.h"
#include "support/p2p_session.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {

/// A slice CDN, a CDN proxy and viewers of one stream, in real time. The module is one for each
/// process, so each viewer is a `swarm_viewer` process. Viewers may try UPnP: run it isolated.
class Swarm {
public:
    static constexpr u64 kFirstUid = 2001;

    struct ViewerState : p2p_session::Played {
        u32 m_cpuMs = 0;
    };

    /// Who chooses the sub-streams that a viewer takes from the CDN.
    enum class Schedule {
        kByViewers,  ///< At random. One that nobody chose keeps a viewer on the full pull.
        kByProxy,
    };

    /// The viewers have the uids from kFirstUid on.
    Swarm(u32 viewerCount, Schedule schedule);

    standin::SliceCdn& cdn() { return m_cdn; }
    /// Of the viewers that are alive.
    std::vector<u64> uids() const;
    ViewerState stateOf(u64 uid) const;
    /// The viewer that says it has sent its peers the most. Throws while none has sent anything.
    u64 busiestPublisher() const;
    /// Without a word to its peers.
    void kill(u64 uid) { m_viewers.erase(uid); }

    /// False when the time runs out first.
    [[nodiscard]] static bool waitUntil(const std::function<bool()>& condition,
                                        std::chrono::seconds patience);
    /// Watches for so long, and gives the bytes that the CDN sent as a share of one whole stream
    /// for each viewer.
    double measureCdnShare(std::chrono::seconds span) const;

private:
    std::string outputPath(u64 uid) const;

    TempDir m_directory;
    standin::Clock m_clock{standin::Clock::Mode::kReal};
    standin::SliceCdn m_cdn{m_clock, standin::programme::Kind::kMedia, p2p_session::kStreamId};
    standin::MediaProxy m_proxy;
    standin::Recording<standin::Received<PCdnProxyPing>>& m_pings = m_proxy.record<PCdnProxyPing>();
    std::map<u64, std::unique_ptr<ChildProcess>> m_viewers;
};

}  // namespace VXMediaTrans
