#include "standin/proxy/relay_service.h"

#include <algorithm>
#include <iterator>
#include <ranges>

#include "core/state/meta_data.h"
#include "foundation/byte_io.h"
#include "foundation/sequence.h"
#include "foundation/text/time_text.h"
#include "protocol/messages/voice.h"
#include "protocol/wire/unpack.h"
#include "standin/media_engine.h"
#include "standin/proxy/proxy_list.h"

namespace VXMediaTrans::standin {
namespace {

constexpr std::size_t kKeptPackets = 8192;
constexpr u32 kSeqStep = 2;
constexpr u32 kBitmapBits = 32;
constexpr u16 kSubscribed = 200;
constexpr u8 kNewestFrameTypeMask = 3;
/// The longest quick start, in sequence units, that a viewer's module pulls.
constexpr u32 kMostQuickStartSpan = 5000;
/// How long a waiting viewer's subscription may wait for the stream's first key frame.
constexpr auto kMostHeld = std::chrono::seconds(2);
/// How long a stream keeps nothing new before its newest packet goes again, and then again, up to
/// `kTailRepeats` times. Well within the second or more that a presenter waits before its stop,
/// and more than the gaps between a live stream's packets. A sound's oldest packet goes again as
/// often, as far apart from its coming.
constexpr auto kTailQuiet = std::chrono::milliseconds(100);
constexpr u32 kTailRepeats = 4;
/// The proxy's reason for a resend that it refuses: the packet was left out for the viewer's
/// path, and will not come.
constexpr u8 kLeftOutForThePath = 1;
/// The seqs of one refusal: four bytes each, well within a datagram of 1500 bytes.
constexpr std::size_t kMostRefusedSeqs = 256;
/// The longest that a stream's end waits for what its viewer's path held back: longer than what
/// a path lets wait (answers are dropped after a second, pictures that cannot go within one are
/// left out), so that only a path that can no longer use it waits this long.
constexpr auto kMostEndHeld = std::chrono::seconds(5);
/// How long a held end waits once what waited for the path has gone: what went last may be lost on
/// the way, and the viewer's requests for it are answered meanwhile, as a free viewer's are in the
/// second or more that a presenter waits before its stop.
constexpr auto kTailAnswered = std::chrono::seconds(1);

u32 ownStamp() {
    return static_cast<u32>(unixTimeMs());
}

bool watches(const ProxyClient& client, const StreamGroupId& groupId) {
    return client.tcp && client.watched.contains(groupId);
}

/// The value of MetaDataKey::kAudioSubscribe that names a backlog to pull.
constexpr u32 kPullBacklog = 1;

/// Whether the groups are the pictures and the sound of one presenter's session.
bool isPartnerOf(const StreamGroupId& video, const StreamGroupId& audio) {
    return video.isVideo() && video.m_appId == audio.m_appId && video.m_sid == audio.m_sid &&
           video.m_startTs == audio.m_startTs;
}

std::optional<u32> soundCaptureStamp(const PStreamData3& packet) {
    AudioStreamPayload payload;
    Unpack unpack(packet.m_payload);
    payload.unmarshal(unpack);
    return unpack.hasError() ? std::nullopt : std::optional(payload.m_captime);
}

/// Whether two group ids are of one stream, the same kind of media under one name, in sessions
/// that may differ.
bool isSameStream(const StreamGroupId& one, const StreamGroupId& other) {
    return one.m_appId == other.m_appId && one.m_sid == other.m_sid &&
           one.m_streamType == other.m_streamType;
}

}  // namespace

bool RelayService::Stream::keep(const PStreamData3& packet) {
    if (!packets.try_emplace(packet.m_seq, packet).second) {
        return false;
    }
    m_lastBitmap.reset();
    arrivalOrder.push_back(packet.m_seq);
    lastKept = std::chrono::steady_clock::now();
    tailRepeats = 0;
    // The first packet may come after the next ones, resent by a presenter that lost it.
    if (!oldestSeq || seqNewer(*oldestSeq, packet.m_seq)) {
        oldestSeq = packet.m_seq;
        oldestKept = lastKept;
        headRepeats = 0;
    }
    if (arrivalOrder.size() > kKeptPackets) {
        packets.erase(arrivalOrder.front());
        arrivalOrder.pop_front();
    }
    const bool isNewest = !newestSeq || seqNewer(packet.m_seq, *newestSeq);
    if (isNewest) {
        newestSeq = packet.m_seq;
    }
    if (!packet.m_streamGroupId.isVideo() || !packet.isFirstOfFrame()) {
        return true;
    }
    const bool isKeyFrame = (packet.m_netFrameType & kNewestFrameTypeMask) == MediaEngine::kIFrame;
    const u32 stamp = parseVideoPayload(asBytes(packet.m_payload), isKeyFrame).m_dts;
    if (!newestFrameSeq || seqNewer(packet.m_seq, *newestFrameSeq)) {
        newestFrameSeq = packet.m_seq;
        newestCaptureStamp = stamp;
    }
    // A key frame's first packet may come late, resent after the packets that followed it.
    if (isKeyFrame && (!latestKeyFrame || seqNewer(packet.m_seq, latestKeyFrame->firstSeq))) {
        latestKeyFrame = {packet.m_seq, stamp};
    }
    if (isKeyFrame && (!firstKeyFrame || seqNewer(firstKeyFrame->firstSeq, packet.m_seq))) {
        firstKeyFrame = {packet.m_seq, stamp};
    }
    return true;
}

u32 RelayService::Stream::receivedBefore(u32 seq) const {
    if (!m_lastBitmap || m_lastBitmap->seq != seq) {
        m_lastBitmap = Bitmap{.seq = seq, .bits = walkBefore(seq)};
    }
    return m_lastBitmap->bits;
}

u32 RelayService::Stream::walkBefore(u32 seq) const {
    u32 bitmap = 0;
    if (seq <= kSeqStep * kBitmapBits) {
        // Some of the bits are of seqs before the wrap, at the far end of the map.
        for (u32 bit = 0; bit < kBitmapBits; ++bit) {
            bitmap |= u32{packets.contains(seq - kSeqStep * (bit + 1))} << bit;
        }
        return bitmap;
    }
    // One walk back from the packet, as each packet that goes costs this: a lookup for each bit
    // took much of a busy proxy's time.
    for (auto kept = packets.lower_bound(seq); kept != packets.begin();) {
        const u32 distance = seq - (--kept)->first;
        if (distance > kSeqStep * kBitmapBits) {
            break;
        }
        if (distance % kSeqStep == 0) {
            bitmap |= u32{1} << (distance / kSeqStep - 1);
        }
    }
    return bitmap;
}

RelayService::RelayService(MediaProxy& proxy) : m_proxy(proxy) {
    constexpr u16 kResend = PStreamData3::kFlagResend;
    constexpr u16 kFastAccess = PStreamData3::kFlagFastAccess;

    proxy.on<PNotifyCurrentStream4>(std::bind_front(&RelayService::onNotice, this));
    proxy.on<PStreamData3>(std::bind_front(&RelayService::onPacket, this));
    proxy.on<PStopStream3>(std::bind_front(&RelayService::onStop, this));
    proxy.on<PVideoBroadcast4>([this](const Peer&, const auto& message) { passOn(message); });
    proxy.on<PSyncSpeakerTime>([this](const Peer&, const auto& message) { passOn(message); });
    proxy.on<PSubscribeStream3>(std::bind_front(&RelayService::onSubscribe, this));

    proxy.on<PReSendStreamData3>([this](const Peer& peer, const auto& request) {
        sendRoundPicturesFor(peer);
        std::set<u32> refused;
        repeat(peer, request.m_streamGroupId, request.m_seq, kResend, request.m_requestStamp,
               refused);
        refuse(peer, request.m_streamGroupId, std::move(refused));
    });
    proxy.on<PReSendStreamDataExtend>([this](const Peer& peer, const auto& request) {
        sendRoundPicturesFor(peer);
        std::set<u32> refused;
        for (const auto& [seq, count] : request.m_requestCounts) {
            repeat(peer, request.m_streamGroupId, seq, kResend, request.m_requestStamp, refused);
        }
        refuse(peer, request.m_streamGroupId, std::move(refused));
    });
    proxy.on<PPullStreamData>([this](const Peer& peer, const auto& request) {
        sendRoundPicturesFor(peer);
        std::set<u32> refused;  // a pull is no resend: it is answered whatever was left out
        for (const u32 seq : request.m_seqNums) {
            repeat(peer, request.m_streamGroupId, seq, kFastAccess, ownStamp(), refused);
        }
    });
    proxy.on<PReSendFastAcceesStreamData>([this](const Peer& peer, const auto& request) {
        sendRoundPicturesFor(peer);
        std::set<u32> refused;
        for (const u32 seq : request.m_seqNums) {
            repeat(peer, request.m_streamGroupId, seq, kFastAccess | kResend,
                   request.m_requestStamp, refused);
        }
        refuse(peer, request.m_streamGroupId, std::move(refused));
    });
}

void RelayService::onTick() {
    const auto now = std::chrono::steady_clock::now();
    sendRoundPictures();
    sendRefusals();
    for (auto& [viewer, path] : m_paths) {
        path.onTick(now, m_sendNow);
    }
    sendHeldEnds();
    endLostStreams();
    answerHeld();
    repeatTails();
    repeatHeads();
    for (auto& [groupId, stream] : m_streams) {
        for (const ProxyClient& client : m_proxy.clients()) {
            if (stream.notice && watches(client, groupId) &&
                stream.informed.insert(*client.tcp).second) {
                const bool isFirst = stream.joined.insert(*client.tcp).second;
                const PNotifyCurrentStream4 notice =
                    noticeFor(groupId, stream, *client.tcp, isFirst);
                if (isFirst && groupId.isAudio() && stream.waiting.contains(*client.tcp) &&
                    !notice.m_metaDatasMap.contains(MetaDataKey::kAudioSubscribe)) {
                    stream.owed.insert(*client.tcp);
                }
                // An end held from before would end the stream that this notice begins.
                sendHeldEnds(*client.tcp, groupId);
                m_proxy.send(*client.tcp, notice);
            }
        }
    }
}

PNotifyCurrentStream4 RelayService::noticeFor(const StreamGroupId& groupId, const Stream& stream,
                                              const Peer& viewer, bool isFirst) const {
    PNotifyCurrentStream4 notice = *stream.notice;
    if (!isFirst || !groupId.isAudio() || !m_offersQuickStart || !stream.newestSeq) {
        return notice;
    }
    const auto pictures = std::ranges::find_if(m_streams, [&](const auto& other) {
        return isPartnerOf(other.first, groupId) && other.second.latestKeyFrame;
    });
    if (pictures == m_streams.end()) {
        return notice;
    }
    // A viewer whose pictures begin at no kept key frame, as one back before a key frame has come
    // since it left, begins its sound with the live stream too.
    const std::optional<KeyFrame>& start = quickStartOf(pictures->second, viewer);
    if (!start) {
        return notice;
    }
    const u32 keyFrameStamp = start->captureStamp;
    for (const u32 seq : stream.arrivalOrder) {
        const std::optional<u32> stamp = soundCaptureStamp(stream.packets.at(seq));
        if (!stamp || seqNewer(keyFrameStamp, *stamp)) {
            continue;
        }
        const std::optional<u32> lastStamp =
            soundCaptureStamp(stream.packets.at(*stream.newestSeq));
        MetaData& metaData = notice.m_metaDatasMap;
        metaData[MetaDataKey::kAudioSubscribe] = kPullBacklog;
        metaData[MetaDataKey::kFirstFastSeq] = seq;
        metaData[MetaDataKey::kLastFastSeq] = *stream.newestSeq;
        metaData[MetaDataKey::kFirstFastStamp] = *stamp;
        metaData[MetaDataKey::kLastFastStamp] = lastStamp.value_or(*stamp);
        break;
    }
    return notice;
}

std::set<StreamGroupId> RelayService::keptGroupsOf(u32 appId, const std::string& name) const {
    std::set<StreamGroupId> groupIds;
    for (const auto& [groupId, stream] : m_streams) {
        if (stream.notice && isGroupOf(groupId, appId, name)) {
            groupIds.insert(groupId);
        }
    }
    return groupIds;
}

void RelayService::endLostStreams() {
    const auto now = std::chrono::steady_clock::now();
    std::set<StreamGroupId> presented;
    for (const ProxyClient& client : m_proxy.clients()) {
        for (const StreamGroupId& groupId : client.published) {
            if (const auto stream = m_streams.find(groupId); stream != m_streams.end()) {
                stream->second.lastPresented =
                    std::max(stream->second.lastPresented, client.lastHeard);
            }
        }
        if (now - client.lastHeard <= kLinkTimeout) {
            presented.insert(client.published.begin(), client.published.end());
        } else if (client.tcp && !client.published.empty()) {
            m_proxy.disconnect(*client.tcp);
        }
    }
    for (auto stream = m_streams.begin(); stream != m_streams.end();) {
        const StreamGroupId& groupId = stream->first;
        const bool isLost = stream->second.notice && !presented.contains(groupId) &&
                            now - stream->second.lastPresented > kLinkTimeout;
        if (!isLost) {
            ++stream;
            continue;
        }
        const bool isBack = std::ranges::any_of(presented, [&groupId](const StreamGroupId& other) {
            return isSameStream(other, groupId);
        });
        PStopStream3 stop;
        stop.m_streamGroupId = groupId;
        stop.m_uid = stream->second.notice->m_uid;
        Stream ended = std::move(stream->second);
        stream = m_streams.erase(stream);
        if (!isBack) {
            end(stop.m_streamGroupId, std::move(ended), stop);
        }
    }
}

void RelayService::end(const StreamGroupId& groupId, Stream stream, const PStopStream3& stop) {
    const auto [ending, isNew] = m_endings.try_emplace(groupId);
    if (isNew) {
        ending->second.stream = std::move(stream);
        ending->second.stop = stop;
    }
    for (const ProxyClient& client : m_proxy.clients()) {
        if (!watches(client, groupId) || ending->second.waiting.contains(*client.tcp)) {
            continue;  // its end goes with the one held already
        }
        const auto path = m_paths.find(*client.tcp);
        std::set<u32> waiting =
            path != m_paths.end() ? path->second.waitingOf(groupId) : std::set<u32>{};
        if (waiting.empty()) {
            m_proxy.send(*client.tcp, stop);
            if (path != m_paths.end()) {
                path->second.forget(groupId);
            }
        } else {
            ending->second.waiting.emplace(*client.tcp, std::move(waiting));
        }
    }
    if (ending->second.waiting.empty()) {
        m_endings.erase(ending);
    }
}

void RelayService::sendHeldEnds() {
    const auto now = std::chrono::steady_clock::now();
    for (auto ending = m_endings.begin(); ending != m_endings.end();) {
        const StreamGroupId& groupId = ending->first;
        const bool isDue = now - ending->second.since > kMostEndHeld;
        auto& waiting = ending->second.waiting;
        for (auto viewer = waiting.begin(); viewer != waiting.end();) {
            const auto path = m_paths.find(viewer->first);
            std::erase_if(viewer->second, [&](u32 seq) {
                return path == m_paths.end() || !path->second.waits(groupId, seq);
            });
            const auto sentAll =
                viewer->second.empty()
                    ? ending->second.sentAllAt.try_emplace(viewer->first, now).first->second
                    : now;
            if (!isDue && (!viewer->second.empty() || now - sentAll < kTailAnswered)) {
                ++viewer;
                continue;
            }
            m_proxy.send(viewer->first, ending->second.stop);
            if (path != m_paths.end()) {
                path->second.forget(groupId);
            }
            ending->second.sentAllAt.erase(viewer->first);
            viewer = waiting.erase(viewer);
        }
        ending = ending->second.waiting.empty() ? m_endings.erase(ending) : std::next(ending);
    }
}

void RelayService::sendHeldEnds(const Peer& viewer, const StreamGroupId& groupId) {
    for (auto ending = m_endings.begin(); ending != m_endings.end();) {
        if (isSameStream(ending->first, groupId) && ending->second.waiting.erase(viewer) != 0) {
            m_proxy.send(viewer, ending->second.stop);
            ending->second.sentAllAt.erase(viewer);
            if (const auto path = m_paths.find(viewer); path != m_paths.end()) {
                path->second.forget(ending->first);
            }
        }
        ending = ending->second.waiting.empty() ? m_endings.erase(ending) : std::next(ending);
    }
}

const RelayService::Stream* RelayService::keeperOf(const StreamGroupId& groupId, u32 seq) const {
    if (const auto stream = m_streams.find(groupId);
        stream != m_streams.end() && stream->second.packets.contains(seq)) {
        return &stream->second;
    }
    if (const auto ending = m_endings.find(groupId);
        ending != m_endings.end() && ending->second.stream.packets.contains(seq)) {
        return &ending->second.stream;
    }
    return nullptr;
}

bool RelayService::sendsAtOnce(const Peer& viewer) const {
    const auto path = m_paths.find(viewer);
    return path == m_paths.end() || path->second.sendsAtOnce();
}

bool RelayService::isPaced(const Peer& viewer) const {
    const auto path = m_paths.find(viewer);
    return path != m_paths.end() && path->second.isShort();
}

bool RelayService::leavesOutFor(const Peer& viewer) const {
    const auto path = m_paths.find(viewer);
    return path != m_paths.end() && path->second.leavesOut();
}

std::set<Peer> RelayService::watchersOf(const StreamGroupId& groupId) {
    std::set<Peer> watchers;
    for (const ProxyClient& client : m_proxy.clients()) {
        const bool watchesName =
            std::ranges::any_of(client.watched, [&groupId](const StreamGroupId& watched) {
                return watched.m_appId == groupId.m_appId && watched.m_sid == groupId.m_sid;
            });
        if (client.tcp && watchesName) {
            watchers.insert(*client.tcp);
        }
    }
    return watchers;
}

const std::optional<RelayService::KeyFrame>& RelayService::quickStartOf(const Stream& stream,
                                                                        const Peer& viewer) const {
    static const std::optional<KeyFrame> kNone;
    const std::optional<KeyFrame>& first = stream.firstKeyFrame;
    const bool isFirstKept = first && stream.packets.contains(first->firstSeq) &&
                             *stream.newestSeq - first->firstSeq <= kMostQuickStartSpan;
    if (stream.waiting.contains(viewer) && isFirstKept) {
        return first;
    }
    const auto left = stream.leftAt.find(viewer);
    const bool isSeen = left != stream.leftAt.end() && stream.latestKeyFrame &&
                        !seqNewer(stream.latestKeyFrame->firstSeq, left->second);
    return isSeen ? kNone : stream.latestKeyFrame;
}

void RelayService::onNotice(const Peer& /*peer*/, const PNotifyCurrentStream4& notice) {
    Stream& stream = m_streams[notice.m_streamGroupId];
    if (!stream.notice) {
        stream.waiting = watchersOf(notice.m_streamGroupId);
    }
    stream.notice = notice;
    stream.informed.clear();
    onTick();
}

void RelayService::onPacket(const Peer& /*peer*/, const PStreamData3& packet) {
    const StreamGroupId& groupId = packet.m_streamGroupId;
    Stream& stream = m_streams[groupId];
    m_counts.resentByPresenters += packet.isRetransmission() ? 1 : 0;
    if (!stream.keep(packet)) {
        return;
    }
    if (!m_held.empty()) {
        answerHeld();
    }
    const std::set<Peer>& audience = groupId.isAudio() ? stream.informed : stream.subscribers;
    for (const ProxyClient& client : m_proxy.clients()) {
        const std::optional<Peer> peer = client.mediaPeer(groupId);
        if (watches(client, groupId) && audience.contains(*client.tcp) && peer) {
            if (stream.owed.erase(*client.tcp) != 0) {
                sendOwed(*peer, stream, stream.arrivalOrder.size() - 1);
            }
            if (groupId.isVideo() && sendsAtOnce(*client.tcp)) {  // behind the round's sound
                m_roundPictures.push_back({*client.tcp, groupId, packet.m_seq});
            } else if (sendPacket(*peer, stream, packet, 0, ownStamp(), true)) {
                ++m_counts.relayed;
            } else if (packet.isFirstOfFrame()) {
                ++m_counts.picturesLeftOut;
            }
        }
    }
}

void RelayService::sendRoundPictures(const std::optional<Peer>& onlyTo) {
    std::optional<std::pair<StreamGroupId, u32>> lookedUp;
    const Stream* stream = nullptr;
    const PStreamData3* packet = nullptr;
    std::size_t held = 0;
    for (std::size_t index = 0; index < m_roundPictures.size(); ++index) {
        const RoundPicture& picture = m_roundPictures[index];
        if (onlyTo && picture.viewer != *onlyTo) {
            if (held != index) {
                m_roundPictures[held] = picture;
            }
            ++held;
            continue;
        }
        // The viewers of one packet are held one after another: it is looked up once for them.
        if (!lookedUp || lookedUp->second != picture.seq || lookedUp->first != picture.groupId) {
            stream = keeperOf(picture.groupId, picture.seq);
            packet = stream != nullptr ? &stream->packets.at(picture.seq) : nullptr;
            lookedUp.emplace(picture.groupId, picture.seq);
        }
        // A viewer gone within the round has none; one that left UDP has it on TCP.
        const ProxyClient* const client = m_proxy.findClient(picture.viewer);
        if (packet == nullptr || client == nullptr) {
            continue;
        }
        const Peer peer = *client->mediaPeer(picture.groupId);
        if (sendPacket(peer, *stream, *packet, 0, ownStamp(), true)) {
            ++m_counts.relayed;
        } else if (packet->isFirstOfFrame()) {
            ++m_counts.picturesLeftOut;
        }
    }
    m_roundPictures.resize(held);
}

void RelayService::sendRoundPicturesFor(const Peer& viewer) {
    if (m_roundPictures.empty()) {
        return;
    }
    if (const ProxyClient* const client = m_proxy.findClient(viewer); client && client->tcp) {
        sendRoundPictures(*client->tcp);
    }
}

std::vector<Peer> RelayService::audienceOf(const StreamGroupId& groupId, Stream& stream) {
    const std::set<Peer>& audience = groupId.isAudio() ? stream.informed : stream.subscribers;
    std::vector<Peer> peers;
    for (const ProxyClient& client : m_proxy.clients()) {
        const std::optional<Peer> peer = client.mediaPeer(groupId);
        if (watches(client, groupId) && audience.contains(*client.tcp) && peer) {
            if (stream.owed.erase(*client.tcp) != 0) {
                sendOwed(*peer, stream, stream.arrivalOrder.size());
            }
            peers.push_back(*peer);
        }
    }
    return peers;
}

void RelayService::repeatTails() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [groupId, stream] : m_streams) {
        const auto due = stream.lastKept + kTailQuiet * (stream.tailRepeats + 1);
        if (!stream.newestSeq || stream.tailRepeats == kTailRepeats || now < due) {
            continue;
        }
        ++stream.tailRepeats;
        const auto newest = stream.packets.find(*stream.newestSeq);
        if (newest == stream.packets.end()) {
            continue;
        }
        for (const Peer& peer : audienceOf(groupId, stream)) {
            sendPacket(peer, stream, newest->second, PStreamData3::kFlagResend, ownStamp(), false);
        }
    }
}

