// One viewer of a sliced stream, through the shared library and in real time.

#include <gmock/gmock.h>

#include <vxmediatrans/vxmediatrans.h>

#include "foundation/byte_io.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/messages/slice.h"
#include "support/arrived.h"
#include "support/eventually.h"
#include "support/loaded_module.h"
#include "support/p2p_session.h"

namespace VXMediaTrans {
namespace {

namespace programme = standin::programme;
using p2p_session::kStreamId;
using standin::SliceCdn;
using testing::IsEmpty;

// Each test builds its viewer, CDN and proxy anew, and m_played gathers what the host received
// over all playUpTo calls of that test, so the closing checks look at the whole run and not only
// at its last stretch.
class P2PViewerTest : public testing::Test {
protected:
    void SetUp() override { m_module.join(); }

    /// Gives the first frame that the CDN has yet to send.
    u32 watchPastTheQuickStart() {
        p2p_session::openStream(m_module, m_cdn.baseUrl());
        p2p_session::passCdnProxies(m_module, {m_proxy.address()});
        EXPECT_TRUE(m_host.waitForLog("fast access end"));
        // A frame is asked for only once a later one has come.
        playUpTo(m_cdn.frameCount());
        // Read again after playUpTo, because the CDN goes on sending meanwhile: the count taken
        // before the wait may already be behind.
        return m_cdn.frameCount();
    }

    // A timeout fails the test but returns only from this helper, so the caller's next lines still
    // run. Each poll moves new deliveries into m_played, and the empty check guards back() until
    // the first picture comes.
    void playUpTo(u32 frame) {
        ASSERT_TRUE(eventually([&] {
            m_played.takeFrom(m_host);
            return !m_played.m_video.empty() && m_played.m_video.back() >= frame;
        }));
    }

    // Gaps before `frame` are tolerated, but a corrupt or out-of-order picture counts from the
    // start of the session. The size check must be fatal, since back() on an empty list is
    // undefined.
    void expectAllPlayedFrom(u32 frame) {
        EXPECT_EQ(m_played.m_corruptFrames, 0U);
        EXPECT_TRUE(std::ranges::is_sorted(m_played.m_video));
        EXPECT_THAT(p2p_session::missingFrames(m_played.m_video, frame), IsEmpty());
        ASSERT_GT(m_played.m_audio.size(), 0U);
        EXPECT_GT(m_played.m_audio.back(), programme::firstAudioFrameOf(frame));
        EXPECT_THAT(
            p2p_session::missingFrames(m_played.m_audio, programme::firstAudioFrameOf(frame)),
            IsEmpty());
    }

