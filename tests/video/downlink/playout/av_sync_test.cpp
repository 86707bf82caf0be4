#include "video/downlink/sync/av_sync.h"

#include <gmock/gmock.h>

#include "played_stream.h"
#include "video/downlink/sync/multi_audio_syncer.h"

namespace VXMediaTrans {
namespace {

using testing::AllOf;
using testing::Ge;
using testing::Le;

/// Two streams with one capture clock. The sync sees only a holder and its buffer, so a second
/// video stream can take the audio's place.
class AVSyncTest : public testing::Test {
protected:
    /// Lets both run, each starting after its own path's delay.
    void play(u32 ms, u32 videoPathMs, u32 audioPathMs) {
        // Time carries on from the last call. In each cycle the due frames are delivered before
        // the clock moves, and the audio runs before the video, which is handed the audio's holder
        // and so sees it at the same point in time.
        for (const u32 end = m_elapsedMs + ms; m_elapsedMs < end;) {
            feed(m_video, m_nextVideoId, videoPathMs);
            feed(m_audio, m_nextAudioId, audioPathMs);
            m_module.host().clock().advance(PlayedStream::kCycleMs);
            m_elapsedMs += PlayedStream::kCycleMs;
            m_audio.cycle();
            m_video.cycle(&m_audio.holder());
        }
    }

    void feed(PlayedStream& stream, u32& nextId, u32 pathMs) const {
        // Frame n is due at n * kFrameMs plus the path's delay, so a path of 400 brings every
        // frame 400 ms later than a path of 0.
        while (nextId * PlayedStream::kFrameMs + pathMs <= m_elapsedMs) {
            stream.deliver(stream.makeFrame(nextId++));
        }
    }

    i32 videoLagMs() {
        // The deltas are unsigned, so the cast is what makes a smaller video delta come out
        // negative: 1000 against 1150 gives -150.
        return static_cast<i32>(m_video.buffer().getDecodeDelta() -
                                m_audio.buffer().getDecodeDelta());
    }

    RunningModule m_module;
    PlayedStream m_video{m_module, {.m_streamId = 1}};
    PlayedStream m_audio{m_module, {.m_streamId = 2}};
    u32 m_elapsedMs = 0;
    u32 m_nextVideoId = 1;
    u32 m_nextAudioId = 1;
};

// The rule is a piece of the log line that the expected branch writes, so a case proves which
// branch ran and not just that the deltas met.
struct FirstSyncCase {
    u32 m_videoPathMs;
    u32 m_audioPathMs;
    const char* m_rule;
};

class FirstSyncTest : public AVSyncTest, public testing::WithParamInterface<FirstSyncCase> {};

TEST_P(FirstSyncTest, MakesTheDeltasEqual) {
    play(3000, GetParam().m_videoPathMs, GetParam().m_audioPathMs);
    EXPECT_THAT(videoLagMs(), AllOf(Ge(-5), Le(5)));  // A step of steering may follow.
    EXPECT_EQ(m_module.host().countLogLines(GetParam().m_rule), 1U);
    EXPECT_TRUE(m_audio.buffer().isFirstSyncDone());
}

INSTANTIATE_TEST_SUITE_P(Paths, FirstSyncTest,
                         testing::Values(FirstSyncCase{0, 0, "same, do nothing"},
                                         FirstSyncCase{0, 400, "audioBigger, increase vDecode"},
                                         FirstSyncCase{0, 700, "audioBigger, decrease aDecode"},
                                         FirstSyncCase{200, 0, "videoBuffer too much"},
                                         FirstSyncCase{600, 0, "try to rejudge"}));

TEST_F(AVSyncTest, LaterDriftDelaysTheEarlierSide) {
    play(3000, 0, 0);
    m_video.buffer().forceIncreaseDecodeDelta(150);
    const u32 videoDelta = m_video.buffer().getDecodeDelta();
    // Play has lasted 7 s after this call and 9.5 s after the next, and the second sync falls
    // between the two.
    play(4000, 0, 0);
    EXPECT_EQ(videoLagMs(), 150) << "syncs are six seconds apart";
    play(2500, 0, 0);
    // The video's delta was read after the forced increase, so this shows that the audio moved up
    // by 150 and the video did not move back.
    EXPECT_EQ(m_audio.buffer().getDecodeDelta(), videoDelta);
    EXPECT_EQ(videoLagMs(), 0);
}

TEST_F(AVSyncTest, HighQualityStartSharesOneFastDelta) {
    // The video gets its frame first and is cycled while the audio still has none; only the second
    // pass has a frame on both sides.
    for (PlayedStream* stream : {&m_video, &m_audio}) {
        stream->buffer().setEnableFastPlayHightQualityMode(true);
        AVFrame frame = stream->makeFrame(1);
        frame.m_bFastAccess = true;
        stream->deliver(frame);
        m_module.host().clock().advance(150);
        m_video.cycle(&m_audio.holder());
    }
    const u32 fastDelta = m_video.buffer().getJitterBufferInfo(0).m_fastDecodeDelta;
    // Without this check, two deltas that were both left at 0 would pass as equal.
    EXPECT_NE(fastDelta, 0U);
    EXPECT_EQ(m_audio.buffer().getJitterBufferInfo(0).m_fastDecodeDelta, fastDelta);

    m_video.stream(2, 3);
    EXPECT_EQ(m_video.buffer().getDecodeDelta(), fastDelta);
}

TEST(MultiAudioSyncerTest, OthersFollowTheLongestBuffer) {
    MultiAudioSyncer syncer;
    const auto changeFor = [&syncer](u64 streamId, u32 bufferMs) {
        // Each call starts from a fresh delta of 50'000, so the result is the change of that call
        // alone, and a decrease shows as a negative number.
        JitterBufferInfo info{.m_decodeDelta = 50'000, .m_bufferPlayTime = bufferMs};
        const bool changed = syncer.syncAudio(streamId, info);
        EXPECT_EQ(changed, info.m_decodeDelta != 50'000);
        return static_cast<i32>(info.m_decodeDelta - 50'000);
    };
    syncer.addAudio(1);
    syncer.updateAudioInfo(1, 13'000, 1);
    syncer.updateAudioInfo(3, 20'000, 1);  // Never added.
    EXPECT_EQ(changeFor(2, 1000), 0) << "a lone stream leads nobody";

    syncer.addAudio(2);
    syncer.updateAudioInfo(2, 30'001, 1);  // Implausible.
    // Stream 1 has the longest plausible buffer, 13'000, and leads, so it is not changed itself.
    EXPECT_EQ(changeFor(1, 1000), 0);
    // A gap of 13'000 - 12'201 = 799 is let be, while 800 is made up in full. Had the 20'000 of
    // stream 3 counted, the gap would be 7'799.
    EXPECT_EQ(changeFor(2, 12'201), 0);
    EXPECT_EQ(changeFor(2, 12'200), 800);
    // The gap is 12'000, but one change goes no further than 10'000.
    EXPECT_EQ(changeFor(2, 1000), 10'000);
    EXPECT_EQ(changeFor(2, 14'000), -1000);

    // Stream 2 is alone again, so the input that gave 10'000 above now gives 0.
    syncer.deleteAudio(1);
    EXPECT_EQ(changeFor(2, 1000), 0);
}

}  // namespace
}  // namespace VXMediaTrans
