#include "standin/proxy/viewer_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/sequence.h"
#include "foundation/text/time_text.h"
#include "standin/media_engine.h"

namespace VXMediaTrans::standin {
namespace {

constexpr u8 kNewestFrameTypeMask = 3;
/// The pace never goes below what the sound needs, with room for the requests' answers.
constexpr double kLeastRateBytesPerSecond = 32 * 1024;
/// The most that the pace sends at once after a pause: about what a path's burst takes.
constexpr double kMostBurstBytes = 15 * 1024;
/// The standard deviations of a path's own loss that a second may lose more by chance.
constexpr double kDeviationsByChance = 2;
/// The chance that heads lost no more at random is weighed at no greater share than this: at all
/// of it, none are left.
constexpr double kMostShareToWeigh = 0.99;

/// False when it was remembered already.
template <typename Set, typename Value>
bool remember(Set& values, std::deque<Value>& order, Value value, std::size_t most) {
    if (!values.insert(value).second) {
        return false;
    }
    order.push_back(value);
    if (order.size() > most) {
        values.erase(order.front());
        order.pop_front();
    }
    return true;
}

}  // namespace

u32 ViewerPath::wireBytes(const PStreamData3& packet) {
    return static_cast<u32>(packet.m_payload.size()) + kHeaderBytes;
}

ViewerPath::PacketKey ViewerPath::keyOf(const StreamGroupId& groupId, u32 seq) {
    const auto number =
        m_streamNumbers.try_emplace(groupId, static_cast<u32>(m_streamNumbers.size())).first;
    return (PacketKey{number->second} << kSeqBits) | seq;
}

std::optional<ViewerPath::PacketKey> ViewerPath::knownKeyOf(const StreamGroupId& groupId,
                                                            u32 seq) const {
    const auto number = m_streamNumbers.find(groupId);
    if (number == m_streamNumbers.end()) {
        return std::nullopt;
    }
    return (PacketKey{number->second} << kSeqBits) | seq;
}

bool ViewerPath::offer(Outgoing outgoing, Clock::time_point now, const Send& send) {
    const bool isPicture = outgoing.packet.m_streamGroupId.isVideo();
    if (outgoing.isLive) {
        m_current.offeredBytes += wireBytes(outgoing.packet);
    }
    if (isPicture && outgoing.isLive && !admits(outgoing.packet)) {
        return false;
    }
    if (!outgoing.isLive) {
        // An answer of the trial that went a moment ago is on its way: one more would only fill
        // the path.
        const std::optional<PacketKey> known =
            knownKeyOf(outgoing.packet.m_streamGroupId, outgoing.packet.m_seq);
        const auto sentIn = known ? m_sentIn.find(*known) : m_sentIn.end();
        if (sentIn != m_sentIn.end() && isTrialAnswerOnItsWay(sentIn->second, now)) {
            return true;
        }
    }
    if (isPicture && !outgoing.isLive) {
        giveBack(outgoing.packet);
    }
    if (!isShort() && !isQueued()) {
        sent(outgoing, std::nullopt, now, send);
        return true;
    }
    const PacketKey key = keyOf(outgoing.packet.m_streamGroupId, outgoing.packet.m_seq);
    if (m_queuedKeys.contains(key)) {
        if (isPicture && !outgoing.isLive) {
            m_answeredWhileWaiting.insert(key);  // no key frame leaves it out
        }
        return true;  // it goes as it is
    }
    // Sound goes first, then the answers for pictures, which complete what already went out.
    const u32 bytes = wireBytes(outgoing.packet);
    const bool isAnswer = isPicture && !outgoing.isLive;
    const std::size_t ahead = m_queuedSoundBytes + (isAnswer ? m_queuedAnswerBytes : 0);
    if (!outgoing.isLive &&
        static_cast<double>(ahead + bytes) > paceBytesPerSecond() * kMostQueuedMs / 1000) {
        return false;
    }
    m_queuedKeys.insert(key);
    m_queuedBytes += bytes;
    m_queuedSoundBytes += isPicture ? 0 : bytes;
    m_queuedAnswerBytes += isAnswer ? bytes : 0;
    (isAnswer    ? m_answers
     : isPicture ? m_rest
                 : m_sound)
        .push_back({std::move(outgoing), key, now});
    onTick(now, send);
    return true;
}

bool ViewerPath::admits(PStreamData3& packet) {
    // A path that is free again still leaves out the rest of a group that it began to.
    const auto found = m_pictures.find(packet.m_streamGroupId);
    if (!isShort() && (found == m_pictures.end() || !found->second.skipsGroup)) {
        return true;
    }
    Pictures& pictures =
        found != m_pictures.end() ? found->second : m_pictures[packet.m_streamGroupId];
    const u32 frameId = packet.m_frameId;
    const bool isNewFrame = !pictures.newestFrameId || seqNewer(frameId, *pictures.newestFrameId);
    // Decided for the picture at whichever of its packets comes first: a presenter's resend may
    // bring its first packet after the others, and each packet tells the picture's kind and size.
    if (isNewFrame) {
        pictures.newestFrameId = frameId;
        if ((packet.m_netFrameType & kNewestFrameTypeMask) == MediaEngine::kIFrame) {
            pictures.skipsGroup = false;
            // At a pace that carries the stream, as on a path that widened again, what waits goes
            // within moments: the group before was about to be carried whole.
            if (leavesOut() && !carriesTheStream() && leaveOutWaitingBefore(pictures, packet)) {
                // Its bitmap was made before: the viewer asks for none of what was left out.
                packet.m_ext = withoutLeftOut(packet.m_streamGroupId, packet.m_seq, packet.m_ext);
            }
        }
        const double frameBytes = static_cast<double>(packet.m_packetCount) * wireBytes(packet);
        if (!pictures.skipsGroup && leavesOut() &&
            static_cast<double>(m_queuedBytes) + frameBytes >
                *m_rateBytesPerSecond * kMostQueuedMs / 1000) {
            pictures.skipsGroup = true;
        }
    }
    const bool isLeftOut = pictures.leftOutFrames.contains(frameId) ||
                           (pictures.skipsGroup && !seqNewer(*pictures.newestFrameId, frameId));
    if (isLeftOut) {
        leaveOut(pictures, packet);
        // What the pace left out, it held back too: the path may carry more.
        m_current.heldBack = m_current.heldBack || isShort();
    }
    return !isLeftOut;
}

bool ViewerPath::leaveOutWaitingBefore(Pictures& pictures, const PStreamData3& keyFrame) {
    const StreamGroupId& groupId = keyFrame.m_streamGroupId;
    // A picture of which a packet went, as one that had begun to go, or an older one whose late
    // packet waits, goes whole; so does what the viewer asked for while it waited.
    const auto isLeftOut = [&](const Queued& queued) {
        const PStreamData3& packet = queued.outgoing.packet;
        return packet.m_streamGroupId == groupId &&
               seqNewer(keyFrame.m_frameId, packet.m_frameId) &&
               (!pictures.newestSentFrameId ||
                seqNewer(packet.m_frameId, *pictures.newestSentFrameId)) &&
               !m_answeredWhileWaiting.contains(queued.key);
    };
    const std::size_t erased = std::erase_if(m_rest, [&](const Queued& queued) {
        if (!isLeftOut(queued)) {
            return false;
        }
        leaveOut(pictures, queued.outgoing.packet);
        dequeued(queued);
        return true;
    });
    m_current.heldBack = m_current.heldBack || erased > 0;
    return erased > 0;
}

void ViewerPath::leaveOut(Pictures& pictures, const PStreamData3& packet) {
    remember(pictures.leftOutFrames, pictures.leftOutOrder, packet.m_frameId, kMostRemembered);
    remember(pictures.leftOutSeqs, pictures.leftOutSeqOrder, packet.m_seq, kMostRemembered);
}

void ViewerPath::giveBack(const PStreamData3& packet) {
    // A pull is answered whatever was left out: the viewer has the packet from then on, and may
    // ask for it again if that copy is lost.
    if (const auto pictures = m_pictures.find(packet.m_streamGroupId);
        pictures != m_pictures.end()) {
        pictures->second.leftOutSeqs.erase(packet.m_seq);
        pictures->second.refusedAt.erase(packet.m_seq);
    }
}

void ViewerPath::sent(Outgoing& outgoing, std::optional<PacketKey> queuedKey, Clock::time_point now,
                      const Send& send) {
    if (outgoing.isLive && queuedKey) {
        outgoing.packet.m_stamp = static_cast<u32>(unixTimeMs());
    }
    if (!send(outgoing.peer, outgoing.packet)) {
        // A datagram that the proxy's own socket refused, as when a busy proxy sends what piled
        // up at once, never went: the viewer's requests for it tell nothing of its path.
        return;
    }
    if (outgoing.isLive && outgoing.packet.m_streamGroupId.isVideo()) {
        if (const auto pictures = m_pictures.find(outgoing.packet.m_streamGroupId);
            pictures != m_pictures.end() &&
            (!pictures->second.newestSentFrameId ||
             seqNewer(outgoing.packet.m_frameId, *pictures->second.newestSentFrameId))) {
            pictures->second.newestSentFrameId = outgoing.packet.m_frameId;
        }
    }
    const u32 bytes = wireBytes(outgoing.packet);
    ++m_current.sentPackets;
    m_current.sentBytes += bytes;
    if (outgoing.isLive) {
        m_current.liveBytes += bytes;
    }
    // The viewer asks for a packet of sound a few times only: a request for its answer that the
    // trial did not answer may be the last, and the packet would never come.
    const bool isTried = m_trial && m_trial->isPacing && now - m_trial->start >= kTrialSettles &&
                         (outgoing.isLive || outgoing.packet.m_streamGroupId.isVideo());
    if (isTried) {
        ++m_trial->sentPackets;
    }
    if (!m_firstSent) {
        m_firstSent = now;
    }
    m_sentSlots[m_sendNumber % kMostRemembered] = {
        .sentAtUs = static_cast<u32>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - *m_firstSent).count()),
        .bytes = static_cast<u16>(std::min<u32>(bytes, std::numeric_limits<u16>::max())),
        .isLive = outgoing.isLive};
    const PacketKey key =
        queuedKey ? *queuedKey : keyOf(outgoing.packet.m_streamGroupId, outgoing.packet.m_seq);
    if (m_sentIn
            .insert_or_assign(key, SentPacket{.second = m_secondNumber,
                                              .bytes = bytes,
                                              .trial = isTried ? m_trialNumber : 0,
                                              .sendNumber = m_sendNumber})
            .second) {
        m_sentOrder.push_back(key);
        if (m_sentOrder.size() > kMostRemembered) {
            m_sentIn.erase(m_sentOrder.front());
            m_sentOrder.pop_front();
        }
    }
    ++m_sendNumber;
}

