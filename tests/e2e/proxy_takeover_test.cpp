// The stand-in proxy as presenters' and viewers' own links, spoken from the test's sockets, see
// it: it tells a presenter that another took its stream, but not one back in a session of its own,
// a viewer that waited for the stream where that begins, and one that subscribes again where it
// goes on.

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/state/meta_data.h"
#include "foundation/sequence.h"
#include "platform/socket.h"
#include "protocol/messages/stream_config.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_link.h"
#include "protocol/messages/video_stream.h"
#include "protocol/messages/voice.h"
#include "protocol/wire/pack.h"
#include "protocol/wire/packet_header.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/packet_writer.h"
#include "standin/media_engine.h"
#include "standin/proxy/media_proxy.h"
#include "standin/proxy/proxy_list.h"
#include "standin/proxy/takeover_service.h"
#include "support/eventually.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kAppId = 10;
const std::string kName = "x";

/// One presenter's link on TCP, in a session of its own under the name; or a viewer's, that
/// watches the name.
class RawPresenter {
public:
    RawPresenter(standin::MediaProxy& proxy, u64 uid, u32 startTs, bool isViewer = false)
        : m_proxy(proxy),
          m_uid(uid),
          m_groupIds(standin::groupIdsOf({kAppId, kName, true, true, startTs})),
          m_isViewer(isViewer) {
        connect();
    }

    const StreamGroupId& videoGroupId() const { return m_groupIds.front(); }
    const StreamGroupId& soundGroupId() const { return m_groupIds.back(); }

    /// A new TCP connection of the link, as after a break; the one before closes.
    void connect() {
        m_tcp = platform::Socket();
        m_received.clear();
        EXPECT_EQ(m_tcp.open(platform::SocketKind::kStream).code, 0);
        EXPECT_EQ(m_tcp.connect({m_proxy.ip(), m_proxy.tcpPort()}).code, 0);
        EXPECT_EQ(m_tcp.setNonBlocking().code, 0);
    }

    /// Logs in with the session's groups and announces its pictures, as a publish begins.
    void publish() {
        logIn();
        announce();
    }

    void logIn() {
        PLoginVideoProxyUniformly login;
        login.m_uid = m_uid;
        login.m_linkId = 1;
        login.m_appId = kAppId;
        login.m_streamGroupIds = m_groupIds;
        login.m_fastAccessInterval = m_isViewer ? 4000 : 0;
        send(login);
    }

    /// The first packet of a frame, or a later one, of a key frame captured at `stamp`.
    void sendKeyFramePacket(u32 seq, bool isFirstOfFrame, u32 stamp) {
        PStreamData3 packet;
        packet.m_streamGroupId = videoGroupId();
        packet.m_uid = m_uid;
        packet.m_seq = seq;
        packet.m_netFrameType = standin::MediaEngine::kIFrame;
        packet.m_flags = isFirstOfFrame ? PStreamData3::kFirstSendFlags : PStreamData3::kSendFlags;
        standin::VideoPayload frame;
        frame.m_isKeyFrame = true;
        frame.m_dts = stamp;
        const std::vector<u8> payload = standin::buildVideoPayload(frame);
        packet.m_payload.assign(payload.begin(), payload.end());
        send(packet);
    }

    /// A viewer's link that moves to the groups of a presenter's session, as the module does once
    /// it has been told of the session.
    void watch(const std::vector<StreamGroupId>& groupIds) {
        m_groupIds = groupIds;
        logIn();
    }

    /// A packet of the session's sound, of one frame captured at `stamp`.
    void sendSoundPacket(u32 seq, u32 stamp = 0) {
        AudioStreamPayload payload;
        payload.m_captime = stamp;
        payload.m_frameCount = 1;
        payload.m_frameFormat = 1;
        payload.m_data = "frame";
        PStreamData3 packet;
        packet.m_streamGroupId = soundGroupId();
        packet.m_uid = m_uid;
        packet.m_seq = seq;
        packet.m_flags = PStreamData3::kFirstSendFlags;
        packet.m_payload = packToString(payload);
        send(packet);
    }

    void subscribe(const StreamGroupId& groupId, bool subscribe = true) {
        PSubscribeStream3 request;
        request.m_streamGroupIds = {groupId};
        request.m_uid = m_uid;
        request.m_subscribe = subscribe;
        send(request);
    }

    void announce() { announce(m_groupIds.front()); }

    void announce(const StreamGroupId& groupId) {
        PNotifyCurrentStream4 notice;
        notice.m_streamGroupId = groupId;
        notice.m_uid = m_uid;
        notice.m_streamName = kName;
        send(notice);
    }

