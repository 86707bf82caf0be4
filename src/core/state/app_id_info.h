#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <vxmediatrans/types.h>

#include "core/state/vx_stream_group_id_books.h"
#include "protocol/wire/proxy_addr_info.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

struct PAudienceGetProxyListRsp;
struct PPresenterGetProxyListRsp;

/// The identity of the app on the video side, and what is known about the streams of its channel.
///
/// Used on the transport, media-task and decode threads. The ids are atomics and one lock guards
/// every container; nothing is called while it is held. The books lock themselves.
class AppIdInfo {
public:
    using TextMap = std::map<std::string, std::string>;
    using PublisherConfigs = std::map<u32, u32>;

    static constexpr u32 kNoCodeRateLevel = 0xFFFFFFFF;
    static constexpr u32 kDefaultContent = 2;

    /// Values of getRtmpStreamState().
    static constexpr i32 kRtmpStreamNeverTold = -1;
    static constexpr i32 kRtmpStreamStopped = 0;
    static constexpr i32 kRtmpStreamStarted = 1;

    AppIdInfo();

    /// Forgets the identity, the RTMP notice, the stream id set and the registry. The rest stays.
    void reset();

    // Identity.
    void setClientArea(u16 area) { m_clientArea = area; }
    u16 getClientArea() const { return m_clientArea; }
    void setProxyArea(u16 area) { m_proxyArea = area; }
    u16 getProxyArea() const { return m_proxyArea; }
    /// Sets the group id too.
    void setAppId(u32 appId);
    u32 getAppId() const { return m_appId; }
    /// Sets the org group id too.
    void setOrgAppId(u32 appId);
    u32 getOrgAppId() const { return m_orgAppId; }
    /// Logins carry it, but no server assigns one.
    u32 getVirAppId() const { return 0; }
    void setCodeRateLevel(u32 level) { m_codeRateLevel = level; }
    u32 getCodeRateLevel() const { return m_codeRateLevel; }
    void setChannelId(u32 channelId);
    u32 getChannelId() const { return m_channelId; }
    u64 getGroupId() const { return m_groupId; }
    u64 getOrgGroupId() const { return m_orgGroupId; }
    void resetGroupIds(u64 subSid);
    void updateBroadcastGroup(u64 subSid);
    /// The 12-byte key of sub-channel, app and channel.
    std::string getBroadcastGroup() const;

    // Whether an id from a message is this app's. A mismatch is logged with the caller's name.
    bool checkAppId(u32 appId, const char* funcName) const;
    bool checkOrgAppId(u32 appId, const char* funcName) const;
    bool checkChannelId(u32 channelId, const char* funcName) const;
    bool checkAppIdOrChannelId(bool byChannel, u32 id, const char* funcName) const;
    bool checkGroupId(u64 groupId, const char* funcName) const;
    bool checkBroadcastGroup(const std::string& broadcastGroup, const char* funcName) const;
    /// No stream is shut out.
    bool isStreamExcluded(u64 /*streamId*/) const { return false; }

    // The streams of the channel, as the subscribe manager sees them.
    void setStreamIds(std::set<u64> streamIds);
    void updateStreamIds(const std::set<u64>& added, const std::set<u64>& removed);
    void removeStreamId(u64 streamId);
    std::set<u64> getStreamIds() const;
    std::set<u64> collectStreamIdHighWords() const;

    // The registry of streams that the host has opened. An unknown stream reads as 0.
    /// An existing entry loses its parameters.
    void putUid(u64 streamId, u64 uid, u32 streamType, u32 content = kDefaultContent);
    u64 getUidByStreamId(u64 streamId) const;
    u32 getStreamType(u64 streamId) const;
    const char* getStreamTypeName(u64 streamId) const;
    /// The lowest stream id that matches.
    u64 getStreamIdByUid(u64 uid, u32 streamType, u32 content = kDefaultContent) const;
    bool hasStreamId(u64 streamId) const;
    void deleteStreamInfo(u64 streamId);
    /// Deletes the streams' configurations too.
    void deleteStreamInfoByType(u32 streamType);
    /// Does nothing for an unknown stream.
    void setStreamParams(u64 streamId, TextMap params);
    bool getStreamParams(u64 streamId, TextMap& params) const;

