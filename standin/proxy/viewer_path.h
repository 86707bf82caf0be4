#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory_resource>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "protocol/messages/stream_data.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans::standin {

/// What the proxy makes of one viewer's downlink, and what it sends there when that is short of
/// the streams.
///
/// The proxy sees a viewer's path only by what the viewer asks for again: a packet that it sent and
/// the viewer requests was lost on the way. A packet that the viewer asked for before it went to
/// this viewer (one that the proxy did not have then, as a presenter's resend that came late or a
/// packet from before the proxy started, or one that came before the viewer did) tells nothing of
/// the path: the viewer asks again until it has it, and the requests that come once it went may
/// have left before it came. Such a packet's requests count nowhere, however often it goes. Each
/// loss is counted in the second in which the packet went out, and a second is judged once the next
/// has passed, by when the requests for it have come. While the path loses no more than
/// `kShortLossPercent` of what goes out, it is free, and every packet goes out at once, as it
/// comes. Past that the path is short: what reached the viewer in a second that lost (what went
/// out, less what was lost) is the path's rate, and the proxy paces what it sends there
/// `kPaceBelowPercent` under it. A short path is judged every `kShortJudgeEvery`, by the same
/// rules. Once it has lost nothing for `kCleanBeforeRise`, each such second that loses nothing
/// while the pace held packets back or left pictures out raises the pace, by `kProbePercent` first
/// and `kProbeGrowth` times more each time after, so that a path that widened carries the stream
/// again within seconds; the pace stays under `kMostPacePercent` of the stream's rate. Within
/// `kPaceBelowPercent` under the pace at which the path last lost, its rate is near, and a path's
/// queue takes what goes past it for a second or two before it drops: there the pace rises by
/// `kProbePercent` alone at each judgement, and only after a second that sent at least
/// `kPaceBelowPercent` under the pace (one that held back no more than a burst was not held back by
/// the pace). Further under, it rises as fast as ever, to that band at most. A second that loses
/// more than `kLossPercentWhileShort` past its own loss, and past what that may lose more by
/// chance, takes it down to under what reached the viewer again, and one whose requests already
/// tell `kFewestLossesToCut` such losses takes it down at once; before it has sent
/// `kFewestJudgedPackets`, no further than `kFirstPacePercent` of the pace, as what reached the
/// viewer in the first dozen packets of a second that lost a moment tells nothing of the path; the
/// seconds after it take it further if they lose as much. What reached the viewer is told late,
/// the more so the faster the pace went: after a rise that lost, the pace goes under the last one
/// that lost nothing too. (The second that has just ended, whose requests are still coming, can
/// only tell, with the one before it, that a free path is short.)
///
/// A narrow path loses because more goes out than it carries, second after second; a lossy one
/// loses as much whatever goes out, and a burst (a moment of a busy host or link) loses in one
/// second and then no more. A free path shows short only in two seconds in a row that each sent
/// `kFewestJudgedPackets` and lost past the share, and `kFewestLossesToTell` at least: the first
/// ends as soon as it does, so the packets of the next went out after the loss was told, and a lone
/// burst, whose losses are of the packets that went out within a moment, shows in one second alone.
/// (A trial after a burst would lose nothing at any pace, and take a free path for short.) What
/// shows a free path short, and the trial's verdict, count no more than the first
/// `kMostLossesOfARun` of a run of packets that went one after another and were all lost, as a
/// stall of the viewer's host or of the proxy loses, and so does a lossy path's own loss, which is
/// the bar of what shows a free path short; the pace of a short path, its cut and its own loss
/// count every loss, as a narrow path's queue that drops its tail drops what of a burst it has no
/// room for, in runs however long. Where the losses of the seconds that showed a free path short
/// fell in the bursts that went to it tells first what it is: a queue that drops its tail never
/// drops the head of a burst, the packets that fit in what the path took out of the queue in the
/// gap before it; the bursts of `kBurstsWeighed` at least are weighed. At least
/// `kFewestHeadsForRandom` heads, `kFewestLostHeadsForRandom` of them lost, that lost at least half
/// as much as the rest lose at random: the
/// path is lossy, untried (a trial counts some sixty packets, and took one lossy path in ten for
/// short, which its cuts then paced nearly to silence), and keeps what the heads lost, and no more
/// than all it lost, as its own, which raises the bar that shows it short to
/// `kMostUntriedLossPercent` at most. Heads that lost a quarter as much as the rest or less, and
/// fewer than a loss at random would but once in a thousand times, show a narrow path, which is
/// tried at once; bursts that tell neither leave the path free until they have shown it short
/// `kShowingsBeforeTrial` times in a row, over `kBurstsWeighed` at least. A path that loses more
/// than `kMostUntriedLossPercent` is tried at once, whatever its bursts tell, as a queue that drops
/// early, at random, as it fills loses as a lossy path does, and more as the viewer asks for more.
/// A path that shows short is tried first: for `kTrialPaced` the
/// proxy sends there at `kTrialPacePercent` of the stream's rate, leaving nothing out. By then the
/// requests for what went out in the second that showed it short have all come, and the pace is set
/// below what reached the viewer in it, as for a short path, until the verdict, `kVerdictWait`
/// later. The trial counts the live packets and the answers for pictures: an answer for a picture
/// that it counts is taken to be on its way for `kTrialAnswerOnItsWay` after it went, as the viewer
/// asks for a picture's packet until a copy has reached it, and the requests that it sent while the
/// copy was on its way come once the copy went. Those requests count no loss, and the answer does
/// not go again; one that comes later, as the viewer asks again for what it lost, counts. (The
/// viewer asks for a packet of sound a few times, no more than a tenth of a second apart, and then
/// no more: an answer of sound is no part of the trial.) If the packets of the trial (after its
/// first `kTrialSettles`) lost at least half as much as that second did, the pace took none of the
/// loss away, and the path is lossy, not short: it is free again as soon as its requests tell so,
/// that loss is its own, and only a loss well beyond it shows the path short again. Otherwise the
/// path is short. A short path's own loss is no sign of a pace too high, and is left out of what it
/// carries. A short path's own loss is what its trial lost, where the trial went slower than the
/// path carried in the second that showed it short (the trial's pace did not fill the path, and a
/// path that loses a share whatever goes out, judged short, keeps its pace instead of falling to
/// the least a pace may be), and never more than the trial lost. A free path's own loss only fades,
/// as it heals: a free path that loses more may be short, and a loss taken for its own would raise
/// the bar that shows it short, cut no pace, and swell what it is taken to carry, so that the path
/// went on losing most of what went out as its own.
///
/// What waits for the pace goes sound first, then the answers for pictures (which complete
/// pictures that went out already), then the live pictures; pictures go whole or not at all: a
/// picture goes only if it can be out within `kMostQueuedMs`, and once one picture of a group of
/// pictures is left out, so is the rest of the group up to the next key frame, which would not
/// decode without it. A key frame, outside a trial, leaves out what still waits of its stream's
/// pictures before it, but for those of which a packet went and what the viewer asked for, while
/// the stream came faster than the pace in the last second judged: they are the tail of a group
/// that the path did not carry in time, and a new group waits behind nothing old, so that each
/// group goes as far as the path carries it. At a pace that carries the stream, as on a path that
/// widened again, they go within moments, and leaving them out lost the end of a group that was
/// about to go whole. The packets left out are
/// left out of the viewer's view of what the proxy holds (the bitmaps of the packets after them),
/// and its requests for them are not answered but refused (`refuses`), until an answer,
/// as a pull (answered whatever was left out), gives one to the viewer after all. An answer (a
/// resend, a pull, a repeat) waits behind the pace once at most: a packet that already waits for
/// the viewer is not queued again, and one that cannot be out within `kMostQueuedMs`, or has waited
/// that long, is dropped, as the viewer asks again for what it still lacks. A path whose pace held
/// nothing back for `kFreeAgainSeconds`, or that lost nothing at a pace of `kFreeAtPercent` of the
/// stream's rate or more for as long, is free again. What still waits for a path that is free again
/// goes at `kMostPacePercent` of the stream's rate, and what comes meanwhile waits behind it, in
/// order: the trial of a lossy path leaves most of a second of the stream waiting, and all of it at
/// once swamped the path and all that shared it.
///
/// Units: bytes on the wire (payload and headers), rates in bytes per second, times of the
/// steady clock. On the proxy's thread only.
class ViewerPath {
public:
    using Clock = std::chrono::steady_clock;
    /// Sends a packet as it stands to the peer. False when the socket refused it, and it never
    /// left.
    using Send = std::function<bool(const Peer& peer, const PStreamData3& packet)>;