bool ViewerPath::isTrialAnswerOnItsWay(const SentPacket& packet, Clock::time_point now) const {
    if (packet.trial == 0 || packet.trial != m_trialNumber || !m_firstSent ||
        m_sendNumber - packet.sendNumber >= kMostRemembered) {
        return false;
    }
    const SentSlot& slot = m_sentSlots[packet.sendNumber % kMostRemembered];
    const auto sinceFirstUs = static_cast<u32>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - *m_firstSent).count());
    constexpr auto kOnItsWayUs = static_cast<u32>(
        std::chrono::duration_cast<std::chrono::microseconds>(kTrialAnswerOnItsWay).count());
    return !slot.isLive && sinceFirstUs - slot.sentAtUs < kOnItsWayUs;
}

bool ViewerPath::isCountedLoss(u64 sendNumber) {
    if (m_sendNumber - sendNumber >= kMostRemembered) {
        return true;  // too long ago to tell its neighbours
    }
    m_sentSlots[sendNumber % kMostRemembered].isLost = true;
    const auto isLost = [&](u64 number) {
        return number < m_sendNumber && m_sendNumber - number < kMostRemembered &&
               m_sentSlots[number % kMostRemembered].isLost;
    };
    u64 run = 1;
    for (u64 before = sendNumber; before > 0 && isLost(before - 1) && run <= kMostLossesOfARun;
         --before) {
        ++run;
    }
    for (u64 after = sendNumber + 1; isLost(after) && run <= kMostLossesOfARun; ++after) {
        ++run;
    }
    return run <= kMostLossesOfARun;
}

