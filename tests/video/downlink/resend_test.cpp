#include <numeric>

#include "foundation/text/string_builder.h"
#include "standin/proxy/relay_service.h"
#include "standin/sockets.h"
#include "video/downlink/receiver/video_receiver.h"
#include "viewer.h"

namespace VXMediaTrans {
namespace {

using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

constexpr u32 kFirstWaitMs = 150;
/// The least RTO there is. As the proxy's limit it holds whatever the pings measure meanwhile.
constexpr u32 kRtoMs = 20;
constexpr u16 kRtoLimitKey = 83;
constexpr u16 kResendFlagsKey = 65;
constexpr u16 kLimit20sKey = 85;

// Both ends are included. The first value may exceed the last by one, which gives an empty list;
// beyond that the unsigned length wraps.
std::vector<u32> range(u32 first, u32 last) {
    std::vector<u32> values(last - first + 1);
    std::iota(values.begin(), values.end(), first);
    return values;
}

using ResendTest = Viewer;

class ResendAtSeq : public Viewer, public testing::WithParamInterface<u32> {};

TEST_P(ResendAtSeq, AsksForAGapUntilItIsFilledAndPlaysEveryFrameOnce) {
    // The parameter is the number of packet 0. From -4U, packet 2 gets -4 + 2 * 2 = 0; from -6U,
    // packet 3 does, which is one of the missing ones.
    m_stream.m_firstSeq = GetParam();
    watch();
    configure({{kRtoLimitKey, kRtoMs}});
    // Packets 3 and 5 are missing. Packet 6 comes twice and ahead of 4, and neither may cause a
    // request of its own.
    receivePackets({0, 1, 2, 6, 6, 4, 7});
    run(kFirstWaitMs - 10);
    EXPECT_EQ(requestCount(), 0U) << "a straggler may still come";
    run(20);
    ASSERT_THAT(requestedPackets(), ElementsAre(3, 5));

    const PReSendStreamData3 request = m_resends.all().front().message;
    EXPECT_EQ(request.m_streamGroupId, m_stream.m_groupId);
    EXPECT_EQ(request.m_speakerUid, WatchedStream::kSpeakerUid);
    EXPECT_EQ(request.m_uid, TestUser().m_uid);
    // The answer carries the stamp of the request that it serves, and the resend flag. From here
    // on packet 5 alone may be asked for.
    PStreamData3 answer = m_stream.packet(3, request.m_requestStamp);
    answer.m_flags |= PStreamData3::kFlagResend;
    receive(answer);
    run(kRtoMs);
    const std::vector<u32> requested = requestedPackets();
    ASSERT_GT(requested.size(), 2U);
    EXPECT_THAT(std::vector(requested.begin() + 2, requested.end()), Each(5));

    receivePackets({5});
    for (u32 index = 8; index < 60; index += 2) {
        run(WatchedStream::kFrameMs);
        receivePackets({index, index + 1});
    }
    ASSERT_TRUE(playUntil(30));
    EXPECT_EQ(decodedIds(), range(1, 30));
    // Compared with the list taken before packet 5 came: once the gap is filled, no request may
    // follow.
    EXPECT_EQ(requestedPackets(), requested);
}

// In the upper half of the range, with 0 as the last packet before the gap, and with 0 in the gap.
INSTANTIATE_TEST_SUITE_P(Wraps, ResendAtSeq, testing::Values(1000, 0x90000000, -4U, -6U));

// A cell is labelled with the step from one packet to the next, one more than the packets missing
// between them: here 1, 2, 3, 5 and 150, which add one to a cell each.
TEST_F(ResendTest, CountsTheGapsBySizeForTheStatusLog) {
    watch();
    // Gaps of 0, 1, 2, 4 and 149 packets, all within the gap limit that the frame rate sets.
    receivePackets({0, 1, 3, 6, 11, 161});
    StreamManager* stream = app().getSubscribeManager().getStreamManager(kStreamId);
    ASSERT_NE(stream, nullptr);
    StringBuilder text;
    stream->getVideoReceiver().getSeqRange().appendGapDistribution(text);
    EXPECT_STREQ(text.c_str(),
                 "maxGapLimit 1192 seqGapDist 1:1 2:1 3:1 5:1 7:0 10:0 13:0 18:0 23:0 30:0 40:0 "
                 "60:0 90:0 150:1 -1:0");
}

// Reasons above the last known one share its cell; the log line clears what it has shown.
TEST_F(ResendTest, CountsTheRefusedSequencesByReasonForTheStatusLog) {
    watch();
    PDownlinkResendFailRes refusal;
    refusal.m_streamGroupId = m_stream.m_groupId;
    // Reason 9 lies beyond the cells, so its three sequences go to the last one. With the one for
    // reason 1, that makes 4 in all.
    refusal.m_failReason = 9;
    refusal.m_seqs = {1001, 1003, 1005};
    receive(refusal);
    refusal.m_failReason = 1;
    refusal.m_seqs = {1007};
    receive(refusal);
    // With another start time the group id matches no stream; if this refusal counted all the
    // same, the total would be 5.
    refusal.m_streamGroupId.m_startTs += 1;  // no such stream
    receive(refusal);

    constexpr u32 kStatusLogSeconds = 26;
    m_module.advanceSeconds(kStatusLogSeconds);
    EXPECT_EQ(host().countLogLines("strStream:resendReject 4 rejectReason 0 1 0 0 0 3 "), 1U);
    m_module.advanceSeconds(kStatusLogSeconds);
    EXPECT_EQ(host().countLogLines("strStream:resendReject 0 rejectReason 0 0 0 0 0 0 "), 1U);
}

TEST_F(ResendTest, WaitsUntilTheServerHasThePacketItself) {
    watch();
    receivePackets({0});
    PStreamData3 afterGap = m_stream.packet(3, now());
    // The cleared bit 1 says that the server lacks packet 1, and the set bit 0 that it has packet
    // 2, so 2 is asked for and 1 is not.
    afterGap.m_ext = ~0b10U;  // Two packets back.
    receive(afterGap);
    run(kFirstWaitMs + 10);
    PStreamData3 repaired = m_stream.packet(2, now());
    // Packet 2 denies packet 1 as well, through its own bit 0, so even another second brings no
    // request for it.
    repaired.m_ext = 0;
    receive(repaired);
    run(1000);
    EXPECT_THAT(requestedPackets(), ElementsAre(2));

    // Packet 4 keeps the bitmap that packet() gives it. Packet 1 is then asked for within 10 ms,
    // as its first wait ran out long ago.
    receivePackets({4});
    run(10);
    EXPECT_THAT(requestedPackets(), ElementsAre(2, 1));
}

/// The server lacks packet 1 and says so in the bitmaps of the packets after it, until they no
/// longer reach it: bit i of a packet's bitmap tells of the packet i + 1 before it. From then on
/// the viewer asks for it at each due time, as the server may get it late, from the publisher's
/// resend; but no more once the server has said that it will not resend it, as a proxy says of what
/// it left out for a short path.
class PacketBeyondTheReports : public Viewer, public testing::WithParamInterface<bool> {};

TEST_P(PacketBeyondTheReports, IsAskedForUntilItComesOrTheServerWillNotResendIt) {
    const bool isRefused = GetParam();
    constexpr u32 kMissing = 1;
    constexpr u32 kReportedUntil = kMissing + VideoRecvSeqRange::kStatusBits;
    watch();
    configure({{kRtoLimitKey, kRtoMs}});
    receivePackets({0});
    for (u32 index = kMissing + 1; index <= kReportedUntil; ++index) {
        PStreamData3 packet = m_stream.packet(index, now());
        // Packet 2 clears bit 0, packet 3 bit 1, and so on up to bit kStatusBits - 1, so each
        // report denies packet 1 and no other.
        packet.m_ext = ~(1U << (index - kMissing - 1));
        receive(packet);
        run(WatchedStream::kFrameMs / 2);
    }
    EXPECT_EQ(requestCount(), 0U) << "the server said that it lacks the packet";

    receivePackets({kReportedUntil + 1, kReportedUntil + 2});
    run(kRtoMs + 10);
    const std::vector<u32> requested = requestedPackets();
    ASSERT_THAT(requested, AllOf(Not(IsEmpty()), Each(kMissing)));

    if (isRefused) {
        PDownlinkResendFailRes refusal;
        refusal.m_streamGroupId = m_stream.m_groupId;
        refusal.m_failReason = 1;
        refusal.m_seqs = {m_stream.seqOf(kMissing)};
        receive(refusal);
        // Ten more packets with an RTO after each leave time for further requests, which must not
        // come.
        for (u32 index = kReportedUntil + 3; index < kReportedUntil + 13; ++index) {
            receivePackets({index});
            run(kRtoMs);
        }
    } else {
        PStreamData3 answer =
            m_stream.packet(kMissing, m_resends.all().back().message.m_requestStamp);
        answer.m_flags |= PStreamData3::kFlagResend;
        receive(answer);
        run(1000);
    }
    EXPECT_EQ(requestedPackets(), requested);
}

INSTANTIATE_TEST_SUITE_P(Resend, PacketBeyondTheReports, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Refused" : "AnsweredLate";
                         });

TEST_F(ResendTest, DoublesItsRequestsWhenHalfOfTheTimeIsGoneUnlessTheProxyForbidsIt) {
    watch();
    configure({{kRtoLimitKey, kRtoMs}});
    receivePackets({0, 2});
    const auto requestsInOneRto = [this] {
        const u32 before = requestCount();
        run(kRtoMs);
        return requestCount() - before;
    };
    // Packet 1 is missing. This run ends 20 ms after its first wait, where one request falls into
    // an RTO; the later one, with the 20 ms counted between, ends 40 ms beyond half of the gate,
    // where two do.
    run(kFirstWaitMs + 20);
    EXPECT_EQ(requestsInOneRto(), 1U);
    run(kGateMs / 2 - kFirstWaitMs);
    EXPECT_EQ(requestsInOneRto(), 2U);

    // Flag bit 21 forbids the doubling. Packet 1 fills the first gap and 4 opens one at 3, so the
    // count past half of the gate is that of 3 alone.
    configure({{kRtoLimitKey, kRtoMs}, {kResendFlagsKey, 1U << 21}});
    receivePackets({1, 4});
    run(kGateMs / 2 + 2 * kRtoMs);
    EXPECT_EQ(requestsInOneRto(), 1U);
}

TEST_F(ResendTest, KeepsWithinTheProxysBudget) {
    watch();
    configure({{kLimit20sKey, 5}});
    receivePackets({0, 21});
    run(1000);
    EXPECT_EQ(requestedPackets(), range(1, 5));
}

TEST_F(ResendTest, TakesALongJumpForANewNumberingWhateverFrameRateThePublisherClaims) {
    PNotifyCurrentStream4 notice = m_stream.notice();
    // The frame rate sets the gap limit, so a huge claim must not stretch it; otherwise packets 1
    // to 4999 would be asked for after the jump.
    notice.m_metaDatasMap[MetaDataKey::kFrameRate] = 0x0FFFFFFF;
    receive(notice);
    subscribe(true);
    // Packet 5000 starts the new numbering and 4990 lies before it, so neither leads to a request.
    // With 5002 a gap opens at 5001.
    receivePackets({0, 5000, 4990, 5002});
    run(kFirstWaitMs + 10);
    EXPECT_THAT(requestedPackets(), ElementsAre(5001));
}

class QuickStartTest : public Viewer {
protected:
    /// Subscribes, and answers in place of the stand-in proxy.
    void watchWithBacklog(u32 firstSeq, u32 lastSeq, u32 lastFrameId) {
        m_proxy.service<standin::RelayService>().m_takesSubscriptions = false;
        receive(m_stream.notice());
        PSubscribeStreamRes3 answer;
        answer.m_streamGroupIds = {m_stream.m_groupId};
        answer.m_uid = WatchedStream::kSpeakerUid;
        answer.m_subscribe = true;
        answer.m_firstSeq = firstSeq;
        answer.m_lastSeq = lastSeq;
        answer.m_firstFastStamp = WatchedStream::captureStampOf(1);
        answer.m_lastFastStamp = WatchedStream::captureStampOf(lastFrameId);
        // Subscription and answer go in one task, so the answer finds the subscription in place
        // and no other task of that thread comes between them.
        m_module.onTransportThread([&] {
            app().getSubscribeManager().subscribeStreamByApp(kStreamId, true, false);
            app().getSubscribeManager().onSubscribeStreamRes3(answer);
        });
    }

