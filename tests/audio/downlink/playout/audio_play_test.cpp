/*
 * Plays received audio to a host on a clock that the tests advance by hand. In push play, frames
 * go into a handler, its step() decodes what is due into a play list, and the host pulls PCM from
 * that list; in pull play, the host takes whole frames from a handle for each stream. The payloads
 * carry the frame ids, so the tests can compare what was heard with what was sent. The managers
 * are singletons shared by the tests, and the fixture clears the handlers after each one.
 */
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include <vxmediatrans/events/audio_play.h>
#include <vxmediatrans/requests/audio.h>

#include "../../../video/downlink/playout/played_stream.h"
#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_frame_handler.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "support/running_module.h"
#include "video/downlink/playout/video_decode_thread.h"
#include "video/downlink/sync/av_sync.h"

namespace VXMediaTrans {
namespace {

constexpr u64 kUid = 7;
// The upper 32 bits are the uid, 7, and the lower ones are 1.
constexpr u64 kStream = 0x700000001;
constexpr u32 kFrameMs = 20;
// With 20 ms to a frame this is 32 bytes for each millisecond.
constexpr u32 kFrameBytes = 640;
constexpr u32 kCaptureBase = 500'000;

std::vector<u32> idsFrom(u32 first, std::size_t count) {
    std::vector<u32> ids(count);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

/// The tests play the receiver and run the decode thread's cycles by hand.
class AudioPlayTest : public testing::Test {
protected:
    AudioPlayTest() { m_module.fillUser(); }
    // The body runs before m_module is destroyed, so the handlers go while the host they use still
    // exists.
    ~AudioPlayTest() override { AudioFrameManager::instance()->clear(); }

    standin::Host& host() { return m_module.host(); }

    /// Every byte of the payload is the low byte of the id.
    AVFrame makeFrame(u32 id) {
        AVFrame frame;
        frame.m_mediaType = AVFrame::kAudio;
        frame.m_codecType = 1;
        frame.m_bVoiceActive = true;
        frame.m_idx = id;
        // Each frame takes one packet, and packet numbers go up in steps of 2.
        frame.m_endSeq = 2 * id;
        frame.m_duration = kFrameMs;
        frame.m_capStamp = kCaptureBase + id * kFrameMs;
        frame.m_recvStamp = host::tickCount();
        // Ids that are 256 apart sound the same, so tests that compare PCM stay at 200 frames or
        // count modulo 256.
        frame.m_data = host().memory().copyOf(std::vector<u8>(kFrameBytes, static_cast<u8>(id)));
        frame.m_dataLen = kFrameBytes;
        return frame;
    }

    AudioFrameHandler& addPushSpeaker(u32 gateMs) {
        audio_play::decodedFrames().addSpeaker(kUid, kStream);
        // The reference makes the handler that the next line looks up. No decode thread is started
        // here, so nothing is decoded until a test calls step().
        AudioFrameManager::instance()->addReference(kUid, gateMs, kStream);
        return *AudioFrameManager::instance()->getAudioFrameHandler(kStream);
    }

    void receive(AudioFrameHandler& handler, u32 id) {
        AVFrame frame = makeFrame(id);
        handler.addFrames({&frame, 1});
    }

    // Puts a frame straight into the play list, past the handler, its jitter buffer and the
    // decoder.
    void addDecoded(AVFrame frame) {
        std::set<u32> discarded;
        audio_play::decodedFrames().addDecodedFrame(kUid, kStream, frame, 0, 0, discarded);
    }

    std::vector<u8> pullPcm(u32 length) {
        std::vector<u8> pcm(length);
        PullAudioDataRequest request;
        request.m_streamId = kStream;
        request.m_buffer = pcm.data();
        request.m_length = length;
        m_module.call(request);
        // Cut to what the host was really given, so an empty result means that nothing was there
        // to play.
        pcm.resize(request.m_filledLength);
        return pcm;
    }

    void usePullPlay() {
        // Both modes are set before the handle is created.
        VXUserInfo::instance()->setLoginMode(1);
        VXUserInfo::instance()->setAudioPlayMode(1);
        audio_play::pullPlay().createHandle(kUid, kStream);
    }

    void push(u32 id, u64 streamId = kStream) {
        AVFrame frame = makeFrame(id);
        audio_play::pullPlay().pushFrames(streamId, {&frame, 1});
    }

    /// Appends the ids of the frames that are to be played.
    template <typename Request = PullAudioFramesRequest>
    Request pullInto(std::vector<u32>& ids, u64 streamId = kStream, Request request = {}) {
        AVFrameArray frames;
        request.m_streamId = streamId;
        request.m_frames = &frames;
        m_module.call(request);
        for (AVFrame& frame : frames) {
            if (!frame.m_bDiscarded) {
                ids.push_back(frame.m_idx);
            }
            // The frames pulled belong to the caller, and the discarded ones must be given back
            // like the others.
            host::mediaEngine().releaseFrame(frame);
        }
        return request;
    }

    RunningModule m_module;
};

// Runs 240 slots of 20 ms, with frames in the first 200; the other 40 let the delayed queue run
// empty.
TEST_F(AudioPlayTest, PushPlayGivesEveryByteInOrderThoughFramesComeSwapped) {
    auto& volumes = host().record<AudioFrameVolumeEvent>();
    AudioFrameHandler& handler = addPushSpeaker(400);
    std::vector<u8> heard;
    for (u32 slot = 1; slot <= 240; ++slot) {
        if (slot <= 200) {
            // From 41 on, pairs trade places: slot 41 brings 42, and slot 42 brings 41, as adding
            // -1U wraps around to subtract one. Slot 200 brings 199, so the pairs end complete.
            receive(handler, slot <= 40 ? slot : slot + (slot % 2 == 1 ? 1 : -1U));
        }
        handler.step(host::tickCount());
        // Together the two pulls take one frame, but the first ends inside it, so the list must
        // keep its place within a frame.
        for (const u32 length : {500U, 140U}) {
            std::ranges::copy(pullPcm(length), std::back_inserter(heard));
        }
        host().clock().advance(kFrameMs);
    }

    std::vector<u8> expected;
    for (const u32 id : idsFrom(1, 200)) {
        expected.insert(expected.end(), kFrameBytes, static_cast<u8>(id));
    }
    EXPECT_EQ(heard, expected);
    // One event for each of the four seconds of sound.
    EXPECT_EQ(volumes.all().size(), 4U);
    EXPECT_EQ(audio_play::decodedFrames().takePlayStat(kStream).m_played, 200U);
    // The clock has moved 4800 ms since the handler was made, so the time is not counted from then
    // but from something within the last second.
    EXPECT_FALSE(handler.hasRunLongerThan(host::tickCount(), 1000));
    EXPECT_TRUE(handler.hasRunLongerThan(host::tickCount() + 1000, 1000));
}

/// The first frame comes after the next five, resent, and two frames come late just as the queue
/// gets ready to start: the queue is past its ready point when the next frame tells it so. Its
/// oldest frames are no later for that, and every frame plays, from the first on.
TEST_F(AudioPlayTest, PushPlayFromAQueueFoundPastItsStartGivesEveryFrameFromTheFirst) {
    constexpr u32 kFrames = 200;
    std::vector<u32> arrivals = idsFrom(1, kFrames);
    // The first six become 2, 3, 4, 5, 6, 1.
    std::rotate(arrivals.begin(), arrivals.begin() + 1, arrivals.begin() + 6);
    // Places 10 to 13 become 13, 14, 11, 12, so 11 and 12 are the two late ones.
    std::rotate(arrivals.begin() + 10, arrivals.begin() + 12, arrivals.begin() + 14);
    ASSERT_EQ(arrivals[5], 1U);
    ASSERT_EQ(arrivals[10], 13U);
    AudioFrameHandler& handler = addPushSpeaker(400);
    // Beside pictures, as a live stream's sound plays, the first frames that are late are skipped.
    handler.switchToHasVideoMode(TestUser{}.m_appId, kStream, 400, /*fastPlayHqMode=*/false);
    std::vector<u8> heard;
    for (u32 slot = 0; slot < kFrames + 40; ++slot) {
        if (slot < kFrames) {
            receive(handler, arrivals[slot]);
        }
        handler.step(host::tickCount());
        std::ranges::copy(pullPcm(kFrameBytes), std::back_inserter(heard));
        host().clock().advance(kFrameMs);
    }

    std::vector<u8> expected;
    for (const u32 id : idsFrom(1, kFrames)) {
        expected.insert(expected.end(), kFrameBytes, static_cast<u8>(id));
    }
    // front() on an empty vector is undefined, so this has to stop the test.
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), 1U) << "the first frame that played";
    EXPECT_EQ(heard, expected);
}

struct SoundRate {
    u32 m_sampleRate;
    u32 m_hostFrameMs;  ///< The whole milliseconds that the host gives for a frame of 1024.
    u32 m_captureBase = kCaptureBase;  ///< The sender's stamp of frame 0.
};

class SentStampTest : public AudioPlayTest, public testing::WithParamInterface<SoundRate> {};

// The sender's stamps are exact, but the host knows the frame duration only to the millisecond.
// The grid that paces the frames follows them, also where the sender's clock wraps around.
TEST_P(SentStampTest, TheDecoderGetsEachFrameWithTheStampItWasSentWith) {
    constexpr u32 kSamples = 1024;
    constexpr u32 kSessionMs = 150'000;
    const u32 rate = GetParam().m_sampleRate;
    const u64 base = GetParam().m_captureBase;
    // Counted in 64 bits from the base, so rounding does not add up from frame to frame and the
    // order survives the wrap; the cast to u32 below gives the stamp as sent. At 44100 a frame
    // lasts 23.22 ms.
    const auto sentStamp = [&](u32 id) { return base + u64{id} * kSamples * 1000 / rate; };
    host().m_audioFrameMs = GetParam().m_hostFrameMs;
    AudioFrameHandler& handler = addPushSpeaker(200);

    u32 nextId = 1;
    for (u32 ms = 0; ms < kSessionMs; ++ms) {
        // A frame arrives in the millisecond of its stamp, so the path adds no jitter and any
        // error found below comes from the pacing.
        for (; sentStamp(nextId) - base <= ms; ++nextId) {
            AVFrame frame = makeFrame(nextId);
            frame.m_duration = GetParam().m_hostFrameMs;
            frame.m_capStamp = static_cast<u32>(sentStamp(nextId));
            frame.m_recvStamp = host::tickCount();
            handler.addFrames({&frame, 1});
        }
        if (ms % 10 == 0) {
            handler.step(host::tickCount());
            // 320 bytes every 10 ms is the same pace as one full frame every 20.
            pullPcm(kFrameBytes / 2);
        }
        host().clock().advance(1);
    }

    const auto decoded = host().audioFrames().all();
    ASSERT_GT(decoded.size(), (kSessionMs - 1000) * rate / kSamples / 1000);
    for (const standin::CodedFrame& coded : decoded) {
        const AVFrame& frame = coded.m_frame;
        // The low 32 bits of the difference, read as signed, stay right when one stamp has wrapped
        // and the other has not.
        const auto offMs = static_cast<i32>(frame.m_capStamp - sentStamp(frame.m_idx));
        ASSERT_LE(std::abs(offMs), 2) << "frame " << frame.m_idx << " of " << decoded.size();
    }
    const JitterBuffer& grid = handler.getStreamHolder().getJitterBuffer();
    ASSERT_NE(grid.getFirstFrameStamp(), 0U) << "the grid's reference was lost";
    // Projects the grid from its reference to the last frame in whole milliseconds. At 44100 a
    // grid of 23 ms falls about 1420 ms behind over 150 seconds, so being within 2 ms requires
    // that the reference moved along with the stamps.
    const u32 lastId = nextId - 1;
    const u32 gridStamp =
        grid.getFirstFrameStamp() + (lastId - grid.getFirstFrameId()) * GetParam().m_hostFrameMs;
    EXPECT_LE(std::abs(static_cast<i32>(gridStamp - static_cast<u32>(sentStamp(lastId)))), 2);
}

// The third sender's clock passes 0 a second in, and the grid's reference later in the session.
INSTANTIATE_TEST_SUITE_P(Rates, SentStampTest,
                         testing::Values(SoundRate{44100, 23}, SoundRate{48000, 21},
                                         SoundRate{44100, 23, 0xFFFFFFFF - 1000}));

TEST_F(AudioPlayTest, NothingIsDecodedForAHostThatIsNotPlaying) {
    host().m_playsAudio = false;
    AudioFrameHandler& handler = addPushSpeaker(100);
    for (u32 id = 1; id <= 50; ++id) {
        receive(handler, id);
        handler.step(host::tickCount());
        host().clock().advance(kFrameMs);
    }
    EXPECT_TRUE(host().audioFrames().all().empty());
    // Of the 50 frames a few may still wait behind the 100 ms gate, which is why the count need
    // not be 50.
    EXPECT_GT(handler.getQualityStatics().takeDecodeCounts().m_notPlaying, 40U);
}

TEST_F(AudioPlayTest, AHandlerLivesUntilItsLastReferenceGoes) {
    addPushSpeaker(100).startDecodeThread();
    AudioFrameManager& manager = *AudioFrameManager::instance();
    // The handler now has a plain and a subscribe reference. Dropping either one must leave the
    // decoder alive; only the second removal ends it.
    manager.addSubscribeReference(kUid, 100, 0, kStream);
    manager.removeReference(kStream);
    EXPECT_EQ(host().liveDecoders(), 1U);
    manager.removeSubscribeReference(kStream);
    EXPECT_EQ(host().liveDecoders(), 0U);
}

TEST_F(AudioPlayTest, ThePlayListCutsSilenceFirstAndCountsOnlyRealLosses) {
    AudioDecodedFrameMgr& lists = audio_play::decodedFrames();
    lists.addSpeaker(kUid, kStream);
    constexpr u32 kFarId = 0x7000'0000;
    for (const u32 id : {1U, 2U, 3U, 4U, 5U, 6U, 8U, kFarId}) {
        AVFrame frame = makeFrame(id);
        // Frame 4 is the only one without voice, which makes it the first to be cut.
        frame.m_bVoiceActive = id != 4;
        addDecoded(frame);
    }
    AVFrame used = makeFrame(7);
    // Frame 7 comes late and partly consumed. It is not heard and still counts as lost.
    used.m_consumedLen = 2;
    addDecoded(used);

    // Two frames' worth: first the silent 4, then 1 as the oldest of the rest. Neither appears
    // among the losses below.
    u32 needMs = 2 * kFrameMs;
    EXPECT_TRUE(lists.cutSpeaker(kStream, needMs));
    std::vector<u32> heard;
    for (auto pcm = pullPcm(kFrameBytes); !pcm.empty(); pcm = pullPcm(kFrameBytes)) {
        heard.push_back(pcm.front());
    }
    // The last 0 is the low byte of kFarId.
    EXPECT_EQ(heard, (std::vector<u32>{2, 3, 5, 6, 8, 0}));
    // The runs are frame 7 alone and then 9 to kFarId - 1, which is kFarId - 9 frames.
    EXPECT_EQ(lists.takeLossRuns(kStream), (std::vector<u32>{1, kFarId - 9}));
}

TEST_F(AudioPlayTest, LowLatencyPushPlayCutsAnOverLongBuffer) {
    VXUserInfo::instance()->setLoginMode(1);
    AudioFrameHandler& handler = addPushSpeaker(0);
    u32 longestMs = 0;
    for (u32 id = 1; id <= 300; ++id) {  // The host pulls nothing.
        receive(handler, id);
        handler.step(host::tickCount());
        host().clock().advance(kFrameMs);
        // Measured after each step, so the peak shows even though a cut shortens the buffer again.
        // 300 frames are 6 seconds, twice what may pile up.
        longestMs = std::max(longestMs, audio_play::decodedFrames().getDecodedBufferTime(kStream));
    }
    EXPECT_GT(longestMs, 2900U);
    EXPECT_LE(longestMs, 3000U);
    EXPECT_GE(host().countLogLines("meet cut down important frame"), 1U);
}

TEST_F(AudioPlayTest, MutingDropsWhatWaits) {
    audio_play::decodedFrames().addSpeaker(kUid, kStream);
    for (u32 id = 1; id <= 10; ++id) {
        addDecoded(makeFrame(id));
    }
    // Shows that sound was ready before the mute; without it the empty pull at the end would prove
    // nothing.
    ASSERT_EQ(pullPcm(kFrameBytes).size(), kFrameBytes);
    SwitchMuteRequest mute;
    mute.m_mute = true;
    m_module.call(mute);
    EXPECT_EQ(audio_play::decodedFrames().getDecodedBufferTime(kStream), 0U);
    EXPECT_TRUE(pullPcm(kFrameBytes).empty());
}

TEST_F(AudioPlayTest, APullCountsTheDeviceTimeOfAnyFloatTheHostGives) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Converting a float that does not fit an integer is undefined in C++, so NaN and negative
    // values must become 0 and too large ones the maximum before the conversion.
    const std::pair<float, u32> cases[] = {
        {2.5F, 2500},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-3.0F, 0},
        {-kInfinity, 0},
        {1e30F, std::numeric_limits<u32>::max()},
        {kInfinity, std::numeric_limits<u32>::max()},
    };
    AudioDecodedFrameMgr& lists = audio_play::decodedFrames();
    for (const auto& [seconds, expectedMs] : cases) {
        // A new speaker for each case, so that no device time is carried over from the one before.
        lists.addSpeaker(kUid, kStream);
        PullAudioDataRequest request;
        request.m_streamId = kStream;
        request.m_deviceDelaySeconds = seconds;
        m_module.call(request);
        EXPECT_EQ(lists.takePlayStat(kStream).m_sysPlayMs, expectedMs) << seconds;
        lists.deleteSpeaker(kStream);
    }
}

