#include "standin/proxy/viewer_path.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <ranges>
#include <set>
#include <span>
#include <vector>

#include <gmock/gmock.h>

#include "foundation/text/time_text.h"
#include "standin/media_engine.h"

namespace VXMediaTrans::standin {
namespace {

using namespace std::chrono_literals;
using Clock = ViewerPath::Clock;

constexpr u32 kPayloadBytes = 1000;

/// One viewer's path and the packets that it sends. Times are of the path's own clock, which
/// starts well in the past.
class ViewerPathTest : public testing::Test {
protected:
    static PStreamData3 sound(u32 seq) {
        PStreamData3 packet;
        packet.m_streamGroupId.m_streamType = StreamGroupId::kAudio;
        packet.m_seq = seq;
        packet.m_flags = PStreamData3::kFirstSendFlags;
        packet.m_payload.assign(kPayloadBytes, 's');
        return packet;
    }

    /// A packet of a picture of `packetCount` packets.
    PStreamData3 picture(u32 frameId, u32 frameType, bool isFirst, u16 packetCount) {
        PStreamData3 packet;
        packet.m_streamGroupId.m_streamType = StreamGroupId::kVideo;
        packet.m_seq = m_pictureSeq += 2;
        packet.m_frameId = frameId;
        packet.m_netFrameType = static_cast<u8>(frameType);
        packet.m_flags = isFirst ? PStreamData3::kFirstSendFlags : PStreamData3::kSendFlags;
        packet.m_packetCount = packetCount;
        packet.m_payload.assign(kPayloadBytes, 'p');
        return packet;
    }

    bool offer(const PStreamData3& packet, Clock::time_point now) {
        return m_path.offer({.peer = {}, .packet = packet, .isLive = true}, now, send());
    }
    void tick(Clock::time_point now) { m_path.onTick(now, send()); }
    void tickUntil(Clock::time_point until) {
        while (m_now < until) {
            tick(m_now += 10ms);
        }
    }
    ViewerPath::Send send() {
        return [this](const Peer&, const PStreamData3& packet) {
            if (m_refusesOneIn != 0 && ++m_sends % m_refusesOneIn == 0) {
                m_refused.push_back(packet);
                return false;
            }
            m_sent.push_back(packet);
            return true;
        };
    }

    ViewerPath m_path;
    Clock::time_point m_now = Clock::now() - 60s;
    std::vector<PStreamData3> m_sent;
    /// The proxy's socket refuses one datagram in so many, when set.
    u32 m_refusesOneIn = 0;
    u32 m_sends = 0;
    std::vector<PStreamData3> m_refused;
    u32 m_soundSeq = 0;
    u32 m_pictureSeq = 0;
};

/// The path above, made short by the requests of two seconds in a row that each lost a third of
/// what went out, and kept short by a trial at a lower pace that lost nothing.
class ShortViewerPath : public ViewerPathTest {
protected:
    void SetUp() override {
        // Bursts of ten, 20 ms apart, whose last six the path's queue drops: each second ends as
        // it shows the path short.
        for (int lossySecond = 0; lossySecond < 2; ++lossySecond) {
            ASSERT_FALSE(m_path.isShort()) << "short after " << lossySecond << " lossy seconds";
            for (u32 burst = 0; burst < 6 && !m_path.isShort(); ++burst) {
                for (u32 index = 0; index < 10; ++index) {
                    offer(sound(m_soundSeq += 2), m_now);
                    if (index >= 4) {
                        m_path.onRequested(sound(0).m_streamGroupId, m_soundSeq, m_now);
                    }
                }
                tick(m_now += 20ms);
            }
        }
        ASSERT_TRUE(m_path.isShort());
        // What the trial sends once the path's queue has settled, and the path takes whole, until
        // its verdict.
        tickUntil(m_now + 500ms);
        for (u32 index = 0; index < 30; ++index) {
            offer(sound(m_soundSeq += 2), m_now);
        }
        tickUntil(m_now + 1500ms);
        ASSERT_TRUE(m_path.isShort());
        m_sent.clear();
    }
};

/// A free path, on a clock that starts with the path's first second, sent pictures of 12 packets
/// each, 25 a second: 300 packets a second.
class FreeViewerPath : public ViewerPathTest {
protected:
    static constexpr u16 kPacketsPerPicture = 12;
    static constexpr u32 kPicturesPerSecond = 25;

    FreeViewerPath() { m_now = Clock::now(); }

    std::vector<PStreamData3> nextPicture(bool isKey) {
        std::vector<PStreamData3> packets;
        for (u16 index = 0; index < kPacketsPerPicture; ++index) {
            packets.push_back(picture(m_frameId,
                                      isKey ? MediaEngine::kIFrame : MediaEngine::kPFrame,
                                      index == 0, kPacketsPerPicture));
        }
        ++m_frameId;
        return packets;
    }
    /// False if any of the packets was left out.
    bool offerAll(const std::vector<PStreamData3>& packets) {
        return std::ranges::count_if(
                   packets, [&](const PStreamData3& packet) { return !offer(packet, m_now); }) == 0;
    }
    void ask(const PStreamData3& packet) {
        m_path.onRequested(packet.m_streamGroupId, packet.m_seq, m_now);
    }
    /// Offers the packet again, as the answer of a request.
    void answer(PStreamData3 packet) {
        packet.m_flags |= PStreamData3::kFlagResend;
        m_path.offer({.peer = {}, .packet = packet, .isLive = false}, m_now, send());
    }
    /// Of the last third of its picture, as a narrow path's queue drops.
    static bool isInLastThird(const PStreamData3& packet) {
        return (packet.m_seq / 2 - 1) % kPacketsPerPicture >= kPacketsPerPicture * 2 / 3;
    }
    /// On by a picture's time, noting whether the path was short at any tick.
    void waitAPicture() {
        for (int step = 0; step < 4; ++step) {
            tick(m_now += 10ms);
            m_wasShort = m_wasShort || m_path.isShort();
        }
    }

    u32 m_frameId = 0;
    bool m_wasShort = false;
};

/// What the viewer asks for again in one second of the stream, at once, as on loopback: a burst,
/// the last third of each picture, as a narrow path's queue drops, or every tenth packet, wherever
/// it fell in its picture, as a lossy path loses.
enum class LossInSecond { kNone, kBurstOf20, kThird, kTenthAnywhere };

struct LossCase {
    const char* m_what;
    std::vector<LossInSecond> m_seconds;
    bool m_isShort = false;

