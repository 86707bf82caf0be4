#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_stream.h"
#include "standin/proxy/media_proxy.h"
#include "standin/proxy/viewer_path.h"

namespace VXMediaTrans::standin {

/// Passes a presenter's streams on to their audience: announces them, relays audio at once and
/// video to those who subscribe, and keeps the latest packets for resends and quick starts. A
/// subscriber's quick start begins at the latest key frame; for a viewer that already watched the
/// name when the presenter announced the stream, at the stream's first key frame, however late its
/// subscription comes. Such a viewer's subscription that comes before that key frame is answered
/// once it has come (or `kMostHeld` later), so that the viewer learns where the stream begins and
/// fetches all of it, though its first packets were lost on the way. A viewer that subscribes
/// again is a late viewer, and never handed again what it may have had. A viewer that waited for
/// the name watches the session's streams only once it has been told of them, after their first
/// packets have come: its sound, unless the notice names a backlog to pull (it names none for sound
/// alone), is relayed to it from the first packet kept. A stream whose presenter's link has closed,
/// or has been silent, for `kLinkTimeout` ends as the presenter's own stop ends it: its audience is
/// told by the stop notice. One whose presenter came back in time, in a session of its own under
/// the name, ends without a word, as the module tells its viewers of the old session's end when the
/// new one arrives.
///
/// A viewer learns of a packet lost on its way from the proxy only by the next one, and the last
/// packets of a stream have none after them. So once a stream has kept nothing new for
/// `kTailQuiet`, the proxy sends its newest packet to the audience again, as a resend, a few times
/// apart: a viewer that lacked it has it, and one that lacked those before it now sees them
/// missing and asks for them. The first packet of a sound has none before it either, and a viewer
/// asks for nothing older than the first that reaches it; nor does anything else tell it where the
/// sound begins, as the subscription's answer does for pictures. So the oldest packet of a sound
/// goes to its audience again the same way, `kTailQuiet` after it came and a few times apart, well
/// before a viewer's jitter buffer plays the first frame; a viewer that lost the next ones too then
/// sees them missing and asks for them.
///
/// Where the proxy paces short viewers (`m_pacesShortViewers`), what goes to each viewer goes
/// through its `ViewerPath`: at once while the path is free (the pictures that came in a round of
/// input behind its sound), paced while it is short, where whole groups of pictures are left out
/// for that viewer alone. A stream's end goes to a viewer whose path holds packets of it back only
/// once those that waited when the end came have gone (or were dropped) and `kTailAnswered` has
/// passed since, for the viewer to ask for what of them was lost, or `kMostEndHeld` after the end,
/// and before any later notice of the stream; the stream is kept as it ended meanwhile, to answer
/// that viewer's requests for its tail. What the stream sends after its end does not hold the end
/// back.
class RelayService final : public ProxyService {
public:
    struct Counts {
        std::atomic<u64> relayed{0};
        std::atomic<u64> resentByPresenters{0};
        std::atomic<u64> resentToViewers{0};
        std::atomic<u64> unansweredRequests{0};  ///< For packets that the proxy did not have.
        std::atomic<u64> quickStartPackets{0};
        /// Pictures left out for viewers whose paths were short of the stream.
        std::atomic<u64> picturesLeftOut{0};
    };

    explicit RelayService(MediaProxy& proxy);

    void onTick() override;
    void onDisconnected(const Peer& peer) override;

    /// Any thread may read them.
    const Counts& counts() const { return m_counts; }

    /// The announced streams of the name that the proxy still keeps, also while their presenter's
    /// link is gone within its time-out. On the proxy's thread.
    std::set<StreamGroupId> keptGroupsOf(u32 appId, const std::string& name) const;

    /// Whether a subscriber is offered the packets since the latest key frame.
    std::atomic<bool> m_offersQuickStart{true};
    /// Off for a test that makes up the answers itself.
    std::atomic<bool> m_takesSubscriptions{true};
    /// Whether what goes to each viewer goes through its `ViewerPath`; otherwise all goes at once.
    std::atomic<bool> m_pacesShortViewers{false};

    /// Whether the viewer's path, by its TCP channel, is short now. On the proxy's thread.
    bool isPaced(const Peer& viewer) const;
    /// Whether the proxy leaves out the pictures that the viewer's path cannot carry in time. On
    /// the proxy's thread.
    bool leavesOutFor(const Peer& viewer) const;

private:
    struct KeyFrame {
        u32 firstSeq = 0;
        u32 captureStamp = 0;
    };