    void stop() {
        PStopStream3 stop;
        stop.m_streamGroupId = m_groupIds.front();
        stop.m_uid = m_uid;
        send(stop);
    }

    /// The groups under which the proxy says the name is presented now, as a viewer's fetch is
    /// answered.
    std::set<StreamGroupId> audienceGroups() {
        PFetchAudienceStreamGroupId fetch;
        fetch.m_uid = m_uid;
        fetch.m_appId = kAppId;
        fetch.m_streams[kName] = {};
        send(fetch);
        const std::vector<PFetchAudienceStreamGroupIdRes> answers =
            received<PFetchAudienceStreamGroupIdRes>();
        EXPECT_EQ(answers.size(), 1U);
        return answers.empty() ? std::set<StreamGroupId>{}
                               : answers.front().m_streamName2StreamIdsMap.at(kName);
    }

    const std::vector<StreamGroupId>& groupIds() const { return m_groupIds; }

    /// The sequence numbers of the media packets that came on the link, in their order, each once.
    std::vector<u32> packetSeqs() {
        received<PSubscribeStreamRes3>();
        std::vector<u32> seqs;
        for (const u32 seq : m_packetSeqs) {
            if (std::ranges::find(seqs, seq) == seqs.end()) {
                seqs.push_back(seq);
            }
        }
        return seqs;
    }

    /// The refusals that have come, once the proxy has handled all that was sent before.
    std::vector<PSpeakerStreamConfigRes> refusals() { return received<PSpeakerStreamConfigRes>(); }

    /// The messages of the kind that have come, once the proxy has handled all that was sent
    /// before: it answers a link test after them, on the same connection.
    template <typename Message>
    std::vector<Message> received() {
        PVideoProxyTest3 test;
        test.m_uid = m_uid;
        test.m_stamp = ++m_testStamp;
        send(test);
        std::vector<Message> messages;
        const bool isAnswered = eventually([&] {
            for (std::optional<std::string> frame = nextFrame(); frame; frame = nextFrame()) {
                PacketReader reader(*frame);
                reader.readHeader();
                if (reader.uri() == Message::kUri) {
                    messages.emplace_back().unmarshal(reader.body());
                } else if (reader.uri() == PStreamData3::kUri) {
                    PStreamData3 packet;
                    packet.unmarshal(reader.body());
                    m_packetSeqs.push_back(packet.m_seq);
                } else if (reader.uri() == PVideoProxyTestRes::kUri) {
                    PVideoProxyTestRes answer;
                    answer.unmarshal(reader.body());
                    if (answer.m_stamp == m_testStamp) {
                        return true;
                    }
                }
            }
            return false;
        });
        EXPECT_TRUE(isAnswered) << "the proxy did not answer the link test";
        return messages;
    }

private:
    template <typename Message>
    void send(const Message& message) {
        std::string frame;
        ASSERT_TRUE(marshalToString(message, Message::kUri, frame));
        ASSERT_FALSE(m_tcp.send(frame.data(), frame.size()).error);
    }

    std::optional<std::string> nextFrame() {
        char buffer[4096];
        for (platform::IoResult got = m_tcp.recv(buffer, sizeof(buffer));
             !got.error && got.bytes > 0; got = m_tcp.recv(buffer, sizeof(buffer))) {
            m_received.append(buffer, static_cast<std::size_t>(got.bytes));
        }
        if (m_received.size() < PacketHeader::kLengthBytes) {
            return std::nullopt;
        }
        const std::size_t length = peekFrameLength(m_received.data(), m_received.size());
        if (m_received.size() < length) {
            return std::nullopt;
        }
        std::string frame = m_received.substr(0, length);
        m_received.erase(0, length);
        return frame;
    }

    standin::MediaProxy& m_proxy;
    u64 m_uid;
    std::vector<StreamGroupId> m_groupIds;
    bool m_isViewer;
    platform::Socket m_tcp;
    std::string m_received;
    u32 m_testStamp = 0;
    std::vector<u32> m_packetSeqs;
};