void RelayService::repeatHeads() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [groupId, stream] : m_streams) {
        const auto due = stream.oldestKept + kTailQuiet * (stream.headRepeats + 1);
        if (!groupId.isAudio() || !stream.oldestSeq || stream.headRepeats == kTailRepeats ||
            now < due) {
            continue;
        }
        ++stream.headRepeats;
        const auto oldest = stream.packets.find(*stream.oldestSeq);
        if (oldest == stream.packets.end()) {
            continue;
        }
        for (const Peer& peer : audienceOf(groupId, stream)) {
            sendPacket(peer, stream, oldest->second, PStreamData3::kFlagResend, ownStamp(), false);
        }
    }
}

void RelayService::sendOwed(const Peer& peer, const Stream& stream, std::size_t count) {
    for (const u32 seq : stream.arrivalOrder | std::views::take(count)) {
        sendPacket(peer, stream, stream.packets.at(seq), 0, ownStamp(), true);
        ++m_counts.relayed;
    }
}

void RelayService::onStop(const Peer& /*peer*/, const PStopStream3& stop) {
    // What came of the stream before its end goes before it, and waits in the paths as the rest.
    sendRoundPictures();
    if (const auto stream = m_streams.find(stop.m_streamGroupId); stream != m_streams.end()) {
        Stream ended = std::move(stream->second);
        m_streams.erase(stream);
        end(stop.m_streamGroupId, std::move(ended), stop);
    }
}