    /// A path whose first second starts at `now`.
    explicit ViewerPath(Clock::time_point now = Clock::now()) : m_current{.start = now} {
        m_sentIn.reserve(kMostRemembered);
    }

    /// A packet to send as it stands. A live packet (neither a resend nor a pull) may be left out,
    /// and its stamp is the proxy's time when it goes.
    struct Outgoing {
        Peer peer;
        PStreamData3 packet;
        bool isLive = false;
    };

    /// Sends the packet now, queues it behind the pace, or leaves it out. An answer of the trial
    /// that is still on its way (`kTrialAnswerOnItsWay`) goes neither now nor later, and is true,
    /// as for a packet that went. False when it is left out, or is an answer that cannot go out in
    /// time. A packet that waits for the viewer already is not queued again.
    bool offer(Outgoing outgoing, Clock::time_point now, const Send& send);
    /// Sends what the pace allows, and each second judges the path. At least every 10 ms.
    void onTick(Clock::time_point now, const Send& send);
    /// The viewer asked for the packet again, at `now`. False when the proxy left it out for this
    /// viewer, and will not send it.
    bool onRequested(const StreamGroupId& groupId, u32 seq, Clock::time_point now);
    /// For a packet whose request `onRequested` refused, at `now`: whether a refusal goes for it,
    /// and remembers when. The first request since the packet was left out is refused, and then
    /// one that comes `kRefusalOnItsWay` or more after the last refusal. A viewer may ask for such
    /// a packet again as it asks for one lost, whatever it is told, and each refusal is a datagram
    /// on the path that is short already: a refusal for each request sent it as many as the
    /// pictures that went. The module's viewer asks no more once refused, where the bitmaps no
    /// longer reach the packet; a request that still comes once the refusal had time to arrive
    /// tells that the refusal was most likely lost on the way, which would leave the viewer asking
    /// at each due time until its budget is spent. One that was only late costs a refusal more in
    /// each `kRefusalOnItsWay` at most.
    [[nodiscard]] bool refuses(const StreamGroupId& groupId, u32 seq, Clock::time_point now);
    /// How long a refusal may take to reach the viewer, and a request that it did not stop to come
    /// back, behind a path's queue of some 50 packets, as an answer of the trial.
    static constexpr auto kRefusalOnItsWay = std::chrono::milliseconds(250);
    /// Clears the bits of `bitmap` (one for each of the packets before `seq`, `kSeqStep` apart)
    /// of the packets left out for this viewer.
    u32 withoutLeftOut(const StreamGroupId& groupId, u32 seq, u32 bitmap) const;
    /// The packets of the group that wait for the pace.
    std::set<u32> waitingOf(const StreamGroupId& groupId) const;
    bool waits(const StreamGroupId& groupId, u32 seq) const {
        const std::optional<PacketKey> key = knownKeyOf(groupId, seq);
        return key && m_queuedKeys.contains(*key);
    }

