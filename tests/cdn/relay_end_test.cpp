// A stream's end at the stand-in proxy, as viewers' own links, spoken from the test's sockets, see
// it: a viewer whose path is paced has the stream's tail before its end, and its requests for the
// tail answered meanwhile; a viewer whose path is free has the end at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_link.h"
#include "protocol/messages/video_stream.h"
#include "protocol/wire/packet_header.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/packet_writer.h"
#include "standin/media_engine.h"
#include "standin/proxy/media_proxy.h"
#include "standin/proxy/proxy_list.h"
#include "standin/proxy/relay_service.h"
#include "standin/proxy/viewer_path.h"
#include "support/eventually.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using standin::MediaProxy;
using standin::Peer;

constexpr u32 kAppId = 10;
const std::string kName = "x";
constexpr u64 kPresenterUid = 1;
constexpr u64 kPacedUid = 2;
constexpr u64 kFreeUid = 3;
/// The tail: more than a paced path sends at once, and a fraction of what it sends in a second.
constexpr u32 kTailPictures = 5;
constexpr u16 kTailPicturePackets = 8;
constexpr std::size_t kTailPayloadBytes = 1000;
/// The longest that the proxy holds a stream's end for a viewer, whatever still waits for its path.
constexpr auto kMostEndHeld = 5s;

/// What came to a link, in the order it came to the test, over all links.
struct Got {
    u64 order = 0;
    u32 uri = 0;
    StreamGroupId groupId;
    u32 seq = 0;
    u16 flags = 0;
    std::string streamStatus;
    std::set<u32> refused;
};

/// A link of the test's own: TCP, and UDP for a viewer's media when asked.
class RawLink {
public:
    RawLink(MediaProxy& proxy, u64 uid, std::vector<StreamGroupId> groupIds, bool isViewer,
            bool hasUdp)
        : m_proxy(proxy), m_uid(uid) {
        EXPECT_EQ(m_tcp.open(platform::SocketKind::kStream).code, 0);
        EXPECT_EQ(m_tcp.connect({proxy.ip(), proxy.tcpPort()}).code, 0);
        EXPECT_EQ(m_tcp.setNonBlocking().code, 0);
        PLoginVideoProxyUniformly login;
        login.m_uid = uid;
        login.m_linkId = 1;
        login.m_appId = kAppId;
        login.m_streamGroupIds = std::move(groupIds);
        login.m_fastAccessInterval = isViewer ? 4000 : 0;
        send(login);
        if (hasUdp) {
            // After the TCP login has been taken: the UDP one joins the same link.
            EXPECT_TRUE(waitFor(PLoginVideoProxyUniformlyRes::kUri));
            EXPECT_EQ(m_udp.emplace().open(platform::SocketKind::kDatagram).code, 0);
            EXPECT_EQ(m_udp->setNonBlocking().code, 0);
            sendUdp(login);
        }
    }

    template <typename Message>
    void send(const Message& message) {
        std::string frame;
        ASSERT_TRUE(marshalToString(message, Message::kUri, frame));
        ASSERT_FALSE(m_tcp.send(frame.data(), frame.size()).error);
    }

    template <typename Message>
    void sendUdp(const Message& message) {
        std::string frame;
        ASSERT_TRUE(marshalToString(message, Message::kUri, frame));
        ASSERT_FALSE(
            m_udp->sendTo(frame.data(), frame.size(), {m_proxy.ip(), m_proxy.udpPort()}).error);
    }

    /// The link's TCP channel as the proxy sees it, once it has logged in.
    std::optional<Peer> tcpPeer() const {
        for (const standin::ProxyClient& client : m_proxy.copyOfClients()) {
            if (client.uid == m_uid && (!m_udp || client.udp)) {
                return client.tcp;
            }
        }
        return std::nullopt;
    }

    /// Takes in what has come on either channel.
    void read(u64& order) {
        char buffer[65536];
        for (platform::IoResult got = m_tcp.recv(buffer, sizeof(buffer));
             !got.error && got.bytes > 0; got = m_tcp.recv(buffer, sizeof(buffer))) {
            m_input.append(buffer, static_cast<std::size_t>(got.bytes));
        }
        while (m_input.size() >= PacketHeader::kLengthBytes) {
            const std::size_t length = peekFrameLength(m_input.data(), m_input.size());
            if (m_input.size() < length) {
                break;
            }
            take(std::string_view(m_input).substr(0, length), order);
            m_input.erase(0, length);
        }
        if (!m_udp) {
            return;
        }
        platform::Endpoint source;
        for (platform::IoResult got = m_udp->recvFrom(buffer, sizeof(buffer), source);
             !got.error && got.bytes > 0; got = m_udp->recvFrom(buffer, sizeof(buffer), source)) {
            take(std::string_view(buffer, static_cast<std::size_t>(got.bytes)), order);
        }
    }