bool RelayService::waitsForKeyFrame(const Peer& viewer, const PSubscribeStream3& request) const {
    return m_offersQuickStart && request.m_subscribe &&
           std::ranges::any_of(request.m_streamGroupIds, [&](const StreamGroupId& groupId) {
               const auto found = m_streams.find(groupId);
               return found != m_streams.end() && groupId.isVideo() &&
                      found->second.waiting.contains(viewer) && !found->second.firstKeyFrame;
           });
}

void RelayService::answerHeld() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Held> due;
    std::erase_if(m_held, [&](Held& held) {
        if (waitsForKeyFrame(held.peer, held.request) && now - held.since < kMostHeld) {
            return false;
        }
        due.push_back(std::move(held));
        return true;
    });
    for (const Held& held : due) {
        answer(held.peer, held.request);
    }
}

void RelayService::onSubscribe(const Peer& peer, const PSubscribeStream3& request) {
    // A later request of the viewer for the same streams takes the place of one that is held.
    std::erase_if(m_held, [&](const Held& held) {
        return held.peer == peer &&
               std::ranges::any_of(request.m_streamGroupIds, [&](const StreamGroupId& groupId) {
                   return held.request.m_streamGroupIds.contains(groupId);
               });
    });
    const ProxyClient* client = m_proxy.findClient(peer);
    if (client != nullptr && client->tcp && waitsForKeyFrame(*client->tcp, request)) {
        m_held.push_back({peer, request});
        return;
    }
    answer(peer, request);
}