    bool isShort() const { return m_rateBytesPerSecond.has_value(); }
    /// Free, and nothing waits: what is offered goes at once.
    bool sendsAtOnce() const { return !isShort() && !isQueued(); }
    /// Whether a picture that cannot go in time is left out: on a short path, outside its trial.
    bool leavesOut() const { return isShort() && !m_trial; }
    /// The stream's end went to the viewer: what was left out of it is no longer remembered.
    void forget(const StreamGroupId& groupId) { m_pictures.erase(groupId); }

    /// Where a second's losses fell in its bursts.
    struct BurstLosses {
        u64 heads = 0;
        u64 lostHeads = 0;
        u64 rest = 0;
        u64 lostRest = 0;
        u64 packets = 0;
        u64 lost = 0;  ///< Also those of runs past `kMostLossesOfARun`, which the shares leave out.
    };
    enum class LossKind { kUntold, kTailDrop, kRandom };
    /// Whether the losses fell where a queue that drops its tail drops, or anywhere.
    static LossKind lossKindOf(const BurstLosses& losses);

private:
    static constexpr u32 kShortLossPercent = 4;
    static constexpr u32 kLossPercentWhileShort = 1;
    static constexpr u32 kFewestJudgedPackets = 50;
    /// The losses that end a free path's second early, when they are more than
    /// `kShortLossPercent` of it, and that the second after it must show too before the path is
    /// tried: the sooner the pace starts, the less the path drops.
    static constexpr u32 kFewestLossesToTell = 20;
    /// The pace of a path just found short, in percent of what went out, until the requests
    /// tell how short it is.
    static constexpr u32 kFirstPacePercent = 60;
    /// The first rise of the pace after a loss; each judgement after it that held packets back
    /// and lost nothing rises `kProbeGrowth` times more, up to `kMostProbePercent`.
    static constexpr u32 kProbePercent = 8;
    static constexpr u32 kProbeGrowth = 3;
    static constexpr u32 kMostProbePercent = 80;
    /// How long a path must lose nothing before its pace rises again.
    static constexpr double kCleanBeforeRise = 1;
    /// The losses within a second at which a pace that rose is taken down at once.
    static constexpr u32 kFewestLossesToCut = 10;
    /// A pace that lost nothing at this share of the stream's rate, for `kFreeAgainSeconds`, is
    /// free again.
    static constexpr u32 kFreeAtPercent = 125;
    /// The pace never rises beyond this share of the stream's rate.
    static constexpr u32 kMostPacePercent = 150;
    /// What the pace sends below the rate that reached the viewer, in percent of it.
    static constexpr u32 kPaceBelowPercent = 10;
    static constexpr u32 kMostQueuedMs = 1000;
    static constexpr u32 kFreeAgainSeconds = 3;
    static constexpr auto kJudgeEvery = std::chrono::seconds(1);
    /// A short path is judged twice as often: its pace rises sooner.
    static constexpr auto kShortJudgeEvery = std::chrono::milliseconds(500);
    static constexpr u32 kTrialPacePercent = 40;
    static constexpr auto kTrialPaced = std::chrono::milliseconds(800);
    /// What the trial sends before this tells nothing: a narrow path's queue, full when the
    /// trial starts, takes that long to drop no more. (At three fifths of the stream, what went
    /// in the trial's first 400 ms still lost a tenth or more, as much as half of what the second
    /// that showed the path short had lost, and the path was taken for lossy.)
    static constexpr auto kTrialSettles = std::chrono::milliseconds(400);
    static constexpr auto kVerdictWait = std::chrono::milliseconds(1000);
    /// How long an answer that the trial counts may take to reach the viewer and the viewer's
    /// request to come back: the path's queue, full as the trial starts, still holds some of what
    /// it took before as the counted part of the trial begins, and a full queue of 50 packets on a
    /// path of three fifths of the stream holds some 230 ms of what the path carries. Behind such a
    /// queue, the requests that left before the answer came reach the proxy up to some 30 ms
    /// after it went.
    static constexpr auto kTrialAnswerOnItsWay = std::chrono::milliseconds(250);
    static constexpr u64 kMostOwnLossPercent = 90;
    /// Fewer packets of a trial tell nothing.
    static constexpr u32 kFewestTrialPackets = 20;
    /// The fewest losses that tell a lossy path before the verdict's time.
    static constexpr u32 kFewestTrialLosses = 6;
    static constexpr std::size_t kMostRemembered = 8192;
    /// The most packets of a run that went out one after another and were all lost that tell a
    /// free path short, and its trial's verdict: a stall of the viewer's host, or of the proxy,
    /// loses all that went out within it, and is no narrow path. Everything else counts every
    /// loss: a narrow path's queue that drops its tail drops what of a burst it has no room for,
    /// and a short path's pace, its cut and its own loss are of what reached the viewer.
    static constexpr u64 kMostLossesOfARun = 8;
    /// The most streams that the path numbers for requests alone, of streams that never went to
    /// it: a viewer may name any.
    static constexpr std::size_t kMostRequestedStreams = 64;
    /// What tells a narrow path from a lossy one before any trial. A queue that drops its tail
    /// drops what of a burst it has no room for, and never what the path took out of it since the
    /// packet before the burst went: a burst's first packets, as many as the path carried in the
    /// gap before it, at `kHeadRatePercent` of what reached the viewer, are its head, and reach the
    /// viewer unless the path loses them whatever goes. A burst is the packets that went within
    /// `kBurstGap` of the one before.
    /// Half, as what reached the viewer over a second may have waited in the path's queue, and so
    /// overstate what the path carries. (Room is reckoned in bytes; a queue that counts packets
    /// may drop a large packet after small ones that fitted, which this margin covers too.)
    static constexpr u32 kHeadRatePercent = 50;
    static constexpr auto kBurstGap = std::chrono::milliseconds(1);
    /// Below this chance that a path losing its share at random would have lost no more of the
    /// heads than it did, the loss is a narrow path's, where the heads lost no more than a quarter
    /// (1 / `kTailDropHeadsPart`) of the rest's share; heads that lose at least half of it
    /// (1 / `kRandomHeadsPart`) lose at random.
    static constexpr double kMostChanceOfRandomHeads = 0.001;
    static constexpr u64 kTailDropHeadsPart = 4;
    static constexpr u64 kRandomHeadsPart = 2;
    /// A path whose showings short tell neither kind, in a row, is tried at the last of these, once
    /// they have gone on for `kBurstsWeighed`.
    static constexpr u32 kShowingsBeforeTrial = 3;
    /// A path that loses past this, in all or at random, is tried at once, whatever its bursts
    /// tell: a trial cannot take so much loss for none.
    static constexpr u64 kMostUntriedLossPercent = 25;
    /// Fewer heads tell no loss at random.
    static constexpr u64 kFewestHeadsForRandom = 50;
    /// Nor do fewer of them lost.
    static constexpr u64 kFewestLostHeadsForRandom = 6;
    /// The bursts weighed when a free path shows short, at least: the seconds that show it end as
    /// soon as they do, and may hold too few heads to tell.
    static constexpr auto kBurstsWeighed = std::chrono::seconds(2);
    static constexpr u32 kHeaderBytes = 64;
    static constexpr u32 kSeqStep = 2;
    static constexpr u32 kBitmapBits = 32;