    struct Stream {
        std::optional<PNotifyCurrentStream4> notice;
        /// When a link that publishes the stream was last heard: a link that closed, or that has
        /// been silent, ends the stream `kLinkTimeout` after that.
        std::chrono::steady_clock::time_point lastPresented = std::chrono::steady_clock::now();
        std::set<Peer> informed;  ///< The TCP channels that have had the notice.
        /// Those that have had a notice of the stream since it began: a notice that the presenter
        /// sends again names no backlog to them, which they would pull again.
        std::set<Peer> joined;
        std::set<Peer> subscribers;  ///< By their TCP channel.
        std::map<u32, PStreamData3> packets;
        std::deque<u32> arrivalOrder;
        /// When the latest packet that was not kept before came, and how often the newest has been
        /// sent again since.
        std::chrono::steady_clock::time_point lastKept = std::chrono::steady_clock::now();
        u32 tailRepeats = 0;
        /// The oldest packet ever kept, when it came, and how often it has been sent again since.
        std::optional<u32> oldestSeq;
        std::chrono::steady_clock::time_point oldestKept;
        u32 headRepeats = 0;
        std::optional<u32> newestSeq;
        std::optional<u32> newestFrameSeq;  ///< The newest first packet of a picture.
        u32 newestCaptureStamp = 0;         ///< Of that picture.
        std::optional<KeyFrame> latestKeyFrame;
        std::optional<KeyFrame> firstKeyFrame;
        /// The TCP channels of the viewers that watched the name when the presenter's first
        /// notice of the stream came.
        std::set<Peer> waiting;
        /// The waiting viewers that have had the notice of the sound, unless it named a backlog,
        /// and are yet to have the packets that came before it: those it missed while it logged in
        /// to the stream's session. They go out in front of the next packet, or of the newest
        /// when it goes again, in the order they came, by which time the notice has opened the
        /// viewer's receiver.
        std::set<Peer> owed;
        /// The newest packet of the stream when a viewer took its subscription back, by its TCP
        /// channel: it may have had every picture up to there.
        std::map<Peer, u32> leftAt;

        /// False for a duplicate.
        bool keep(const PStreamData3& packet);
        /// The bits of the packets kept of the `kBitmapBits` before `seq`. Each viewer of a packet
        /// asks the same: the last answer is remembered, until another seq is asked or a packet is
        /// kept (`keep` is all that changes `packets`, and forgets it).
        u32 receivedBefore(u32 seq) const;

    private:
        u32 walkBefore(u32 seq) const;

        struct Bitmap {
            u32 seq = 0;
            u32 bits = 0;
        };
        mutable std::optional<Bitmap> m_lastBitmap;
    };

    /// The notice of a stream as a viewer gets it. The first that a viewer gets of sound names the
    /// packets since the key frame of the presenter's pictures where this viewer's quick start
    /// begins, for it to pull, so that its sound plays from that picture.
    PNotifyCurrentStream4 noticeFor(const StreamGroupId& groupId, const Stream& stream,
                                    const Peer& viewer, bool isFirst) const;
    /// Drops the links of presenters silent past `kLinkTimeout`, and ends the streams that have had
    /// no presenter for that long.
    void endLostStreams();
    /// The TCP channels of the viewers that watch the stream's name, in any session and in any
    /// shape: one that watches it as pictures and sound waits for sound alone too.
    std::set<Peer> watchersOf(const StreamGroupId& groupId);
    /// Where a subscriber's quick start begins: none before the first key frame, nor for a viewer
    /// that subscribes again before a key frame has come since it left, which would be handed
    /// pictures that it already had.
    const std::optional<KeyFrame>& quickStartOf(const Stream& stream, const Peer& viewer) const;
    void onNotice(const Peer& peer, const PNotifyCurrentStream4& notice);
    void onPacket(const Peer& peer, const PStreamData3& packet);
    void onStop(const Peer& peer, const PStopStream3& stop);
    void onSubscribe(const Peer& peer, const PSubscribeStream3& request);
    template <typename Message>
    void passOn(const Message& message);
    /// The media channels of those who get the group's packets as they come. A viewer owed the
    /// packets kept before it had the notice is sent them all now, in front of what comes next.
    std::vector<Peer> audienceOf(const StreamGroupId& groupId, Stream& stream);
    /// Sends the newest packet of each stream that has been quiet for a while to its audience.
    void repeatTails();
    /// Sends the oldest packet of each sound that began a moment ago to its audience.
    void repeatHeads();
    /// Sends the packet again if it is still kept, with these flags added; adds it to `refused`
    /// when it was left out for the viewer, and will not come, at its first request since and
    /// again once a refusal had time to arrive (`ViewerPath::refuses`).
    void repeat(const Peer& peer, const StreamGroupId& groupId, u32 seq, u16 flags, u32 stamp,
                std::set<u32>& refused);
    /// Tells the viewer which of the packets that it asked for will not come, at the next tick.
    void refuse(const Peer& peer, const StreamGroupId& groupId, std::set<u32> seqs);
    /// Sends what `refuse` gathered: for each viewer's channel and stream, one message, or one for
    /// each few hundred seqs.
    void sendRefusals();
    /// Whether what goes to the viewer, by its TCP channel, goes at once: its path is free, and
    /// nothing waits in it, or it has none.
    bool sendsAtOnce(const Peer& viewer) const;
    /// Sends the live pictures held so far in the round of input, each to where its viewer's media
    /// goes now: all of them, or those of one viewer, by its TCP channel.
    void sendRoundPictures(const std::optional<Peer>& onlyTo = std::nullopt);
    /// Before a viewer's request is taken: what came before it in the round goes to that viewer
    /// first, as the request may be for it.
    void sendRoundPicturesFor(const Peer& viewer);
    /// False for a live packet left out for the viewer.
    bool sendPacket(const Peer& peer, const Stream& stream, PStreamData3 packet, u16 flags,
                    u32 stamp, bool isLive);
    /// The path of the viewer that the peer is a channel of, or none for a peer of no client.
    ViewerPath* pathOf(const Peer& peer);
    /// False when the socket refused the datagram.
    bool sendNow(const Peer& peer, const PStreamData3& packet);
    /// Relays to a viewer owed them the first `count` kept packets of the stream, in the order they
    /// came: all but the one being relayed, or all before the newest goes again.
    void sendOwed(const Peer& peer, const Stream& stream, std::size_t count);