void RelayService::answer(const Peer& peer, const PSubscribeStream3& request) {
    const ProxyClient* client = m_proxy.findClient(peer);
    if (client == nullptr || !client->tcp || !m_takesSubscriptions) {
        return;
    }
    PSubscribeStreamRes3 answer;
    answer.m_streamGroupIds = request.m_streamGroupIds;
    answer.m_subscribe = request.m_subscribe;
    answer.m_resCode = kSubscribed;
    for (const StreamGroupId& groupId : request.m_streamGroupIds) {
        const auto found = m_streams.find(groupId);
        if (found == m_streams.end() || groupId.isAudio()) {
            continue;
        }
        Stream& stream = found->second;
        answer.m_uid = stream.notice ? stream.notice->m_uid : 0;
        if (!request.m_subscribe) {
            // The first key frame was the waiting viewer's start once; a subscription that comes
            // again starts as a late viewer's does.
            stream.waiting.erase(*client->tcp);
            if (stream.subscribers.erase(*client->tcp) != 0 && stream.newestSeq) {
                stream.leftAt[*client->tcp] = *stream.newestSeq;
            }
        } else if (stream.subscribers.insert(*client->tcp).second && m_offersQuickStart) {
            if (const auto& start = quickStartOf(stream, *client->tcp)) {
                answer.m_firstSeq = start->firstSeq;
                answer.m_lastSeq = *stream.newestSeq;
                answer.m_firstFastStamp = start->captureStamp;
                answer.m_lastFastStamp = stream.newestCaptureStamp;
            }
        }
    }
    m_proxy.send(peer, answer);
}

