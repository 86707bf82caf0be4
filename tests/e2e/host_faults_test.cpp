// The host lets the module down: its allocator gives null now and then, or the directory it names
// cannot be written. The module loses at most the frame or the cache entry, and goes on.

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include <vxmediatrans/events.h>
#include <vxmediatrans/requests.h>

#include "protocol/messages/audio_detect.h"
#include "protocol/messages/audio_params.h"
#include "standin/media_engine.h"
#include "support/arrived.h"
#include "support/audio_proxy.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/loaded_module.h"
#include "support/media_clip.h"
#include "support/proxy_session.h"

namespace VXMediaTrans {
namespace {

using Refusals = standin::CountedMemory::Refusals;

constexpr int kClipSeconds = 40;  // longer than the test, with room for a slow machine
/// Two seconds of the clip's pictures and of its sound.
constexpr std::size_t kPicturesAfterRecovery = 50;
constexpr std::size_t kSoundsAfterRecovery = 86;

bool isWholePicture(const standin::CodedFrame& coded) {
    const bool isKeyFrame = coded.m_frame.m_frameType == standin::MediaEngine::kIdrFrame ||
                            coded.m_frame.m_frameType == standin::MediaEngine::kIFrame;
    const standin::VideoPayload payload = standin::parseVideoPayload(coded.m_payload, isKeyFrame);
    return payload.m_codec == kCodecH264 && !payload.m_nalUnits.empty();
}

/// An ADTS frame whose header gives its length.
bool isWholeSound(const standin::CodedFrame& coded) {
    const std::vector<u8>& bytes = coded.m_payload;
    if (bytes.size() < 7 || bytes[0] != 0xFF || (bytes[1] & 0xF6) != 0xF0) {
        return false;
    }
    const std::size_t length = (bytes[3] & 0x03U) << 11 | u32{bytes[4]} << 3 | u32{bytes[5]} >> 5;
    return length == bytes.size();
}

/// A spell of refusals, which lasts until so many calls have been refused.
struct Spell {
    const char* m_what;
    Refusals m_refusals;
    u64 m_refusedCalls;
};

const Spell kSpells[] = {
    {"one call in five", {.seed = 1, .oneIn = 5, .runLength = 1}, 40},
    {"runs of 60 calls", {.seed = 2, .oneIn = 300, .runLength = 60}, 120},
    {"every call", {.seed = 3, .oneIn = 1, .runLength = 1}, 100},
};

/// A presenter in its own process publishes a clip through a stand-in proxy, and the module, in
/// this one, watches it with the stand-in host.
class AllocatorFaults : public testing::Test {
protected:
    void SetUp() override {
        makeClip(m_dir.file("clip.flv"), kClipSeconds);
        m_module.host().on<AudioSpeakerEvent>([this](const AudioSpeakerEvent& event) {
            if (event.m_media == AudioSpeakerEvent::kVideo &&
                event.m_action == AudioSpeakerEvent::kArrived) {
                SubscribeStreamRequest request;
                request.m_appId = TestUser().m_appId;
                request.m_streamId = event.m_streamId;
                request.m_subscribe = true;
                m_module.call(request);
            }
        });
        ASSERT_TRUE(m_session.logIn(m_proxy));
        m_presenter.emplace(
            std::vector<std::string>{builtProgramPath("vxhost"), "publish", m_dir.file("clip.flv"),
                                     "--proxy", "127.0.0.1:" + std::to_string(m_proxy.tcpPort()),
                                     "--udp-port", std::to_string(m_proxy.udpPort()), "--name",
                                     m_session.stream().name},
            m_dir.file("presenter.log"));
    }

    /// Waits until the decoders have had two more seconds of both pictures and sound.
    [[nodiscard]] testing::AssertionResult playsOn() {
        const std::size_t pictures = m_module.host().videoFrames().size();
        const std::size_t sounds = m_module.host().audioFrames().size();
        if (!m_module.host().videoFrames().waitForCount(pictures + kPicturesAfterRecovery)) {
            return testing::AssertionFailure()
                   << "pictures stopped at " << m_module.host().videoFrames().size();
        }
        if (!m_module.host().audioFrames().waitForCount(sounds + kSoundsAfterRecovery)) {
            return testing::AssertionFailure()
                   << "sound stopped at " << m_module.host().audioFrames().size();
        }
        return testing::AssertionSuccess();
    }

    TempDir m_dir;
    standin::MediaProxy m_proxy;
    LoadedModule m_module{{.m_clockMode = standin::Clock::Mode::kReal}};
    ProxySession m_session{m_module, ProxySession::kAudience};
    std::optional<ChildProcess> m_presenter;
};

TEST_F(AllocatorFaults, AWatchedStreamPlaysOnOnceTheAllocatorRecovers) {
    standin::CountedMemory& memory = m_module.host().memory();
    ASSERT_TRUE(playsOn());
    for (const Spell& spell : kSpells) {
        SCOPED_TRACE(spell.m_what);
        const u64 refusedBefore = memory.refusedCount();
        memory.refuseNowAndThen(spell.m_refusals);
        EXPECT_TRUE(eventually(
            [&] { return memory.refusedCount() >= refusedBefore + spell.m_refusedCalls; }));
        memory.refuseNowAndThen(std::nullopt);
        ASSERT_TRUE(playsOn());
    }

    const std::vector<standin::CodedFrame> pictures = m_module.host().videoFrames().all();
    const std::vector<standin::CodedFrame> sounds = m_module.host().audioFrames().all();
    EXPECT_EQ(std::ranges::count_if(pictures, isWholePicture), std::ssize(pictures));
    EXPECT_EQ(std::ranges::count_if(sounds, isWholeSound), std::ssize(sounds));
}

/// The ways in which the module's directory fails it. Each holds also for root, whom permissions
/// would not stop.
enum class BadDirectory {
    kBelowAFile,           ///< Nothing can be made there.
    kNamesTakenByFolders,  ///< Each cache file's name is a folder's.
    kFull,                 ///< Each cache file leads to a device that takes no byte.
};

/// A module whose directory is bad in one of those ways. It logs in to a video proxy, which then
/// sends it to an audio proxy, where detection runs.
class UnwritableDirectory : public testing::TestWithParam<BadDirectory> {
protected:
    static constexpr u32 kAudioProxyIp = 0x0200007F;
    static constexpr u32 kCachedIp = 0x0300007F;
    /// The files in which the module keeps its caches.
    static constexpr const char* kCacheFiles[] = {"vpCache", "detect.dat"};