    /// Orders group ids by their fields as numbers, the stream's own id first: the path looks one
    /// up several times for each packet that goes, and needs no order of the wire, which costs
    /// more.
    struct ByNumbers {
        bool operator()(const StreamGroupId& one, const StreamGroupId& other) const {
            if (one.m_sid != other.m_sid) {
                return one.m_sid < other.m_sid;
            }
            if (one.m_streamType != other.m_streamType) {
                return one.m_streamType < other.m_streamType;
            }
            if (one.m_startTs != other.m_startTs) {
                return one.m_startTs < other.m_startTs;
            }
            if (one.m_appId != other.m_appId) {
                return one.m_appId < other.m_appId;
            }
            if (one.m_codecType != other.m_codecType) {
                return one.m_codecType < other.m_codecType;
            }
            return one.m_serverGenSeq < other.m_serverGenSeq;
        }
    };

    /// A stream's pictures as this viewer gets them.
    struct Pictures {
        bool skipsGroup = false;
        std::optional<u32> newestFrameId;
        /// Of the live pictures of which a packet went.
        std::optional<u32> newestSentFrameId;
        std::set<u32> leftOutFrames;
        std::deque<u32> leftOutOrder;
        std::set<u32> leftOutSeqs;
        std::deque<u32> leftOutSeqOrder;
        /// When each packet left out was last refused.
        std::unordered_map<u32, Clock::time_point> refusedAt;
        std::deque<u32> refusedSeqOrder;
    };

