/*
 * Keeps the host's own extra and broadcast data, and the latest values announced by each listed
 * publisher. The two update methods decide which publishers are listed, and a message from any
 * other uid is dropped. An accepted message is merged into the stored values, translated into the
 * host's keys, and reported only if something differs from what the host was last told. Getters
 * fall back on default values, so callers get an answer for unknown publishers too. One mutex
 * guards all of this state.
 */
#include "core/state/meta_data_handler.h"

#include <algorithm>

#include <vxmediatrans/events/stream_meta_data.h>

#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {

namespace {

constexpr u32 kBroadcastKeyEnd = 127;
// Applies only to a uid that is not listed; a listed publisher that announced no frame rate gets
// the 10 of defaultValue().
constexpr u32 kUnlistedFrameRate = 30;

// What a getter reports for a value that was not announced. The keys that give kMetaDataUnset are
// those where a missing value must stay distinct from an announced 0.
constexpr u32 defaultValue(u8 key) {
    switch (key) {
        case MetaDataKey::kBitRate:
            return 100000;
        case MetaDataKey::kMaxBitRate:
        case MetaDataKey::kTotalBitRate:
            return 150000;
        case MetaDataKey::kResolution:
            // The shift binds tighter than the bitwise or, so this is width 320 above height 240,
            // or 20971760.
            return 320 << 16 | 240;
        case MetaDataKey::kFrameRate:
            return 10;
        case MetaDataKey::kClientType:
            return 5;
        case MetaDataKey::kStartTime:
        case MetaDataKey::kReserved:
        case MetaDataKey::kMicPos:
        case MetaDataKey::kResendLimit:
        case MetaDataKey::kAliveTime:
            return kMetaDataUnset;
        default:
            return 0;
    }
}

u32 valueOrDefault(const MetaData& metaData, u8 key) {
    return valueOr(metaData, key, defaultValue(key));
}

/// To the host a missing microphone position is 0.
u32 announcedMicPos(const MetaData& metaData) {
    return valueOr(metaData, MetaDataKey::kMicPos, 0);
}

// Each entry ends in a comma, the last one too: {7: 800, 12: 15} becomes "7:800,12:15,". An empty
// map gives an empty text.
template <class Key>
std::string entriesText(const std::map<Key, u32>& entries) {
    std::string text;
    for (const auto& [key, value] : entries) {
        text += std::to_string(key) + ":" + std::to_string(value) + ",";
    }
    return text;
}

// The end is exclusive: key 126 is kept, while 127 and everything above it are dropped without
// notice.
template <class Value>
std::map<u32, Value> broadcastEntriesOf(const std::map<u32, Value>& entries) {
    return {entries.begin(), entries.lower_bound(kBroadcastKeyEnd)};
}

/// The publisher's meta data in the keys that the host knows.
MetaData describeForHost(const MetaData& stored, const MetaData& received) {
    using Event = PublisherMetaDataEvent;
    // The hosts' own entries come from this message alone, while most others come from the stored
    // values. A message that carries only a bit rate therefore still describes the resolution
    // announced earlier.
    MetaData described = extraMetaDataOf(received);
    described[Event::kMicPos] = announcedMicPos(stored);
    described[Event::kClientType] = valueOrDefault(stored, MetaDataKey::kClientType);
    described[Event::kResolution] = valueOrDefault(stored, MetaDataKey::kResolution);
    described[Event::kBitRate] = valueOrDefault(stored, MetaDataKey::kBitRate);
    described[Event::kFrameRate] = valueOrDefault(stored, MetaDataKey::kFrameRate);
    described[Event::kEncodeType] = valueOrDefault(stored, MetaDataKey::kEncodeType);
    // Records whether the key is present in this message, as 1 or 0, and not the value sent with
    // it.
    described[Event::kAudioSubscribe] = received.contains(MetaDataKey::kAudioSubscribe);
    return described;
}

}  // namespace

