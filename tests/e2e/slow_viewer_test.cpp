// A viewer whose downlink is narrower than the stream, behind a deep queue, beside a viewer whose
// path is free: vxproxy sends to both from one socket, and the narrow one's full path must not
// cost the other anything. vxhost and vxproxy as a user runs them.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_clip.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

/// The path from the proxy to one program's sockets, capped, with a queue of so many packets
/// that the path drops nothing until a few hundred packets wait: the queue of a router with
/// deep buffers. The rules live in the test's own network namespace.
class DeepQueueTo {
public:
    static constexpr unsigned kQueuePackets = 300;

    DeepQueueTo(const ChildProcess& program, unsigned rateKbps) {
        const std::string rate = std::to_string(rateKbps) + "kbit";
        run("tc qdisc replace dev lo root handle 1: htb");
        run("tc class add dev lo parent 1: classid 1:30 htb rate " + rate + " ceil " + rate +
            " burst 15k cburst 15k");
        run("tc qdisc add dev lo parent 1:30 handle 30: pfifo limit " +
            std::to_string(kQueuePackets));
        std::string ports;
        for (const std::string& port : localPorts(program)) {
            ports += (ports.empty() ? "" : ", ") + port;
        }
        EXPECT_FALSE(ports.empty()) << "the program has no sockets";
        // An htb class takes a packet whose priority names it, with no filter of tc's.
        run("nft add table inet deep_queue && nft add chain inet deep_queue out '{ type filter "
            "hook output priority 0; }' && nft add rule inet deep_queue out meta l4proto { udp, "
            "tcp } th dport { " +
            ports + " } meta priority set 1:30");
    }
    ~DeepQueueTo() {
        runCommand("nft delete table inet deep_queue");
        runCommand("tc qdisc del dev lo root");
    }
    DeepQueueTo(const DeepQueueTo&) = delete;
    DeepQueueTo& operator=(const DeepQueueTo&) = delete;

    static u64 droppedPackets() {
        const CommandResult result = runCommand("tc -s qdisc show dev lo parent 1:30");
        std::smatch match;
        return std::regex_search(result.m_output, match, std::regex("dropped ([0-9]+)"))
                   ? std::stoull(match[1])
                   : 0;
    }

private:
    static void run(const std::string& command) {
        const CommandResult result = runCommand(command);
        ASSERT_EQ(result.m_exitCode, 0) << command << ": " << result.m_output;
    }

    static std::set<std::string> localPorts(const ChildProcess& program) {
        const CommandResult sockets = runCommand("ss -Hantup");
        const std::regex line("[^\n]*:([0-9]+) +[^\n]*pid=" + std::to_string(program.pid()) +
                              ",[^\n]*");
        std::set<std::string> ports;
        for (std::sregex_iterator it(sockets.m_output.begin(), sockets.m_output.end(), line), end;
             it != end; ++it) {
            // The local address comes before the peer's.
            std::smatch local;
            const std::string text = it->str();
            if (std::regex_search(text, local, std::regex("[0-9.*]+:([0-9]+) +[0-9.*]+:"))) {
                ports.insert(local[1]);
            }
        }
        return ports;
    }
};

/// The narrow viewer's path carries 88 % of the stream and queues 300 packets: what the proxy
/// sends it waits there, or is dropped there, and the free viewer beside it plays every picture
/// and every frame of sound as the clip holds them.
TEST(SlowViewer, ANarrowViewerBehindADeepQueueCostsTheFreeViewerNothing) {
    constexpr std::size_t kClipSeconds = 12;
    constexpr unsigned kPathPercent = 88;
    const TempDir dir;
    const std::string clip = dir.file("clip.flv");
    makeLiveClip(clip, {.m_seconds = kClipSeconds, .m_kbps = 3400});
    const auto clipKbps =
        static_cast<unsigned>(std::filesystem::file_size(clip) * 8 / kClipSeconds / 1000);

    const std::string port = std::to_string(freePort());
    const std::string proxyAddress = "127.0.0.1:" + port;
    ChildProcess proxy({builtProgramPath("vxproxy"), "--port", port}, dir.file("proxy.log"));
    const auto says = [&](const std::string& log, const std::string& text) {
        return eventually(
            [&] { return fileContent(dir.file(log)).find(text) != std::string::npos; });
    };
    ASSERT_TRUE(says("proxy.log", "listening"));
    const auto startViewer = [&](const std::string& name) {
        auto viewer = std::make_unique<ChildProcess>(
            std::vector<std::string>{builtProgramPath("vxhost"), "watch", dir.file(name + ".flv"),
                                     "--proxy", proxyAddress, "--name", "s"},
            dir.file(name + ".log"));
        EXPECT_TRUE(says(name + ".log", "waiting for a presenter"));
        return viewer;
    };
    const std::unique_ptr<ChildProcess> free = startViewer("free");
    const std::unique_ptr<ChildProcess> narrow = startViewer("narrow");
    const DeepQueueTo path(*narrow, clipKbps * kPathPercent / 100);

    ChildProcess presenter(
        {builtProgramPath("vxhost"), "publish", clip, "--proxy", proxyAddress, "--name", "s"},
        dir.file("presenter.log"));
    ASSERT_EQ(presenter.waitFor(kClipSeconds * 3 * 1000ms), std::optional(0))
        << fileContent(dir.file("presenter.log"));
    ASSERT_EQ(free->waitFor(20s), std::optional(0)) << fileContent(dir.file("free.log"));
    narrow->waitFor(20s);
    proxy.signal(SIGTERM);
    proxy.waitFor(5s);

    EXPECT_GT(DeepQueueTo::droppedPackets(), 0U) << "the path was not narrow";
    EXPECT_THAT(fileContent(dir.file("proxy.log")), testing::Not(HasSubstr("the socket refused")));
    const auto pictures = decodedFrames(clip, ClipTrack::kVideo);
    const auto playedPictures = decodedFrames(dir.file("free.flv"), ClipTrack::kVideo);
    EXPECT_TRUE(playedPictures == pictures)
        << "the free viewer played " << playedPictures.size() << " of " << pictures.size();
    const auto sound = codedFrames(clip, ClipTrack::kAudio);
    const auto playedSound = codedFrames(dir.file("free.flv"), ClipTrack::kAudio);
    EXPECT_TRUE(playedSound == sound)
        << "the free viewer played " << playedSound.size() << " of " << sound.size();
}

}  // namespace
}  // namespace VXMediaTrans
