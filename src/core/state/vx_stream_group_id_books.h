#pragma once

#include <map>
#include <set>
#include <shared_mutex>
#include <string>

#include <vxmediatrans/types.h>

#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// What the local user is to a stream.
struct StreamRole {
    static constexpr u32 kPresenter = 1;
    static constexpr u32 kAudience = 2;
};

/// What a stream carries, judged by its group ids.
struct StreamMediaType {
    static constexpr u32 kUnknown = 0;
    static constexpr u32 kAudioOnly = 1;
    static constexpr u32 kVideoOnly = 2;
    static constexpr u32 kAudioVideo = kAudioOnly | kVideoOnly;
};

/// What the host and the servers have said about one stream.
struct StreamMetaData {
    u32 m_appId = 0;
    u64 m_streamId = 0;  ///< As its builder knew it; the key in the books is the authority.
    u32 m_role = 0;
    u32 m_mediaType = StreamMediaType::kUnknown;
    std::string m_extParam;
    std::string m_streamName;
    /// Each id with the text that the answer gave with it.
    std::map<StreamGroupId, std::string> m_streamGroupIds;

    /// Adds the id and widens the media type by it.
    void addStreamGroupId(const StreamGroupId& groupId, const std::string& text = {});
};

/// Ties the host's stream ids and names to the group ids under which the proxies know the streams.
///
/// A stream enters when the host names it and gets its group ids from a proxy list answer. Any
/// thread may call. One lock, which is not re-entrant, guards everything; the report collector is
/// called under it and never calls back.
class VxStreamGroupIdBooks {
public:
    VxStreamGroupIdBooks() = default;
    ~VxStreamGroupIdBooks();

    /// False when the stream id is taken.
    bool addStreamMetaData(u64 streamId, const std::string& streamName, u32 role);
    /// Replaces the first stream of the same name and role; false when there is none.
    bool updateStreamGroupId(StreamMetaData meta);
    void deleteStreamMetaData(u64 streamId);
    void clearStreamGroupIds();

    /// True when the host has named the stream; its report collector is then the books' own.
    bool hasStreamMetaData(u64 streamId) const;

    // By stream id. An unknown stream is logged and gives an empty result.
    u32 getStreamMediaType(u64 streamId) const;
    bool isAudioOnly(u64 streamId) const;
    std::string getStreamName(u64 streamId) const;
    std::string getExtParamBy(u64 streamId) const;
    std::set<StreamGroupId> getStreamGroupIds(u64 streamId) const;
    /// The ids that a viewer may leave: those that no presenter stream holds too.
    std::set<StreamGroupId> getAudienceLeaveStreamGroupIds(u64 streamId) const;
    /// The stream's first video id, or its first audio id.
    StreamGroupId getStreamGroupId(u64 streamId, bool video) const;

    // By group id or name: the first stream of that role decides. None gives an empty result.
    u64 getStreamIdBySgid(const StreamGroupId& groupId, u32 role) const;
    u32 getAppIdBySgid(const StreamGroupId& groupId, u32 role) const;
    bool isAudioOnlyBySgid(const StreamGroupId& groupId, u32 role) const;
    std::string getSgidTextBySgid(const StreamGroupId& groupId, u32 role) const;
    std::string getStreamNameBySgid(const StreamGroupId& groupId, u32 role) const;
    bool isPresenterStreamGroupId(const StreamGroupId& groupId) const;
    u64 getStreamIdByName(const std::string& streamName, u32 role) const;

    // Over all streams.
    std::set<StreamGroupId> getAllStreamGroupIds() const;
    std::set<StreamGroupId> getAudienceStreamGroupIds() const;
    std::set<StreamGroupId> getPresenterStreamGroupIds() const;
    std::map<StreamGroupId, std::string> getAudienceStreamGroupIdTexts() const;
    /// Counts distinct ids.
    u32 getStreamGroupIdCount() const;
    bool isHasAudioUploadStreamGroupId() const;
    bool hasPresenterStream() const { return hasStream(StreamRole::kPresenter); }
    bool hasAudienceStream() const { return hasStream(StreamRole::kAudience); }

private:
    using Streams = std::map<u64, StreamMetaData>;

    bool hasStream(u32 role) const;
    std::set<StreamGroupId> getStreamGroupIdsOfRole(u32 role) const;

    // The caller holds the lock.
    const StreamMetaData* findOrLog(u64 streamId, const char* operation) const;
    const Streams::value_type* findBySgid(const StreamGroupId& groupId, u32 role) const;
    void onStreamAdded(u64 streamId, const StreamMetaData& stream);
    void onStreamRemoved(u64 streamId, u32 role);
    void reportStreamCounts() const;

    mutable std::shared_mutex m_lock;
    u32 m_presenterCount = 0;
    u32 m_audienceCount = 0;
    Streams m_streams;
};

}  // namespace VXMediaTrans