template <typename Message>
void RelayService::passOn(const Message& message) {
    for (const ProxyClient& client : m_proxy.clients()) {
        if (watches(client, message.m_streamGroupId)) {
            m_proxy.send(*client.tcp, message);
        }
    }
}

void RelayService::repeat(const Peer& peer, const StreamGroupId& groupId, u32 seq, u16 flags,
                          u32 stamp, std::set<u32>& refused) {
    const bool isResend = (flags & PStreamData3::kFlagResend) != 0;
    ViewerPath* const path = pathOf(peer);
    const Stream* const stream = keeperOf(groupId, seq);
    const auto now = std::chrono::steady_clock::now();
    if (stream == nullptr) {
        if (isResend && path != nullptr) {
            path->onRequested(groupId, seq, now);  // what comes of it later is no loss of the path
        }
        ++m_counts.unansweredRequests;
        return;
    }
    if (isResend && path != nullptr && !path->onRequested(groupId, seq, now)) {
        if (path->refuses(groupId, seq, now)) {
            refused.insert(seq);  // left out for this viewer
        }
        return;
    }
    sendPacket(peer, *stream, stream->packets.at(seq), flags, stamp, false);
    ++(isResend ? m_counts.resentToViewers : m_counts.quickStartPackets);
}

bool RelayService::sendPacket(const Peer& peer, const Stream& stream, PStreamData3 packet,
                              u16 flags, u32 stamp, bool isLive) {
    packet.m_flags = (packet.m_flags & ~PStreamData3::kFlagResend) | flags;
    packet.m_stamp = stamp;
    ViewerPath* const path = pathOf(peer);
    if (path == nullptr) {
        packet.m_ext = stream.receivedBefore(packet.m_seq);
        sendNow(peer, packet);
        return true;
    }
    packet.m_ext = path->withoutLeftOut(packet.m_streamGroupId, packet.m_seq,
                                        stream.receivedBefore(packet.m_seq));
    return path->offer({peer, std::move(packet), isLive}, std::chrono::steady_clock::now(),
                       m_sendNow);
}