// Replaces the earlier data. Keys other than the hosts' own are left out, so getMyExtraMetaData()
// may return less than was passed in.
void MetaDataHandler::setMyExtraMetaData(const MetaData& metaData) {
    const std::lock_guard lock(m_mutex);
    m_myExtraMetaData = extraMetaDataOf(metaData);
    logMessage(kLogInfo, "%u set my extra meta data %s", appIdInfo().getAppId(),
               entriesText(m_myExtraMetaData).c_str());
}

MetaData MetaDataHandler::getMyExtraMetaData() const {
    const std::lock_guard lock(m_mutex);
    return m_myExtraMetaData;
}

void MetaDataHandler::setMyExtraBrocadcastData(const std::map<u32, u32>& numbers,
                                               const std::map<u32, std::string>& texts) {
    const std::lock_guard lock(m_mutex);
    // Both maps change under one lock, so getMyExtraBroadcastData() can't pair new numbers with
    // old texts.
    m_myBroadcastNumbers = broadcastEntriesOf(numbers);
    m_myBroadcastTexts = broadcastEntriesOf(texts);

    std::string line = entriesText(m_myBroadcastNumbers);
    for (const auto& [key, text] : m_myBroadcastTexts) {
        line += std::to_string(key) + ":\"" + text + "\",";
    }
    logMessage(kLogInfo, "%u setMyExtraBrocadcastData %s", appIdInfo().getAppId(), line.c_str());
}

void MetaDataHandler::getMyExtraBroadcastData(std::map<u32, u32>& numbers,
                                              std::map<u32, std::string>& texts) const {
    const std::lock_guard lock(m_mutex);
    numbers = m_myBroadcastNumbers;
    texts = m_myBroadcastTexts;
}

// Makes the list of publishers match the uids given here, so an empty map removes them all.
void MetaDataHandler::updatePublisherExtraMetaData(
    const std::map<u64, MetaData>& metaDataByStream) {
    std::map<u64, MetaData> extraByUid;
    for (const auto& [streamId, metaData] : metaDataByStream) {
        // The uid is the upper half of the stream id: 0x700000003 belongs to uid 7. Several
        // streams of one uid end up as one entry.
        extraByUid[streamId >> 32] = extraMetaDataOf(metaData);
    }

    const std::lock_guard lock(m_mutex);
    // A publisher that is no longer named loses its stored values. One that stays keeps them,
    // because try_emplace below leaves an existing entry alone.
    std::erase_if(m_publishers,
                  [&](const auto& entry) { return !extraByUid.contains(entry.first); });
    std::string line;
    for (const auto& [uid, extra] : extraByUid) {
        m_publishers.try_emplace(uid);
        line += std::to_string(uid) + " " + entriesText(extra);
    }
    logMessage(kLogInfo, "%u update publisher extra meta data %s", appIdInfo().getAppId(),
               line.c_str());
}

void MetaDataHandler::updatePublisherExtraMetaDataEx(u64 uid, const MetaData& metaData) {
    const MetaData extra = extraMetaDataOf(metaData);
    logMessage(kLogInfo,
               "updatePublisherExtraMetaDataEx appId:%u spkUid:%llu update publisher extra meta "
               "data:%s metaData_size:%d, metaData_key:%s pVideoAppManager:%p",
               appIdInfo().getAppId(), uid, entriesText(extra).c_str(), 1, "",
               static_cast<void*>(&m_owner));

    const std::lock_guard lock(m_mutex);
    // For this single publisher, having none of the hosts' own keys means removal from the list.
    // Otherwise it is added, or left as it is if already listed.
    if (extra.empty()) {
        m_publishers.erase(uid);
    } else {
        m_publishers.try_emplace(uid);
    }
}