ViewerPath::BurstLosses ViewerPath::burstLossesOf(u64 fromSendNumber, u64 untilSendNumber,
                                                  double reachedBytesPerSecond) const {
    const u64 oldest = m_sendNumber > kMostRemembered ? m_sendNumber - kMostRemembered : 0;
    const auto slot = [&](u64 number) -> const SentSlot& {
        return m_sentSlots[number % kMostRemembered];
    };
    const double bytesPerUs = reachedBytesPerSecond * kHeadRatePercent / 100 / 1e6;
    constexpr auto kBurstGapUs =
        static_cast<u32>(std::chrono::duration_cast<std::chrono::microseconds>(kBurstGap).count());
    // The packet before the first tells the gap before it.
    const u64 from = std::max(fromSendNumber, oldest + 1);
    const u64 until = std::min(untilSendNumber, m_sendNumber);
    std::vector<u8> isHead;
    isHead.reserve(until > from ? until - from : 0);
    double room = 0;
    for (u64 number = from; number < until; ++number) {
        const u32 gapUs = slot(number).sentAtUs - slot(number - 1).sentAtUs;
        // The path's queue may have been full as the packet before a burst went: the burst has
        // room for what the path took since, and no more.
        room = (gapUs >= kBurstGapUs ? 0 : room) + gapUs * bytesPerUs - slot(number).bytes;
        isHead.push_back(room >= 0 ? 1 : 0);
    }
    // Of the live packets only: an answer's loss may be told by a request that left before the
    // answer came, behind a deep queue, wherever the answer went in its burst.
    BurstLosses losses;
    for (u64 number = from; number < until;) {
        const std::size_t index = number - from;
        if (!slot(number).isLost) {
            if (slot(number).isLive) {
                ++losses.packets;
                ++(isHead[index] != 0 ? losses.heads : losses.rest);
            }
            ++number;
            continue;
        }
        u64 runEnd = number;
        while (runEnd < until && slot(runEnd).isLost) {
            ++runEnd;
        }
        u64 heads = 0;
        u64 rest = 0;
        bool hasHead = false;
        for (u64 lost = number; lost < runEnd; ++lost) {
            hasHead = hasHead || isHead[lost - from] != 0;
            if (slot(lost).isLive) {
                ++(isHead[lost - from] != 0 ? heads : rest);
            }
        }
        losses.packets += heads + rest;
        losses.lost += heads + rest;
        // A run longer than a loss at random makes, over a head, is a stall, which loses all that
        // went within it; a queue that drops its tail drops such runs too, but never a head.
        if (runEnd - number <= kMostLossesOfARun || !hasHead) {
            losses.heads += heads;
            losses.lostHeads += heads;
            losses.rest += rest;
            losses.lostRest += rest;
        }
        number = runEnd;
    }
    return losses;
}

