// From assembled frames to pictures at the host. Every test also checks, when its module stops,
// that each payload was freed exactly once.

#include <atomic>
#include <thread>

#include <gmock/gmock.h>

#include <vxmediatrans/events/new_report.h>
#include <vxmediatrans/events/video_frames.h>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/random.h"
#include "foundation/text/base64_codec.h"
#include "foundation/text/text_utils.h"
#include "played_stream.h"
#include "protocol/messages/stream_delay.h"
#include "protocol/wire/packet_writer.h"
#include "video/downlink/playout/video_decode_thread.h"
#include "video/downlink/sync/av_sync.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::Ge;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Le;
using testing::Pair;

constexpr u32 kBFrame = standin::MediaEngine::kBFrame;

u32 lastDelay(const PlayedStream& stream) {
    return stream.shown().back().m_delayMs;
}

// The streams are locals of the test bodies, so they are gone before the fixture destroys the
// module that they refer to.
class VideoPlayoutTest : public testing::Test {
protected:
    standin::Host& host() { return m_module.host(); }
    PlayedStream watch(const PlayedStream::Options& options = {}) { return {m_module, options}; }

    RunningModule m_module;
};

// Runs 750 frames, 30 s at 40 ms each, through four pairs of clocks. A clock that starts at
// 0xFFFFFFFF - 15'001 passes the top of 32 bits about halfway: frame 375 is captured at 0xFFFFFFFE
// and frame 376 at 38. Order and delay must not change there.
TEST(VideoPlayoutTiming, ShowsEveryFrameOneGateAfterItsArrival) {
    const struct {
        const char* m_name;
        u64 m_clockStart;
        u32 m_captureBase;
    } cases[] = {
        {"plain", standin::Clock::kDefaultStartMs, 500'000},
        {"sender's clock ahead of ours", standin::Clock::kDefaultStartMs, 900'000'000},
        {"capture stamps wrap", standin::Clock::kDefaultStartMs, 0xFFFFFFFF - 15'001},
        {"our clock wraps", 0xFFFFFFFF - 15'001, 500'000},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.m_name);
        RunningModule module({.m_startMs = test.m_clockStart});
        auto& codecs = module.host().record<CodecTypeEvent>();
        PlayedStream stream(module, {.m_captureBase = test.m_captureBase});
        stream.stream(1, 750);
        // The last frames wait about a gate of 1000 ms after they arrive; without this time some
        // 25 of them would still be unshown at the comparison.
        stream.run(2000);

        ASSERT_EQ(stream.shownIds(), idRanges({{1, 750}}));
        for (const auto& picture : stream.shown()) {
            ASSERT_THAT(picture.m_delayMs, AllOf(Ge(800U), Le(1100U))) << picture.m_frameId;
        }
        ASSERT_EQ(codecs.size(), 1U);
        EXPECT_EQ(codecs.all()[0].m_codecType, kCodecH264);
    }
}

// Frames 5, 25, 45 and so on are held back and come with the frame 10 later, thus 400 ms late,
// which a gate of 1000 ms still covers. The frame just before that one, such as 14 when 15
// arrives, comes twice and must be shown once.
TEST_F(VideoPlayoutTest, PutsLateAndRepeatedFramesInOrder) {
    PlayedStream stream = watch();
    stream.stream(1, 200, [&](AVFrame& frame) {
        if (frame.m_idx % 20 == 15) {
            stream.deliver(stream.makeFrame(frame.m_idx - 10));
            stream.deliver(stream.makeFrame(frame.m_idx - 1));
        }
        return frame.m_idx % 20 != 5;
    });
    stream.run(2000);
    EXPECT_EQ(stream.shownIds(), idRanges({{1, 200}}));
}

// With the index cleared, the later stages have to refuse the repeats themselves. At frame 60
// these are 59, which came 40 ms ago and still waits for the gate, and 20, which came 1600 ms ago
// and is past it.
TEST_F(VideoPlayoutTest, RefusesRepeatsThatTheFrameIndexHasForgotten) {
    PlayedStream stream = watch();
    stream.stream(1, 200, [&](AVFrame& frame) {
        if (frame.m_idx % 20 == 0 && frame.m_idx > 40) {
            stream.playout().getStreamFrameIndex().clear();
            stream.deliver(stream.makeFrame(frame.m_idx - 1));   // Still in the jitter buffer.
            stream.deliver(stream.makeFrame(frame.m_idx - 40));  // Long decoded.
        }
        return true;
    });
    stream.run(2000);
    EXPECT_EQ(stream.shownIds(), idRanges({{1, 200}}));
    // Checked besides the shown ids, because a repeat that was decoded but not shown would escape
    // the line above.
    EXPECT_EQ(stream.decodedIds(), idRanges({{1, 200}}));
}

// The viewer joins within a picture group: key frames are 1, 26, 51 and so on, so frames 20 to 25
// refer to pictures that never came and are dropped.
TEST_F(VideoPlayoutTest, StartsAtTheFirstKeyFrame) {
    PlayedStream stream = watch();
    stream.stream(20, 100);
    stream.run(2000);
    EXPECT_EQ(stream.shownIds(), idRanges({{26, 100}}));
}

// The inner block destroys the stream before the lines are counted, since the counts are logged as
// it goes.
TEST_F(VideoPlayoutTest, LogsTheLastFrameCountsOnceWhenTheStreamGoes) {
    {
        PlayedStream stream = watch();
        stream.stream(1, 50);
        stream.run(2000);
    }
    EXPECT_EQ(host().countLogLines("frame info for last"), 1U);
    EXPECT_EQ(host().countLogLines("[recvFrame : 50] [decodeFrame : 50]"), 1U);
}

// Frames 90 to 140 are lost, 51 in all. Frames 141 to 150 arrive but depend on them, so play
// resumes with key frame 151. The reports count both groups as lost, 51 + 10 = 61, and the other
// 250 - 61 = 189 as accepted.
TEST_F(VideoPlayoutTest, ResumesAtAKeyFrameAfterAnOutageAndReportsTheLoss) {
    auto& reports = host().record<VideoFrameLossEvent>();
    PlayedStream stream = watch();
    stream.stream(1, 250, [](AVFrame& frame) { return frame.m_idx < 90 || frame.m_idx > 140; });
    stream.run(4000);

    EXPECT_EQ(stream.shownIds(), idRanges({{1, 89}, {151, 250}}));
    VideoFrameLossEvent total;
    for (const VideoFrameLossEvent& report : reports.all()) {
        total.m_acceptedCount += report.m_acceptedCount;
        total.m_lostCount += report.m_lostCount;
        total.m_failedCount += report.m_failedCount;
        EXPECT_EQ(report.m_frameRate, 25U);
    }
    EXPECT_EQ(total.m_acceptedCount, 189U);
    EXPECT_EQ(total.m_lostCount, 61U);
    EXPECT_GT(total.m_failedCount, 0U);
}

// A stream whose key frames stop getting through, as behind a path too narrow for it, leaves
// frames that can never decode; the holder keeps those that could still play within its delay and
// a resend, not the whole outage, nor the 10 s that bound an unknown delay.
TEST_F(VideoPlayoutTest, HoldsNoMoreThanSecondsOfFramesThatCannotDecode) {
    constexpr u32 kFirstLostKey = 51;
    constexpr u32 kBackAt = 801;  // A key frame, 30 s on.
    PlayedStream stream = watch();
    const auto isKey = [](u32 id) { return id % PlayedStream::kGopFrames == 1; };
    stream.stream(1, kBackAt - 1, [&](AVFrame& frame) {
        return frame.m_idx < kFirstLostKey || !isKey(frame.m_idx);
    });
    // Read before key frame 801 arrives, because from there on the stream can decode again and the
    // held frames go.
    const u32 heldFrames = stream.holder().getPendingStatus().m_frameCount;
    const u32 playableMs = stream.holder().getPlayableMs();
    ASSERT_TRUE(stream.buffer().getPlayDelay());
    // For a delay of 1000 ms the limit is 2000 ms, and the floor of 2000 covers shorter delays.
    // The frame count below follows from it: (2000 + 1000) / 40 allows 75 frames.
    EXPECT_LE(playableMs, std::max(*stream.buffer().getPlayDelay() + 1000, 2000U));
    EXPECT_LT(playableMs, 5000U) << "with a delay of about a second";
    EXPECT_LE(heldFrames, (playableMs + 1000) / PlayedStream::kFrameMs) << "of 750 undecodable";
    EXPECT_GT(heldFrames, 0U);

    stream.stream(kBackAt, kBackAt + 49);
    stream.run(2000);
    std::vector<u32> expected = idRanges({{1, kFirstLostKey - 1}, {kBackAt, kBackAt + 49}});
    EXPECT_EQ(stream.decodedIds(), expected);
}

// The gap starts at frame 60, and the frame behind it carries two bits for each of the three
// frames before it. In these cases 0b10 marks a frame that may be missing and 0b01 one that others
// need. With one frame lost, 0b01'01'10 describes 58, 59 and 60, so play goes on at 61; with
// 0b10'10'01 it waits for key frame 76.
TEST_F(VideoPlayoutTest, SkipsAGapOnlyWhenNothingDependsOnIt) {
    const struct {
        u32 m_lostCount;
        u32 m_typesBefore;  ///< Of the three frames before the one behind the gap, the last lowest.
        // Four lost frames reach beyond the three that are described, so the last case waits for
        // the key frame although all its marks are 0b10.
        u32 m_resumesAt;
    } cases[] = {
        {1, 0b01'01'10, 61}, {3, 0b10'10'10, 63}, {1, 0b10'10'01, 76},
        {2, 0b10'01'10, 76}, {4, 0b10'10'10, 76},
    };
    u64 streamId = 1;
    for (const auto& test : cases) {
        PlayedStream stream = watch({.m_streamId = ++streamId});
        stream.stream(1, 100, [&](AVFrame& frame) {
            if (frame.m_idx == 60 + test.m_lostCount) {
                // The frame's own type takes the lowest two bits, so the marks of the three before
                // it move up by two.
                frame.m_netFrameType = test.m_typesBefore << 2 | frame.m_frameType;
            }
            return frame.m_idx < 60 || frame.m_idx >= 60 + test.m_lostCount;
        });
        stream.run(2000);
        EXPECT_EQ(stream.decodedIds(), idRanges({{1, 59}, {test.m_resumesAt, 100}})) << streamId;
    }
}

// Twenty flagged frames arrive at one moment, and the first has to be shown within two cycles, 20
// ms, rather than after the gate. Frame 21 is the first without the flag, but it lies inside a
// group, so fast mode lasts until key frame 26.
TEST_F(VideoPlayoutTest, QuickStartPlaysTheBacklogAtOnceAndHandsOverAtANormalKeyFrame) {
    PlayedStream stream = watch();
    const u32 start = host().clock().now();
    for (u32 id = 1; id <= 20; ++id) {
        AVFrame frame = stream.makeFrame(id);
        frame.m_bFastAccess = true;
        stream.deliver(frame);
    }
    stream.stream(21, 150);
    stream.run(2000);

    EXPECT_LE(stream.shown().front().m_at - start, 2 * PlayedStream::kCycleMs);
    EXPECT_EQ(stream.shownIds(), idRanges({{1, 150}}));
    EXPECT_FALSE(stream.buffer().isFastMode());
}

// A backlog longer than a picture group plays whole before the live stream, which waits for it;
// but where the sender's clock leapt ahead within the backlog, the frames after the leap would
// hold the live stream back for as long as the leap, so the live stream goes on at its own time.
TEST_F(VideoPlayoutTest, QuickStartFarBehindLivePlaysTheBacklogWholeUnlessItsClockLeaps) {
    // Frame 50 lies inside the backlog of 60, so flagged and live frames alike come after the
    // leap. Frame 49 is stamped 1960 ms after the base, frame 50 2000 + 30'000 ms.
    constexpr u32 kLeapAt = 50;
    constexpr u32 kLeapMs = 30'000;
    u64 streamId = 1;
    for (const bool leaps : {false, true}) {
        SCOPED_TRACE(leaps ? "leap" : "no leap");
        PlayedStream stream = watch({.m_streamId = ++streamId});
        const auto network = [&](AVFrame& frame) {
            frame.m_capStamp += leaps && frame.m_idx >= kLeapAt ? kLeapMs : 0;
            frame.m_pts = frame.m_capStamp;
            return true;
        };
        for (u32 id = 1; id <= 60; ++id) {
            AVFrame frame = stream.makeFrame(id);
            frame.m_bFastAccess = true;
            network(frame);
            stream.deliver(frame);
        }
        stream.stream(61, 200, network);
        stream.run(3000);
        // After a leap the frames before 76, the first live key frame, may or may not be shown,
        // hence a superset. Without one no frame may be missing.
        if (leaps) {
            EXPECT_THAT(stream.shownIds(), IsSupersetOf(idRanges({{76, 200}})));
        } else {
            EXPECT_EQ(stream.shownIds(), idRanges({{1, 200}}));
        }
    }
}

// A decoder that is slow as the quick start hands over falls behind, and a discard takes the first
// normal key frame with the frames around it: fast access still ends, with the next key frame.
TEST_F(VideoPlayoutTest, QuickStartEndsAlsoWhenASlowDecoderLosesTheFirstNormalKeyFrame) {
    PlayedStream stream = watch();
    // At 200 ms a frame the decoder needs five times what a frame lasts. The callback below loses
    // nothing; it speeds the decoder up from frame 140 on, to 1 ms and not 0, which would also
    // make wantsMoreFrames() true.
    stream.decoder().m_decodeMs = 200;
    for (u32 id = 1; id <= 60; ++id) {
        AVFrame frame = stream.makeFrame(id);
        frame.m_bFastAccess = true;
        stream.deliver(frame);
    }
    stream.stream(61, 300, [&](AVFrame& frame) {
        stream.decoder().m_decodeMs = frame.m_idx < 140 ? 200 : 1;
        return true;
    });
    stream.run(3000);

    const u32 firstNormal = stream.buffer().getFirstNormalIFrameId();
    ASSERT_EQ(firstNormal, 76U);
    const std::vector<u32> decoded = stream.decodedIds();
    // Makes sure that the discard did take frame 76; had it been decoded, the log line about 101
    // would not show the case at hand.
    ASSERT_EQ(std::ranges::count(decoded, firstNormal), 0) << "the discard kept it";
    EXPECT_EQ(host().countLogLines("time to decode first normal I frame 101"), 1U);
}

// Each start of a stream ends its fast access anew, also when the ids start over after a reset,
// as a pull's do when it connects again, and also when its backlog comes all at once, so that the
// decoder takes no frame between the reset and the first normal key frame.
TEST_F(VideoPlayoutTest, QuickStartEndsAgainAfterAResetWhoseIdsStartOver) {
    u64 streamId = 1;
    for (const bool hasBacklog : {false, true}) {
        SCOPED_TRACE(hasBacklog ? "backlog" : "no backlog");
        PlayedStream stream = watch({.m_streamId = ++streamId});
        const u32 firstNormal = hasBacklog ? 26 : 1;
        const std::string told = formatText(" %llu time to decode first normal I frame %u",
                                            static_cast<unsigned long long>(streamId), firstNormal);
        // The log keeps the line of the first start, so the count has to equal the number of the
        // start. The reset that ends each round lets the ids begin at 1 again without being taken
        // for repeats.
        for (u32 start = 1; start <= 2; ++start) {
            for (u32 id = 1; id < firstNormal; ++id) {
                AVFrame frame = stream.makeFrame(id);
                frame.m_bFastAccess = true;
                stream.deliver(frame);
            }
            stream.stream(firstNormal, 100);
            stream.run(2000);
            ASSERT_EQ(host().countLogLines(told), start);
            stream.playout().reset();
        }
    }
}

TEST_F(VideoPlayoutTest, QuickStartWaitsForWhatAShortBacklogLacksOfTheGate) {
    // The gate is 2000 ms. A backlog of 1400 ms lacks 600, and the start waits for those; one of
    // 1600 lacks 400 and does not wait.
    u64 streamId = 1;
    for (const auto& [backlogMs, expectedWaitMs] : {std::pair{1400U, 600U}, {1600U, 0U}}) {
        PlayedStream stream = watch({.m_streamId = ++streamId, .m_gateMs = 2000});
        AVFrame first = stream.makeFrame(1);
        first.m_bFastAccess = true;
        // The length of the backlog comes from these two stamps, not from counting frames, so one
        // delivered frame is enough here.
        stream.playout().onFastAccessStampInfo(first.m_capStamp, first.m_capStamp + backlogMs);
        stream.deliver(first);

        // Less the head starts of 100 ms for decoding and 200 ms for a hardware decoder.
        EXPECT_EQ(stream.buffer().getJitterBufferInfo(0).m_fastDecodeDelta,
                  first.m_recvStamp - first.m_capStamp + expectedWaitMs - 300);
    }
}

TEST_F(VideoPlayoutTest, DelayFollowsTheNetworkUpAndBackDown) {
    PlayedStream stream = watch({.m_gateMs = 300});
    stream.stream(1, 100);
    const u32 calm = stream.buffer().getDecodeDelta();

    stream.run(900);  // From here on every frame comes that much later.
    stream.stream(101, 400);
    EXPECT_THAT(stream.buffer().getDecodeDelta() - calm, AllOf(Ge(700U), Le(1000U)));
    // Frames 376 to 400 may still be waiting, as no time has been run since the last of them came.
    EXPECT_THAT(stream.shownIds(), IsSupersetOf(idRanges({{1, 375}})));

    // These 22 frames make up 22 * 40 = 880 of the 900 ms, so from frame 423 on the stream is
    // nearly back to its old timing. The 978 frames after that, 39 s, give the delay time to come
    // down toward the gate of 300 ms.
    for (u32 id = 401; id <= 422; ++id) {  // The path drains.
        stream.deliver(stream.makeFrame(id));
    }
    stream.stream(423, 1400);
    EXPECT_THAT(lastDelay(stream), AllOf(Ge(300U), Le(500U)));
}

// From frame 101, itself a key frame, the capture stamps are an hour ahead. Every frame must be
// decoded, but pictures from before the leap may be left out, so the check of what was shown
// starts at 101.
TEST_F(VideoPlayoutTest, KeepsPlayingWhenTheSendersClockLeapsAhead) {
    PlayedStream stream = watch();
    stream.stream(1, 200, [](AVFrame& frame) {
        frame.m_capStamp += frame.m_idx > 100 ? 3'600'000 : 0;
        frame.m_pts = frame.m_capStamp;
        return true;
    });
    stream.run(2000);
    EXPECT_EQ(stream.decodedIds(), idRanges({{1, 200}}));
    EXPECT_THAT(stream.shownIds(), IsSupersetOf(idRanges({{101, 200}})));
}

TEST_F(VideoPlayoutTest, ASlowDecoderLosesBFramesFirst) {
    seedRandom(1);
    auto& complaints = host().record<DecodeDiscardEvent>();
    PlayedStream stream = watch();
    // At 50 ms a frame the decoder manages 20 of the 25 frames that come each second. The stream's
    // 40 s have room for about 800, hence the bound of 850.
    stream.decoder().m_decodeMs = 50;
    // Every second frame becomes a B-frame, except key frames with an even id, such as 26 and 76.
    const auto isB = [](u32 id) { return id % 2 == 0 && id % PlayedStream::kGopFrames != 1; };
    stream.stream(1, 1000, [&](AVFrame& frame) {
        if (isB(frame.m_idx)) {
            // The old payload is given back before the frame is overwritten, or it would leak.
            // makeFrame() sets a new arrival stamp, so the old one is kept and put back.
            host::mediaEngine().releaseFrame(frame);
            const u32 recvStamp = frame.m_recvStamp;
            frame = stream.makeFrame(frame.m_idx, PlayedStream::kDisposableSlice);
            frame.m_frameType = kBFrame;
            frame.m_recvStamp = recvStamp;
        }
        return true;
    });

    const std::vector<u32> decoded = stream.decodedIds();
    EXPECT_LT(decoded.size(), 850U);
    EXPECT_GT(decoded.back(), 940U);
    // Up to the last decoded frame, no frame other than a B-frame may be missing.
    EXPECT_EQ(std::ranges::count_if(decoded, std::not_fn(isB)),
              std::ranges::count_if(idRanges({{1, decoded.back()}}), std::not_fn(isB)));
    ASSERT_GT(complaints.size(), 0U);
    EXPECT_LT(complaints.all().back().m_decodableFrameRate, 25U);
}

// At 70 ms a frame, 40 s have room for about 571 of the 1000 frames. There are no B-frames to give
// up, so the decoder has to drop the rest of a picture group and go on at a key frame.
TEST_F(VideoPlayoutTest, ASlowDecoderLosesReferenceFramesOnlyUpToAKeyFrame) {
    PlayedStream stream = watch();
    stream.decoder().m_decodeMs = 70;
    stream.stream(1, 1000);

    const std::vector<u32> decoded = stream.decodedIds();
    EXPECT_LT(decoded.size(), 600U);
    EXPECT_GT(decoded.back(), 925U);
    for (std::size_t i = 1; i < decoded.size(); ++i) {
        EXPECT_TRUE(decoded[i] == decoded[i - 1] + 1 || decoded[i] % PlayedStream::kGopFrames == 1)
            << decoded[i - 1] << " to " << decoded[i];
    }
}

TEST_F(VideoPlayoutTest, SkipsRaslPicturesOnlyWhereDecodingStarted) {
    // An H.265 unit header keeps the type above its lowest bit, hence 8 << 1. A RASL picture may
    // refer to pictures before the key frame that it follows.
    constexpr u8 kRasl[] = {0, 0, 1, 8 << 1, 1, 0xAF};
    PlayedStream stream = watch();
    // The RASL pictures are 2, 27, 52 and 77. Decoding starts at 1 and, after the loss of 70,
    // again at 76, so 2 and 77 lack their references and are skipped. It runs on through 26 and
    // 51, so 27 and 52 are decoded.
    stream.stream(1, 100, [&](AVFrame& frame) {
        if (frame.m_idx % PlayedStream::kGopFrames == 2) {
            host::mediaEngine().releaseFrame(frame);
            frame = stream.makeFrame(frame.m_idx, kRasl);
        }
        // Set after the replacement, which would overwrite it.
        frame.m_codecType = kCodecH265;
        return frame.m_idx != 70;
    });
    stream.run(2000);
    EXPECT_EQ(stream.decodedIds(), idRanges({{1, 1}, {3, 69}, {76, 76}, {78, 100}}));
}

TEST_F(VideoPlayoutTest, ReleasesPicturesThatItDoesNotRender) {
    const std::function<void(PlayedStream&)> traits[] = {
        [](PlayedStream& stream) { stream.decoder().m_kind = TunableDecoder::Kind::kToScreen; },
        [](PlayedStream& stream) { stream.decoder().m_kind = TunableDecoder::Kind::kUnknown; },
        [](PlayedStream& stream) { stream.decoder().m_fails = true; },
        [](PlayedStream& stream) {  // Received only for the peers' sake.
            // The P2P state is set on the app's config and not on the stream, so it would still
            // hold for a case added after this one.
            VideoManager::instance()->getMyAppManager().getVideoConfig().setP2pState(
                VideoConfigManager::P2pState::kP2p);
            stream.playout().setSubscribed(false);
        },
    };
    u64 streamId = 1;
    for (const auto& apply : traits) {
        PlayedStream stream = watch({.m_streamId = ++streamId});
        // Counted once the stream exists and before its first frame, so that the stream's own
        // memory is on both sides of the comparison.
        const std::size_t blocksBefore = host().memory().liveBlocks();
        apply(stream);
        stream.stream(1, 50);
        stream.run(2000);
        EXPECT_EQ(stream.decodedIds(), idRanges({{1, 50}}));
        EXPECT_THAT(stream.shown(), IsEmpty());
        EXPECT_EQ(host().memory().liveBlocks(), blocksBefore);
    }
}

// The host finds the user data in the SEI units; the servers' times in it reach every later frame.
TEST_F(VideoPlayoutTest, ReadsTheServersTimesFromTheSeiOfAFrame) {
    host().m_absoluteTimeOffsetMs = 1'700'000'000'000;
    PSeiServerDelayInfo info;
    info.m_uploader = {
        .m_encoderSource = 3, .m_uploaderType = 2, .m_stamps = {500, 7000, 8000, 9000}};
    // The base equals the default capture base, so a frame's offset from it is id * 40: 80 for
    // frame 2, whose first stage is then 7000 - 500 + 80 = 6580.
    info.m_path = {.m_baseStamp = 500'000, .m_lastPStamp = 77, .m_nodes = {{.m_valid = 1}}};
    std::string packed;
    ASSERT_TRUE(marshalToString(info, PSeiServerDelayInfo::kUri, packed));
    const std::string coded = base64Encode(packed);
    const std::string text =
        formatText("VEXA:%08d:%016d:", 200, static_cast<int>(coded.size())) + coded;
    // An SEI payload length below 255 takes one byte, which is what is appended below; from 255 on
    // it would need more.
    ASSERT_LT(text.size(), 255U);

    // A recovery point whose bytes 00 00 01 need an emulation prevention byte, then the user data.
    std::string unit = std::string("\x06\x06\x03\x00\x00\x03\x01\x05", 8);
    unit += static_cast<char>(text.size());
    unit += text + '\x80';
    std::vector<u8> nalUnits = {0, 0, 0, static_cast<u8>(unit.size())};
    nalUnits.insert(nalUnits.end(), unit.begin(), unit.end());
    nalUnits.insert(nalUnits.end(), std::begin(PlayedStream::kReferenceSlice),
                    std::end(PlayedStream::kReferenceSlice));

    PlayedStream stream = watch();
    // Frame 2 alone carries the user data, so the values checked on frames 3 and 30 must have been
    // remembered from it.
    stream.stream(1, 30, [&](AVFrame& frame) {
        if (frame.m_idx == 2) {
            host::mediaEngine().releaseFrame(frame);
            const u32 recvStamp = frame.m_recvStamp;
            frame = stream.makeFrame(2, nalUnits);
            frame.m_recvStamp = recvStamp;
        }
        return true;
    });
    stream.run(2000);

    std::map<u32, AVFrame> decoded;
    for (const standin::CodedFrame& coded : host().videoFrames().all()) {
        decoded.emplace(coded.m_frame.m_idx, coded.m_frame);
    }
    // Has to precede the lookups, since operator[] would quietly add an empty frame for a missing
    // id.
    ASSERT_EQ(decoded.size(), 30U);
    EXPECT_FALSE(decoded[1].m_hasSeiDelay);
    EXPECT_EQ(decoded[1].m_uploaderType, 0);
    for (const u32 id : {2U, 3U, 30U}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(decoded[id].m_hasSeiDelay);
        EXPECT_EQ(decoded[id].m_seiDtsOffset, id * PlayedStream::kFrameMs);
        EXPECT_EQ(decoded[id].m_seiStage1, 7000 - 500 + id * PlayedStream::kFrameMs);
        EXPECT_EQ(decoded[id].m_uploaderType, 2);
        EXPECT_EQ(decoded[id].m_seiLastPStamp, 77U);
    }
}

TEST_F(VideoPlayoutTest, ACodecChangeResetsTheDecoderAtTheNextKeyFrame) {
    PlayedStream stream = watch();
    stream.stream(1, 40);
    stream.playout().getVideoDecodeThread().setCodecChangeStatus(true);
    // Steps one cycle at a time to stop right at the reset, which comes with key frame 26. The
    // second condition ends the loop if no reset comes before all 40 frames are decoded.
    while (stream.decoder().m_resetCount == 0 && stream.decodedIds().size() < 40) {
        stream.run(PlayedStream::kCycleMs);
    }
    EXPECT_EQ(stream.decodedIds().back(), 26U);
    stream.stream(41, 100);
    EXPECT_EQ(stream.decoder().m_resetCount, 1U);
}

TEST_F(VideoPlayoutTest, CutsForwardToAKeyFrameNearTheWantedTime) {
    PlayedStream stream = watch({.m_gateMs = 4000});
    stream.stream(1, 125);
    const u32 lastDecoded = stream.decodedIds().back();
    // The distance from the next frame due to key frame 76: were 25 the last one decoded, it would
    // be (76 - 25 - 1) * 40 = 2000 ms. The two calls then probe the tolerance: 200 ms off is
    // accepted, 201 is not.
    const u32 keyFrameAheadMs = (76 - lastDecoded - 1) * PlayedStream::kFrameMs;

    EXPECT_FALSE(stream.buffer().cutToKeyFrame(keyFrameAheadMs + 201));
    ASSERT_TRUE(stream.buffer().cutToKeyFrame(keyFrameAheadMs + 200));
    stream.run(20);
    EXPECT_EQ(stream.decodedIds(), idRanges({{1, lastDecoded}, {76, 76}}));
}

TEST_F(VideoPlayoutTest, LowLatencyIgnoresTheGateAndCutsABurstDown) {
    VXUserInfo::instance()->setLoginMode(LoginMode::kLowLatency);
    PlayedStream stream = watch();
    stream.stream(1, 300);
    EXPECT_LE(lastDelay(stream), 100U);

    // Four seconds of frames at one moment. From the last key frame among them, 376, to frame 400
    // there are 25 frames or 1000 ms, for which the bound below has room.
    for (u32 id = 301; id <= 400; ++id) {
        stream.deliver(stream.makeFrame(id));
    }
    // Cut when three of the four seconds had come.
    EXPECT_LE(stream.buffer().getBufferPlayTime(host().clock().now()), 1100U);
    stream.stream(401, 450);
    EXPECT_GE(stream.shownIds().back(), 410U);
}

TEST_F(VideoPlayoutTest, ExtraLowLatencyDecodesEachFrameAsItComes) {
    host().m_allowsExtraLowLatency = true;
    VXUserInfo::instance()->setLoginMode(LoginMode::kExtraLowLatency);
    PlayedStream stream = watch();
    for (u32 id = 1; id <= 5; ++id) {
        stream.deliver(stream.makeFrame(id));
        stream.playout().getStreamFrameIndex().clear();  // So that the holder meets the repeat.
        stream.deliver(stream.makeFrame(id));
        // A cycle leaves the clock where it is, so a frame held for even 1 ms would be missing
        // from the list.
        stream.cycle();
        EXPECT_EQ(stream.shownIds(), idRanges({{1, id}}));
    }
}

TEST_F(VideoPlayoutTest, SendsANewReportEveryTwentySecondsWhenTheHostAsks) {
    host().settings().setConfig(407, 1);
    auto& reports = host().record<NewReportEvent>();
    PlayedStream stream = watch();
    // 600 frames last 24 s, beyond one period and short of two, hence exactly one report.
    stream.stream(1, 600);

    ASSERT_EQ(reports.size(), 1U);
    const NewReportEvent report = reports.all()[0];
    EXPECT_EQ(report.m_name, "video");
    EXPECT_THAT(report.m_values, Contains(Pair("video_frame_loss", 0)));
    EXPECT_THAT(report.m_dims, IsSupersetOf({Pair("anchorUid", "7"), Pair("coderate", "2000000"),
                                             Pair("h265", "0"), Pair("line", "4")}));
}

// Meant for the sanitizers: all three threads at once, restarted and torn down in mid-stream.
TEST_F(VideoPlayoutTest, SurvivesRestartsWhileItsThreadsRun) {
    PlayedStream stream = watch({.m_gateMs = 200});
    VideoDecodeThread& decodeThread = stream.playout().getVideoDecodeThread();
    // Declared after the stream and so destroyed before it: the jthread asks for a stop and joins
    // while the stream still exists, also when an assertion leaves the test early.
    const std::jthread mediaTask([&stream](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            stream.playout().getAVSync().sync(host::tickCount());
            stream.buffer().cutToKeyFrame(200);
            std::this_thread::yield();
        }
    });

    // Goes on across the rounds, so that the ids shown before and after a restart form one rising
    // series.
    u32 id = 0;
    for (int round = 0; round < 5; ++round) {
        decodeThread.startThread();
        const std::size_t wanted = stream.shown().size() + 10;
        // Taken from the real clock, since the loop moves the module's clock itself and could not
        // tell by it that the decode thread hangs.
        const auto deadline = std::chrono::steady_clock::now() + standin::kPatience;
        while (stream.shown().size() < wanted) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            stream.deliver(stream.makeFrame(++id));
            host().clock().advance(PlayedStream::kFrameMs);
            decodeThread.wakeUp();
            std::this_thread::yield();
        }
        decodeThread.stop();
        stream.playout().reset();
    }
    EXPECT_TRUE(std::ranges::is_sorted(stream.shownIds()));
    EXPECT_EQ(stream.decoder().m_resetCount, 5U);
}

}  // namespace
}  // namespace VXMediaTrans