    /// What went out in one second (or less, when a free path turns short), and what of it the
    /// viewer asked for again.
    struct Second {
        u64 sentPackets = 0;
        u64 sentBytes = 0;
        u64 liveBytes = 0;  ///< Of the stream as it came, neither resent nor pulled.
        u64 lostPackets = 0;
        u64 lostBytes = 0;
        /// Of `lostPackets`, no more than the first `kMostLossesOfARun` of each run that went one
        /// after another and were all lost.
        u64 runLostPackets = 0;
        u64 offeredBytes = 0;   ///< Of the stream as it came, also what was left out.
        bool heldBack = false;  ///< The pace held packets back, or left pictures out.
        bool isCut = false;     ///< The pace was taken down within it for its losses.
        double pace = 0;        ///< The pace at its end, on a short path.
        u64 firstSendNumber = 0;
        Clock::time_point start;
        double seconds = 1;  ///< How long it lasted, once it has ended.

        u64 lossPercent() const { return sentPackets == 0 ? 0 : lostPackets * 100 / sentPackets; }
        /// What tells a free path short: a stall loses all that went within it.
        u64 runLossPercent() const {
            return sentPackets == 0 ? 0 : runLostPackets * 100 / sentPackets;
        }
        double reachedBytesPerSecond() const {
            return static_cast<double>(sentBytes - std::min(lostBytes, sentBytes)) / seconds;
        }
    };
    /// A packet by the number that its stream has on this path, and its seq: one stream's
    /// packets in a row, in the order of their seqs. Packets are looked up by this for each that
    /// goes and each request, so a key is a number that is cheap to compare and to hash.
    using PacketKey = u64;
    static constexpr u32 kSeqBits = 32;
    /// A packet waiting for the pace, since when.
    struct Queued {
        Outgoing outgoing;
        PacketKey key = 0;
        Clock::time_point since;
    };
    /// The second in which a packet last went out, and its bytes.
    struct SentPacket {
        u64 second = 0;
        u32 bytes = 0;
        bool isAskedFor = false;
        u64 trial = 0;       ///< The trial in which it went out, if any.
        u64 sendNumber = 0;  ///< Of all that went to the path, in the order they went.
    };