ViewerPath::LossKind ViewerPath::lossKindOf(const BurstLosses& losses) {
    if (losses.heads == 0 || losses.rest == 0 || losses.lost == 0) {
        return LossKind::kUntold;
    }
    if (losses.heads >= kFewestHeadsForRandom && losses.lostHeads >= kFewestLostHeadsForRandom &&
        losses.lostHeads * losses.rest * kRandomHeadsPart >= losses.lostRest * losses.heads) {
        return LossKind::kRandom;
    }
    if (losses.lostHeads * losses.rest * kTailDropHeadsPart > losses.lostRest * losses.heads ||
        losses.lostHeads + losses.lostRest == 0) {
        return LossKind::kUntold;
    }
    // The chance that a path that loses the share at random lost no more of the heads: the
    // binomial sum up to the heads lost, from its last term down. The heads lost less than the
    // share here, so the last term is the largest, and it is taken in logs: the first term alone,
    // all heads through, is below what a double holds once the heads are some thousands at a share
    // of a tenth (some tens of thousands at a hundredth).
    const double share = std::min(static_cast<double>(losses.lostHeads + losses.lostRest) /
                                      static_cast<double>(losses.heads + losses.rest),
                                  kMostShareToWeigh);
    const auto heads = static_cast<double>(losses.heads);
    const double odds = share / (1 - share);
    double logTerm = heads * std::log1p(-share);
    for (u64 lost = 1; lost <= losses.lostHeads; ++lost) {
        logTerm +=
            std::log((heads - static_cast<double>(lost) + 1) / static_cast<double>(lost) * odds);
    }
    double term = std::exp(logTerm);
    double chance = term;
    for (u64 lost = losses.lostHeads; lost > 0 && chance < kMostChanceOfRandomHeads; --lost) {
        term *= static_cast<double>(lost) / (heads - static_cast<double>(lost) + 1) / odds;
        chance += term;
    }
    return chance < kMostChanceOfRandomHeads ? LossKind::kTailDrop : LossKind::kUntold;
}

void ViewerPath::onTick(Clock::time_point now, const Send& send) {
    if (m_trial) {
        tryOut(now);
    }
    if (now - m_current.start >= judgeEvery() ||
        (!isShort() && !m_trial && showsShort(m_current))) {
        judge(now);
    } else if (leavesOut() && !m_current.isCut && m_current.lostPackets >= kFewestLossesToCut &&
               losesPastOwnLoss(m_current)) {
        // A probe went past what the path carries: back under what reached the viewer so far,
        // before the path's queue drops more. Early in a second, the requests for a loss of a
        // moment may be most of what went: what reached the viewer of a dozen packets took the
        // pace to its least, and the viewer had no pictures for seconds. Such a cut goes no
        // further than the pace of a path just found short; the seconds after it take the pace
        // further if they lose as much.
        m_current.isCut = true;
        m_current.seconds =
            std::max(std::chrono::duration<double>(now - m_current.start).count(), 0.1);
        const double carried = carriedBytesPerSecond(m_current);
        cutTo(m_current.sentPackets >= kFewestJudgedPackets
                  ? carried
                  : std::max(carried, *m_rateBytesPerSecond * kFirstPacePercent / 100),
              *m_rateBytesPerSecond);
    }
    // A path that is free again still paces what waits for it, and what comes behind it: at once,
    // what a trial held back, most of a second of the stream, would swamp the path and all that
    // shares it.
    if (!isShort() && !isQueued()) {
        m_lastPaced.reset();
        return;
    }
    pace(now, send);
}

void ViewerPath::pace(Clock::time_point now, const Send& send) {
    if (m_lastPaced) {
        const double seconds = std::chrono::duration<double>(now - *m_lastPaced).count();
        m_creditBytes = std::min(m_creditBytes + paceBytesPerSecond() * seconds, kMostBurstBytes);
    }
    m_lastPaced = now;
    // What goes out beyond the credit is owed: the next packets wait until the path has taken it.
    while (m_creditBytes > 0 && isQueued()) {
        dropStale(m_sound, now);
        dropStale(m_answers, now);
        if (!isQueued()) {
            break;
        }
        auto& queue = !m_sound.empty() ? m_sound : !m_answers.empty() ? m_answers : m_rest;
        sent(queue.front().outgoing, queue.front().key, now, send);
        m_creditBytes -= wireBytes(queue.front().outgoing.packet);
        dequeued(queue.front());
        queue.pop_front();
    }
    m_current.heldBack = m_current.heldBack || isQueued();
}

void ViewerPath::dropStale(std::deque<Queued>& queue, Clock::time_point now) {
    while (!queue.empty() && !queue.front().outgoing.isLive &&
           now - queue.front().since > std::chrono::milliseconds(kMostQueuedMs)) {
        dequeued(queue.front());
        queue.pop_front();
    }
}