TEST_F(AudioPlayTest, PullPlayServesEachSpeakerAndSilencesAMutedOne) {
    constexpr u64 kOtherUid = 8;
    constexpr u64 kOtherStream = 0x800000001;
    usePullPlay();
    audio_play::pullPlay().createHandle(kOtherUid, kOtherStream);
    std::vector<u32> first;
    std::vector<u32> second;
    for (u32 id = 1; id <= 120; ++id) {
        // The mute comes before frame 51 is pushed, so exactly the first 50 of the second stream
        // are heard while the first stream plays on.
        if (id == 51) {
            MuteSpeakerRequest mute;
            mute.m_uid = kOtherUid;
            mute.m_mute = true;
            m_module.call(mute);
        }
        if (id <= 100) {
            push(id == 70 ? 60 : id);  // 70 is lost, and 60 comes again too late.
            push(id, kOtherStream);
        }
        pullInto(first);
        pullInto(second, kOtherStream);
        host().clock().advance(kFrameMs);
    }
    std::vector<u32> expected = idsFrom(1, 100);
    std::erase(expected, 70);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, idsFrom(1, 50));
    // The late copy of 60 is the one outdated frame; the gap at 70 is logged once and does not
    // hold up 71.
    EXPECT_EQ(audio_play::pullPlay().takePlayStat(kStream).m_outdated, 1U);
    EXPECT_EQ(host().countLogLines("meet net loss audio frame"), 1U);
}