void RelayService::refuse(const Peer& peer, const StreamGroupId& groupId, std::set<u32> seqs) {
    if (seqs.empty()) {
        return;
    }
    // A viewer asks for one packet at a time, dozens at once: one refusal goes for all that come
    // within a round of input, as each is a datagram on a path that is short already.
    m_refusals[{peer, groupId}].merge(seqs);
}

void RelayService::sendRefusals() {
    for (auto& [to, seqs] : m_refusals) {
        while (!seqs.empty()) {
            PDownlinkResendFailRes refusal;
            refusal.m_streamGroupId = to.second;
            refusal.m_failReason = kLeftOutForThePath;
            // No larger than a datagram that a path carries whole.
            auto end = seqs.begin();
            std::advance(end, std::min(seqs.size(), kMostRefusedSeqs));
            refusal.m_seqs.insert(seqs.begin(), end);
            seqs.erase(seqs.begin(), end);
            m_proxy.send(to.first, refusal);
        }
    }
    m_refusals.clear();
}

bool RelayService::sendNow(const Peer& peer, const PStreamData3& packet) {
    const u64 unsent = m_proxy.unsentDatagrams();
    m_proxy.send(peer, packet);
    return m_proxy.unsentDatagrams() == unsent;
}

ViewerPath* RelayService::pathOf(const Peer& peer) {
    // A client's path goes when its client does; an address that belongs to no client, as a
    // viewer's old UDP port, gets none, or it would stay for good.
    const ProxyClient* client = m_pacesShortViewers ? m_proxy.findClient(peer) : nullptr;
    if (client == nullptr) {
        return nullptr;
    }
    return &m_paths[client->tcp ? *client->tcp : peer];
}

void RelayService::onDisconnected(const Peer& peer) {
    m_paths.erase(peer);
    for (auto ending = m_endings.begin(); ending != m_endings.end();) {
        ending->second.waiting.erase(peer);
        ending->second.sentAllAt.erase(peer);
        ending = ending->second.waiting.empty() ? m_endings.erase(ending) : std::next(ending);
    }
}

}  // namespace VXMediaTrans::standin