void ViewerPath::dequeued(const Queued& queued) {
    const PStreamData3& packet = queued.outgoing.packet;
    const u32 bytes = wireBytes(packet);
    m_queuedKeys.erase(queued.key);
    m_answeredWhileWaiting.erase(queued.key);
    m_queuedBytes -= bytes;
    m_queuedSoundBytes -= packet.m_streamGroupId.isVideo() ? 0 : bytes;
    m_queuedAnswerBytes -= packet.m_streamGroupId.isVideo() && !queued.outgoing.isLive ? bytes : 0;
}

void ViewerPath::judge(Clock::time_point now) {
    m_current.seconds = std::max(std::chrono::duration<double>(now - m_current.start).count(),
                                 std::chrono::duration<double>(kJudgeEvery).count() / 10);
    if (isShort()) {
        m_current.pace = *m_rateBytesPerSecond;
    }
    const Second& judged = m_previous;
    const bool isJudged = judged.sentPackets >= kFewestJudgedPackets;
    const bool judgedLost = isJudged && losesPastOwnLoss(judged);
    const auto paceBelow = [](double bytesPerSecond, u32 percent) {
        return std::max(bytesPerSecond * percent / 100, kLeastRateBytesPerSecond);
    };
    m_cleanSeconds = judgedLost || m_current.isCut ? 0 : m_cleanSeconds + m_current.seconds;
    // Near under the pace at which it last lost, the path's rate is near: the pace rises slowly
    // there, and only while it is what holds the stream back. A path's queue takes what a pace
    // sends over the rate for a second or two before it drops any, and its requests come later
    // still: a pace that rose fast there went a third past the path before the first loss was
    // told, and lost pictures of a second or more. Further under it, the pace rises as fast as
    // ever, but no further than near it.
    const double nearLoss = m_lostPace.value_or(0) * (100 - kPaceBelowPercent) / 100;
    const bool isNearLoss = isShort() && m_lostPace && *m_rateBytesPerSecond >= nearLoss &&
                            *m_rateBytesPerSecond < *m_lostPace;
    const bool isFilled = static_cast<double>(m_current.sentBytes) / m_current.seconds >=
                          (isShort() ? *m_rateBytesPerSecond : 0) * (100 - kPaceBelowPercent) / 100;
    const double streamBytesPerSecond =
        std::max(static_cast<double>(m_current.offeredBytes) / m_current.seconds,
                 static_cast<double>(judged.offeredBytes) / judged.seconds);
    // A pace over the stream sends what comes, which a narrow path's queue takes for a second or
    // so before it drops: a path is wide again once such a pace lost nothing for as long as one
    // that holds nothing back must.
    m_secondsAtFreePace = isShort() && !m_trial && isJudged && !judgedLost && !m_current.isCut &&
                                  judged.pace >= streamBytesPerSecond * kFreeAtPercent / 100
                              ? m_secondsAtFreePace + judged.seconds
                              : 0;
    if (m_trial) {
        // The trial's pace holds until its verdict.
    } else if (!isShort()) {
        if (isJudged && judged.runLossPercent() < m_ownLossPercent) {
            // A lossy path's own loss fades as it heals. It never grows while free, but to what
            // the heads of its bursts lose, while that stays under what is tried at once: a free
            // path that loses more may be one that is short, and only a trial tells the two apart;
            // a loss taken for its own would raise the bar that shows it short, and the path would
            // go on losing what it cannot carry as its own. It is the bar of what shows the path
            // short, and is counted as that is: a stall in the judged second does not keep it
            // from fading.
            m_ownLossPercent = std::max(judged.runLossPercent(), m_ownLossPercent - 1);
        }
        m_isOwnLossOfBursts = m_isOwnLossOfBursts && m_ownLossPercent > 0;
        const bool isShown = showsShort(m_current) && showsShort(judged);
        if (!isShown) {
            m_untoldSince.reset();
        }
        // Both seconds, and those of the showings before that told nothing: the one that ended as
        // it showed the path short may have lasted a tenth of a second. What of it the viewer has
        // not asked for yet counts as come, in either share alike.
        const auto bothSeconds = [&] {
            return burstLossesOf(
                std::min({m_untoldSince ? m_untoldSince->fromSendNumber : judged.firstSendNumber,
                          judged.firstSendNumber, firstSentWithin(now, kBurstsWeighed)}),
                m_sendNumber,
                static_cast<double>(judged.sentBytes + m_current.sentBytes -
                                    std::min(judged.lostBytes + m_current.lostBytes,
                                             judged.sentBytes + m_current.sentBytes)) /
                    (judged.seconds + m_current.seconds));
        };
        const BurstLosses losses = isShown ? bothSeconds() : BurstLosses{};
        const LossKind kind = isShown ? lossKindOf(losses) : LossKind::kUntold;
        // A path that loses much is tried at once, whatever its bursts tell: a trial cannot take
        // so much loss for none, and one that waited might lose most of what goes, in runs too
        // long to show it short.
        const bool isUntried =
            losses.lost <= losses.packets * kMostUntriedLossPercent / 100 && losses.packets > 0;
        if (isShown && kind == LossKind::kUntold && isUntried && !m_untoldSince) {
            m_untoldSince = Untold{.fromSendNumber = judged.firstSendNumber, .since = now};
        }
        if (isShown && kind == LossKind::kUntold && isUntried &&
            (++m_untoldSince->showings < kShowingsBeforeTrial ||
             now - m_untoldSince->since < kBurstsWeighed)) {
            // Neither a narrow path's loss nor a lossy one's, as yet: a trial of a lossy path holds
            // back what then comes too late to play, and takes it for short one time in ten. It
            // stays free while the next seconds tell more.
        } else if (const u64 sharePercent = kind == LossKind::kRandom
                                                ? (losses.lostHeads + losses.lostRest) * 100 /
                                                      (losses.heads + losses.rest)
                                                : 0;
                   isShown && kind == LossKind::kRandom && isUntried &&
                   sharePercent <= kMostUntriedLossPercent) {
            // The heads of its bursts lost as much as the rest: the path loses whatever goes, and
            // a trial would only hold back what then comes too late to play. What the heads lost
            // is its own loss (no more than all lost: the heads are fewer, and tell less): a path
            // that also drops the tails of its bursts loses more, shows short again past it, and is
            // tried. So is one whose loss at random grows past `kMostUntriedLossPercent` (above): a
            // queue that drops early, at random, as it fills loses as a lossy path does, and more
            // as the viewer asks for more.
            m_ownLossPercent = std::min(losses.lostHeads * 100 / losses.heads, sharePercent);
            m_isOwnLossOfBursts = true;
            m_untoldSince.reset();
        } else if (isShown) {
            // Of the stream alone: what was resent before may be much of what went out. Over
            // both seconds: the one that has just ended may have lasted a tenth of a second, and
            // held a burst of pictures that came at once.
            const double streamBytesPerSecond =
                static_cast<double>(m_current.liveBytes + judged.liveBytes) /
                (m_current.seconds + judged.seconds);
            m_rateBytesPerSecond = paceBelow(streamBytesPerSecond, kTrialPacePercent);
            m_trial = Trial{.start = now,
                            .foundSecond = m_secondNumber,
                            .found = m_current,
                            .pace = *m_rateBytesPerSecond};
            m_untoldSince.reset();
            ++m_trialNumber;
            m_secondsNotHeld = 0;
        }
    } else if (judgedLost) {
        // All that went out in that second beyond what reached the viewer was lost. One whose
        // losses took the pace down within it was answered already.
        if (!m_current.isCut && !judged.isCut) {
            cutTo(carriedBytesPerSecond(judged), judged.pace);
        }
        m_secondsNotHeld = 0;
    } else if (m_current.isCut) {
        m_secondsNotHeld = 0;
    } else if (m_secondsAtFreePace >= kFreeAgainSeconds) {
        // The pace was well over the stream and lost nothing for long: the path is wide again.
        m_rateBytesPerSecond.reset();
    } else if (m_current.heldBack &&
               (m_cleanSeconds < kCleanBeforeRise || (isNearLoss && !isFilled))) {
        // The path's queue may still be draining what a rise that lost sent into it; near under
        // the pace that lost, a rise waits for a pace that held back more than a burst.
        m_secondsNotHeld = 0;
    } else if (m_current.heldBack) {
        if (isJudged && judged.pace > 0) {
            m_goodPace = judged.pace;
        }
        // The longer the path takes what the pace sends, the faster the pace rises (no further
        // than near the pace that lost last, and by a step alone there), so that a path that
        // widened carries the whole stream again within seconds.
        const bool isUnderLoss = m_lostPace && *m_rateBytesPerSecond < nearLoss;
        double rate =
            *m_rateBytesPerSecond * (100.0 + (isNearLoss ? kProbePercent : m_probePercent)) / 100;
        if (isUnderLoss) {
            rate = std::min(rate, nearLoss);
        }
        *m_rateBytesPerSecond = std::min(
            rate, std::max(streamBytesPerSecond * kMostPacePercent / 100, *m_rateBytesPerSecond));
        // Past the pace that lost, the rises grow again from the first.
        m_probePercent =
            isNearLoss ? kProbePercent : std::min(m_probePercent * kProbeGrowth, kMostProbePercent);
        m_secondsNotHeld = 0;
    } else if ((m_secondsNotHeld += m_current.seconds) >= kFreeAgainSeconds) {
        m_rateBytesPerSecond.reset();
    }
    if (!isShort()) {
        m_probePercent = kProbePercent;
        m_goodPace.reset();
        m_lostPace.reset();
    }
    m_previous = m_current;
    m_current = Second{.heldBack = isQueued(), .firstSendNumber = m_sendNumber, .start = now};
    ++m_secondNumber;
}