TEST_F(AudioPlayTest, PullPlayCatchesUpAfterTheHostStalled) {
    usePullPlay();
    // The host pulls nothing while five seconds of sound pile up.
    for (u32 id = 1; id <= 250; ++id) {
        push(id);
        host().clock().advance(kFrameMs);
    }
    std::vector<u32> ids;
    EXPECT_TRUE(pullInto<PullAudioFramesAcceleratedRequest>(ids).m_accelerating);
    // The clock stands still here, so the backlog is worked off by the pulls alone.
    for (u32 pull = 0; pull < 300; ++pull) {
        pullInto(ids);
    }
    EXPECT_FALSE(pullInto<PullAudioFramesAcceleratedRequest>(ids).m_accelerating);
    ASSERT_FALSE(ids.empty());
    // Fewer than 50 of the 250 frames are played and the rest are skipped, yet order is kept and
    // the newest frame is reached.
    EXPECT_LT(ids.size() * kFrameMs, 1000U);
    EXPECT_TRUE(std::ranges::is_sorted(ids));
    EXPECT_EQ(ids.back(), 250U);
}

TEST_F(AudioPlayTest, PullPlayCountsAGapOfTwoBillionFramesAtOnce) {
    usePullPlay();
    constexpr u32 kFarId = 0x7FFFFFF0;
    // Before the first pull no frame id is too far ahead.
    for (u32 id = 1; id <= 10; ++id) {
        push(id);
        host().clock().advance(kFrameMs);
    }
    AVFrame far = makeFrame(kFarId);
    // By its stamp this frame follows directly on frame 10, so it is due at once although its id
    // is far away.
    far.m_capStamp = kCaptureBase + 11 * kFrameMs;
    audio_play::pullPlay().pushFrames(kStream, {&far, 1});

    std::vector<u32> ids;
    // The limit of 100 pulls ends the test if the far frame never comes.
    for (int pull = 0; pull < 100 && ids.size() < 11; ++pull) {
        pullInto(ids);
        host().clock().advance(kFrameMs);
    }
    std::vector<u32> expected = idsFrom(1, 10);
    expected.push_back(kFarId);
    EXPECT_EQ(ids, expected);
    // Missing are 11 to kFarId - 1, which is 2147483632 - 11 = 2147483621 frames. The number has
    // to come from a subtraction, as a walk over the ids would take far too long.
    EXPECT_EQ(host().countLogLines("netlosscnt:2147483621/2147483621"), 1U);

    AVFrame waiting = makeFrame(kFarId + 1);  // For the handle to give back at uninit.
    waiting.m_capStamp = far.m_capStamp + kFrameMs;
    audio_play::pullPlay().pushFrames(kStream, {&waiting, 1});
}