    // Stream group ids.
    VxStreamGroupIdBooks& getStreamGroupIdBooks() { return m_books; }
    const VxStreamGroupIdBooks& getStreamGroupIdBooks() const { return m_books; }
    /// Enters a presenter's group ids in the books; false when the host named no such stream.
    bool setVpPresenterInfo(const PPresenterGetProxyListRsp& answer, const std::string& streamName,
                            u64 streamId, const std::string& extParam);
    bool setVpPresenterInfo(const std::set<StreamGroupId>& groupIds, const std::string& streamName,
                            u64 streamId, const std::string& extParam);
    /// Enters the group ids of watched streams; true when the books took at least one. The names
    /// of streams that the host did not ask for are appended to `deleteNames`.
    bool setVpAudienceInfo(const PAudienceGetProxyListRsp& answer,
                           std::vector<std::string>& deleteNames);
    bool setVpAudienceInfo(const std::map<std::string, std::set<StreamGroupId>>& groupIdsByName,
                           std::vector<std::string>& deleteNames);
    std::vector<StreamGroupId> getAudienceStreamGroupIdList() const;
    static u64 makeStreamGroupKey(const StreamGroupId& groupId);
    /// The key of the first id with a plain video stream type, or 0. Laid out unlike the above.
    static u64 findVideoStreamGroupKey(const std::vector<StreamGroupId>& groupIds);

    /// Takes the video proxy's "key=value;..." line.
    void setVPStatistics(const std::string& text);
    TextMap getVPStatistics() const;

    // The host's RTMP notice, which the publishers pass on to the proxy.
    void setRtmpStream(bool started, TextMap params);
    i32 getRtmpStreamState() const { return m_rtmpStreamState; }
    TextMap getRtmpStreamParams() const;

    void setCdnP2pGroupID(std::vector<ProxyListRecord> groups);
    /// Gives the first of them; false when there is none.
    bool getCdnP2pGroupID(ProxyListRecord& group) const;
    void clearCdnP2pGroupID();

    void setUiBeginTime(u64 streamId, u64 time);
    u64 getUiBeginTime(u64 streamId) const;

    /// Merges into what the stream already has.
    void setPublisherConfigs(u64 streamId, const PublisherConfigs& configs);
    PublisherConfigs getPublisherConfigs(u64 streamId) const;
    u32 getPublisherConfigsValue(u64 streamId, u32 key, u32 defaultValue) const;
    void deletePublisherConfigs(u64 streamId);
    void clearPublisherConfigs();

private:
    struct StreamEntry {
        u64 m_uid = 0;
        u32 m_streamType = 0;
        u32 m_content = kDefaultContent;
        TextMap m_params;
    };

    bool updateAudienceStreams(std::vector<StreamMetaData> streams,
                               std::vector<std::string>& deleteNames);

    std::atomic<u16> m_clientArea = 0;
    std::atomic<u16> m_proxyArea = 0;
    std::atomic<u32> m_appId = 0;
    std::atomic<u32> m_orgAppId = 0;
    std::atomic<u32> m_codeRateLevel = kNoCodeRateLevel;
    std::atomic<u32> m_channelId = 0;
    std::atomic<u64> m_groupId = 0;
    std::atomic<u64> m_orgGroupId = 0;
    std::atomic<i32> m_rtmpStreamState = kRtmpStreamNeverTold;
    VxStreamGroupIdBooks m_books;

    mutable std::mutex m_mutex;
    std::string m_broadcastGroup;
    std::set<u64> m_streamIds;
    std::map<u64, StreamEntry> m_registry;
    TextMap m_vpStatistics;
    TextMap m_rtmpStreamParams;
    std::vector<ProxyListRecord> m_cdnP2pGroups;
    std::map<u64, u64> m_uiBeginTimes;
    std::map<u64, PublisherConfigs> m_publisherConfigs;
};

}  // namespace VXMediaTrans