    void receiveBacklog(u32 index) {
        PStreamData3 packet = m_stream.packet(index, now());
        packet.m_flags |= PStreamData3::kFlagFastAccess;
        receive(packet);
    }

    std::vector<u32> indexesOf(const std::set<u32>& seqs) const {
        std::vector<u32> indexes;
        for (const u32 seq : seqs) {
            indexes.push_back(m_stream.indexOf(seq));
        }
        return indexes;
    }

    standin::Recording<standin::Received<PPullStreamData>>& m_pulls =
        m_proxy.record<PPullStreamData>();
};

TEST_F(QuickStartTest, PullsTheBacklogRepairsItAndBridgesToTheLivePackets) {
    auto& repairs = m_proxy.record<PReSendFastAcceesStreamData>();
    watchWithBacklog(m_stream.seqOf(0), m_stream.seqOf(29), 15);
    receivePackets({32, 33});
    ASSERT_TRUE(eventually([&] {
        run(10);
        return m_pulls.size() == 2;
    }));
    EXPECT_EQ(indexesOf(m_pulls.all()[0].message.m_seqNums), range(0, 19));
    EXPECT_EQ(indexesOf(m_pulls.all()[1].message.m_seqNums), range(20, 29));

    for (const u32 index : range(0, 29)) {
        if (index != 3) {
            receiveBacklog(index);
        }
    }
    // The latest repair request is the one that counts, since earlier ones may have named more
    // packets than 3.
    ASSERT_TRUE(eventually([&] {
        run(10);
        return repairs.size() != 0 &&
               indexesOf(repairs.all().back().message.m_seqNums) == std::vector{3U};
    }));
    receiveBacklog(3);
    ASSERT_TRUE(eventually([&] {
        run(10);
        return m_resends.size() >= 2;
    }));
    // Packets 30 and 31 lie between the end of the backlog and the first live packet, and are
    // asked for as ordinary resends.
    EXPECT_EQ(m_resends.all()[0].message.m_seq, m_stream.seqOf(30));
    EXPECT_EQ(m_resends.all()[1].message.m_seq, m_stream.seqOf(31));

    receivePackets({30, 31});
    ASSERT_TRUE(playUntil(17));
    EXPECT_EQ(decodedIds(), range(1, 17));
}

// The proxy names the backlog in its answer, and serves it, as the stand-in proxy does.
TEST_F(QuickStartTest, ASubscriberInMidStreamStartsAtTheLatestKeyFrame) {
    auto& backlog = m_proxy.record<PStreamData3>();
    const platform::Socket presenter =
        standin::openServerSocket(platform::SocketKind::kDatagram, {m_proxy.ip(), 0});
    for (const u32 index : range(0, 59)) {  // Frames 1 to 30; 26 is a key frame.
        const std::string frame = frameOf(m_stream.packet(index, now()));
        presenter.sendTo(frame.data(), frame.size(), {m_proxy.ip(), m_proxy.udpPort()});
    }
    ASSERT_TRUE(backlog.waitForCount(60));

    watch();
    ASSERT_TRUE(playUntil(30));
    EXPECT_EQ(decodedIds(), range(26, 30));
    ASSERT_NE(m_pulls.size(), 0U);
    // Frame n is made of packets 2n - 2 and 2n - 1, so key frame 26 begins with packet 50.
    EXPECT_EQ(indexesOf(m_pulls.all()[0].message.m_seqNums), range(50, 59));
}

TEST_F(QuickStartTest, RefusesARangeThatIsTooLongOrReversed) {
    // An end 5002 above the start is too far, and one 2 below it is reversed. The range accepted
    // after the loop spans exactly 5000.
    for (const u32 lastSeq : {m_stream.m_firstSeq + 5002, m_stream.m_firstSeq - 2, kUnknownSeq}) {
        watchWithBacklog(m_stream.m_firstSeq, lastSeq, 15);
        run(100);
        subscribe(false);
    }
    watchWithBacklog(2000, 7000, 15);
    run(10);
    ASSERT_TRUE(m_pulls.waitForCount(1));
    EXPECT_EQ(*m_pulls.all().front().message.m_seqNums.begin(), 2000U);
}

// An answer to a subscription that was called off must not stand for the answer to the next one.
TEST_F(QuickStartTest, TakesNoAnswerForAWithdrawnSubscription) {
    m_proxy.service<standin::RelayService>().m_takesSubscriptions = false;
    receive(m_stream.notice());
    const auto answerFor = [&](u32 firstIndex) {
        PSubscribeStreamRes3 answer;
        answer.m_streamGroupIds = {m_stream.m_groupId};
        answer.m_uid = WatchedStream::kSpeakerUid;
        answer.m_subscribe = true;
        answer.m_firstSeq = m_stream.seqOf(firstIndex);
        answer.m_lastSeq = m_stream.seqOf(firstIndex + 9);
        answer.m_firstFastStamp = WatchedStream::captureStampOf(firstIndex / 2 + 1);
        answer.m_lastFastStamp = WatchedStream::captureStampOf(firstIndex / 2 + 5);
        return answer;
    };
    // One task fixes the order: the answer for packets 0 to 9 comes after the withdrawal and
    // before the new subscription, so it must be dropped, and the one for 100 to 109 is taken.
    m_module.onTransportThread([&] {
        SubscribeManager& subscriptions = app().getSubscribeManager();
        subscriptions.subscribeStreamByApp(kStreamId, true, false);
        subscriptions.subscribeStreamByApp(kStreamId, false, false);
        subscriptions.onSubscribeStreamRes3(answerFor(0));
        subscriptions.subscribeStreamByApp(kStreamId, true, false);
        subscriptions.onSubscribeStreamRes3(answerFor(100));
    });
    ASSERT_TRUE(m_subscriptions.waitForCount(3));
    // The third message is the second subscription. It still asks for fast access, so the dropped
    // answer has not used up the quick start.
    EXPECT_EQ(m_subscriptions.all()[2].message.m_flags, PSubscribeStream3::kFastAccess);
    ASSERT_TRUE(eventually([&] {
        run(10);
        return m_pulls.size() != 0;
    }));
    EXPECT_EQ(indexesOf(m_pulls.all().front().message.m_seqNums), range(100, 109));
}

TEST_F(QuickStartTest, PullsTheSoundsBacklogOnlyOverAShortRange) {
    const StreamGroupId audioGroupId = standin::groupIdsOf(m_session.stream()).back();
    const auto announceAudio = [&](u32 firstSeq, u32 lastSeq) {
        PNotifyCurrentStream4 notice = m_stream.notice();
        notice.m_streamGroupId = audioGroupId;
        notice.m_metaDatasMap[MetaDataKey::kAudioSubscribe] = 1;
        notice.m_metaDatasMap[MetaDataKey::kFirstFastSeq] = firstSeq;
        notice.m_metaDatasMap[MetaDataKey::kLastFastSeq] = lastSeq;
        notice.m_metaDatasMap[MetaDataKey::kFirstFastStamp] = WatchedStream::captureStampOf(1);
        notice.m_metaDatasMap[MetaDataKey::kLastFastStamp] = WatchedStream::captureStampOf(9);
        receive(notice);
    };
    const std::pair<u32, u32> refused[] = {{0, kUnknownSeq}, {2000, 7002}, {3000, 2998}};
    for (const auto& [firstSeq, lastSeq] : refused) {
        announceAudio(firstSeq, lastSeq);
    }
    announceAudio(1000, 1008);
    ASSERT_TRUE(m_pulls.waitForCount(1));
    const PPullStreamData pull = m_pulls.all().front().message;
    EXPECT_EQ(pull.m_streamGroupId, audioGroupId);
    EXPECT_THAT(pull.m_seqNums, ElementsAre(1000, 1002, 1004, 1006, 1008));
    // One pull in all, so the three refused ranges led to none.
    EXPECT_EQ(m_pulls.size(), 1U);
}

TEST(DownlinkResendLimitTest, RefusesAboveTheSecondsLimitAndAtTheLongOne) {
    RunningModule module;
    DownlinkResendLimit limit;
    limit.resetLimit(15, 10);
    const auto spend = [&limit] {
        u32 granted = 0;
        for (; limit.canResend(7); ++granted) {
            limit.addResend();
        }
        return granted;
    };
    // The limit for a second is 10 but refuses only above it, so an eleventh request still passes.
    // Each call of spend() ends with one refusal, which the status counts.
    EXPECT_EQ(spend(), 11U);
    EXPECT_EQ(spend(), 0U);
    for (u32 now = 1000; now <= 2000; now += 50) {
        limit.onFastTick(now);
    }
    limit.onSecondTick();
    // A second later the short limit is open again, but the long one refuses at 15 itself, which
    // leaves 15 - 11 = 4.
    EXPECT_EQ(spend(), 4U);

    StringBuilder status;
    limit.appendResendStatus(status, 10);
    EXPECT_STREQ(status.c_str(), R"(15 10, {"Distrb": [11, 4]}, exceed 2 1)");
    EXPECT_EQ(limit.takePeakCount(), 11U);
}

TEST(DownlinkSeqInfoTest, TimesEachRequestOnce) {
    DownlinkSeqInfo requests;
    // Noted twice, the request can be released twice, after 530 - 500 = 30 and 540 - 500 = 40 ms,
    // and is then gone. A release with another stamp, such as 499, finds nothing.
    requests.addSeq(10, 500);
    requests.addSeq(10, 500);
    requests.addSeq(8, 500);
    requests.eraseUpTo(8);
    EXPECT_EQ(requests.releaseSeq(8, 500, 530), std::nullopt);
    EXPECT_EQ(requests.releaseSeq(10, 499, 530), std::nullopt);
    EXPECT_EQ(requests.releaseSeq(10, 500, 530), 30U);
    EXPECT_EQ(requests.releaseSeq(10, 500, 540), 40U);
    EXPECT_FALSE(requests.containsSeq(10, 500));
}

TEST(SeqIndexMapTest, GuessesTheFrameOfAMissingPacket) {
    SeqIndexMap index;
    for (const auto& [seq, frameId] : {std::pair(100U, 7U), {110, 9}, {120, 10}, {140, 15}}) {
        index.add(seq, frameId);
    }
    // The packet just before a known one is given the frame before: 108 gets 9 - 1 = 8. The one
    // just after gets the same frame, as 122 gets 10. Too far from known packets there is no
    // guess, as for 96, 130 and 144.
    const std::pair<u32, std::optional<u32>> cases[] = {{96, {}},  {98, 6},   {102, 7},  {106, 7},
                                                        {108, 8},  {110, 9},  {118, 9},  {122, 10},
                                                        {130, {}}, {138, 14}, {142, 15}, {144, {}}};
    for (const auto& [seq, frameId] : cases) {
        EXPECT_EQ(index.lookupFrame(seq), frameId) << seq;
    }
}

TEST(RequestIntervalEstimatorTest, WaitsAsLongAsThePacketWasEarly) {
    // The second offset makes the two clocks' difference pass through 0.
    for (const u32 offset : {5000U, -1000U}) {
        RequestIntervalEstimator estimator;
        // The first argument stays the same, so the second sets the apparent delay. With -1000U,
        // 900 becomes -100 modulo 2^32 and 1100 becomes 100.
        const auto estimate = [&](u32 delay) { return estimator.estimate({}, offset + delay); };
        for (int sample = 0; sample < 20; ++sample) {
            EXPECT_EQ(estimate(900), 150U);
        }
        EXPECT_EQ(estimate(1100), 30U);
        EXPECT_EQ(estimate(5000), 30U) << "an outlier, which is not remembered";
        // The largest delay remembered is 1100, so a packet at 900 was 200 ms early. Had 5000 been
        // kept, the wait would be longer. The next line shows the upper bound of 600.
        EXPECT_EQ(estimate(900), 200U);
        EXPECT_EQ(estimate(0), 600U);
        // So many samples at 950 push the 1100 out of memory, and a packet at 900 is then 50 ms
        // early.
        for (int sample = 0; sample < 200; ++sample) {
            estimate(950);
        }
        EXPECT_EQ(estimate(900), 50U);
    }
}

}  // namespace
}  // namespace VXMediaTrans