    /// Reads until a message of the kind has come.
    [[nodiscard]] bool waitFor(u32 uri) {
        u64 order = 0;
        const auto deadline = std::chrono::steady_clock::now() + standin::kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            read(order);
            if (std::ranges::any_of(m_got, [uri](const Got& got) { return got.uri == uri; })) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::vector<Got>& got() { return m_got; }

private:
    void take(std::string_view frame, u64& order) {
        PacketReader reader(frame);
        reader.readHeader();
        Got got;
        got.order = ++order;
        got.uri = reader.uri();
        if (got.uri == PStreamData3::kUri) {
            PStreamData3 packet;
            packet.unmarshal(reader.body());
            got.groupId = packet.m_streamGroupId;
            got.seq = packet.m_seq;
            got.flags = packet.m_flags;
        } else if (got.uri == PDownlinkResendFailRes::kUri) {
            PDownlinkResendFailRes refusal;
            refusal.unmarshal(reader.body());
            got.groupId = refusal.m_streamGroupId;
            got.refused = refusal.m_seqs;
        } else if (got.uri == PStopStream3::kUri) {
            PStopStream3 stop;
            stop.unmarshal(reader.body());
            got.groupId = stop.m_streamGroupId;
        } else if (got.uri == PNotifyCurrentStream4::kUri) {
            PNotifyCurrentStream4 notice;
            notice.unmarshal(reader.body());
            got.groupId = notice.m_streamGroupId;
            got.streamStatus = notice.m_textMap["streamStatus"];
        }
        m_got.push_back(got);
    }

    MediaProxy& m_proxy;
    const u64 m_uid;
    platform::Socket m_tcp;
    std::optional<platform::Socket> m_udp;
    std::string m_input;
    std::vector<Got> m_got;
};

/// Runs a test's steps on the proxy's thread in one go, at its next tick, so that nothing that the
/// proxy does by the clock comes between them.
class Steps final : public standin::ProxyService {
public:
    explicit Steps(MediaProxy& /*proxy*/) {}

    [[nodiscard]] bool run(std::function<void()> steps) {
        std::unique_lock guard(m_lock);
        m_steps = std::move(steps);
        return m_done.wait_for(guard, standin::kPatience, [this] { return !m_steps; });
    }