    friend void PrintTo(const LossCase& test, std::ostream* out) { *out << test.m_what; }
};

class FreeViewerPathUnderLoss : public FreeViewerPath,
                                public testing::WithParamInterface<LossCase> {};

/// A burst loses in one second and no more, at whatever pace: a trial after it would lose nothing
/// and take the path for short. A narrow path loses second after second; a lossy one too, but the
/// first packets of its pictures lose as the rest do, and it is no narrow path.
TEST_P(FreeViewerPathUnderLoss, IsShortOnlyByLossInTwoSecondsInARow) {
    const LossCase& test = GetParam();
    std::vector<LossInSecond> seconds = test.m_seconds;
    seconds.resize(seconds.size() + 3, LossInSecond::kNone);
    u32 picturesLeftOut = 0;
    for (const LossInSecond loss : seconds) {
        for (u32 index = 0; index < kPicturesPerSecond; ++index) {
            const std::vector<PStreamData3> packets = nextPicture(index == 0);
            picturesLeftOut += offerAll(packets) ? 0 : 1;
            for (u32 packet = 0; packet < kPacketsPerPicture; ++packet) {
                const u32 inSecond = index * kPacketsPerPicture + packet;
                if ((loss == LossInSecond::kBurstOf20 && inSecond >= 60 && inSecond < 80) ||
                    (loss == LossInSecond::kThird && packet >= kPacketsPerPicture * 2 / 3) ||
                    (loss == LossInSecond::kTenthAnywhere && inSecond % 10 == 3)) {
                    ask(packets[packet]);
                }
            }
            waitAPicture();
        }
    }
    EXPECT_EQ(m_wasShort, test.m_isShort);
    if (!test.m_isShort) {
        EXPECT_EQ(picturesLeftOut, 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ViewerPath, FreeViewerPathUnderLoss,
    testing::Values(
        LossCase{"ABurst", {LossInSecond::kBurstOf20}},
        LossCase{"BurstsASecondApart",
                 {LossInSecond::kBurstOf20, LossInSecond::kNone, LossInSecond::kBurstOf20}},
        LossCase{"AThirdInTwoSeconds", {LossInSecond::kThird, LossInSecond::kThird}, true},
        LossCase{"ATenthAnywhereForSeconds",
                 {LossInSecond::kTenthAnywhere, LossInSecond::kTenthAnywhere,
                  LossInSecond::kTenthAnywhere, LossInSecond::kTenthAnywhere}}),
    [](const testing::TestParamInfo<LossCase>& info) { return info.param.m_what; });

/// What the heads and the rest of the bursts lost tell, also of a stream of thousands of heads in
/// the seconds weighed, whose chance of losing so few heads at random is no longer a product that
/// a double holds: heads that lost their share, whatever their number, are no queue's.
TEST(ViewerPathLossKind, IsToldByWhatTheHeadsLostAgainstTheRest) {
    using Kind = ViewerPath::LossKind;
    const struct {
        ViewerPath::BurstLosses losses;
        Kind kind;
    } cases[] = {
        {{.heads = 100, .lostHeads = 10, .rest = 100, .lostRest = 10}, Kind::kRandom},
        {{.heads = 60, .lostHeads = 0, .rest = 40, .lostRest = 20}, Kind::kTailDrop},
        {{.heads = 7200, .lostHeads = 0, .rest = 200, .lostRest = 200}, Kind::kTailDrop},
        {{.heads = 60, .lostHeads = 6, .rest = 40, .lostRest = 20}, Kind::kUntold},
        {{.heads = 1000, .lostHeads = 100, .rest = 20, .lostRest = 20}, Kind::kUntold},
        {{.heads = 7200, .lostHeads = 720, .rest = 20, .lostRest = 20}, Kind::kUntold},
        {{.heads = 2700, .lostHeads = 650, .rest = 10, .lostRest = 10}, Kind::kUntold},
        {{.heads = 7200, .lostHeads = 600, .rest = 200, .lostRest = 200}, Kind::kTailDrop},
    };
    for (const auto& test : cases) {
        ViewerPath::BurstLosses losses = test.losses;
        losses.packets = losses.heads + losses.rest;
        losses.lost = losses.lostHeads + losses.lostRest;
        EXPECT_EQ(ViewerPath::lossKindOf(losses), test.kind)
            << losses.lostHeads << " of " << losses.heads << " heads lost, " << losses.lostRest
            << " of " << losses.rest << " of the rest";
    }
}

/// A stall of the viewer's host loses a quarter of a second of packets in a row, and its requests
/// come 40 ms after what they ask for went: a burst, however long, is no narrow path.
TEST_F(FreeViewerPath, AStallLongerThanTheRequestDelayLeavesItFree) {
    std::deque<std::pair<Clock::time_point, PStreamData3>> requests;
    u32 picturesLeftOut = 0;
    for (u32 second = 0; second < 5; ++second) {
        for (u32 index = 0; index < kPicturesPerSecond; ++index) {
            const std::vector<PStreamData3> packets = nextPicture(index == 0);
            picturesLeftOut += offerAll(packets) ? 0 : 1;
            if (second == 1 && index >= 5 && index < 12) {
                for (const PStreamData3& packet : packets) {
                    requests.emplace_back(m_now + 40ms, packet);
                }
            }
            for (int step = 0; step < 4; ++step) {
                m_now += 10ms;
                for (; !requests.empty() && requests.front().first <= m_now; requests.pop_front()) {
                    ask(requests.front().second);
                }
                tick(m_now);
                m_wasShort = m_wasShort || m_path.isShort();
            }
        }
    }
    EXPECT_FALSE(m_wasShort);
    EXPECT_EQ(picturesLeftOut, 0U);
}

/// A path that narrows step by step loses a little more each second, each time within a quarter
/// over the second before, of the tail of each picture, as a queue that drops its tail does, or
/// anywhere, as one that drops early, at random, as it fills: none of it is the path's own loss,
/// or the bar that shows the path short would rise with it, and the path would stay free while it
/// lost most of what went out. The heads of the bursts may take a loss anywhere for a lossy
/// path's while it is a quarter of what goes or less; a trial tells what grows past it.
class GrowingLossViewerPath : public FreeViewerPath, public testing::WithParamInterface<bool> {};

TEST_P(GrowingLossViewerPath, ShowsThePathShort) {
    const bool isAnywhere = GetParam();
    for (const u32 percent : {4, 8, 13, 20, 28, 38, 50}) {
        for (u32 index = 0; index < kPicturesPerSecond; ++index) {
            const std::vector<PStreamData3> packets = nextPicture(index == 0);
            offerAll(packets);
            // The tails of the pictures, `percent` of their packets in all, or as many spread
            // out.
            const u32 tail = ((index + 1) * kPacketsPerPicture * percent / 100) -
                             (index * kPacketsPerPicture * percent / 100);
            for (u32 packet = 0; packet < kPacketsPerPicture; ++packet) {
                const bool isLost =
                    isAnywhere ? (index * kPacketsPerPicture + packet) * percent % 100 < percent
                               : packet >= kPacketsPerPicture - tail;
                if (isLost) {
                    ask(packets[packet]);
                }
            }
            waitAPicture();
        }
    }
    EXPECT_TRUE(m_wasShort);
}

INSTANTIATE_TEST_SUITE_P(ViewerPath, GrowingLossViewerPath, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "LostAnywhere" : "LostAtTheTails";
                         });

/// A busy proxy's socket refuses a third of what it sends for seconds: those datagrams never left,
/// and the viewer's requests for them are no loss of the path.
TEST_F(FreeViewerPath, DatagramsThatTheSocketRefusedAreNoLossOfThePath) {
    m_refusesOneIn = 3;
    u32 picturesLeftOut = 0;
    for (u32 index = 0; index < kPicturesPerSecond * 4; ++index) {
        picturesLeftOut += offerAll(nextPicture(index % kPicturesPerSecond == 0)) ? 0 : 1;
        std::ranges::for_each(m_refused, [&](const PStreamData3& packet) { ask(packet); });
        m_refused.clear();
        waitAPicture();
    }
    EXPECT_FALSE(m_wasShort);
    EXPECT_EQ(picturesLeftOut, 0U);
}

/// As after the proxy started again: the viewer asks for what it had before, which the proxy
/// never has, and for the packets of a group of pictures that the presenter sends again late,
/// before they come and again once they went, before they reached it. None of it is a loss of
/// the path: every picture of the group goes.
TEST_F(FreeViewerPath, RequestsForPacketsThatHadNotGoneToItLeaveItFree) {
    StreamGroupId pictures;
    pictures.m_streamType = StreamGroupId::kVideo;
    for (u32 seq = 100000; seq < 101200; seq += 2) {
        m_path.onRequested(pictures, seq, m_now);
    }
    constexpr u32 kGroupPictures = 50;
    std::size_t offered = 0;
    for (u32 index = 0; index < kGroupPictures * 3 / 2; ++index) {
        const bool isLate = index < kGroupPictures;
        const std::vector<PStreamData3> packets = nextPicture(index % kGroupPictures == 0);
        if (isLate) {
            std::ranges::for_each(packets, [&](const PStreamData3& packet) { ask(packet); });
        }
        EXPECT_TRUE(offerAll(packets)) << "picture " << index << " was left out";
        offered += packets.size();
        if (isLate) {
            std::for_each(packets.begin(), packets.begin() + 3,
                          [&](const PStreamData3& packet) { ask(packet); });
        }
        waitAPicture();
    }
    EXPECT_FALSE(m_wasShort);
    EXPECT_EQ(m_sent.size(), offered);
}

/// A path that loses a tenth of what goes out, whatever goes out, and the last of each burst of
/// four in its first half second, as a narrow path's queue drops: its trial, slower than what the
/// path carried, lost only the tenth, less than half of that quarter, and the path is taken for
/// short. The tenth is its own, and does not take the pace
/// down: the path carries the whole stream again.
TEST_F(FreeViewerPath, AShortPathKeepsWhatItsTrialLostForItsOwnLoss) {
    constexpr auto kTailLostFor = 500ms;
    constexpr auto kRun = 12s;
    const Clock::time_point start = m_now;
    std::size_t asked = 0;
    u64 offeredBytes = 0;
    u64 sentBytes = 0;
    for (u32 counted = 0; m_now < start + kRun;) {
        const bool isLastSecond = m_now >= start + kRun - 1s;
        for (int packet = 0; packet < 4; ++packet) {
            offer(sound(m_soundSeq += 2), m_now);
            offeredBytes += isLastSecond ? kPayloadBytes : 0;
        }
        tick(m_now += 10ms);
        m_wasShort = m_wasShort || m_path.isShort();
        const bool isTailLost = m_now < start + kTailLostFor;
        for (; asked < m_sent.size(); ++asked) {
            sentBytes += isLastSecond ? m_sent[asked].m_payload.size() : 0;
            if (isTailLost ? ++counted % 4 == 0 : ++counted % 10 == 0) {
                ask(m_sent[asked]);
            }
        }
    }
    ASSERT_TRUE(m_wasShort);
    EXPECT_GE(sentBytes, offeredBytes * 9 / 10) << "the pace fell for the path's own loss";
}

/// A path that loses a tenth of whatever goes out, answers too, and the last third of each picture
/// until it shows short, as a narrow path's queue drops. Its viewer asks for a lost packet a
/// while after it went and again every 30 ms until it has it: the requests that come while an
/// answer of the trial may still be on its way count no loss and bring no copy more, and the one
/// after counts the answer's loss. The trial lost the tenth, which is the path's own, and the pace
/// does not fall for it.
TEST_F(FreeViewerPath, ATrialCountsTheAnswersThatThePathLost) {
    constexpr auto kFirstRequest = 600ms;
    constexpr auto kRequestAgain = 30ms;
    constexpr auto kRun = 12s;
    const Clock::time_point start = m_now;
    std::map<u32, std::pair<Clock::time_point, PStreamData3>> lacking;
    std::optional<Clock::time_point> firstShort;
    std::optional<bool> isShortAfterVerdict;
    std::size_t seen = 0;
    u32 counted = 0;
    u64 offeredBytes = 0;
    u64 sentBytes = 0;
    for (u32 index = 0; m_now < start + kRun; ++index) {
        const bool isLastSecond = m_now >= start + kRun - 1s;
        const std::vector<PStreamData3> packets = nextPicture(index % kPicturesPerSecond == 0);
        offeredBytes += isLastSecond ? packets.size() * kPayloadBytes : 0;
        offerAll(packets);
        waitAPicture();
        if (!firstShort && m_path.isShort()) {
            firstShort = m_now;
        }
        if (firstShort && !isShortAfterVerdict && m_now - *firstShort >= 2s) {
            isShortAfterVerdict = m_path.isShort();
        }
        for (; seen < m_sent.size(); ++seen) {
            const PStreamData3& packet = m_sent[seen];
            sentBytes += isLastSecond ? packet.m_payload.size() : 0;
            const bool isLive = (packet.m_flags & PStreamData3::kFlagResend) == 0;
            if ((isLive && !firstShort && isInLastThird(packet)) || ++counted % 10 == 0) {
                lacking.try_emplace(packet.m_seq, m_now + kFirstRequest, packet);
            } else {
                lacking.erase(packet.m_seq);
            }
        }
        for (auto& [seq, request] : lacking) {
            if (request.first <= m_now) {
                ask(request.second);
                answer(request.second);
                request.first = m_now + kRequestAgain;
            }
        }
    }
    ASSERT_TRUE(isShortAfterVerdict) << "the path never showed short";
    EXPECT_TRUE(*isShortAfterVerdict) << "the trial took the path for lossy";
    EXPECT_GE(sentBytes, offeredBytes * 9 / 10) << "the pace fell for the path's own loss";
}

/// In the part of a trial that counts, a request that comes 30 ms after an answer went brings no
/// copy more of a picture's packet, which the viewer asks for until it has it, but does of a packet
/// of sound, which it asks for a few times only.
TEST_F(FreeViewerPath, InATrialARequestForAnAnswerOnItsWayBringsACopyOfSoundAlone) {
    for (u32 index = 0; !m_path.isShort() && index < kPicturesPerSecond * 5; ++index) {
        const std::vector<PStreamData3> packets = nextPicture(index % kPicturesPerSecond == 0);
        offerAll(packets);
        std::ranges::for_each(packets | std::views::filter(isInLastThird),
                              [&](const PStreamData3& packet) { ask(packet); });
        waitAPicture();
    }
    ASSERT_TRUE(m_path.isShort());
    const PStreamData3 live = sound(m_soundSeq += 2);
    offer(live, m_now);
    tickUntil(m_now + 500ms);
    const auto lastPicture = std::ranges::find_if(
        m_sent.rbegin(), m_sent.rend(),
        [](const PStreamData3& sent) { return sent.m_streamGroupId.isVideo(); });
    ASSERT_NE(lastPicture, m_sent.rend());
    for (const auto& [packet, copies] : {std::pair{live, 2}, std::pair{*lastPicture, 1}}) {
        for (int request = 0; request < 2; ++request) {
            ask(packet);
            answer(packet);
            tickUntil(m_now + 30ms);
        }
        EXPECT_EQ(std::ranges::count_if(m_sent,
                                        [&](const PStreamData3& sent) {
                                            return sent.m_streamGroupId == packet.m_streamGroupId &&
                                                   sent.m_seq == packet.m_seq &&
                                                   (sent.m_flags & PStreamData3::kFlagResend) != 0;
                                        }),
                  copies)
            << (packet.m_streamGroupId.isVideo() ? "picture" : "sound");
    }
}

/// Sound at 400 packets a second on a free path, for `duration`; the viewer asks at once for what
/// `isLost` tells was lost of what went out, given when it went, counted from the path's first
/// second. True if the path was short at any tick from `triedFrom` on.
class StalledViewerPath : public FreeViewerPath {
protected:
    bool run(Clock::duration duration, Clock::duration triedFrom,
             const std::function<bool(Clock::duration sentAt, u32 counted)>& isLost) {
        const Clock::time_point start = m_now;
        std::size_t asked = 0;
        u32 counted = 0;
        bool wasTried = false;
        while (m_now < start + duration) {
            for (int packet = 0; packet < 4; ++packet) {
                offer(sound(m_soundSeq += 2), m_now);
            }
            tick(m_now += 10ms);
            if (!m_firstShort && m_path.isShort()) {
                m_firstShort = m_now - start;
            }
            wasTried = wasTried || (m_now - start >= triedFrom && m_path.isShort());
            for (; asked < m_sent.size(); ++asked) {
                if (isLost(m_now - start, ++counted)) {
                    ask(m_sent[asked]);
                }
            }
            if (m_now - start == 3s) {
                m_isShortAt3s = m_path.isShort();
            }
        }
        return wasTried;
    }

    std::optional<Clock::duration> m_firstShort;
    bool m_isShortAt3s = false;
};

/// A path that loses a tenth of what goes out, whatever goes out, stalls for a quarter of a second
/// (100 packets in a row) in the seconds that show it short. The first packet of each burst of
/// four loses the tenth as the rest do: it is lossy, and stays free. The stall is none of its own
/// loss, which is the bar that shows it short: when the path later loses the last of each burst,
/// as a queue drops, it is tried.
TEST_F(StalledViewerPath, AStallInTheSecondThatShowedALossyPathShortIsNoneOfItsOwnLoss) {
    const bool wasTried = run(20s, 6s, [](Clock::duration sentAt, u32 counted) {
        const bool isStalled = sentAt >= 600ms && sentAt < 850ms;
        return isStalled || (sentAt < 6s ? counted % 10 == 0 : counted % 4 == 0);
    });
    EXPECT_FALSE(m_isShortAt3s)
        << "a path that loses a tenth whatever goes out was taken for short";
    EXPECT_TRUE(wasTried) << "the stall was taken for the path's own loss";
}

/// A path that loses the last two of each burst of four while free, and nothing at the trial's
/// pace, is short; a stall of the viewer's host within the trial, which loses all that went out
/// then, in a row, does not make it lossy.
TEST_F(StalledViewerPath, AStallInItsTrialLeavesAShortPathShort) {
    run(5s, 0s, [&](Clock::duration sentAt, u32 counted) {
        if (!m_firstShort) {
            return counted % 4 == 0 || counted % 4 == 3;
        }
        const Clock::duration inTrial = sentAt - *m_firstShort;
        return inTrial >= 450ms && inTrial < 650ms;
    });
    ASSERT_TRUE(m_firstShort);
    EXPECT_TRUE(m_isShortAt3s) << "a stall in the trial took a short path for lossy";
}

/// A path that drops the last third of each picture while free, and nothing at the trial's pace.
/// Its viewer asks for a lost packet a while after it went (long enough for the answers to go in
/// the part of the trial that counts), and once more as each answer goes, as the requests that
/// left while the answer was on its way come: those tell no loss of the trial, and the path is
/// short.
TEST_F(FreeViewerPath, RequestsThatLeftBeforeATrialsAnswerCameLeaveThePathShort) {
    constexpr auto kRequestDelay = 600ms;
    std::deque<std::pair<Clock::time_point, PStreamData3>> requests;
    std::optional<Clock::time_point> firstShort;
    std::optional<bool> isShortAfterVerdict;
    std::size_t seen = 0;
    for (u32 index = 0; index < kPicturesPerSecond * 5; ++index) {
        offerAll(nextPicture(index % kPicturesPerSecond == 0));
        waitAPicture();
        if (!firstShort && m_path.isShort()) {
            firstShort = m_now;
        }
        if (firstShort && !isShortAfterVerdict && m_now - *firstShort >= 2s) {
            isShortAfterVerdict = m_path.isShort();
        }
        for (; seen < m_sent.size(); ++seen) {
            const PStreamData3& packet = m_sent[seen];
            if ((packet.m_flags & PStreamData3::kFlagResend) != 0) {
                ask(packet);
            } else if (!firstShort && isInLastThird(packet)) {
                requests.emplace_back(m_now + kRequestDelay, packet);
            }
        }
        for (; !requests.empty() && requests.front().first <= m_now; requests.pop_front()) {
            ask(requests.front().second);
            answer(requests.front().second);
        }
    }
    ASSERT_TRUE(isShortAfterVerdict) << "the path never showed short";
    EXPECT_TRUE(*isShortAfterVerdict) << "requests that left before the answers came took the "
                                         "trial for one that lost as much as the path did";
}

/// The viewer's end of a modelled downlink: the path's queue, which it drains at a rate, the
/// pictures and the sound as they come whole, and what the viewer asks for again, `kRequestDelay`
/// after it went, while it may still play.
class ModelledViewer {
protected:
    static constexpr u32 kWireBytes = kPayloadBytes + 64;
    /// What the viewer asks for again comes this long after it went.
    static constexpr auto kRequestDelay = 40ms;
    /// A picture or a packet of sound plays if it came whole within this.
    static constexpr auto kPlayDelay = 1s;

    struct Arrival {
        Clock::time_point offered;
        u32 packetCount = 1;
        std::set<u32> seqs;
        std::optional<Clock::time_point> whole;
        bool isLeftOut = false;

        bool plays() const { return whole && *whole - offered <= kPlayDelay; }
    };

    Arrival& arrivalOf(const PStreamData3& packet) {
        return packet.m_streamGroupId.isVideo() ? m_pictures[packet.m_frameId]
                                                : m_sound[packet.m_seq];
    }
    /// The packet reached the path, or was lost on the way: the viewer asks for it again.
    void reachPath(const PStreamData3& packet, Clock::time_point now, bool isLost) {
        if (isLost) {
            m_requests.emplace_back(now + kRequestDelay, packet);
        } else {
            m_queue.push_back(packet);
        }
    }
    /// The requests due by `now` of what has not come and may still play, answered by the path.
    /// One that the path neither sends nor queues, as an answer that it takes to be on its way,
    /// the viewer makes again.
    void askAgain(ViewerPath& path, Clock::time_point now, const ViewerPath::Send& send) {
        std::vector<PStreamData3> again;
        for (; !m_requests.empty() && m_requests.front().first <= now; m_requests.pop_front()) {
            PStreamData3 packet = m_requests.front().second;
            const Arrival& arrival = arrivalOf(packet);
            if (arrival.seqs.contains(packet.m_seq) || now - arrival.offered > kPlayDelay ||
                !path.onRequested(packet.m_streamGroupId, packet.m_seq, now)) {
                continue;
            }
            packet.m_flags |= PStreamData3::kFlagResend;
            bool isSent = false;
            const bool isOffered =
                path.offer({.peer = {}, .packet = packet, .isLive = false}, now,
                           [&](const Peer& peer, const PStreamData3& sent) {
                               isSent = isSent || (sent.m_streamGroupId == packet.m_streamGroupId &&
                                                   sent.m_seq == packet.m_seq);
                               return send(peer, sent);
                           });
            if (isOffered && !isSent && !path.waits(packet.m_streamGroupId, packet.m_seq)) {
                again.push_back(packet);
            }
        }
        for (const PStreamData3& packet : again) {
            m_requests.emplace_back(now + kRequestDelay, packet);
        }
    }
    /// What the path carries in `step` at `bytesPerSecond`, until `now`.
    void carry(double bytesPerSecond, Clock::duration step, Clock::time_point now) {
        m_credit += bytesPerSecond * std::chrono::duration<double>(step).count();
        for (; !m_queue.empty() && m_credit >= kWireBytes; m_queue.pop_front()) {
            m_credit -= kWireBytes;
            Arrival& arrival = arrivalOf(m_queue.front());
            arrival.seqs.insert(m_queue.front().m_seq);
            if (!arrival.whole && arrival.seqs.size() == arrival.packetCount) {
                arrival.whole = now;
            }
        }
        if (m_queue.empty()) {
            m_credit = std::min<double>(m_credit, kWireBytes);
        }
    }

    std::deque<PStreamData3> m_queue;
    double m_credit = 0;
    std::deque<std::pair<Clock::time_point, PStreamData3>> m_requests;
    std::map<u32, Arrival> m_pictures;
    std::map<u32, Arrival> m_sound;
};

/// A narrow downlink whose queue of 50 packets drops the tail of what overfills it, carrying 59 %
/// of the stream, while the presenter's pictures come in bursts of so many at once.
struct TailDropCase {
    const char* m_what;
    u32 m_picturesPerBurst = 1;

    friend void PrintTo(const TailDropCase& test, std::ostream* out) { *out << test.m_what; }
};

class TailDropViewerPath : public FreeViewerPath,
                           public ModelledViewer,
                           public testing::WithParamInterface<TailDropCase> {
protected:
    static constexpr std::size_t kQueuePackets = 50;
    static constexpr u32 kCarriesPercent = 59;
    static constexpr u32 kSoundPerSecond = 50;
    static constexpr u32 kPicturesPerGroup = 25;
    static constexpr double kStreamBytesPerSecond =
        (kPicturesPerSecond * kPacketsPerPicture + kSoundPerSecond) * kWireBytes;
    static constexpr auto kStep = 10ms;
    /// What the proxy sent to the path, and whether its queue dropped it.
    struct Sent {
        Clock::time_point at;
        bool isDropped = false;
    };

    /// The path's queue takes what the proxy sends while it holds fewer than `kQueuePackets`, and
    /// drops the rest; the viewer asks again for what it dropped while it may still play, and the
    /// proxy answers.
    ViewerPath::Send link() {
        return [this](const Peer&, const PStreamData3& packet) {
            const bool isDropped = m_queue.size() >= kQueuePackets;
            m_sentToPath.push_back({.at = m_now, .isDropped = isDropped});
            reachPath(packet, m_now, isDropped);
            return true;
        };
    }
    void offerLive(const PStreamData3& packet) {
        Arrival& arrival = arrivalOf(packet);
        arrival.offered = m_now;
        arrival.packetCount = packet.m_streamGroupId.isVideo() ? packet.m_packetCount : 1;
        m_path.offer({.peer = {}, .packet = packet, .isLive = true}, m_now, link());
    }
    /// On by `kStep`: the viewer's requests, the proxy's tick, and what the path carries meanwhile.
    void step() {
        m_now += kStep;
        // What came already, or too late to play, the viewer asks for no more.
        askAgain(m_path, m_now, link());
        m_path.onTick(m_now, link());
        if (!m_firstShort && m_path.isShort()) {
            m_firstShort = m_now;
        }
        carry(kStreamBytesPerSecond * kCarriesPercent / 100, kStep, m_now);
    }
    /// The share of what the proxy sent to the path from `from` until `until` that the path's
    /// queue dropped, in percent.
    u64 droppedPercent(Clock::time_point from, Clock::time_point until) const {
        u64 sent = 0;
        u64 dropped = 0;
        for (const Sent& packet : m_sentToPath) {
            if (packet.at >= from && packet.at < until) {
                ++sent;
                dropped += packet.isDropped ? 1 : 0;
            }
        }
        return sent == 0 ? 0 : dropped * 100 / sent;
    }

    std::vector<Sent> m_sentToPath;
    std::optional<Clock::time_point> m_firstShort;
};

/// A free path's queue drops what of a burst it has no room for, in runs however long: they are no
/// stall of the viewer, and the pace that follows the trial, counting all of them, is under what
/// reached the viewer. The paced path then settles: its queue drops little and all the sound
/// plays. Whatever the pace counted, pictures keep playing: a share of them, and never none for
/// long (a group that a cut of the pace left out is a second of them).
TEST_P(TailDropViewerPath, IsPacedUnderWhatThePathCarriesAndSettles) {
    const u32 burst = GetParam().m_picturesPerBurst;
    constexpr u32 kSeconds = 30;
    constexpr u32 kSettledFrom = 10;
    const Clock::time_point start = m_now;
    for (Clock::duration since{}; since < std::chrono::seconds(kSeconds); since += kStep) {
        if (since % (Clock::duration(1s) / kPicturesPerSecond * burst) == Clock::duration{}) {
            for (u32 picture = 0; picture < burst; ++picture) {
                const bool isKey = m_frameId % kPicturesPerGroup == 0;
                std::ranges::for_each(nextPicture(isKey),
                                      [&](const PStreamData3& packet) { offerLive(packet); });
            }
        }
        if (since % (Clock::duration(1s) / kSoundPerSecond) == Clock::duration{}) {
            offerLive(sound(m_soundSeq += 2));
        }
        step();
    }
    ASSERT_TRUE(m_firstShort);
    // The trial paces for 0.8 s at two fifths of what the stream sent in the two seconds that
    // showed the path short; with bursts of ten pictures those held more than their share of
    // pictures, and the trial goes at nearly what the path carries. The pace that follows is under
    // what reached the viewer in the second that showed the path short, every loss counted.
    EXPECT_LE(droppedPercent(*m_firstShort + 1s, *m_firstShort + 2s), 5U)
        << "the pace after the trial overfilled the path's queue";
    const Clock::time_point settled = start + std::chrono::seconds(kSettledFrom);
    const Clock::time_point end = start + std::chrono::seconds(kSeconds - 1);
    EXPECT_LE(droppedPercent(settled, end), 5U) << "the pace kept overfilling the path's queue";
    const auto inSettled = [&](const Arrival& arrival) {
        return arrival.offered >= settled && arrival.offered < end;
    };
    std::size_t offered = 0;
    std::size_t played = 0;
    std::vector<Clock::time_point> playedAt;
    for (const auto& [frameId, picture] : m_pictures) {
        if (inSettled(picture)) {
            ++offered;
            if (picture.plays()) {
                ++played;
                playedAt.push_back(*picture.whole);
            }
        }
    }
    EXPECT_GE(played * 6, offered) << played << " of " << offered << " pictures played";
    std::ranges::sort(playedAt);
    playedAt.insert(playedAt.begin(), settled);
    playedAt.push_back(end);
    const auto longestGap = std::ranges::max(std::views::iota(std::size_t{1}, playedAt.size()) |
                                             std::views::transform([&](std::size_t index) {
                                                 return playedAt[index] - playedAt[index - 1];
                                             }));
    EXPECT_LE(longestGap, 4s) << "no picture played for "
                              << std::chrono::duration<double>(longestGap).count() << " s";
    EXPECT_EQ(std::ranges::count_if(m_sound,
                                    [&](const auto& sound) {
                                        return inSettled(sound.second) && !sound.second.plays();
                                    }),
              0)
        << "sound that did not play";
}

INSTANTIATE_TEST_SUITE_P(ViewerPath, TailDropViewerPath,
                         testing::Values(TailDropCase{"BurstsOfOnePicture", 1},
                                         TailDropCase{"BurstsOfFivePictures", 5},
                                         TailDropCase{"BurstsOfTenPictures", 10}),
                         [](const testing::TestParamInfo<TailDropCase>& info) {
                             return info.param.m_what;
                         });

/// A path that loses the last two packets of each picture, as a narrow path's queue drops, and
/// then a tenth of whatever goes out, is tried, and found lossy: free again, it sends
/// what its trial left waiting, most of a second of the stream, at a pace a little over the
/// stream's, and what comes meanwhile behind it, in order. All at once, it swamped the path and
/// whatever shared it.
TEST_F(FreeViewerPath, WhatATrialLeftWaitingGoesAtAPaceOnceThePathIsFreeAgain) {
    std::vector<u32> offered;
    std::size_t asked = 0;
    u32 counted = 0;
    std::optional<Clock::time_point> freeAgain;
    std::size_t mostSentIn100Ms = 0;
    std::deque<std::pair<Clock::time_point, std::size_t>> sentSince;
    for (u32 index = 0; index < kPicturesPerSecond * 6; ++index) {
        const std::vector<PStreamData3> packets = nextPicture(index % kPicturesPerSecond == 0);
        ASSERT_TRUE(offerAll(packets)) << "picture " << index << " was left out";
        std::ranges::for_each(packets,
                              [&](const PStreamData3& packet) { offered.push_back(packet.m_seq); });
        for (int step = 0; step < 4; ++step) {
            tick(m_now += 10ms);
            m_wasShort = m_wasShort || m_path.isShort();
            if (m_wasShort && !m_path.isShort() && !freeAgain) {
                freeAgain = m_now;
            }
            for (; asked < m_sent.size(); ++asked) {
                const bool isLost = m_wasShort
                                        ? ++counted % 10 == 0
                                        : asked % kPacketsPerPicture >= kPacketsPerPicture - 2;
                if (isLost) {
                    ask(m_sent[asked]);
                }
            }
            sentSince.emplace_back(m_now, m_sent.size());
            while (sentSince.front().first < m_now - 100ms) {
                sentSince.pop_front();
            }
            if (freeAgain) {
                mostSentIn100Ms =
                    std::max(mostSentIn100Ms, m_sent.size() - sentSince.front().second);
            }
        }
    }
    ASSERT_TRUE(m_wasShort) << "the path was never tried";
    ASSERT_TRUE(freeAgain) << "the trial did not find the path lossy";
    constexpr std::size_t kStreamPacketsIn100Ms = kPacketsPerPicture * kPicturesPerSecond / 10;
    EXPECT_LE(mostSentIn100Ms, 2 * kStreamPacketsIn100Ms) << "what waited went at once";
    std::vector<u32> sent;
    std::ranges::transform(m_sent, std::back_inserter(sent),
                           [](const PStreamData3& packet) { return packet.m_seq; });
    EXPECT_EQ(sent, offered);
}

/// A path of a shape, for a stream whose pictures and key frames vary in size as a camera's do,
/// with random loss drawn from a seed.
struct SeededPathCase {
    const char* m_what;
    u32 m_carriesPercent = 300;  ///< Of the stream's mean rate.
    u32 m_lossPercent = 0;       ///< Lost whatever goes out.
    u32 m_picturesPerGroup = 25;
    u32 m_picturesPerBurst = 1;
    /// Each seed plays at least this share of the pictures, and leaves out at most
    /// `m_mostLeftOutPercent` of them.
    u32 m_leastPlayedPercent = 0;
    u32 m_mostLeftOutPercent = 100;
    /// The median of the seeds' shares of pictures played is at least this.
    u32 m_leastMedianPercent = 0;

    friend void PrintTo(const SeededPathCase& test, std::ostream* out) { *out << test.m_what; }
};

/// One run of a stream through a viewer path of a shape: a queue of `kQueuePackets` that drops its
/// tail, random loss, requests `kRequestDelay` late for what may still play.
class SeededPathRun : ModelledViewer {
public:
    static constexpr std::size_t kQueuePackets = 50;
    static constexpr u32 kPicturesPerSecond = 25;
    static constexpr u32 kSoundPerSecond = 50;
    static constexpr auto kStep = 10ms;
    static constexpr auto kLength = 20s;
    /// What is weighed: after the path's first seconds, before the stream's last.
    static constexpr auto kWeighedFrom = 3s;
    static constexpr auto kWeighedUntil = kLength - 1s;

    struct Shares {
        double playedPercent = 0;
        double soundPlayedPercent = 0;
        double leftOutPercent = 0;
    };

    SeededPathRun(const SeededPathCase& test, u32 seed) : m_case(test), m_random(seed) {}

    Shares run() {
        const Clock::time_point start = m_now;
        for (Clock::duration since{}; since < kLength; since += kStep) {
            if (since % (Clock::duration(1s) / kPicturesPerSecond * m_case.m_picturesPerBurst) ==
                Clock::duration{}) {
                for (u32 index = 0; index < m_case.m_picturesPerBurst; ++index) {
                    offerPicture();
                }
            }
            if (since % (Clock::duration(1s) / kSoundPerSecond) == Clock::duration{}) {
                offerLive(sound());
            }
            step();
        }
        const auto isWeighed = [&](const Arrival& arrival) {
            return arrival.offered >= start + kWeighedFrom &&
                   arrival.offered < start + kWeighedUntil;
        };
        const auto percentOf = [&](const std::map<u32, Arrival>& arrivals, auto&& counts) {
            std::size_t weighed = 0;
            std::size_t counted = 0;
            for (const auto& [id, arrival] : arrivals) {
                weighed += isWeighed(arrival) ? 1 : 0;
                counted += isWeighed(arrival) && counts(arrival) ? 1 : 0;
            }
            return weighed == 0 ? 0.0 : 100.0 * static_cast<double>(counted) / weighed;
        };
        const auto plays = [](const Arrival& arrival) { return arrival.plays(); };
        return {.playedPercent = percentOf(m_pictures, plays),
                .soundPlayedPercent = percentOf(m_sound, plays),
                .leftOutPercent = percentOf(
                    m_pictures, [](const Arrival& arrival) { return arrival.isLeftOut; })};
    }

private:
    /// The stream's mean rate, by the mean sizes of its pictures.
    double streamBytesPerSecond() const {
        const double perGroup = kMeanKeyPackets + kMeanPackets * (m_case.m_picturesPerGroup - 1);
        return (perGroup / m_case.m_picturesPerGroup * kPicturesPerSecond + kSoundPerSecond) *
               kWireBytes;
    }
    ViewerPath::Send link() {
        return [this](const Peer&, const PStreamData3& packet) {
            const bool isLost =
                std::uniform_int_distribution<u32>(0, 99)(m_random) < m_case.m_lossPercent;
            reachPath(packet, m_now, isLost || m_queue.size() >= kQueuePackets);
            return true;
        };
    }
    void offerLive(const PStreamData3& packet) {
        Arrival& arrival = arrivalOf(packet);
        arrival.offered = m_now;
        arrival.packetCount = packet.m_streamGroupId.isVideo() ? packet.m_packetCount : 1;
        if (!m_path.offer({.peer = {}, .packet = packet, .isLive = true}, m_now, link())) {
            arrival.isLeftOut = true;
        }
    }
    PStreamData3 sound() {
        PStreamData3 packet;
        packet.m_streamGroupId.m_streamType = StreamGroupId::kAudio;
        packet.m_seq = m_soundSeq += 2;
        packet.m_flags = PStreamData3::kFirstSendFlags;
        packet.m_payload.assign(kPayloadBytes, 's');
        return packet;
    }
    void offerPicture() {
        const bool isKey = m_frameId % m_case.m_picturesPerGroup == 0;
        const auto packets =
            static_cast<u16>(isKey ? std::uniform_int_distribution<u32>(
                                         kMeanKeyPackets - 6, kMeanKeyPackets + 6)(m_random)
                                   : std::uniform_int_distribution<u32>(
                                         kMeanPackets - 6, kMeanPackets + 6)(m_random));
        for (u16 index = 0; index < packets; ++index) {
            PStreamData3 packet;
            packet.m_streamGroupId.m_streamType = StreamGroupId::kVideo;
            packet.m_seq = m_pictureSeq += 2;
            packet.m_frameId = m_frameId;
            packet.m_netFrameType =
                static_cast<u8>(isKey ? MediaEngine::kIFrame : MediaEngine::kPFrame);
            packet.m_flags = index == 0 ? PStreamData3::kFirstSendFlags : PStreamData3::kSendFlags;
            packet.m_packetCount = packets;
            packet.m_payload.assign(kPayloadBytes, 'p');
            offerLive(packet);
        }
        ++m_frameId;
    }
    /// On by `kStep`: the viewer's requests, the proxy's tick, and what the path carries meanwhile.
    void step() {
        m_now += kStep;
        askAgain(m_path, m_now, link());
        m_path.onTick(m_now, link());
        carry(streamBytesPerSecond() * m_case.m_carriesPercent / 100, kStep, m_now);
    }

    static constexpr u32 kMeanKeyPackets = 36;
    static constexpr u32 kMeanPackets = 12;

    SeededPathCase m_case;
    std::mt19937 m_random;
    /// The path's seconds start with the run's clock: the run is the same each time.
    Clock::time_point m_now = Clock::now();
    ViewerPath m_path{m_now};
    u32 m_soundSeq = 0;
    u32 m_pictureSeq = 0;
    u32 m_frameId = 0;
};

class SeededViewerPath : public testing::TestWithParam<SeededPathCase> {};

/// A lossy path is told from a short one by where its losses fall in the bursts, before any trial:
/// a lossy path wide enough for the stream that a trial of some sixty packets took for short was
/// paced nearly to silence for good, as its paced seconds lost their share whatever the pace. It
/// plays its pictures with each seed. A narrow path, bursty or not, still plays its share of
/// pictures and all its sound with each seed: each group as far as the path carries it in time, as
/// a key frame leaves out the tail of the group before it that still waits, and a pace that comes
/// back near what lost rises there by a step at a time. (At 88 %, a group's tail that waited made
/// the next key frame too late, and the pace that rose past the path in a second lost pictures of
/// several: of these seeds, the median played 59 % of its pictures, and the least 45 %.)
TEST_P(SeededViewerPath, KeepsItsShareOfPicturesWithEverySeed) {
    constexpr u32 kSeeds = 20;
    const SeededPathCase& test = GetParam();
    std::vector<double> played;
    for (u32 seed = 1; seed <= kSeeds; ++seed) {
        const SeededPathRun::Shares shares = SeededPathRun(test, seed).run();
        EXPECT_LE(shares.leftOutPercent, test.m_mostLeftOutPercent) << "seed " << seed;
        EXPECT_GE(shares.playedPercent, test.m_leastPlayedPercent) << "seed " << seed;
        EXPECT_GE(shares.soundPlayedPercent, 95) << "seed " << seed;
        played.push_back(shares.playedPercent);
    }
    std::ranges::sort(played);
    EXPECT_GE(played[played.size() / 2], test.m_leastMedianPercent);
}

INSTANTIATE_TEST_SUITE_P(ViewerPath, SeededViewerPath,
                         testing::Values(SeededPathCase{.m_what = "LossyWideWithAKeyFrameEvery1s",
                                                        .m_lossPercent = 10,
                                                        .m_leastPlayedPercent = 95,
                                                        .m_mostLeftOutPercent = 2},
                                         SeededPathCase{.m_what = "LossyWideWithAKeyFrameEvery4s",
                                                        .m_lossPercent = 10,
                                                        .m_picturesPerGroup = 100,
                                                        .m_leastPlayedPercent = 95,
                                                        .m_mostLeftOutPercent = 2},
                                         SeededPathCase{.m_what = "NarrowAt88",
                                                        .m_carriesPercent = 88,
                                                        .m_leastPlayedPercent = 55,
                                                        .m_leastMedianPercent = 65},
                                         SeededPathCase{.m_what = "NarrowAt88InBurstsOfFive",
                                                        .m_carriesPercent = 88,
                                                        .m_picturesPerBurst = 5,
                                                        .m_leastPlayedPercent = 60,
                                                        .m_leastMedianPercent = 70},
                                         SeededPathCase{.m_what = "NarrowAt88LosingATenth",
                                                        .m_carriesPercent = 88,
                                                        .m_lossPercent = 10,
                                                        .m_leastMedianPercent = 50},
                                         SeededPathCase{.m_what = "NarrowAt59",
                                                        .m_carriesPercent = 59,
                                                        .m_leastPlayedPercent = 30,
                                                        .m_leastMedianPercent = 35},
                                         SeededPathCase{.m_what = "NarrowAt59InBurstsOfFive",
                                                        .m_carriesPercent = 59,
                                                        .m_picturesPerBurst = 5,
                                                        .m_leastPlayedPercent = 30,
                                                        .m_leastMedianPercent = 35}),
                         [](const testing::TestParamInfo<SeededPathCase>& info) {
                             return info.param.m_what;
                         });

TEST_F(ShortViewerPath, AKeyFrameWhoseFirstPacketCameLateBeginsAGroup) {
    // A picture far larger than what the path carries in time: the rest of its group is left out.
    EXPECT_FALSE(offer(picture(10, MediaEngine::kPFrame, true, 2000), m_now));
    EXPECT_FALSE(offer(picture(11, MediaEngine::kPFrame, true, 1), m_now));
    // The next key frame's second packet comes before its first, resent late by the presenter:
    // the key frame begins a group that goes, whole.
    const PStreamData3 keyFirst = picture(12, MediaEngine::kIFrame, true, 2);
    EXPECT_TRUE(offer(picture(12, MediaEngine::kIFrame, false, 2), m_now));
    EXPECT_TRUE(offer(keyFirst, m_now));
    EXPECT_TRUE(offer(picture(13, MediaEngine::kPFrame, true, 1), m_now));
}

/// A key frame begins a group that waits behind nothing old: while the stream comes faster than
/// the pace, what still waits of the group before it is the tail that the path did not carry in
/// time, and is left out, as if it had never come, but for the picture that began to go, which
/// goes whole. At a pace that carries the stream, as on a path that widened again, the tail goes.
class KeyFrameViewerPath : public ShortViewerPath, public testing::WithParamInterface<bool> {};

TEST_P(KeyFrameViewerPath, LeavesOutWhatStillWaitsOfTheGroupBeforeItWhileTheStreamIsFaster) {
    const bool isStreamFaster = GetParam();
    constexpr u16 kPackets = 3;
    if (isStreamFaster) {
        // A second in which the stream came at far more than the pace: a picture far larger than
        // what the path carries in time, left out as it comes.
        for (u16 index = 0; index < 600; ++index) {
            ASSERT_FALSE(offer(picture(29, MediaEngine::kPFrame, index == 0, 2000), m_now));
        }
        tickUntil(m_now + 600ms);
    }
    std::map<u32, std::vector<PStreamData3>> pictures;
    for (u32 frameId = 30; frameId < 37; ++frameId) {
        for (u16 index = 0; index < kPackets; ++index) {
            pictures[frameId].push_back(
                picture(frameId, frameId == 30 ? MediaEngine::kIFrame : MediaEngine::kPFrame,
                        index == 0, kPackets));
        }
    }
    const auto wentOf = [&](u32 frameId) {
        return std::ranges::count_if(m_sent, [&](const PStreamData3& packet) {
            return packet.m_streamGroupId.isVideo() && packet.m_frameId == frameId;
        });
    };
    // Sound first, more than the pace sends at once, so that the pictures wait behind it.
    for (u32 index = 0; index < 20; ++index) {
        ASSERT_TRUE(offer(sound(m_soundSeq += 2), m_now));
    }
    for (const auto& [frameId, packets] : pictures) {
        for (const PStreamData3& packet : packets) {
            ASSERT_TRUE(offer(packet, m_now)) << "picture " << frameId << " was left out";
        }
    }
    // Until the picture after the key frame began to go, and has not all gone.
    const Clock::time_point offered = m_now;
    while (wentOf(31) == 0 && m_now < offered + 3s) {
        tick(m_now += 1ms);
    }
    ASSERT_EQ(wentOf(31), 1) << "the pace sent a picture at once, or none";
    ASSERT_EQ(wentOf(32), 0);

    const PStreamData3 key = picture(37, MediaEngine::kIFrame, true, 1);
    ASSERT_TRUE(offer(key, m_now));
    tickUntil(m_now + 2s);
    EXPECT_EQ(wentOf(30), kPackets);
    EXPECT_EQ(wentOf(31), kPackets) << "a picture that began to go was cut short";
    EXPECT_EQ(wentOf(37), 1);
    if (!isStreamFaster) {
        for (u32 frameId = 32; frameId < 37; ++frameId) {
            EXPECT_EQ(wentOf(frameId), kPackets) << "picture " << frameId << " was left out";
        }
        return;
    }
    for (u32 frameId = 32; frameId < 37; ++frameId) {
        EXPECT_EQ(wentOf(frameId), 0) << "picture " << frameId << " went after the key frame came";
    }
    // The viewer is told that the proxy does not hold what it left out, and is not answered for it.
    const StreamGroupId& groupId = key.m_streamGroupId;
    EXPECT_FALSE(m_path.onRequested(groupId, pictures[34][1].m_seq, m_now));
    // Before the second packet of picture 32: its first, then the last two of picture 31.
    EXPECT_EQ(m_path.withoutLeftOut(groupId, pictures[32][1].m_seq, 0b111), 0b110U)
        << "the bitmap after the tail that was left out still shows it";
}

INSTANTIATE_TEST_SUITE_P(ViewerPath, KeyFrameViewerPath, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "StreamFasterThanThePace" : "PaceCarriesTheStream";
                         });

/// A short path that widened loses nothing at a pace over the stream: it is free again within
/// seconds, though each key frame, larger than what the pace sends at once, waits a moment.
TEST_F(ShortViewerPath, AShortPathThatWidenedIsFreeAgain) {
    constexpr u16 kKeyPackets = 40;
    constexpr u16 kPackets = 12;
    constexpr u32 kPicturesPerGroup = 25;  // a second of them, one each 40 ms
    constexpr u32 kSeconds = 12;
    std::optional<Clock::time_point> freeAt;
    const Clock::time_point from = m_now;
    for (u32 frameId = 100; frameId < 100 + kPicturesPerGroup * kSeconds && !freeAt; ++frameId) {
        const bool isKey = frameId % kPicturesPerGroup == 0;
        const u16 packets = isKey ? kKeyPackets : kPackets;
        for (u16 index = 0; index < packets; ++index) {
            offer(picture(frameId, isKey ? MediaEngine::kIFrame : MediaEngine::kPFrame, index == 0,
                          packets),
                  m_now);
        }
        offer(sound(m_soundSeq += 2), m_now);
        for (int step = 0; step < 4; ++step) {
            tick(m_now += 10ms);
        }
        if (!m_path.isShort()) {
            freeAt = m_now;
        }
    }
    ASSERT_TRUE(freeAt) << "still short after 12 s without a loss";
    EXPECT_LE(*freeAt - from, 10s);
}

/// A pull is answered whatever was left out: the packet that it fetched is the viewer's from then
/// on, and a resend of it, should the pulled copy be lost, is answered, as the packets after it
/// tell that the proxy holds it.
TEST_F(ShortViewerPath, APacketLeftOutAndThenPulledIsTheViewersAgain) {
    const PStreamData3 leftOut = picture(10, MediaEngine::kPFrame, true, 2000);
    ASSERT_FALSE(offer(leftOut, m_now));
    const StreamGroupId& groupId = leftOut.m_streamGroupId;
    const u32 nextSeq = leftOut.m_seq + 2;
    ASSERT_EQ(m_path.withoutLeftOut(groupId, nextSeq, 1), 0U);

    PStreamData3 pulled = leftOut;
    pulled.m_flags |= PStreamData3::kFlagFastAccess;
    EXPECT_TRUE(m_path.offer({.peer = {}, .packet = pulled, .isLive = false}, m_now, send()));
    EXPECT_TRUE(m_path.onRequested(groupId, leftOut.m_seq, m_now)) << "its resend was refused";
    EXPECT_EQ(m_path.withoutLeftOut(groupId, nextSeq, 1), 1U) << "the bitmap after it lacks it";
}

/// A viewer whose answers come late asks for the same packets again and again; each waits behind
/// the pace once, and an answer that cannot be out within a second is dropped, as the viewer asks
/// again for what it still lacks: what waits for a short path stays bounded.
TEST_F(ShortViewerPath, AnAnswerWaitsOnceAndNoLongerThanASecond) {
    const auto answer = [](PStreamData3 packet) {
        packet.m_flags |= PStreamData3::kFlagResend;
        return ViewerPath::Outgoing{.peer = {}, .packet = std::move(packet), .isLive = false};
    };
    // Ten packets of sound asked for a hundred times a second, for five seconds.
    constexpr u32 kAskedFor = 10;
    for (int tick = 0; tick < 500; ++tick) {
        for (u32 seq = 2; seq <= kAskedFor * 2; seq += 2) {
            m_path.onRequested(sound(0).m_streamGroupId, seq, m_now);
            m_path.offer(answer(sound(seq)), m_now, send());
        }
        this->tick(m_now += 10ms);
    }
    ASSERT_TRUE(m_path.isShort());
    m_sent.clear();
    tickUntil(m_now + 3s);
    EXPECT_LE(m_sent.size(), kAskedFor) << "answers still went out after the viewer stopped asking";

    // Far more pictures asked for at once than the pace carries in a second.
    const Clock::time_point asked = m_now;
    u32 accepted = 0;
    for (u32 index = 0; index < 3000; ++index) {
        accepted +=
            m_path.offer(answer(picture(20, MediaEngine::kPFrame, false, 3000)), m_now, send()) ? 1
                                                                                                : 0;
    }
    EXPECT_LT(accepted, 3000U);
    m_sent.clear();
    std::optional<Clock::time_point> lastSent;
    while (m_now < asked + 3s) {
        const std::size_t before = m_sent.size();
        tick(m_now += 10ms);
        if (m_sent.size() != before) {
            lastSent = m_now;
        }
    }
    ASSERT_TRUE(lastSent);
    EXPECT_LE(*lastSent - asked, 1100ms) << "an answer went out long after it was asked for";
}

/// An answer for a picture completes one that went out already: it goes before the live pictures
/// that wait, after the sound.
TEST_F(ShortViewerPath, AnAnswerForAPictureGoesBeforeTheLivePicturesThatWait) {
    // More than the pace sends at once.
    for (u32 frameId = 30; frameId < 60; ++frameId) {
        ASSERT_TRUE(offer(
            picture(frameId, frameId == 30 ? MediaEngine::kIFrame : MediaEngine::kPFrame, true, 1),
            m_now));
    }
    m_sent.clear();
    PStreamData3 answer = picture(29, MediaEngine::kPFrame, false, 2);
    answer.m_flags |= PStreamData3::kFlagResend;
    ASSERT_TRUE(m_path.offer({.peer = {}, .packet = answer, .isLive = false}, m_now, send()));
    const PStreamData3 sound = this->sound(m_soundSeq += 2);
    ASSERT_TRUE(offer(sound, m_now));
    tickUntil(m_now + 1s);
    ASSERT_GE(m_sent.size(), 2U);
    EXPECT_EQ(m_sent[0].m_seq, sound.m_seq);
    EXPECT_EQ(m_sent[1].m_seq, answer.m_seq);
}

/// A live packet that waited for the pace goes with the time that it goes as its stamp, not the
/// one it came with, and an answer keeps the stamp of the request it answers.
TEST_F(ShortViewerPath, APacedLivePacketIsStampedWhenItGoesAndAnAnswerKeepsItsStamp) {
    constexpr u32 kStaleStamp = 1;
    constexpr u32 kRequestStamp = 7;
    const u32 sentFrom = static_cast<u32>(unixTimeMs());
    const u32 first = m_soundSeq + 2;
    for (u32 index = 0; index < 100; ++index) {
        PStreamData3 live = sound(m_soundSeq += 2);
        live.m_stamp = kStaleStamp;
        ASSERT_TRUE(offer(live, m_now));
    }
    PStreamData3 answer = sound(first);
    answer.m_flags |= PStreamData3::kFlagResend;
    answer.m_stamp = kRequestStamp;
    m_path.onRequested(answer.m_streamGroupId, answer.m_seq, m_now);
    ASSERT_TRUE(m_path.offer({.peer = {}, .packet = answer, .isLive = false}, m_now, send()));
    tickUntil(m_now + 2s);
    const u32 sentUntil = static_cast<u32>(unixTimeMs());
    ASSERT_GT(m_sent.size(), 100U) << "what waited did not go";
    for (const PStreamData3& packet : m_sent) {
        if (packet.isRetransmission()) {
            EXPECT_EQ(packet.m_stamp, kRequestStamp) << packet.m_seq;
        } else {
            // The proxy's stamps wrap, as the wire's are 32 bits of milliseconds.
            EXPECT_LE(packet.m_stamp - sentFrom, sentUntil - sentFrom)
                << packet.m_seq << " stamped " << packet.m_stamp << ", not within [" << sentFrom
                << ", " << sentUntil << "]";
        }
        EXPECT_EQ(packet.m_payload, sound(0).m_payload) << packet.m_seq;
    }
}

/// The short path above, offered more sound than any pace sends, so that what goes out is the
/// pace.
class PacedViewerPath : public ShortViewerPath {
protected:
    /// What went out in each 100 ms of `duration`; `m_sent` keeps the last 100 ms of it.
    std::vector<u64> saturate(Clock::duration duration) {
        std::vector<u64> bytesPer100Ms;
        for (const Clock::time_point until = m_now + duration; m_now < until;) {
            m_sent.clear();
            for (int step = 0; step < 10; ++step) {
                for (int packet = 0; packet < 10; ++packet) {
                    offer(sound(m_soundSeq += 2), m_now);
                }
                tick(m_now += 10ms);
            }
            u64 bytes = 0;
            for (const PStreamData3& packet : m_sent) {
                bytes += packet.m_payload.size();
            }
            bytesPer100Ms.push_back(bytes);
        }
        return bytesPer100Ms;
    }
};

TEST_F(PacedViewerPath, ARiseThatLostFallsBelowTheLastPaceThatLostNothingAndHoldsThere) {
    // A path that has lost nothing for a while rises faster and faster.
    const std::vector<u64> rising = saturate(1700ms);
    ASSERT_GT(rising[rising.size() - 4], rising[rising.size() - 10] * 3 / 2)
        << "the pace did not rise a while before";
    // The last rise lost much, but its requests have told only a little of it yet: the pace goes
    // under the last one that had lost nothing.
    const u64 lostNothing =
        *std::ranges::max_element(std::span(rising).subspan(rising.size() - 10, 4));
    ASSERT_GE(m_sent.size(), 15U);
    for (auto packet = m_sent.end() - 15; packet != m_sent.end(); ++packet) {
        m_path.onRequested(packet->m_streamGroupId, packet->m_seq, m_now);
    }
    // It holds there while the path's queue may still be draining what the rise sent into it.
    const std::vector<u64> after = saturate(1400ms);
    for (std::size_t index = 1; index < after.size(); ++index) {
        EXPECT_LT(after[index], lostNothing) << index * 100 << " ms after the loss";
        EXPECT_LE(after[index], after[1] + kPayloadBytes) << index * 100 << " ms after the loss";
    }
}

/// Near under the pace that lost, the path's rate is near, and its queue takes what goes past it
/// for a second or two before it drops: the pace comes back there as fast as it rose, and then
/// rises by a step at a time. Rising there as fast as from far under, it went a third past the
/// path before the loss was told.
TEST_F(PacedViewerPath, NearThePaceThatLostItRisesByAStep) {
    const std::vector<u64> rising = saturate(1700ms);
    ASSERT_GE(m_sent.size(), 15U);
    for (auto packet = m_sent.end() - 15; packet != m_sent.end(); ++packet) {
        m_path.onRequested(packet->m_streamGroupId, packet->m_seq, m_now);
    }
    const u64 lost = rising.back();
    const std::vector<u64> after = saturate(10s);
    // What went in each half second.
    std::vector<u64> halves;
    for (std::size_t index = 0; index + 5 <= after.size(); index += 5) {
        halves.push_back(std::accumulate(after.begin() + static_cast<std::ptrdiff_t>(index),
                                         after.begin() + static_cast<std::ptrdiff_t>(index + 5),
                                         u64{0}));
    }
    const u64 lostHalf = lost * 5;
    const auto isNear = [&](u64 half) { return half * 100 >= lostHalf * 85 && half < lostHalf; };
    std::size_t nearHalves = 0;
    for (std::size_t index = 1; index < halves.size(); ++index) {
        if (!isNear(halves[index - 1])) {
            continue;
        }
        ++nearHalves;
        EXPECT_LE(halves[index] * 100, halves[index - 1] * 110)
            << "a rise of more than a step " << index * 500 << " ms after the loss";
    }
    EXPECT_GE(nearHalves, 1U) << "the pace never came back near the pace that lost";
    EXPECT_TRUE(std::ranges::any_of(halves, [&](u64 half) { return half > lostHalf; }))
        << "the pace never rose past the pace that lost";
}

/// The viewer asks for a packet that was left out for it as for one lost, again and again: a
/// refusal for each request sent the path that is short already as many refusals as pictures. One
/// that still comes once a refusal had time to arrive tells that the refusal was most likely lost,
/// which would leave the viewer asking for such packets until its budget is spent.
TEST_F(ShortViewerPath, APacketLeftOutIsRefusedAgainOnlyOnceTheRefusalHadTimeToArrive) {
    const PStreamData3 first = picture(10, MediaEngine::kPFrame, true, 2000);
    const PStreamData3 second = picture(10, MediaEngine::kPFrame, false, 2000);
    ASSERT_FALSE(offer(first, m_now));
    ASSERT_FALSE(offer(second, m_now));
    const StreamGroupId& groupId = first.m_streamGroupId;
    const auto onItsWay = ViewerPath::kRefusalOnItsWay;
    // When the viewer asks, from the first request, and whether that request is refused.
    const std::vector<std::pair<ViewerPath::Clock::duration, bool>> requests = {
        {0ms, true},
        {0ms, false},
        {0ms, false},
        {onItsWay - 1ms, false},
        {onItsWay, true},
        {onItsWay + 1ms, false},
        {2 * onItsWay - 1ms, false},
        {2 * onItsWay, true},
        {10 * onItsWay, true},
    };
    for (const PStreamData3& packet : {first, second}) {
        const ViewerPath::Clock::time_point start = m_now + (packet.m_seq - first.m_seq) * 1ms;
        for (const auto& [after, isRefused] : requests) {
            EXPECT_FALSE(m_path.onRequested(groupId, packet.m_seq, start + after));
            EXPECT_EQ(m_path.refuses(groupId, packet.m_seq, start + after), isRefused)
                << "packet " << packet.m_seq << ", asked for "
                << std::chrono::duration_cast<std::chrono::milliseconds>(after).count()
                << " ms after its first request";
        }
    }
}

/// A moment of a busy host loses the next ten packets, and the viewer asks for them at once, at
/// some point of a second: however early in the second, the pace stays well above its least.
/// Taken down at once by what reached the viewer in the first tens of packets of a second, it fell
/// to its least, and the viewer had no pictures for seconds.
class MomentLossViewerPath : public PacedViewerPath, public testing::WithParamInterface<int> {};

TEST_P(MomentLossViewerPath, DoesNotTakeThePaceToItsLeast) {
    const std::vector<u64> rising = saturate(1700ms);
    // On by a share of a second, in the ticks that the pace sends in.
    for (int step = 0; step < GetParam(); ++step) {
        for (int packet = 0; packet < 10; ++packet) {
            offer(sound(m_soundSeq += 2), m_now);
        }
        tick(m_now += 10ms);
    }
    m_sent.clear();
    while (m_sent.size() < 10) {
        for (int packet = 0; packet < 10; ++packet) {
            offer(sound(m_soundSeq += 2), m_now);
        }
        tick(m_now += 10ms);
    }
    for (auto packet = m_sent.begin(); packet != m_sent.begin() + 10; ++packet) {
        m_path.onRequested(packet->m_streamGroupId, packet->m_seq, m_now);
    }
    const std::vector<u64> after = saturate(300ms);
    EXPECT_GE(after.back() * 4, rising.back())
        << "the pace went from " << rising.back() << " to " << after.back() << " bytes per 100 ms";
}

// Each tick of a short path's second of 500 ms: one of them tells the loss as the second begins.
INSTANTIATE_TEST_SUITE_P(ViewerPath, MomentLossViewerPath, testing::Range(0, 50));

/// A short path whose seconds send fewer packets than a second needs to be judged, as a stream of
/// a low rate: a loss that its requests tell still takes the pace down, which only the loss told
/// early in a second does there.
struct SlowCase {
    const char* m_what;
    bool m_loses = false;