void ViewerPath::tryOut(Clock::time_point now) {
    Trial& trial = *m_trial;
    const auto since = now - trial.start;
    if (trial.isPacing && since >= kTrialPaced) {
        // The requests for what went out before the trial have all come: until the verdict, and
        // after it on a short path, the pace is well below what went out then, and what goes
        // from now on is no part of the trial.
        trial.isPacing = false;
        const Second& found = trial.found;
        m_rateBytesPerSecond = std::max(
            std::min(carriedBytesPerSecond(found), static_cast<double>(found.sentBytes) /
                                                       found.seconds * kFirstPacePercent / 100) *
                (100 - kPaceBelowPercent) / 100,
            kLeastRateBytesPerSecond);
    }
    // The pace took none of the loss away: a lossy path tells so as soon as its requests come,
    // once those of the second that showed it short have all come. Like for like: that second
    // counted no more than the first `kMostLossesOfARun` of a run, and so does the trial.
    const bool isLossy =
        trial.sentPackets >= kFewestTrialPackets &&
        trial.runLostPackets * 100 * 2 >= trial.found.runLossPercent() * trial.sentPackets;
    const bool isOver = since >= kTrialPaced + kVerdictWait;
    if (!isOver && (trial.isPacing || !isLossy || trial.runLostPackets < kFewestTrialLosses)) {
        return;
    }
    if (isLossy) {
        // As the trial stops short of its requests, what the path lost before it tells more.
        // Counted as what shows a free path short, whose bar it raises: a stall in the second
        // that showed the path short, or in the trial, is no loss of the path's own.
        m_ownLossPercent =
            std::max(trial.runLostPackets * 100 / trial.sentPackets, trial.found.runLossPercent());
        m_rateBytesPerSecond.reset();
    } else if (trial.sentPackets < kFewestTrialPackets) {
        m_rateBytesPerSecond.reset();  // too little went out to tell: free, until it shows short
    } else {
        // A short path loses of its own what the trial lost, where the trial went slower than the
        // path carried (none of that loss was the pace's doing), and never more than that: a loss
        // taken for its own would cut no pace, and the pace would go on filling the path's queue.
        const u64 trialLossPercent =
            std::min(trial.lostPackets * 100 / trial.sentPackets, kMostOwnLossPercent);
        m_ownLossPercent = trial.pace < trial.found.reachedBytesPerSecond()
                               ? trialLossPercent
                               : std::min(m_ownLossPercent, trialLossPercent);
    }
    // A trial that told the path's own loss keeps it; one that could not tell leaves the bursts'.
    m_isOwnLossOfBursts = m_isOwnLossOfBursts && trial.sentPackets < kFewestTrialPackets;
    m_secondsNotHeld = 0;
    m_trial.reset();
}