TEST_F(AudioPlayTest, APulledStreamIsSilentOnlyAfterSixSecondsWithoutAFrame) {
    usePullPlay();
    constexpr u32 kSilenceMs = 6000;
    const AudioPullPlay& play = audio_play::pullPlay();
    for (u32 id = 1; id <= 500; ++id) {  // Ten seconds of sound.
        push(id);
        host().clock().advance(kFrameMs);
        // After six seconds this would fail if the age ran from the creation of the handle.
        // Nothing is pulled here, so arriving frames alone keep it young.
        ASSERT_FALSE(play.isHandleOlderThan(kStream, host::tickCount(), kSilenceMs)) << id;
    }
    // The loop left the clock 20 ms past the last push, so this makes it exactly 6000 ms, which is
    // not yet older; one more millisecond is.
    host().clock().advance(kSilenceMs - kFrameMs);
    EXPECT_FALSE(play.isHandleOlderThan(kStream, host::tickCount(), kSilenceMs));
    host().clock().advance(1);
    EXPECT_TRUE(play.isHandleOlderThan(kStream, host::tickCount(), kSilenceMs));
    // A stream without a handle counts as old.
    EXPECT_TRUE(play.isHandleOlderThan(kStream + 1, host::tickCount(), kSilenceMs));
}

