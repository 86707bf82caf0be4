#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/state/meta_data.h"

namespace VXMediaTrans {

class AppIdInfo;
class VideoAppManager;

/// Keeps the extra data that the local host publishes and the meta data of every remote publisher,
/// and tells the host when the latter changes.
///
/// A publisher is listed by a stream status or a current-stream notice; meta data for any other is
/// dropped. Written on the transport thread and read on the decode threads, all under one lock,
/// which is also held while the host gets its event.
class MetaDataHandler {
public:
    explicit MetaDataHandler(VideoAppManager& owner) : m_owner(owner) {}

    // The local host's data. Keys that are not the host's to set are dropped.
    void setMyExtraMetaData(const MetaData& metaData);
    MetaData getMyExtraMetaData() const;
    void setMyExtraBrocadcastData(const std::map<u32, u32>& numbers,
                                  const std::map<u32, std::string>& texts);
    void getMyExtraBroadcastData(std::map<u32, u32>& numbers,
                                 std::map<u32, std::string>& texts) const;

    /// Lists exactly these streams' publishers, whose uids are the stream ids' upper halves.
    void updatePublisherExtraMetaData(const std::map<u64, MetaData>& metaDataByStream);
    /// Lists one publisher, or unlists it when its meta data has no extra key.
    void updatePublisherExtraMetaDataEx(u64 uid, const MetaData& metaData);
    /// Merges a listed publisher's meta data. A change reaches the host, unless the stream is new:
    /// the event of its arrival carries the meta data then.
    void onRecvPublisherMetaData(u64 uid, u64 streamId, bool bFromTimeSync, bool bNewStream,
                                 const MetaData& received);
    /// Forgets the publishers; the local host's data stays.
    void clear();

    // One publisher's values, or a default.
    /// The local time at which the publisher last said that it is alive.
    u32 getAliveTime(u64 uid) const;
    u32 getBitRate(u64 uid) const;
    u32 getResendJitter(u64 uid) const;
    u32 getResolution(u64 uid) const;
    u32 getPublisherClientType(u64 uid) const;
    u32 getFrameRate(u64 uid) const;
    u32 getEncodeType(u64 uid) const;
    u32 getStartTime(u64 uid) const;
    u32 getMicPos(u64 uid) const;
    u32 getReservedValue(u64 uid) const;
    void setReservedValue(u64 uid, u32 value);
    /// What the host was last told, or an unset alive time when that is nothing.
    MetaData getMetaDataByUid(u64 uid) const;

    // The largest over all publishers.
    u32 getMaxFrameRate() const;
    u32 getMaxTotalBitRate() const;
    /// kMetaDataUnset, which is no limit, when there is no publisher or one names none.
    u32 getMaxResendLimit() const;

private:
    struct Publisher {
        MetaData m_metaData;
        MetaData m_notified;  ///< In the keys of PublisherMetaDataEvent.
    };

    const AppIdInfo& appIdInfo() const;
    u32 getValue(u64 uid, u8 key) const;
    u32 getMaxValue(u8 key, u32 withoutPublishers) const;
    void notifyChanges(Publisher& publisher, u64 streamId, const MetaData& current);
    void logReceived(u64 uid, const MetaData& stored, bool audioSubscribe, bool fromTimeSync,
                     bool newStream) const;

    VideoAppManager& m_owner;

    mutable std::mutex m_mutex;
    MetaData m_myExtraMetaData;
    std::map<u32, u32> m_myBroadcastNumbers;
    std::map<u32, std::string> m_myBroadcastTexts;
    std::map<u64, Publisher> m_publishers;
};

}  // namespace VXMediaTrans