/// A newcomer's session of the name takes the stream from a presenter that still has it, who is
/// refused it, under the id that the service gives a presenter's stream; the newcomer is not.
/// A presenter that stopped first is told nothing, and one whose link broke at the time is told
/// once on the connection that it has when it is back: when it announces its stream, or at once
/// when it had logged in again before the newcomer came.
TEST(StandInProxyTakeover, RefusesTheStreamOfAPresenterWhomAnotherSessionOfTheNameReplaced) {
    enum class Before { kNothing, kStop, kBreak, kBreakAndLogin, kBreakUnseen };
    struct Case {
        const char* what;
        Before before;
        std::size_t refusals;
    };
    for (const Case& test :
         {Case{"still sending", Before::kNothing, 1}, Case{"stopped", Before::kStop, 0},
          Case{"back after a break", Before::kBreak, 1},
          Case{"logged in again, not yet announced", Before::kBreakAndLogin, 1},
          Case{"broken, the proxy not yet aware", Before::kBreakUnseen, 1}}) {
        SCOPED_TRACE(test.what);
        standin::MediaProxy proxy(standin::ServerOptions{.encrypted = false});
        RawPresenter first(proxy, 1001, 5000);
        RawPresenter second(proxy, 1002, 6000);
        first.publish();
        EXPECT_TRUE(first.refusals().empty());
        if (test.before == Before::kStop) {
            first.stop();
        } else if (test.before == Before::kBreak || test.before == Before::kBreakAndLogin) {
            first.connect();
            ASSERT_TRUE(eventually([&] { return proxy.copyOfClients().empty(); }));
        }
        if (test.before == Before::kBreakAndLogin) {
            first.logIn();
        }
        second.publish();
        EXPECT_TRUE(second.refusals().empty());
        if (test.before == Before::kBreak) {
            EXPECT_TRUE(first.refusals().empty());
            first.publish();
        } else if (test.before == Before::kBreakAndLogin) {
            first.announce();
        } else if (test.before == Before::kBreakUnseen) {
            // What was told on the old connection is lost with it.
            first.connect();
            first.publish();
        }

        const std::vector<PSpeakerStreamConfigRes> refusals = first.refusals();
        ASSERT_EQ(refusals.size(), test.refusals);
        for (const PSpeakerStreamConfigRes& refusal : refusals) {
            EXPECT_EQ(refusal.m_streamId, standin::kPresenterStreamId);
            EXPECT_EQ(refusal.m_status, standin::TakeoverService::kTakenByAnother);
            EXPECT_EQ(refusal.m_appId, kAppId);
        }
        EXPECT_TRUE(second.refusals().empty());
    }
}

/// A presenter whose program died comes back on a new connection, with the same user and link, in
/// a session of its own, while the proxy still holds the old connection or after it closed: the
/// proxy takes the new session and names it alone to the audience. A presenter of another user who
/// comes later still takes the stream, and the one that came back is refused once.
TEST(StandInProxyTakeover, APresenterBackInASessionOfItsOwnIsNoSecondPresenter) {
    for (const bool isOldConnectionHeld : {true, false}) {
        SCOPED_TRACE(isOldConnectionHeld ? "the old connection held" : "the old connection closed");
        standin::MediaProxy proxy(standin::ServerOptions{.encrypted = false});
        std::optional<RawPresenter> died(std::in_place, proxy, 1001, 5000);
        died->publish();
        EXPECT_TRUE(died->refusals().empty());
        if (!isOldConnectionHeld) {
            died.reset();
            ASSERT_TRUE(eventually([&] { return proxy.copyOfClients().empty(); }));
        }
        RawPresenter back(proxy, 1001, 6000);
        back.publish();
        EXPECT_TRUE(back.refusals().empty()) << "refused its own new session";
        RawPresenter viewer(proxy, 2001, 6000, true);  // told nothing of another session
        viewer.logIn();
        const std::set<StreamGroupId> presented = viewer.audienceGroups();
        EXPECT_EQ(presented,
                  std::set<StreamGroupId>(back.groupIds().begin(), back.groupIds().end()));

        RawPresenter other(proxy, 1002, 7000);
        other.publish();
        EXPECT_TRUE(other.refusals().empty());
        const std::vector<PSpeakerStreamConfigRes> refusals = back.refusals();
        ASSERT_EQ(refusals.size(), 1U);
        EXPECT_EQ(refusals.front().m_status, standin::TakeoverService::kTakenByAnother);
        back.announce();
        EXPECT_TRUE(back.refusals().empty()) << "refused twice";
        if (died) {
            EXPECT_TRUE(died->refusals().empty()) << "told on the connection that the proxy left";
        }
    }
}