// How much later than its capture each medium arrives. Values must be multiples of 20, the step of
// the test's loop, or no picture would fall on a slot.
struct PathDelays {
    u32 m_audioMs;
    u32 m_videoMs;
};

class TiedAudioTest : public AudioPlayTest, public testing::WithParamInterface<PathDelays> {};

TEST_P(TiedAudioTest, TheDecodeDeltasComeTogether) {
    // Sound and pictures share the stream id and the capture base, so equal stamps mean the same
    // moment and the two can be tied.
    PlayedStream video(m_module, {.m_streamId = kStream, .m_captureBase = kCaptureBase});
    AudioFrameHandler& audio = addPushSpeaker(0);
    audio.switchToHasVideoMode(TestUser{}.m_appId, kStream, 1000, /*fastPlayHqMode=*/false);

    u32 heardBytes = 0;
    for (u32 ms = 0; ms < 30000; ms += kFrameMs) {
        if (ms > GetParam().m_audioMs) {
            receive(audio, (ms - GetParam().m_audioMs) / kFrameMs);
        }
        // Before the first picture is due the subtraction wraps, which the test of ms rules out.
        // Since at moves in steps of 20, PlayedStream::kFrameMs has to be a multiple of that for
        // every picture to come.
        if (const u32 at = ms - GetParam().m_videoMs;
            ms > GetParam().m_videoMs && at % PlayedStream::kFrameMs == 0) {
            video.deliver(video.makeFrame(at / PlayedStream::kFrameMs));
        }
        audio.step(host::tickCount());
        heardBytes += static_cast<u32>(pullPcm(kFrameBytes).size());
        video.playout().getVideoDecodeThread().step(host::tickCount());
        // Runs after both decode steps of the slot, so it compares sound and pictures at the same
        // clock time.
        video.playout().getAVSync().sync(host::tickCount());
        host().clock().advance(kFrameMs);
    }

    const JitterBuffer& sound = audio.getStreamHolder().getJitterBuffer();
    EXPECT_TRUE(sound.isFirstSyncDone());
    // Taken as signed, because either side may be ahead. The paths differ by up to 300 ms, so
    // staying within 100 requires that the faster one was held back.
    const auto apart = static_cast<i32>(sound.getDecodeDelta() - video.buffer().getDecodeDelta());
    EXPECT_LE(std::abs(apart), 100);
    // At most 1499 frames are sent in 30 seconds, so syncing may cost about two seconds of sound
    // and no more.
    EXPECT_GT(heardBytes / kFrameBytes, 1400U);
    EXPECT_GT(video.shown().size(), 690U);
    EXPECT_NE(video.playout().getAVSync().getAudioRenderDelta(host::tickCount()), 0U);
}

INSTANTIATE_TEST_SUITE_P(Paths, TiedAudioTest,
                         testing::Values(PathDelays{0, 0}, PathDelays{300, 0}, PathDelays{0, 300}));

}  // namespace
}  // namespace VXMediaTrans