void ViewerPath::cutTo(double carriedBytesPerSecond, double lostPace) {
    m_lostPace = lostPace;
    // What reached the viewer is told late, and more so the faster the pace went: after a rise
    // that lost, the pace is back to the last that lost nothing, at most.
    double rate =
        std::min(*m_rateBytesPerSecond, carriedBytesPerSecond) * (100 - kPaceBelowPercent) / 100;
    if (m_goodPace && *m_goodPace < *m_rateBytesPerSecond) {
        rate = std::min(rate, *m_goodPace * (100 - kPaceBelowPercent) / 100);
    } else {
        m_goodPace.reset();  // it loses at that pace now
    }
    m_rateBytesPerSecond = std::max(rate, kLeastRateBytesPerSecond);
    m_probePercent = kProbePercent;
}

bool ViewerPath::losesPastOwnLoss(const Second& second) const {
    if (second.sentPackets == 0) {
        return false;
    }
    // A path that loses a share of its own loses a little more or less of it in each second, by
    // chance: two standard deviations more is no sign of a pace too high.
    const double own =
        static_cast<double>(std::min<u64>(m_ownLossPercent, kMostOwnLossPercent)) / 100;
    const auto byChance =
        static_cast<u64>(100 * kDeviationsByChance *
                         std::sqrt(own * (1 - own) / static_cast<double>(second.sentPackets)));
    return second.lossPercent() > m_ownLossPercent + kLossPercentWhileShort + byChance;
}

double ViewerPath::carriedBytesPerSecond(const Second& second) const {
    return second.reachedBytesPerSecond() * 100 /
           static_cast<double>(100 - std::min<u64>(m_ownLossPercent, kMostOwnLossPercent));
}

bool ViewerPath::showsShort(const Second& second) const {
    return second.sentPackets >= kFewestJudgedPackets &&
           second.runLostPackets >= kFewestLossesToTell &&
           second.runLossPercent() > shortLossPercent();
}

bool ViewerPath::carriesTheStream() const {
    return m_previous.seconds > 0 &&
           *m_rateBytesPerSecond >=
               static_cast<double>(m_previous.offeredBytes) / m_previous.seconds;
}

double ViewerPath::paceBytesPerSecond() const {
    if (isShort()) {
        return *m_rateBytesPerSecond;
    }
    return std::max(
        static_cast<double>(m_previous.offeredBytes) / m_previous.seconds * kMostPacePercent / 100,
        kLeastRateBytesPerSecond);
}

u64 ViewerPath::shortLossPercent() const {
    const u64 bar = m_ownLossPercent + m_ownLossPercent / 4 + kShortLossPercent;
    // An own loss that only the bursts told keeps no loss past what is tried at once from showing.
    return m_isOwnLossOfBursts ? std::min(bar, kMostUntriedLossPercent) : bar;
}