/// A viewer that watched the name when the presenter announced its stream subscribes before the
/// stream's first key frame has come, whose first packet then reaches the proxy late, resent after
/// the one that followed it. The proxy answers once that packet has come, with the packets from it
/// for the viewer to fetch, so that the viewer has the first picture though the packets that came
/// before its own first were lost on its way. One that took its subscription back meanwhile is
/// answered that at once, and nothing more; a viewer that came later is answered at once.
TEST(StandInProxyQuickStart, AWaitingViewerIsToldWhereTheStreamBeginsThoughItSubscribedFirst) {
    constexpr u32 kFirstSeq = 1002;
    constexpr u32 kStamp = 40000;
    standin::MediaProxy proxy(standin::ServerOptions{.encrypted = false});
    RawPresenter viewer(proxy, 2001, 4000, true);
    RawPresenter leaving(proxy, 2002, 4000, true);
    viewer.logIn();
    leaving.logIn();
    EXPECT_TRUE(viewer.received<PSubscribeStreamRes3>().empty());
    RawPresenter presenter(proxy, 1001, 5000);
    presenter.publish();
    EXPECT_TRUE(presenter.refusals().empty());  // the proxy has had the notice

    viewer.subscribe(presenter.videoGroupId());
    EXPECT_TRUE(viewer.received<PSubscribeStreamRes3>().empty()) << "answered before the key frame";
    leaving.subscribe(presenter.videoGroupId());
    leaving.subscribe(presenter.videoGroupId(), false);
    const std::vector<PSubscribeStreamRes3> leavingAnswers =
        leaving.received<PSubscribeStreamRes3>();
    ASSERT_EQ(leavingAnswers.size(), 1U);
    EXPECT_FALSE(leavingAnswers.front().m_subscribe);
    presenter.sendKeyFramePacket(kFirstSeq + 2, false, kStamp);
    EXPECT_TRUE(presenter.refusals().empty());  // the proxy has it
    EXPECT_TRUE(viewer.received<PSubscribeStreamRes3>().empty()) << "answered before the key frame";
    presenter.sendKeyFramePacket(kFirstSeq, true, kStamp);
    EXPECT_TRUE(presenter.refusals().empty());
    std::vector<PSubscribeStreamRes3> answers;
    ASSERT_TRUE(eventually([&] {
        std::ranges::move(viewer.received<PSubscribeStreamRes3>(), std::back_inserter(answers));
        return !answers.empty();
    }));
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers.front().m_firstSeq, kFirstSeq);
    EXPECT_EQ(answers.front().m_lastSeq, kFirstSeq + 2);
    EXPECT_EQ(answers.front().m_firstFastStamp, kStamp);
    EXPECT_EQ(answers.front().m_lastFastStamp, kStamp);
    EXPECT_TRUE(leaving.received<PSubscribeStreamRes3>().empty()) << "the viewer that left";

    RawPresenter later(proxy, 3001, 6000, true);
    later.logIn();
    later.subscribe(presenter.videoGroupId());
    const std::vector<PSubscribeStreamRes3> laterAnswers = later.received<PSubscribeStreamRes3>();
    ASSERT_EQ(laterAnswers.size(), 1U);
    EXPECT_EQ(laterAnswers.front().m_firstSeq, kFirstSeq);
}

/// A viewer that waited for the stream, and took its subscription back after two key frames, is a
/// late viewer when it subscribes again: its quick start begins at the latest key frame when one
/// has come since it left, and there is none when none has, for it had the pictures before.
TEST(StandInProxyQuickStart, AViewerThatSubscribesAgainIsNeverHandedWhatItHad) {
    constexpr u32 kFirstSeq = 1000;
    constexpr u32 kSecondSeq = 1100;
    constexpr u32 kThirdSeq = 1200;
    for (const bool hasKeyFrameSinceLeaving : {true, false}) {
        SCOPED_TRACE(hasKeyFrameSinceLeaving ? "a key frame since" : "no key frame since");
        standin::MediaProxy proxy(standin::ServerOptions{.encrypted = false});
        RawPresenter viewer(proxy, 2001, 4000, true);
        viewer.logIn();
        EXPECT_TRUE(viewer.received<PSubscribeStreamRes3>().empty());
        RawPresenter presenter(proxy, 1001, 5000);
        presenter.publish();
        presenter.sendKeyFramePacket(kFirstSeq, true, 0);
        presenter.sendKeyFramePacket(kSecondSeq, true, 1000);
        EXPECT_TRUE(presenter.refusals().empty());  // the proxy has them

        viewer.subscribe(presenter.videoGroupId());
        std::vector<PSubscribeStreamRes3> answers = viewer.received<PSubscribeStreamRes3>();
        ASSERT_EQ(answers.size(), 1U);
        EXPECT_EQ(answers.front().m_firstSeq, kFirstSeq) << "the waiting viewer's start";
        viewer.subscribe(presenter.videoGroupId(), false);
        EXPECT_EQ(viewer.received<PSubscribeStreamRes3>().size(), 1U);
        if (hasKeyFrameSinceLeaving) {
            presenter.sendKeyFramePacket(kThirdSeq, true, 2000);
            EXPECT_TRUE(presenter.refusals().empty());
        }

        viewer.subscribe(presenter.videoGroupId());
        answers = viewer.received<PSubscribeStreamRes3>();
        ASSERT_EQ(answers.size(), 1U);
        const PSubscribeStreamRes3& again = answers.front();
        EXPECT_TRUE(again.m_subscribe);
        if (hasKeyFrameSinceLeaving) {
            EXPECT_EQ(again.m_firstSeq, kThirdSeq);
            EXPECT_EQ(again.m_lastSeq, kThirdSeq);
            EXPECT_EQ(again.m_firstFastStamp, 2000U);
        } else {
            EXPECT_EQ(again.m_firstSeq, PSubscribeStreamRes3::kUnknown) << "handed what it had";
        }
    }
}