    /// A stream that has ended, kept for the viewers whose paths held packets of it back then,
    /// until its end has gone to each of them.
    struct Ending {
        Stream stream;
        PStopStream3 stop;
        /// By the viewer's TCP channel: what of the stream still waits in its path, of what waited
        /// there when the end came.
        std::map<Peer, std::set<u32>> waiting;
        /// By the viewer's TCP channel: since when nothing of what waited waits any more.
        std::map<Peer, std::chrono::steady_clock::time_point> sentAllAt;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    };

    /// Passes the stop on to the stream's audience, but holds it for each viewer whose path holds
    /// packets of the stream back. A stream that ended already and whose end is still held for
    /// some is kept as it ended then: what came after it is no part of its tail.
    void end(const StreamGroupId& groupId, Stream stream, const PStopStream3& stop);
    /// Sends the held ends whose viewers' paths have sent what waited, or that waited too long.
    void sendHeldEnds();
    /// Sends the viewer the held ends of the stream, ahead of a notice of it.
    void sendHeldEnds(const Peer& viewer, const StreamGroupId& groupId);
    /// The stream that keeps the packet: the live one, or one that has ended.
    const Stream* keeperOf(const StreamGroupId& groupId, u32 seq) const;

    /// A subscription that waits for the first key frame of a stream that it names.
    struct Held {
        Peer peer;
        PSubscribeStream3 request;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    };

    /// Whether a waiting viewer subscribes to a stream whose first key frame has not come.
    bool waitsForKeyFrame(const Peer& viewer, const PSubscribeStream3& request) const;
    void answer(const Peer& peer, const PSubscribeStream3& request);
    /// Answers the held subscriptions whose key frames have come, or that waited `kMostHeld`.
    void answerHeld();

    MediaProxy& m_proxy;
    std::map<StreamGroupId, Stream> m_streams;
    std::map<StreamGroupId, Ending> m_endings;
    std::vector<Held> m_held;
    /// By the viewer's TCP channel.
    std::map<Peer, ViewerPath> m_paths;
    /// The refusals to send at the next tick, by viewer and stream.
    std::map<std::pair<Peer, StreamGroupId>, std::set<u32>> m_refusals;
    /// A live picture's packet for a viewer whose path sends at once, held until the end of the
    /// round of input in which it came, or a stop, a notice or that viewer's request in it, so
    /// that the sound of the round goes first: a queue that drops its tail keeps the head of a
    /// burst, what fits in the room that it made since the one before, and what a presenter sends
    /// of its pictures and its sound at one moment comes in one round. A free path's queue fills
    /// before the proxy can tell that the path is short. A paced path sends the sound first of
    /// what waits for it, and its pictures go to it as they come: held for the round too, they
    /// cost the narrow viewer a tenth of the window's pictures.
    struct RoundPicture {
        Peer viewer;  ///< Its TCP channel.
        StreamGroupId groupId;
        u32 seq = 0;
    };
    std::vector<RoundPicture> m_roundPictures;
    /// Built once: the paths send with it for each packet.
    const ViewerPath::Send m_sendNow = [this](const Peer& peer, const PStreamData3& packet) {
        return sendNow(peer, packet);
    };
    Counts m_counts;
};

}  // namespace VXMediaTrans::standin