    /// A path that showed short, being tried at a pace well below what went out.
    struct Trial {
        Clock::time_point start;
        /// The second that showed the path short, whose requests are still coming.
        u64 foundSecond = 0;
        Second found;
        u64 sentPackets = 0;
        u64 lostPackets = 0;
        /// Of `lostPackets`, as `Second::runLostPackets`: the verdict compares these with the
        /// second that showed the path short.
        u64 runLostPackets = 0;
        bool isPacing = true;
        double pace = 0;  ///< What it sends at, while it does.
    };

    /// One packet that went to the path, by its number in the order they went.
    struct SentSlot {
        u32 sentAtUs = 0;  ///< Of the path's own clock, from its first packet; wraps.
        u16 bytes = 0;     ///< A datagram's, at most.
        bool isLost = false;
        bool isLive = false;
    };
    /// The showings short in a row that told neither kind of loss.
    struct Untold {
        u64 fromSendNumber = 0;
        Clock::time_point since;
        u32 showings = 0;
    };

    static u32 wireBytes(const PStreamData3& packet);
    /// The packet's key, numbering its stream on this path when it is new.
    PacketKey keyOf(const StreamGroupId& groupId, u32 seq);
    /// The packet's key, if its stream has a number on this path.
    std::optional<PacketKey> knownKeyOf(const StreamGroupId& groupId, u32 seq) const;
    /// Whether a live picture's packet goes to this viewer, deciding for the picture at its
    /// first packet.
    bool admits(PStreamData3& packet);
    void leaveOut(Pictures& pictures, const PStreamData3& packet);
    /// A key frame begins a group: the pictures of the stream before it that still wait are left
    /// out, but those of which a packet went and what the viewer asked for. False when none was.
    bool leaveOutWaitingBefore(Pictures& pictures, const PStreamData3& keyFrame);
    /// An answer of a packet that was left out goes to the viewer: it is no longer left out.
    void giveBack(const PStreamData3& packet);
    /// A live packet that waited for the pace is stamped with the time that it goes, in place: it
    /// is the queue's, and leaves it once it went. `queuedKey` is its key, when it waited; none for
    /// a packet that goes as it comes.
    void sent(Outgoing& outgoing, std::optional<PacketKey> queuedKey, Clock::time_point now,
              const Send& send);
    void pace(Clock::time_point now, const Send& send);
    /// Ends a second and judges the one before it.
    void judge(Clock::time_point now);
    /// Ends the pace of the trial, and once its requests have come, tells short from lossy.
    void tryOut(Clock::time_point now);
    /// What the pace sends at: a short path's pace, or, while what waited for a path that is free
    /// again goes, `kMostPacePercent` of the stream's rate in the last second.
    double paceBytesPerSecond() const;
    /// Whether a short path's pace is at the stream's rate in the last second that was judged, or
    /// over it.
    bool carriesTheStream() const;
    /// The loss beyond which a free path is short.
    u64 shortLossPercent() const;
    /// The number of the first of the packets that went within `span` before `now`.
    u64 firstSentWithin(Clock::time_point now, Clock::duration span) const;
    /// Whether the packet went last as an answer that the trial counts, within
    /// `kTrialAnswerOnItsWay` before `now`: it may still be on its way to the viewer.
    bool isTrialAnswerOnItsWay(const SentPacket& packet, Clock::time_point now) const;
    /// Marks the packet lost; false when it is beyond the first `kMostLossesOfARun` of a run of
    /// packets that went out one after another and were all lost.
    bool isCountedLoss(u64 sendNumber);
    /// Where the losses of the packets sent from `fromSendNumber` until `untilSendNumber` fell in
    /// their bursts, on a path that carried what reached the viewer. A stall's run past
    /// `kMostLossesOfARun` counts in neither share; a run of the rest alone is a queue's.
    BurstLosses burstLossesOf(u64 fromSendNumber, u64 untilSendNumber,
                              double reachedBytesPerSecond) const;
    /// Whether the second lost more than a free path may: of `kFewestJudgedPackets` or more,
    /// `kFewestLossesToTell` or more, past `shortLossPercent`, counting no more than the first
    /// `kMostLossesOfARun` of a run. (The last second of a stream sends little, and its viewers
    /// find what they lack all at once.)
    bool showsShort(const Second& second) const;
    /// Whether the second lost more than `kLossPercentWhileShort` past the path's own loss, and
    /// past what its own loss may lose more by chance in as many packets.
    bool losesPastOwnLoss(const Second& second) const;
    /// What reached the viewer in the second, and what the path's own loss took of it.
    double carriedBytesPerSecond(const Second& second) const;
    /// Takes the pace down after a loss at `lostPace`, below what reached the viewer.
    void cutTo(double carriedBytesPerSecond, double lostPace);
    bool isQueued() const { return !m_sound.empty() || !m_answers.empty() || !m_rest.empty(); }
    /// Drops the answers at the front of the queue that have waited too long.
    void dropStale(std::deque<Queued>& queue, Clock::time_point now);
    void dequeued(const Queued& queued);
    Clock::duration judgeEvery() const {
        return isShort() && !m_trial ? Clock::duration(kShortJudgeEvery)
                                     : Clock::duration(kJudgeEvery);
    }