u64 ViewerPath::firstSentWithin(Clock::time_point now, Clock::duration span) const {
    if (!m_firstSent) {
        return m_sendNumber;
    }
    const auto microseconds = [](Clock::duration duration) {
        return static_cast<u32>(
            std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    };
    const u32 nowUs = microseconds(now - *m_firstSent);
    const u32 spanUs = microseconds(span);
    const u64 oldest = m_sendNumber > kMostRemembered ? m_sendNumber - kMostRemembered : 0;
    u64 first = m_sendNumber;
    while (first > oldest + 1 &&
           nowUs - m_sentSlots[(first - 1) % kMostRemembered].sentAtUs <= spanUs) {
        --first;
    }
    return first;
}

bool ViewerPath::onRequested(const StreamGroupId& groupId, u32 seq, Clock::time_point now) {
    if (const auto pictures = m_pictures.find(groupId);
        pictures != m_pictures.end() && pictures->second.leftOutSeqs.contains(seq)) {
        return false;
    }
    // A packet asked for before it went to this viewer, as one that the proxy lacked then, is no
    // loss of the path, nor are the requests that come once it went: they may have left before it
    // came.
    const std::optional<PacketKey> known = knownKeyOf(groupId, seq);
    if (!known && m_streamNumbers.size() >= kMostRequestedStreams) {
        return true;  // the requests for streams that never came here tell nothing either
    }
    const PacketKey key = known ? *known : keyOf(groupId, seq);
    const auto sentIn = m_sentIn.find(key);
    if (sentIn == m_sentIn.end()) {
        remember(m_askedBeforeSent, m_askedBeforeSentOrder, key, kMostRemembered);
        return true;
    }
    // Counted once for each time it went out: the viewer may ask again before the answer comes.
    if (sentIn->second.isAskedFor || m_askedBeforeSent.contains(key)) {
        return true;
    }
    if (isTrialAnswerOnItsWay(sentIn->second, now)) {
        return true;  // it may have left before the answer came; it comes again if it was lost
    }
    sentIn->second.isAskedFor = true;
    // What a stall lost past the first `kMostLossesOfARun` of its run does not tell a free path
    // short; a queue that drops its tail loses such runs too, and every loss counts for what
    // reached the viewer.
    const u64 isCountedOfItsRun = isCountedLoss(sentIn->second.sendNumber) ? 1 : 0;
    const auto lose = [&](Second& second) {
        ++second.lostPackets;
        second.lostBytes += sentIn->second.bytes;
        second.runLostPackets += isCountedOfItsRun;
    };
    if (m_trial && sentIn->second.trial == m_trialNumber) {
        ++m_trial->lostPackets;
        m_trial->runLostPackets += isCountedOfItsRun;
    }
    if (m_trial && sentIn->second.second == m_trial->foundSecond) {
        lose(m_trial->found);
    }
    if (sentIn->second.second + 1 < m_secondNumber) {
        return true;
    }
    lose(sentIn->second.second == m_secondNumber ? m_current : m_previous);
    return true;
}

bool ViewerPath::refuses(const StreamGroupId& groupId, u32 seq, Clock::time_point now) {
    const auto found = m_pictures.find(groupId);
    if (found == m_pictures.end()) {
        return true;
    }
    Pictures& pictures = found->second;
    const auto [refused, isFirst] = pictures.refusedAt.try_emplace(seq, now);
    if (isFirst) {
        pictures.refusedSeqOrder.push_back(seq);
        if (pictures.refusedSeqOrder.size() > kMostRemembered) {
            pictures.refusedAt.erase(pictures.refusedSeqOrder.front());
            pictures.refusedSeqOrder.pop_front();
        }
        return true;
    }
    if (now - refused->second < kRefusalOnItsWay) {
        return false;
    }
    refused->second = now;
    return true;
}

u32 ViewerPath::withoutLeftOut(const StreamGroupId& groupId, u32 seq, u32 bitmap) const {
    const auto pictures = m_pictures.find(groupId);
    if (pictures == m_pictures.end() || pictures->second.leftOutSeqs.empty()) {
        return bitmap;
    }
    for (u32 bit = 0; bit < kBitmapBits; ++bit) {
        if (pictures->second.leftOutSeqs.contains(seq - kSeqStep * (bit + 1))) {
            bitmap &= ~(u32{1} << bit);
        }
    }
    return bitmap;
}

std::set<u32> ViewerPath::waitingOf(const StreamGroupId& groupId) const {
    std::set<u32> seqs;
    const std::optional<PacketKey> first = knownKeyOf(groupId, 0);
    if (!first) {
        return seqs;
    }
    // Once for a stream's end: the queues hold each key that waits.
    for (const std::deque<Queued>* queue : {&m_sound, &m_answers, &m_rest}) {
        for (const Queued& queued : *queue) {
            if ((queued.key >> kSeqBits) == (*first >> kSeqBits)) {
                seqs.insert(static_cast<u32>(queued.key));
            }
        }
    }
    return seqs;
}

}  // namespace VXMediaTrans::standin