    friend void PrintTo(const SlowCase& test, std::ostream* out) { *out << test.m_what; }
};

class SlowPacedViewerPath : public PacedViewerPath, public testing::WithParamInterface<SlowCase> {};

TEST_P(SlowPacedViewerPath, IsTakenDownByWhatItLoses) {
    // What the pace sends in 100 ms, past the burst that a pause allows, of a few hundred
    // milliseconds of it offered at once, which then drains.
    const auto pace = [&] {
        for (int packet = 0; packet < 60; ++packet) {
            offer(sound(m_soundSeq += 2), m_now);
        }
        tick(m_now += 10ms);
        m_sent.clear();
        tickUntil(m_now + 100ms);
        u64 bytes = 0;
        for (const PStreamData3& packet : m_sent) {
            bytes += packet.m_payload.size();
        }
        tickUntil(m_now + 500ms);
        return bytes;
    };
    const u64 before = pace();
    // A sound packet each 20 ms, 25 in a second of the path, and every other one lost, for a
    // second and a half; then nothing for longer than a second of the path lasts, so that no
    // second that lost sends more.
    for (int step = 0; step < 75; ++step) {
        m_sent.clear();
        offer(sound(m_soundSeq += 2), m_now);
        tick(m_now += 10ms);
        if (GetParam().m_loses && step % 2 == 0) {
            for (const PStreamData3& packet : m_sent) {
                m_path.onRequested(packet.m_streamGroupId, packet.m_seq, m_now);
            }
        }
        tick(m_now += 10ms);
    }
    tickUntil(m_now + 600ms);
    const u64 after = pace();
    ASSERT_TRUE(m_path.isShort());
    if (GetParam().m_loses) {
        EXPECT_LT(after * 10, before * 7)
            << "the pace went from " << before << " to " << after << " bytes per 100 ms";
    } else {
        EXPECT_GE(after * 10, before * 9)
            << "the pace went from " << before << " to " << after << " bytes per 100 ms";
    }
}

INSTANTIATE_TEST_SUITE_P(ViewerPath, SlowPacedViewerPath,
                         testing::Values(SlowCase{.m_what = "LosingNothing"},
                                         SlowCase{.m_what = "LosingHalf", .m_loses = true}),
                         [](const testing::TestParamInfo<SlowCase>& info) {
                             return info.param.m_what;
                         });

}  // namespace
}  // namespace VXMediaTrans::standin