    std::optional<double> m_rateBytesPerSecond;
    double m_creditBytes = 0;
    std::optional<Clock::time_point> m_lastPaced;
    std::deque<Queued> m_sound;
    /// The answers for pictures: resends, pulls and repeats.
    std::deque<Queued> m_answers;
    /// The live pictures.
    std::deque<Queued> m_rest;
    /// The keys of what waits in the three queues, to tell a packet that waits already. Looked up
    /// for each packet that waits, and no order of them is needed.
    std::unordered_set<PacketKey> m_queuedKeys;
    /// The live pictures' packets that wait and that the viewer asked for meanwhile.
    std::unordered_set<PacketKey> m_answeredWhileWaiting;
    std::size_t m_queuedBytes = 0;
    std::size_t m_queuedSoundBytes = 0;
    std::size_t m_queuedAnswerBytes = 0;
    std::map<StreamGroupId, Pictures, ByNumbers> m_pictures;

    u64 m_secondNumber = 0;
    Second m_current;
    Second m_previous;
    /// The number of each stream on this path, in the order they first came.
    std::map<StreamGroupId, u32, ByNumbers> m_streamNumbers;
    /// The nodes of `m_sentIn`, one for each packet that went, come back for the next ones: a path
    /// sends hundreds a second, and a node from the heap for each cost more than the rest of what
    /// the path does for a packet.
    std::pmr::unsynchronized_pool_resource m_sentNodes;
    std::pmr::unordered_map<PacketKey, SentPacket> m_sentIn{&m_sentNodes};
    std::deque<PacketKey> m_sentOrder;
    /// The last `kMostRemembered` packets that went, by their number in the order they went:
    /// when, how large, and whether the viewer asked for them.
    std::vector<SentSlot> m_sentSlots = std::vector<SentSlot>(kMostRemembered);
    std::optional<Clock::time_point> m_firstSent;
    u64 m_sendNumber = 0;
    /// The packets that the viewer asked for before they went to it.
    std::unordered_set<PacketKey> m_askedBeforeSent;
    std::deque<PacketKey> m_askedBeforeSentOrder;
    double m_secondsNotHeld = 0;
    /// How long the path has lost nothing.
    double m_cleanSeconds = 0;
    u32 m_probePercent = kProbePercent;
    /// The pace of the last second that lost nothing while the pace held packets back.
    std::optional<double> m_goodPace;
    /// The pace at which the path last lost, as the last cut found it: near under it, the pace
    /// rises by `kProbePercent` alone.
    std::optional<double> m_lostPace;
    /// How long the pace was at `kFreeAtPercent` of the stream or more and lost nothing.
    double m_secondsAtFreePace = 0;
    std::optional<Trial> m_trial;
    std::optional<Untold> m_untoldSince;
    u64 m_trialNumber = 0;
    /// What the path loses whatever goes out, as a trial found it, or the heads of its bursts.
    u64 m_ownLossPercent = 0;
    /// The own loss is what the heads of the bursts lost, untried, and has not faded away: it
    /// raises the bar that shows the path short no further than `kMostUntriedLossPercent`.
    bool m_isOwnLossOfBursts = false;
};

}  // namespace VXMediaTrans::standin