    void SetUp() override {
        std::ofstream(m_dir.file("file")) << "a file, so nothing can be made below it";
        for (const char* name : kCacheFiles) {
            if (GetParam() == BadDirectory::kNamesTakenByFolders) {
                std::filesystem::create_directories(m_dir.file(name) + "/kept");
            } else if (GetParam() == BadDirectory::kFull) {
                std::filesystem::create_symlink("/dev/full", m_dir.file(name));
            }
        }
    }

    std::string dataDirectory() const {
        return GetParam() == BadDirectory::kBelowAFile ? m_dir.file("file/data/")
                                                       : m_dir.path() + "/";
    }

    /// Starts a module, in place of any earlier one, up to its audio link.
    void start() {
        m_session.reset();
        m_module.reset();
        m_videoProxy.emplace();
        m_audioProxy.emplace(kAudioProxyIp);
        auto& logins = m_audioProxy->m_server.record<PQVSLoginMediaProxy>();
        m_module.emplace(ModuleOptions{.m_dataDirectory = dataDirectory()});
        m_session.emplace(*m_module, ProxySession::kAudience);
        ASSERT_TRUE(m_session->logIn(*m_videoProxy));

        PQVSMediaForceReconnect order;
        order.m_proxies = {m_audioProxy->address()};
        m_videoProxy->send(*m_videoProxy->copyOfClients().at(0).tcp, order);
        const auto login = logins.waitFor([](const auto& each) { return each.peer.isTcp(); });
        ASSERT_TRUE(login);
        m_audioClient = login->peer;
    }

    void tellAudioClient(u32 uri, const Marshallable& message) {
        m_audioProxy->m_server.send(*m_audioClient, uri, message);
    }

    std::vector<DetectItem> askForCachedVerdict() {
        auto& answers = m_audioProxy->m_server.record<PQVSDetectStartRes>();
        PSetMediaParam settings;
        settings.m_params = {{4144, 1}, {4145, 3}, {4146, 100}, {4147, 0}};
        tellAudioClient(PSetMediaParam::kQvsUri, settings);
        tellAudioClient(PDetectStart::kQvsUri, PDetectStart{});
        return arrived(answers.waitForFirst()).message.m_cachedItems;
    }

    std::size_t linesWith(std::string_view text, std::string_view alsoText = {}) {
        return m_module->host().log().count([&](const std::string& line) {
            return line.find(text) != std::string::npos && line.find(alsoText) != std::string::npos;
        });
    }

    TempDir m_dir;
    std::optional<standin::MediaProxy> m_videoProxy;
    std::optional<AudioProxy> m_audioProxy;
    std::optional<LoadedModule> m_module;
    std::optional<ProxySession> m_session;
    std::optional<standin::Peer> m_audioClient;
};

INSTANTIATE_TEST_SUITE_P(, UnwritableDirectory,
                         testing::Values(BadDirectory::kBelowAFile,
                                         BadDirectory::kNamesTakenByFolders, BadDirectory::kFull));

TEST_P(UnwritableDirectory, TheCachesAreNotKeptAndTheModuleGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(askForCachedVerdict().empty());
    PDetectSortedList verdict;
    verdict.m_tm = 77;
    verdict.m_items = {{.m_groupId = 7, .m_proxyIp = kCachedIp}};
    tellAudioClient(PDetectSortedList::kQvsUri, verdict);
    ASSERT_TRUE(m_module->host().log().waitFor([](const std::string& line) {
        return line.find("detect.dat open for write failed") != std::string::npos ||
               line.find("detect.dat failed write list size") != std::string::npos;
    }));

    // Neither cache is said to be kept, and no failure is tried again and again.
    const auto cacheLines = [this] {
        return linesWith("detect.dat") + linesWith("vpCache") + linesWith("createDir");
    };
    const std::size_t attempts = cacheLines();
    m_module->advanceSeconds(10);
    EXPECT_EQ(cacheLines(), attempts);
    EXPECT_EQ(linesWith("saveCache filename"), 0U);
    EXPECT_EQ(linesWith("writeCacheIpInfos") - linesWith("writeCacheIpInfos", "ret = 0"), 0U);

    // Nothing was kept, and the module still logs in and detects.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(askForCachedVerdict().empty());
    EXPECT_EQ(linesWith("VideoProxyCache create success") -
                  linesWith("VideoProxyCache create success", "ip num[0]"),
              0U);
    EXPECT_EQ(linesWith("loadCache filename"), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