/// A viewer that took its subscription back, and is told of the presenter's sound only then, while
/// no key frame has come since it left, is told of no sound to fetch from before the pictures that
/// it may be handed.
TEST(StandInProxyQuickStart, TheSoundOfAViewerThatLeftBeginsNoEarlierThanItsPictures) {
    constexpr u32 kLatestKeyFrameStamp = 1000;
    standin::MediaProxy proxy(standin::ServerOptions{.encrypted = false});
    RawPresenter presenter(proxy, 1001, 5000);
    RawPresenter viewer(proxy, 2001, 5000, true);
    viewer.logIn();
    presenter.publish();
    presenter.sendKeyFramePacket(1000, true, 0);
    presenter.sendKeyFramePacket(1100, true, kLatestKeyFrameStamp);
    presenter.sendSoundPacket(2000, 0);
    presenter.sendSoundPacket(2002, kLatestKeyFrameStamp + 20);
    EXPECT_TRUE(presenter.refusals().empty());  // the proxy has them
    viewer.subscribe(presenter.videoGroupId());
    viewer.subscribe(presenter.videoGroupId(), false);
    EXPECT_EQ(viewer.received<PSubscribeStreamRes3>().size(), 2U);

    presenter.announce(presenter.soundGroupId());
    EXPECT_TRUE(presenter.refusals().empty());
    const std::vector<PNotifyCurrentStream4> notices = viewer.received<PNotifyCurrentStream4>();
    const auto sound = std::ranges::find_if(notices, [&](const PNotifyCurrentStream4& notice) {
        return notice.m_streamGroupId == presenter.soundGroupId();
    });
    ASSERT_NE(sound, notices.end()) << "the viewer was not told of the sound";
    if (const auto first = sound->m_metaDatasMap.find(MetaDataKey::kFirstFastStamp);
        first != sound->m_metaDatasMap.end()) {
        EXPECT_FALSE(seqNewer(kLatestKeyFrameStamp, first->second))
            << "the sound to fetch begins at " << first->second;
    }
}

/// A viewer that waited for the name is told of the presenter's sound only after its first packets
/// have come, and is owed them. When the stream goes quiet before the next packet, the newest that
/// the proxy sends again reaches that viewer only behind those that it is owed, so that the first
/// packet it has is the stream's first.
TEST(StandInProxyRelay, AViewerOwedTheFirstSoundPacketsHasThemBeforeTheRepeatedNewest) {
    standin::MediaProxy proxy(standin::ServerOptions{.encrypted = false});
    RawPresenter viewer(proxy, 2001, 4000, true);
    viewer.logIn();
    RawPresenter presenter(proxy, 1001, 5000);
    presenter.publish();
    presenter.announce(presenter.soundGroupId());
    for (const u32 seq : {2U, 4U, 6U}) {
        presenter.sendSoundPacket(seq);
    }
    EXPECT_TRUE(presenter.refusals().empty());  // the proxy has them

    viewer.watch(presenter.groupIds());
    ASSERT_TRUE(eventually([&] {
        return std::ranges::any_of(
            viewer.received<PNotifyCurrentStream4>(),
            [&](const auto& notice) { return notice.m_streamGroupId == presenter.soundGroupId(); });
    }));
    // The newest goes again 100 ms after it came, up to four times; on a busy machine all of them
    // may have gone before the viewer was told, and the next packet takes the place of the repeat.
    if (!eventually([&] { return !viewer.packetSeqs().empty(); })) {
        presenter.sendSoundPacket(8);
    }
    std::vector<u32> seqs;
    ASSERT_TRUE(eventually([&] {
        seqs = viewer.packetSeqs();
        return std::ranges::find(seqs, 6U) != seqs.end();
    }));
    EXPECT_EQ(seqs.front(), 2U);
    EXPECT_TRUE(std::ranges::is_sorted(seqs));
}

}  // namespace
}  // namespace VXMediaTrans