    standin::MediaProxy m_proxy;
    // The order of these members matters: m_host refers into m_module, and m_cdn is built with the
    // host's clock. Destruction runs in reverse, so the CDN goes before the module.
    LoadedModule m_module{{.m_clockMode = standin::Clock::Mode::kReal}};
    standin::Host& m_host = m_module.host();
    SliceCdn m_cdn{m_host.clock(), programme::Kind::kMedia, kStreamId};
    p2p_session::Played m_played;
};

TEST_F(P2PViewerTest, PlaysEveryFrameAndRepairsHolesByRangePulls) {
    const u32 first = watchPastTheQuickStart();
    m_cdn.m_holeSpacing = 47;
    playUpTo(first + 5 * programme::kFramesPerGop);
    // Holes stop before the last wait, so that the final frames compared are not ones whose repair
    // has only just begun.
    m_cdn.m_holeSpacing = 0;
    playUpTo(m_cdn.frameCount());
    expectAllPlayedFrom(first);

    // A set, because one slice may be asked for more than once.
    std::set<u64> pulled;
    for (const standin::CdnRequest& request : m_cdn.requests().all()) {
        std::ranges::copy(request.rangeSeqs(), std::inserter(pulled, pulled.end()));
    }
    // Without a least number of holes, the superset check below would also hold for an empty set.
    EXPECT_GT(m_cdn.holes().size(), 10U);
    EXPECT_THAT(pulled, testing::IsSupersetOf(m_cdn.holes()));
}

TEST_F(P2PViewerTest, AsksForNoHoleOfTheQuickStart) {
    m_cdn.m_holeSpacing = 47;
    p2p_session::openStream(m_module, m_cdn.baseUrl());
    p2p_session::passCdnProxies(m_module, {m_proxy.address()});
    // The backlog comes at once, and the quick start goes on for a second beyond it.
    ASSERT_TRUE(eventually([&] { return m_cdn.holes().size() >= 10; }));
    m_cdn.m_holeSpacing = 0;
    // Taken after the spacing is back at zero and before it is set again, so this copy separates
    // the early holes from the later ones.
    const std::set<u64> quickStartHoles = m_cdn.holes();
    ASSERT_TRUE(m_host.waitForLog("fast access end"));
    playUpTo(m_cdn.frameCount());

    const u32 first = m_cdn.frameCount();
    m_cdn.m_holeSpacing = 47;
    playUpTo(first + 5 * programme::kFramesPerGop);
    m_cdn.m_holeSpacing = 0;
    playUpTo(m_cdn.frameCount());
    expectAllPlayedFrom(first);

    std::set<u64> pulled;
    for (const standin::CdnRequest& request : m_cdn.requests().all()) {
        std::ranges::copy(request.rangeSeqs(), std::inserter(pulled, pulled.end()));
    }
    std::set<u64> laterHoles;
    // Both inputs are ordered sets, as set_difference requires. With holes {5, 9, 14} and quick
    // start holes {5, 9}, only 14 is left to be expected among the pulls.
    std::ranges::set_difference(m_cdn.holes(), quickStartHoles,
                                std::inserter(laterHoles, laterHoles.end()));
    EXPECT_GT(laterHoles.size(), 10U);
    EXPECT_THAT(pulled, testing::IsSupersetOf(laterHoles));
    for (const u64 seq : quickStartHoles) {
        EXPECT_FALSE(pulled.contains(seq)) << seq;
    }
}

TEST_F(P2PViewerTest, ReceivesASignalStream) {
    constexpr u32 kMessages = 60;
    auto& deliveries = m_host.record<SignalStreamDataEvent>();
    SliceCdn cdn(m_host.clock(), programme::Kind::kSignal, p2p_session::kSignalStreamId);
    cdn.m_holeSpacing = 23;
    p2p_session::openSignalStream(m_module, cdn.baseUrl());
    ASSERT_TRUE(deliveries.waitForFirst());

    std::set<std::string> awaited;
    // Counts distinct messages, not frames: a text already in the set adds nothing and the loop
    // goes on to the next frame.
    for (u32 frame = cdn.frameCount(); awaited.size() < kMessages; ++frame) {
        awaited.insert(programme::signalMessage(frame));
    }
    // Messages from before the awaited range, or repeated ones, erase nothing and do no harm.
    EXPECT_TRUE(eventually([&] {
        for (const SignalStreamDataEvent& delivery : deliveries.take()) {
            EXPECT_EQ(delivery.m_streamId, p2p_session::kSignalStreamId);
            for (const std::string& message : delivery.m_messages) {
                awaited.erase(message);
            }
        }
        return awaited.empty();
    })) << awaited.size()
        << " messages are missing";

    CloseSignalStreamRequest close;
    close.m_streamId = p2p_session::kSignalStreamId;
    m_module.call(close);
    EXPECT_TRUE(eventually([&] { return cdn.fullPullCount() == 0; }));
    EXPECT_TRUE(m_host.waitForLog("delete stream receiver"));
}

TEST_F(P2PViewerTest, SlicesForgedByAStrangerChangeNothingThatIsPlayed) {
    // Recording starts before the stream is opened, so that the viewer's first pings are kept. The
    // one that came over UDP gives the address the stranger sends to.
    auto& pings = m_proxy.record<PCdnProxyPing>();
    const u32 first = watchPastTheQuickStart();
    const standin::Peer viewer =
        arrived(pings.waitFor([](const auto& ping) { return !ping.peer.isTcp(); })).peer;

    // Whole frames under the numbers of slices that are still to come, and far beyond, in the names
    // of an unknown viewer and of the CDN.
    standin::MediaProxy stranger;
    const u64 nextSeq = m_cdn.endSeq();
    u64 ahead = 100;
    for (const u64 uid : {4242ULL, 0ULL, 0xFFFFFFFFULL}) {
        // The counter never repeats an offset: the first uid gets nextSeq + 101 and nextSeq +
        // 1,000,102, the second nextSeq + 103 and nextSeq + 1,000,104. Braces evaluate left to
        // right, so the two increments are well ordered.
        for (const u64 seq : {nextSeq + ++ahead, nextSeq + ++ahead + 1'000'000}) {
            P2PCdnStreamDataPacket slice;
            slice.m_sliceSeq = seq;
            slice.m_uid = uid;
            slice.m_streamId = kStreamId;
            slice.m_packedWord = standin::MediaEngine::kPFrame;
            slice.m_packetCount = 1;
            slice.m_frameId = first + 11;
            slice.m_payload = asText(programme::videoPayload(first + 11)).substr(0, 1000);
            // Comes last, once each field above has its final value.
            slice.sealWithCheckByte();
            stranger.send(viewer, slice);
        }
    }
    playUpTo(first + 4 * programme::kFramesPerGop);
    expectAllPlayedFrom(first);
}

}  // namespace
}  // namespace VXMediaTrans