void MetaDataHandler::onRecvPublisherMetaData(u64 uid, u64 streamId, bool bFromTimeSync,
                                              bool bNewStream, const MetaData& received) {
    const std::lock_guard lock(m_mutex);
    Publisher* publisher = findValue(m_publishers, uid);
    if (publisher == nullptr) {
        return;
    }

    // Merges instead of replacing: keys absent from this message keep their earlier values. A
    // nonzero alive time is replaced by the local tick count, so {255: 1} received at tick 5000 is
    // stored as 5000, while {255: 0} stays 0.
    for (const auto& [key, value] : received) {
        const bool saysAlive = key == MetaDataKey::kAliveTime && value != 0;
        publisher->m_metaData[key] = saysAlive ? host::tickCount() : value;
    }
    // Has to follow the merge, since the description is read from the stored values.
    MetaData described = describeForHost(publisher->m_metaData, received);
    // For a new stream the description only becomes the baseline and no event is sent; later
    // messages are compared with it.
    if (bNewStream) {
        publisher->m_notified = std::move(described);
    } else {
        notifyChanges(*publisher, streamId, described);
    }
    logReceived(uid, publisher->m_metaData, received.contains(MetaDataKey::kAudioSubscribe),
                bFromTimeSync, bNewStream);
}

// Called with m_mutex held, so it reads from the publisher passed in and not through the getters,
// which lock the same mutex.
void MetaDataHandler::notifyChanges(Publisher& publisher, u64 streamId, const MetaData& current) {
    // Pairs compare by key, then value, so this asks whether every entry is already there.
    if (std::ranges::includes(publisher.m_notified, current)) {
        return;
    }
    // Entries missing from the current description are kept. If the host was told {61: 1, 80: 2}
    // and the description now has 80 as 3 and lacks 61, the event carries {61: 1, 80: 3} along
    // with the rest.
    for (const auto& [key, value] : current) {
        publisher.m_notified[key] = value;
    }

    PublisherMetaDataEvent event;
    event.m_publishId = valueOrDefault(publisher.m_metaData, MetaDataKey::kPublishId);
    event.m_streamId = streamId;
    event.m_groupId = appIdInfo().getGroupId();
    event.m_bitRate = valueOrDefault(publisher.m_metaData, MetaDataKey::kBitRate);
    event.m_frameRate = valueOrDefault(publisher.m_metaData, MetaDataKey::kFrameRate);
    event.m_metaData = publisher.m_notified;
    host::deliver(event);
}

// Logs the merged values, with defaults for missing ones, and not just what this message brought.
// An unset resend limit appears as -1 because of the signed cast.
void MetaDataHandler::logReceived(u64 uid, const MetaData& stored, bool audioSubscribe,
                                  bool fromTimeSync, bool newStream) const {
    using Key = MetaDataKey;
    const auto value = [&](u8 key) { return valueOrDefault(stored, key); };
    logMessage(kLogInfo,
               "%u %llu recv publisher meta data, bitRate %u maxBitRate %u totalBitRate %u "
               "resolution %u %u frameRate %u startTime %u aliveTime %u resendLimit %d "
               "resendJitter %d pulisherClientType %u micPos %u encodeType %u bAudoSubcribe %u "
               "bFromTimeSync %u bNewStream %u",
               appIdInfo().getAppId(), uid, value(Key::kBitRate), value(Key::kMaxBitRate),
               value(Key::kTotalBitRate), value(Key::kResolution) >> 16,
               value(Key::kResolution) & 0xFFFF, value(Key::kFrameRate), value(Key::kStartTime),
               value(Key::kAliveTime), static_cast<int>(value(Key::kResendLimit)),
               static_cast<int>(value(Key::kResendJitter)), value(Key::kClientType),
               announcedMicPos(stored), value(Key::kEncodeType), audioSubscribe, fromTimeSync,
               newStream);
}

// Only the publishers are forgotten; the host's own extra and broadcast data stay. Messages are
// then ignored until an update method lists their uid again.
void MetaDataHandler::clear() {
    const std::lock_guard lock(m_mutex);
    m_publishers.clear();
}

// Gives the local tick at which the publisher last said it was alive, 0 if it last sent 0, or
// kMetaDataUnset if nothing is known.
u32 MetaDataHandler::getAliveTime(u64 uid) const {
    return getValue(uid, MetaDataKey::kAliveTime);
}

u32 MetaDataHandler::getBitRate(u64 uid) const {
    return getValue(uid, MetaDataKey::kBitRate);
}

u32 MetaDataHandler::getResendJitter(u64 uid) const {
    return getValue(uid, MetaDataKey::kResendJitter);
}

