// A viewer whose UDP path breaks and comes back through another NAT mapping.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "standin/lossy_relay.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr std::size_t kPicturesPerSecond = 25;

/// The viewer's UDP reaches vxproxy through a relay, as through a NAT. The relay goes away for a
/// while and comes back on the same port, with new sockets towards the proxy: the proxy then sees
/// the viewer's datagrams come from another port, as after a NAT that rebinds, while the viewer's
/// TCP stays up.
class PathBreak : public testing::Test {
protected:
    static constexpr std::size_t kClipSeconds = 40;
    static constexpr seconds kBreakFrom{10};
    static constexpr seconds kBreakUntil{15};

    void SetUp() override { makeLiveClip(m_clip, {.m_seconds = kClipSeconds, .m_kbps = 1000}); }

    /// Publishes the clip and watches it through the relay, which is down from `kBreakFrom` to
    /// `kBreakUntil` after the presenter started.
    void watchThroughABreak() const {
        const std::string vxhost = builtProgramPath("vxhost");
        const auto says = [this](const char* file, const char* text) {
            return eventually(
                [&] { return fileContent(m_dir.file(file)).find(text) != std::string::npos; });
        };
        const std::string port = std::to_string(freePort());
        const platform::Endpoint proxyEndpoint{kLoopbackIp, static_cast<u16>(std::stoi(port))};
        const platform::Endpoint relayEndpoint{kLoopbackIp,
                                               freePort(platform::SocketKind::kDatagram)};
        const ChildProcess proxy({builtProgramPath("vxproxy"), "--port", port},
                                 m_dir.file("proxy.log"));
        ASSERT_TRUE(says("proxy.log", "listening"));
        std::optional<standin::LossyRelay> relay;
        relay.emplace(proxyEndpoint, 1, relayEndpoint);

        ChildProcess viewer(
            {vxhost, "--verbose", "watch", m_played, "--proxy", "127.0.0.1:" + port, "--udp-port",
             std::to_string(relayEndpoint.port), "--buffer", "1000", "--name", "stream"},
            m_dir.file("viewer.log"));
        ASSERT_TRUE(says("viewer.log", "watching"));

        const Clock::time_point start = Clock::now();
        ChildProcess presenter({vxhost, "publish", m_clip, "--proxy", "127.0.0.1:" + port,
                                "--udp-port", port, "--name", "stream"},
                               m_dir.file("presenter.log"));
        // The schedule of the path, not a wait for something to happen.
        std::this_thread::sleep_until(start + kBreakFrom);
        relay.reset();
        std::this_thread::sleep_until(start + kBreakUntil);
        relay.emplace(proxyEndpoint, 1, relayEndpoint);

        ASSERT_EQ(presenter.wait(), 0) << fileContent(m_dir.file("presenter.log"));
        viewer.signal(SIGINT);
        ASSERT_EQ(viewer.wait(), 0) << fileContent(m_dir.file("viewer.log"));
    }

    /// Whether the clip's pictures between these seconds came, unbroken, in what was played.
    bool picturesPlayed(std::size_t from, std::size_t to) const {
        const auto original = decodedFrames(m_clip, ClipTrack::kVideo);
        const auto wanted = std::span(original).subspan(from * kPicturesPerSecond,
                                                        (to - from) * kPicturesPerSecond);
        const auto played = decodedFrames(m_played, ClipTrack::kVideo);
        std::printf("played %zu of %zu pictures\n", played.size(), original.size());
        return !std::ranges::search(played, wanted).empty();
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_played = m_dir.file("played.flv");
};

/// The proxy follows the viewer's UDP to its new address as soon as a datagram from there names
/// the viewer's link, so the pictures come back with the path, and not only when the link opens
/// UDP again 20 s later. This runs in real time, and a player drops frames when the machine
/// stalls, so a gap counts only when it comes three times.
TEST_F(PathBreak, PicturesComeBackSoonAfterTheViewersUdpComesFromANewAddress) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(watchThroughABreak());
        if (picturesPlayed(22, 36)) {
            return;
        }
        std::printf("a gap in the pictures of seconds 22-36\n");
    }
    ADD_FAILURE() << "the pictures never came back in time";
}

}  // namespace
}  // namespace VXMediaTrans
