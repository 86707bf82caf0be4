// A presenter that stops and then starts again in the same module, to a viewer who stays: the
// presenter is a module in this process, the proxy and the viewer vxproxy and vxhost as a user
// runs them.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/system/address_utils.h"
#include "protocol/wire/proxy_addr_info.h"
#include "standin/proxy/proxy_list.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/clip_presenter.h"
#include "support/eventually.h"
#include "support/flv_tags.h"
#include "support/media_clip.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kClipSeconds = 10;
/// The presenter sends the clip until here, and from here again, on a key frame of the clip.
constexpr u32 kStopAtMs = 2500;
constexpr u32 kStartAgainAtMs = 6000;
/// Waits out the viewer's buffer, as vxhost does, before each stop of the presenter.
constexpr auto kViewersBuffer = 1500ms;
/// Far longer than a watch takes to end on a signal.
constexpr auto kEndPatience = 10s;

class PresentAgain : public testing::Test {
protected:
    void SetUp() override { makeLiveClip(m_clip, {.m_seconds = kClipSeconds}); }

    /// The viewer watches; the presenter presents the clip's first seconds, waits out the viewer's
    /// buffer, stops, and two seconds later starts again with the rest of the clip, sending nothing
    /// meanwhile. Its session has a start stamp of its own, as each publish of vxhost has.
    void presentTwice() {
        std::filesystem::remove(m_played);
        std::filesystem::remove(m_dir.file("proxy.log"));
        const u16 port = freePort();
        ChildProcess proxy({builtProgramPath("vxproxy"), "--port", std::to_string(port)},
                           m_dir.file("proxy.log"));
        ASSERT_TRUE(says("proxy.log", "listening"));
        ProxyAddrInfo address;
        address.m_ip = kLoopbackIp;
        address.m_tcpPorts = address.m_udpPorts = {port};
        ClipPresenter presenter(m_clip, address, standin::newSessionStart());
        ChildProcess viewer(
            {builtProgramPath("vxhost"), "watch", m_played, "--proxy",
             "127.0.0.1:" + std::to_string(port), "--name", presenter.name(), "--seconds", "120"},
            m_dir.file("viewer.log"));
        ASSERT_TRUE(says("viewer.log", "watching"));
        presenter.startPictures();
        presenter.send(0, kStopAtMs);
        // As vxhost does, the presenter waits out the viewer's buffer before it stops, so that
        // the viewer plays the first session whole too.
        const auto sendsNothing = [](u32) { return std::nullopt; };
        const auto stopAtMs = kStopAtMs + static_cast<u32>(kViewersBuffer / 1ms);
        presenter.send(kStopAtMs, stopAtMs, sendsNothing);
        presenter.stop();
        presenter.send(stopAtMs, kStartAgainAtMs, sendsNothing);
        presenter.startPictures();
        presenter.startSound();
        presenter.send(kStartAgainAtMs, std::numeric_limits<u32>::max());
        std::this_thread::sleep_for(kViewersBuffer);
        presenter.stop();
        // The stop has made the viewer drop whatever it still held: it has played all it will.
        viewer.signal(SIGINT);
        ASSERT_EQ(viewer.waitFor(kEndPatience), 0) << fileContent(m_dir.file("viewer.log"));
    }

    bool says(const char* file, const char* text) const {
        return eventually(
            [&] { return fileContent(m_dir.file(file)).find(text) != std::string::npos; });
    }

    /// Whether what the viewer played holds, unbroken, the clip's track from `fromMs` to its end.
    /// Sound is compared as coded: a decoded frame depends on the one before it.
    bool hasPlayedToTheEnd(ClipTrack track, u32 fromMs) const {
        const bool isVideo = track == ClipTrack::kVideo;
        const auto framesOf = [isVideo](const std::string& path) {
            return isVideo ? decodedFrames(path, ClipTrack::kVideo)
                           : codedFrames(path, ClipTrack::kAudio);
        };
        const auto original = framesOf(m_clip);
        const auto wanted = std::span(original).subspan(framesBefore(track, fromMs));
        const auto played = framesOf(m_played);
        const bool isUnbroken = !wanted.empty() && !std::ranges::search(played, wanted).empty();
        if (!isUnbroken) {
            std::printf("played %zu %s, not all of the %zu from %u ms on\n", played.size(),
                        isVideo ? "pictures" : "sound frames", wanted.size(), fromMs);
        }
        return isUnbroken;
    }

    /// How many frames of the track the clip has before `ms`.
    std::size_t framesBefore(ClipTrack track, u32 ms) const {
        const FlvTags tags(m_clip);
        return std::ranges::count_if(tags.tags(), [&](const FlvTags::Tag& tag) {
            const bool isFrame = track == ClipTrack::kVideo
                                     ? tag.m_isPicture
                                     : tag.m_type == FlvTags::kAudio && tags.data(tag)[1] == 1;
            return isFrame && tag.m_stampMs < ms;
        });
    }

    const TempDir m_dir;
    const std::string m_clip = m_dir.file("clip.flv");
    const std::string m_played = m_dir.file("played.flv");
};

/// The second session is seen at once: the viewer plays every picture of it from its first key
/// frame, and its sound with them, and says that the path carried the whole stream: the numbers
/// that the presenter skips as it starts again are no loss. This runs in real time, and a machine
/// that stalls drops frames, so a fault counts only when it comes three times.
TEST_F(PresentAgain, AViewerPlaysTheSecondSessionFromItsFirstKeyFrame) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(presentTwice());
        const bool hasPictures = hasPlayedToTheEnd(ClipTrack::kVideo, kStartAgainAtMs);
        const bool hasSound = hasPlayedToTheEnd(ClipTrack::kAudio, kStartAgainAtMs);
        const bool saysWhole =
            fileContent(m_dir.file("viewer.log")).find("the path carried the whole stream") !=
            std::string::npos;
        if (hasPictures && hasSound && saysWhole) {
            return;
        }
    }
    ADD_FAILURE() << "the second session never played whole, or the watch did not say so\n"
                  << fileContent(m_dir.file("viewer.log"));
}

}  // namespace
}  // namespace VXMediaTrans