u32 MetaDataHandler::getResolution(u64 uid) const {
    return getValue(uid, MetaDataKey::kResolution);
}

u32 MetaDataHandler::getPublisherClientType(u64 uid) const {
    return getValue(uid, MetaDataKey::kClientType);
}

u32 MetaDataHandler::getFrameRate(u64 uid) const {
    const std::lock_guard lock(m_mutex);
    const Publisher* publisher = findValue(m_publishers, uid);
    return publisher != nullptr ? valueOrDefault(publisher->m_metaData, MetaDataKey::kFrameRate)
                                : kUnlistedFrameRate;
}

u32 MetaDataHandler::getEncodeType(u64 uid) const {
    return getValue(uid, MetaDataKey::kEncodeType);
}

u32 MetaDataHandler::getStartTime(u64 uid) const {
    return getValue(uid, MetaDataKey::kStartTime);
}

// A missing position is kMetaDataUnset here, whereas the host's events and the log show it as 0.
u32 MetaDataHandler::getMicPos(u64 uid) const {
    return getValue(uid, MetaDataKey::kMicPos);
}

u32 MetaDataHandler::getReservedValue(u64 uid) const {
    return getValue(uid, MetaDataKey::kReserved);
}

// Does nothing for a uid that is not listed. A later message that contains this key overwrites the
// value.
void MetaDataHandler::setReservedValue(u64 uid, u32 value) {
    const std::lock_guard lock(m_mutex);
    if (Publisher* publisher = findValue(m_publishers, uid)) {
        publisher->m_metaData[MetaDataKey::kReserved] = value;
    }
}

// Returns what the host was last told, in the host's keys, and not the raw stored values. The
// result is never empty: a publisher that is unknown or has not sent anything yet gives one entry,
// an unset alive time.
MetaData MetaDataHandler::getMetaDataByUid(u64 uid) const {
    const std::lock_guard lock(m_mutex);
    const Publisher* publisher = findValue(m_publishers, uid);
    if (publisher == nullptr || publisher->m_notified.empty()) {
        return {{MetaDataKey::kAliveTime, kMetaDataUnset}};
    }
    logMessage(kLogInfo, "%s appid:%u spkUid:%llu getMetaDataByUid metaDatas.size:%d",
               "VXMediaTrans::MetaDataHandler::getMetaDataByUid", appIdInfo().getAppId(), uid,
               static_cast<int>(m_publishers.size()));
    return publisher->m_notified;
}

// A listed publisher without a frame rate counts as 10, so 0 comes back when nobody is listed or
// when all of them announced 0.
u32 MetaDataHandler::getMaxFrameRate() const {
    return getMaxValue(MetaDataKey::kFrameRate, 0);
}

u32 MetaDataHandler::getMaxTotalBitRate() const {
    return getMaxValue(MetaDataKey::kTotalBitRate, 0);
}

// A publisher without a limit counts as kMetaDataUnset, the largest u32, so a single one of them
// decides the result.
u32 MetaDataHandler::getMaxResendLimit() const {
    return getMaxValue(MetaDataKey::kResendLimit, kMetaDataUnset);
}

const AppIdInfo& MetaDataHandler::appIdInfo() const {
    return m_owner.getAppIdInfo();
}

u32 MetaDataHandler::getValue(u64 uid, u8 key) const {
    const std::lock_guard lock(m_mutex);
    const Publisher* publisher = findValue(m_publishers, uid);
    return publisher != nullptr ? valueOrDefault(publisher->m_metaData, key) : defaultValue(key);
}

// Missing values take part with their defaults. withoutPublishers is returned only if the list is
// empty, not if the key is missing from all publishers.
u32 MetaDataHandler::getMaxValue(u8 key, u32 withoutPublishers) const {
    const std::lock_guard lock(m_mutex);
    if (m_publishers.empty()) {
        return withoutPublishers;
    }
    u32 largest = 0;
    for (const auto& [uid, publisher] : m_publishers) {
        largest = std::max(largest, valueOrDefault(publisher.m_metaData, key));
    }
    return largest;
}

}  // namespace VXMediaTrans