    void onTick() override {
        const std::lock_guard guard(m_lock);
        if (m_steps) {
            m_steps();
            m_steps = nullptr;
            m_done.notify_all();
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    std::function<void()> m_steps;
};

/// A presenter's pictures relayed to two viewers: one on TCP alone whose path the proxy paces, made
/// short by its requests, and one whose media comes on UDP, whose path is free.
class RelayEnd : public testing::Test {
protected:
    void SetUp() override {
        relay().m_pacesShortViewers = true;
        std::vector<StreamGroupId> watched = m_groupIds;
        watched.insert(watched.end(), m_nextSession.begin(), m_nextSession.end());
        m_presenter.emplace(m_proxy, kPresenterUid, m_groupIds, false, false);
        m_paced.emplace(m_proxy, kPacedUid, watched, true, false);
        m_free.emplace(m_proxy, kFreeUid, watched, true, true);
        ASSERT_TRUE(m_presenter->waitFor(PLoginVideoProxyUniformlyRes::kUri));
        ASSERT_TRUE(m_paced->waitFor(PLoginVideoProxyUniformlyRes::kUri));
        ASSERT_TRUE(eventually([this] {
            m_presenterPeer = m_presenter->tcpPeer();
            m_pacedPeer = m_paced->tcpPeer();
            return m_presenterPeer && m_pacedPeer && m_free->tcpPeer();
        })) << "the links did not log in";
        m_presenter->send(notice(video()));
        // The stream's first key frame, which the subscriptions of viewers that waited for the
        // name wait for.
        ASSERT_TRUE(m_steps.run([this] { sendPicture(MediaEngine::kIFrame, 1, 100); }));
        for (RawLink* viewer : {&*m_paced, &*m_free}) {
            ASSERT_TRUE(viewer->waitFor(PNotifyCurrentStream4::kUri));
            PSubscribeStream3 subscribe;
            subscribe.m_streamGroupIds = {video()};
            subscribe.m_subscribe = true;
            viewer->send(subscribe);
            ASSERT_TRUE(viewer->waitFor(PSubscribeStreamRes3::kUri));
        }
        // The last third of the small pictures that went out at once is lost on the way, as a
        // narrow path's queue drops them, in one second after another: the path is short. (A
        // path shows short by two such seconds in a row, and a second that loses so much ends at
        // once, at the proxy's next tick.)
        const auto loseAThird = [this] {
            PReSendStreamDataExtend lost;
            lost.m_streamGroupId = video();
            lost.m_uid = kPacedUid;
            for (int picture = 0; picture < 60; ++picture) {
                sendPicture(MediaEngine::kPFrame, 1, 100);
                if (picture >= 40) {
                    lost.m_requestCounts[m_seq] = 1;
                }
            }
            m_proxy.dispatch(*m_pacedPeer, lost);
        };
        for (int second = 0; second < 10 && !isPaced(); ++second) {
            ASSERT_TRUE(m_steps.run(loseAThird));
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(eventually([this] { return isPaced(); })) << "the path did not turn short";
        for (RawLink* viewer : {&*m_paced, &*m_free}) {
            viewer->read(m_order);
            viewer->got().clear();
        }
    }

    using MediaEngine = standin::MediaEngine;

    const StreamGroupId& video() const { return m_groupIds.front(); }

    PNotifyCurrentStream4 notice(const StreamGroupId& groupId) const {
        PNotifyCurrentStream4 notice;
        notice.m_streamGroupId = groupId;
        notice.m_uid = kPresenterUid;
        notice.m_streamName = kName;
        return notice;
    }

    bool isPaced() {
        bool paced = false;
        EXPECT_TRUE(m_steps.run([&] { paced = relay().isPaced(*m_pacedPeer); }));
        return paced;
    }

    /// Runs the steps in one go, while the paced viewer's path is still short.
    [[nodiscard]] testing::AssertionResult runWhilePaced(const std::function<void()>& steps) {
        bool paced = false;
        const bool isRun = m_steps.run([&] {
            paced = relay().isPaced(*m_pacedPeer);
            if (paced) {
                steps();
            }
        });
        if (!isRun || !paced) {
            return testing::AssertionFailure()
                   << (isRun ? "the viewer's path was free again" : "the proxy did not run them");
        }
        return testing::AssertionSuccess();
    }

    standin::RelayService& relay() { return m_proxy.service<standin::RelayService>(); }

    /// From the presenter, on the proxy's thread: the packets of one picture. The seq of the last.
    u32 sendPicture(u8 frameType, u16 packetCount, std::size_t payloadBytes) {
        ++m_frameId;
        for (u16 index = 0; index < packetCount; ++index) {
            PStreamData3 packet;
            packet.m_streamGroupId = video();
            packet.m_uid = kPresenterUid;
            packet.m_seq = m_seq += 2;
            packet.m_frameId = m_frameId;
            packet.m_netFrameType = frameType;
            packet.m_packetCount = packetCount;
            packet.m_flags = index == 0 ? PStreamData3::kFirstSendFlags : PStreamData3::kSendFlags;
            standin::VideoPayload payload;
            payload.m_isKeyFrame = frameType == MediaEngine::kIFrame;
            payload.m_dts = m_frameId * 40;
            const std::vector<u8> header = standin::buildVideoPayload(payload);
            packet.m_payload.assign(header.begin(), header.end());
            packet.m_payload.resize(std::max(payloadBytes, header.size()), 'p');
            m_proxy.dispatch(*m_presenterPeer, packet);
            m_lastPacket = std::move(packet);
        }
        return m_seq;
    }

    /// As many pictures as the tail, which a paced path holds back; their seqs are added.
    void sendTailPictures(std::vector<u32>& seqs) {
        for (u32 picture = 0; picture < kTailPictures; ++picture) {
            const u32 last =
                sendPicture(MediaEngine::kPFrame, kTailPicturePackets, kTailPayloadBytes);
            for (u32 seq = last - 2 * (kTailPicturePackets - 1); seq != last + 2; seq += 2) {
                seqs.push_back(seq);
            }
        }
    }

    /// The tail of the stream and the stream's end. The seqs of the tail.
    std::vector<u32> sendTailAndStop() {
        std::vector<u32> tail;
        sendTailPictures(tail);
        sendStop();
        return tail;
    }

    void sendStop() {
        PStopStream3 stop;
        stop.m_streamGroupId = video();
        stop.m_uid = kPresenterUid;
        m_proxy.dispatch(*m_presenterPeer, stop);
    }

    /// From the paced viewer: a resend of a packet long sent, as one lost on the way.
    void requestResend(u32 seq) {
        PReSendStreamData3 request;
        request.m_streamGroupId = video();
        request.m_uid = kPacedUid;
        request.m_seq = seq;
        m_proxy.dispatch(*m_pacedPeer, request);
    }

    /// Reads both viewers until the paced one has had the stop, and a while after.
    void readUntilPacedStopped() {
        const auto deadline = std::chrono::steady_clock::now() + standin::kPatience;
        std::optional<std::chrono::steady_clock::time_point> stopped;
        while (std::chrono::steady_clock::now() < deadline &&
               (!stopped || std::chrono::steady_clock::now() < *stopped + 2s)) {
            m_paced->read(m_order);
            m_free->read(m_order);
            if (!stopped && stopOf(*m_paced)) {
                stopped = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(stopped) << "the paced viewer was never told of the end";
    }

    /// The order of the first stop of the stream that came to the viewer.
    static std::optional<u64> stopOf(RawLink& viewer) {
        for (const Got& got : viewer.got()) {
            if (got.uri == PStopStream3::kUri) {
                return got.order;
            }
        }
        return std::nullopt;
    }

    static std::size_t stopsOf(RawLink& viewer) {
        return static_cast<std::size_t>(std::ranges::count_if(
            viewer.got(), [](const Got& got) { return got.uri == PStopStream3::kUri; }));
    }

    /// The order in which the last of the packets of these seqs came to the viewer; none when one
    /// never came.
    static std::optional<u64> lastOf(RawLink& viewer, const std::vector<u32>& seqs) {
        u64 last = 0;
        for (const u32 seq : seqs) {
            const auto got = std::ranges::find_if(viewer.got(), [seq](const Got& got) {
                return got.uri == PStreamData3::kUri && got.seq == seq;
            });
            if (got == viewer.got().end()) {
                return std::nullopt;
            }
            last = std::max(last, got->order);
        }
        return last;
    }

    /// The tail reached the paced viewer whole before its end, which the free viewer had at once.
    void expectTailBeforeEnd(const std::vector<u32>& tail) {
        const std::optional<u64> stop = stopOf(*m_paced);
        const std::optional<u64> tailEnd = lastOf(*m_paced, tail);
        ASSERT_TRUE(stop && tailEnd) << "the paced viewer lacks some of the tail";
        EXPECT_LT(*tailEnd, *stop) << "the end came before the tail";
        EXPECT_EQ(stopsOf(*m_paced), 1U);
        const std::optional<u64> freeStop = stopOf(*m_free);
        ASSERT_TRUE(freeStop) << "the free viewer was never told of the end";
        EXPECT_LT(*freeStop, *tailEnd) << "the free viewer's end waited for the paced viewer";
    }

    MediaProxy m_proxy{standin::ServerOptions{.encrypted = false}};
    Steps& m_steps = m_proxy.addService<Steps>();
    const std::vector<StreamGroupId> m_groupIds =
        standin::groupIdsOf({kAppId, kName, true, true, 0});
    const std::vector<StreamGroupId> m_nextSession =
        standin::groupIdsOf({kAppId, kName, true, true, 77});
    std::optional<RawLink> m_presenter;
    std::optional<RawLink> m_paced;
    std::optional<RawLink> m_free;
    std::optional<Peer> m_presenterPeer;
    std::optional<Peer> m_pacedPeer;
    u32 m_seq = 0;
    u32 m_frameId = 0;
    PStreamData3 m_lastPacket;
    u64 m_order = 0;
};

/// The paced viewer asks for a packet that it lacks after the end came: the stream is kept for it
/// as it ended, also when a late packet came after the end and then a second stop.
struct TailCase {
    const char* name;
    bool hasSecondStop;
};

void PrintTo(const TailCase& test, std::ostream* out) {
    *out << test.name;
}

class TailRequests : public RelayEnd, public testing::WithParamInterface<TailCase> {};

TEST_P(TailRequests, APacedViewerHasTheTailBeforeTheEndAndItsRequestsAnswered) {
    const u32 asked = m_seq - 20;
    std::vector<u32> tail;
    ASSERT_TRUE(runWhilePaced([&] {
        tail = sendTailAndStop();
        if (GetParam().hasSecondStop) {
            PStreamData3 late = m_lastPacket;
            late.m_flags |= PStreamData3::kFlagResend;  // resent by a presenter that lost its ack
            m_proxy.dispatch(*m_presenterPeer, late);
            sendStop();
        }
        requestResend(asked);
    }));
    readUntilPacedStopped();
    expectTailBeforeEnd(tail);
    const auto answer = std::ranges::find_if(m_paced->got(), [asked](const Got& got) {
        return got.seq == asked && (got.flags & PStreamData3::kFlagResend) != 0;
    });
    ASSERT_TRUE(answer != m_paced->got().end()) << "the request for the tail was not answered";
    EXPECT_LT(answer->order, *stopOf(*m_paced));
}

INSTANTIATE_TEST_SUITE_P(, TailRequests,
                         testing::Values(TailCase{"OneStop", false},
                                         TailCase{"ALatePacketAndASecondStop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

/// The tail's last packet is lost on the way: the viewer asks for it once the packets before it
/// have come, after all that waited for its path went, and the stream is still kept to answer,
/// ahead of the end.
TEST_F(RelayEnd, ARequestForTheTailAfterItWentIsAnsweredBeforeTheEnd) {
    std::vector<u32> tail;
    ASSERT_TRUE(runWhilePaced([&] { tail = sendTailAndStop(); }));
    const u32 last = tail.back();
    ASSERT_TRUE(eventually([&] {
        m_paced->read(m_order);
        m_free->read(m_order);
        return lastOf(*m_paced, {last}).has_value();
    })) << "the tail never reached the paced viewer";
    ASSERT_TRUE(m_steps.run([&] { requestResend(last); }));
    readUntilPacedStopped();
    const auto answer = std::ranges::find_if(m_paced->got(), [last](const Got& got) {
        return got.seq == last && (got.flags & PStreamData3::kFlagResend) != 0;
    });
    ASSERT_TRUE(answer != m_paced->got().end()) << "the request for the tail was not answered";
    EXPECT_LT(answer->order, *stopOf(*m_paced));
}

/// The viewer takes the stream again after its end, which the presenter goes on sending, at first
/// faster than the path's pace, and for as long as the end is held: the end waits for the tail
/// alone, not for what came after it. A held end goes at the longest that it is held whatever
/// waits, so one that waited for the stream to pause would come only then.
TEST_F(RelayEnd, TheEndIsNotPushedBackByWhatTheStreamSendsAfterIt) {
    std::vector<u32> tail;
    std::vector<u32> after;
    std::chrono::steady_clock::time_point ended;
    ASSERT_TRUE(runWhilePaced([&] {
        ended = std::chrono::steady_clock::now();
        tail = sendTailAndStop();
        after.push_back(sendPicture(MediaEngine::kIFrame, 1, kTailPayloadBytes));
        PSubscribeStream3 subscribe;
        subscribe.m_streamGroupIds = {video()};
        subscribe.m_uid = kPacedUid;
        subscribe.m_subscribe = true;
        m_proxy.dispatch(*m_pacedPeer, subscribe);
        sendTailPictures(after);
    }));
    // A picture every 100 ms until the end has come, and one after it.
    const auto deadline = std::chrono::steady_clock::now() + standin::kPatience;
    for (bool isEnded = false; !isEnded && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        m_paced->read(m_order);
        m_free->read(m_order);
        isEnded = stopOf(*m_paced).has_value();
        if (isEnded) {
            EXPECT_LT(std::chrono::steady_clock::now() - ended, kMostEndHeld)
                << "the end waited for what the stream sent after it";
        }
        ASSERT_TRUE(m_steps.run(
            [&] { after.push_back(sendPicture(MediaEngine::kPFrame, 1, kTailPayloadBytes)); }));
    }
    readUntilPacedStopped();
    expectTailBeforeEnd(tail);
    const std::optional<u64> stop = stopOf(*m_paced);
    EXPECT_TRUE(std::ranges::any_of(m_paced->got(), [&](const Got& got) {
        return got.uri == PStreamData3::kUri && std::ranges::find(after, got.seq) != after.end() &&
               got.order > *stop;
    })) << "the end waited for what the stream sent after it";
}

/// A notice of the stream that comes while its end is held, as when it begins again after a stop
/// notice, or in a new session under the name: the end goes first, or it would end what the notice
/// begins.
struct NoticeCase {
    const char* name;
    bool isNewSession;
};

void PrintTo(const NoticeCase& test, std::ostream* out) {
    *out << test.name;
}

class NextNotice : public RelayEnd, public testing::WithParamInterface<NoticeCase> {};

TEST_P(NextNotice, TheHeldEndGoesAheadOfTheStreamsNextNotice) {
    const StreamGroupId next = GetParam().isNewSession ? m_nextSession.front() : video();
    ASSERT_TRUE(runWhilePaced([&] {
        sendTailAndStop();
        PNotifyCurrentStream4 again = notice(next);
        if (!GetParam().isNewSession) {
            again.m_textMap["streamStatus"] = "stop";
        }
        m_proxy.dispatch(*m_presenterPeer, again);
    }));
    readUntilPacedStopped();
    const auto nextNotice = std::ranges::find_if(m_paced->got(), [&](const Got& got) {
        return got.uri == PNotifyCurrentStream4::kUri && got.groupId == next;
    });
    ASSERT_NE(nextNotice, m_paced->got().end()) << "the paced viewer lacks the next notice";
    EXPECT_LT(*stopOf(*m_paced), nextNotice->order);
    EXPECT_EQ(stopsOf(*m_paced), 1U);
    EXPECT_TRUE(stopOf(*m_free));
}

INSTANTIATE_TEST_SUITE_P(, NextNotice,
                         testing::Values(NoticeCase{"AStopNotice", false},
                                         NoticeCase{"ANewSession", true}),
                         [](const auto& info) { return std::string(info.param.name); });

/// A picture that the paced path cannot carry in time is left out for that viewer, which asks for
/// its packets as for lost ones, again and again: one refusal tells it of all that it asked for
/// within a round of input, and a packet is refused once until a refusal had time to arrive. Each
/// refusal is a datagram on a path that is short already, and one for each request sent it as many
/// as it had pictures; a request that comes later tells that the refusal was most likely lost.
TEST_F(RelayEnd, WhatWasLeftOutForThePacedViewerIsRefusedOnceUntilTheRefusalHadTimeToArrive) {
    constexpr u16 kPackets = 4;
    // Once the trial of the path is over, which leaves nothing out: what it sends loses nothing,
    // and the path is short.
    const auto leavesOut = [&] {
        bool is = false;
        EXPECT_TRUE(m_steps.run([&] {
            is = relay().leavesOutFor(*m_pacedPeer);
            for (int picture = 0; picture < 5 && !is; ++picture) {
                sendPicture(MediaEngine::kPFrame, 1, 100);
            }
        }));
        return is;
    };
    ASSERT_TRUE(eventually(leavesOut)) << "the path's trial did not end";
    std::set<u32> leftOut;
    bool wasLeavingOut = false;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(runWhilePaced([&] {
        wasLeavingOut = relay().leavesOutFor(*m_pacedPeer);
        // The first packets of a picture far larger than the pace sends in a second.
        ++m_frameId;
        for (u16 index = 0; index < kPackets; ++index) {
            PStreamData3 packet;
            packet.m_streamGroupId = video();
            packet.m_uid = kPresenterUid;
            packet.m_seq = m_seq += 2;
            packet.m_frameId = m_frameId;
            packet.m_netFrameType = MediaEngine::kPFrame;
            packet.m_packetCount = 5000;
            packet.m_flags = index == 0 ? PStreamData3::kFirstSendFlags : PStreamData3::kSendFlags;
            packet.m_payload.assign(1000, 'p');
            m_proxy.dispatch(*m_presenterPeer, packet);
            leftOut.insert(m_seq);
        }
        for (int round = 0; round < 3; ++round) {
            for (const u32 seq : leftOut) {
                requestResend(seq);
            }
        }
    }));
    ASSERT_TRUE(wasLeavingOut) << "the path was tried again";
    const auto askAgain = [&] {
        return m_steps.run([&] {
            for (const u32 seq : leftOut) {
                requestResend(seq);
            }
        });
    };
    ASSERT_TRUE(askAgain());
    const auto askedAgain = std::chrono::steady_clock::now();
    const auto refusals = [&] {
        std::vector<Got> found;
        std::ranges::copy_if(m_paced->got(), std::back_inserter(found), [](const Got& got) {
            return got.uri == PDownlinkResendFailRes::kUri;
        });
        return found;
    };
    ASSERT_TRUE(eventually([&] {
        m_paced->read(m_order);
        return !refusals().empty();
    })) << "the requests for what was left out were not refused";
    // Once the proxy has ticked twice since, all refusals went, before a notice sent after them on
    // the same channel.
    ASSERT_TRUE(m_steps.run([] {}));
    ASSERT_TRUE(m_steps.run([&] { m_proxy.send(*m_pacedPeer, notice(video())); }));
    ASSERT_TRUE(eventually([&] {
        m_paced->read(m_order);
        return std::ranges::any_of(
            m_paced->got(), [](const Got& got) { return got.uri == PNotifyCurrentStream4::kUri; });
    })) << "the notice after the refusals never came";
    // Asked for again before a refusal could have arrived: none goes again.
    if (askedAgain - asked < standin::ViewerPath::kRefusalOnItsWay) {
        ASSERT_EQ(refusals().size(), 1U)
            << "refusals for " << kPackets << " packets asked for 4 times";
    } else {
        ASSERT_LE(refusals().size(), 2U)
            << "refusals for " << kPackets << " packets asked for 4 times";
    }
    EXPECT_EQ(refusals().front().refused, leftOut);
    // Asked for once a refusal had time to arrive: it was most likely lost, and they are refused
    // again. All but the newest, which the proxy repeated for the silent stream as an answer (a
    // tenth of a second after it came, at a tick, which goes before the test's step), so that it is
    // the viewer's own: its requests are answered from then on, not refused.
    std::this_thread::sleep_for(standin::ViewerPath::kRefusalOnItsWay + 50ms);
    const std::size_t refusedBefore = refusals().size();
    ASSERT_TRUE(askAgain());
    std::set<u32> mustBeRefused = leftOut;
    mustBeRefused.erase(std::prev(mustBeRefused.end()));
    std::set<u32> refusedAgain;
    EXPECT_TRUE(eventually([&] {
        m_paced->read(m_order);
        const std::vector<Got> all = refusals();
        refusedAgain.clear();
        for (const Got& refusal : all | std::views::drop(refusedBefore)) {
            refusedAgain.insert(refusal.refused.begin(), refusal.refused.end());
        }
        return std::ranges::includes(refusedAgain, mustBeRefused);
    })) << "what was asked for once a refusal had time to arrive was not refused again";
    EXPECT_EQ(refusedAgain, mustBeRefused) << "the repeated newest packet was refused";
    // (The proxy repeats a silent stream's newest packet, as an answer, which any viewer takes.)
    EXPECT_TRUE(std::ranges::none_of(m_paced->got(), [&](const Got& got) {
        return got.uri == PStreamData3::kUri && leftOut.contains(got.seq) &&
               (got.flags & PStreamData3::kFlagResend) == 0;
    })) << "a packet that was left out went to the paced viewer";
}

// What a presenter sends of its pictures and its sound at one moment comes to the proxy in one
// round of input, the sound after the pictures here: the sound goes first to a viewer whose path is
// free, as a narrow path's queue that drops its tail keeps the head of a burst, and fills before
// the proxy can tell that the path is short. A viewer's request in the round takes that viewer's
// pictures before it out first, and no other viewer's, whose pictures keep their order.
enum class Asker { kNobody, kPacedViewer, kOtherFreeViewer };

struct RoundCase {
    const char* name;
    Asker asker;  ///< Who asks for an old packet between the picture and the sound.
};

void PrintTo(const RoundCase& test, std::ostream* out) {
    *out << test.name;
}

class RoundOrder : public RelayEnd, public testing::WithParamInterface<RoundCase> {
protected:
    static constexpr u64 kOtherFreeUid = 4;
    static constexpr u32 kSoundSeq = 1;

    /// The order in which the sound packet came to the viewer.
    std::optional<u64> soundOrder(RawLink& viewer, const StreamGroupId& audio) const {
        const auto found = std::ranges::find_if(viewer.got(), [&](const Got& got) {
            return got.uri == PStreamData3::kUri && got.groupId == audio && got.seq == kSoundSeq;
        });
        return found != viewer.got().end() ? std::optional(found->order) : std::nullopt;
    }

    /// The seqs of the picture's packets that came to the viewer, in the order they came.
    std::vector<u32> pictureAsItCame(RawLink& viewer, const std::vector<u32>& picture) const {
        std::vector<u32> seqs;
        for (const Got& got : viewer.got()) {
            if (got.uri == PStreamData3::kUri && got.groupId == video() &&
                std::ranges::find(picture, got.seq) != picture.end()) {
                seqs.push_back(got.seq);
            }
        }
        return seqs;
    }
};

TEST_P(RoundOrder, TheSoundOfARoundOfInputGoesBeforeItsPictures) {
    const StreamGroupId& audio = m_groupIds.back();
    ASSERT_TRUE(audio.isAudio());
    // A second viewer whose path is free, whose pictures are held in the same rounds.
    std::optional<RawLink> other;
    if (GetParam().asker == Asker::kOtherFreeViewer) {
        other.emplace(m_proxy, kOtherFreeUid, m_groupIds, true, true);
        ASSERT_TRUE(other->waitFor(PNotifyCurrentStream4::kUri));
        PSubscribeStream3 subscribe;
        subscribe.m_streamGroupIds = {video()};
        subscribe.m_subscribe = true;
        other->send(subscribe);
        ASSERT_TRUE(other->waitFor(PSubscribeStreamRes3::kUri));
        ASSERT_TRUE(eventually([&] { return other->tcpPeer().has_value(); }));
    }
    m_presenter->send(notice(audio));
    std::vector<RawLink*> viewers = {&*m_paced, &*m_free};
    if (other) {
        viewers.push_back(&*other);
    }
    for (RawLink* viewer : viewers) {
        ASSERT_TRUE(eventually([&] {
            viewer->read(m_order);
            return std::ranges::any_of(viewer->got(), [&](const Got& got) {
                return got.uri == PNotifyCurrentStream4::kUri && got.groupId == audio;
            });
        })) << "a viewer had no notice of the sound";
        viewer->got().clear();
    }
    constexpr u16 kPicturePackets = 3;
    const u32 asked = m_seq - 20;
    u32 lastPictureSeq = 0;
    ASSERT_TRUE(m_steps.run([&] {
        lastPictureSeq = sendPicture(MediaEngine::kPFrame, kPicturePackets, 100);
        PReSendStreamData3 request;
        request.m_streamGroupId = video();
        request.m_seq = asked;
        if (GetParam().asker == Asker::kPacedViewer) {
            requestResend(asked);
        } else if (GetParam().asker == Asker::kOtherFreeViewer) {
            request.m_uid = kOtherFreeUid;
            m_proxy.dispatch(*other->tcpPeer(), request);
        }
        PStreamData3 packet;
        packet.m_streamGroupId = audio;
        packet.m_uid = kPresenterUid;
        packet.m_seq = kSoundSeq;
        packet.m_flags = PStreamData3::kFirstSendFlags;
        packet.m_payload.assign(200, 's');
        m_proxy.dispatch(*m_presenterPeer, packet);
    }));
    std::vector<u32> picture;
    for (u32 seq = lastPictureSeq - 2 * (kPicturePackets - 1); seq != lastPictureSeq + 2;
         seq += 2) {
        picture.push_back(seq);
    }
    const auto hasAll = [&](RawLink& viewer) {
        return eventually([&] {
            viewer.read(m_order);
            return soundOrder(viewer, audio) && lastOf(viewer, picture);
        });
    };
    ASSERT_TRUE(hasAll(*m_free)) << "the free viewer lacks the sound or the picture";
    EXPECT_EQ(pictureAsItCame(*m_free, picture), picture) << "the picture's packets out of order";
    const std::optional<u64> firstOfPicture = lastOf(*m_free, {picture.front()});
    EXPECT_LT(*soundOrder(*m_free, audio), *firstOfPicture)
        << "the free viewer had a picture's packet before the sound that came after it";
    if (other) {
        // Its request came before the sound: what came before the request went to it first.
        ASSERT_TRUE(hasAll(*other)) << "the viewer that asked lacks the sound or the picture";
        EXPECT_EQ(pictureAsItCame(*other, picture), picture);
        EXPECT_LT(*lastOf(*other, picture), *soundOrder(*other, audio))
            << "the picture before the request waited for the sound after it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    , RoundOrder,
    testing::Values(RoundCase{"Alone", Asker::kNobody},
                    RoundCase{"AfterThePacedViewersRequest", Asker::kPacedViewer},
                    RoundCase{"AfterTheOtherFreeViewersRequest", Asker::kOtherFreeViewer}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VXMediaTrans
