// How the servers' answers reach the stream group id books.

#include "core/state/app_id_info.h"
#include "foundation/log.h"
#include "protocol/messages/proxy_list.h"

namespace VXMediaTrans {

namespace {

StreamMetaData describeStream(const std::string& streamName, u32 role) {
    StreamMetaData stream;
    stream.m_streamName = streamName;
    stream.m_role = role;
    return stream;
}

// Adds the app id and the allocated groups to what the short overload sets. An empty list gives a
// stream with no groups.
StreamMetaData describeStream(const std::string& streamName, u32 role, u32 appId,
                              const std::vector<StreamAllocateInfo>& allocations) {
    StreamMetaData stream = describeStream(streamName, role);
    stream.m_appId = appId;
    for (const StreamAllocateInfo& allocation : allocations) {
        stream.addStreamGroupId(allocation.m_sgid, allocation.m_text);
    }
    return stream;
}

// Leaves m_appId as StreamMetaData initialises it, since the set of group ids comes without an app
// id argument.
StreamMetaData describeStream(const std::string& streamName, u32 role,
                              const std::set<StreamGroupId>& groupIds) {
    StreamMetaData stream = describeStream(streamName, role);
    for (const StreamGroupId& groupId : groupIds) {
        stream.addStreamGroupId(groupId);
    }
    return stream;
}

// True for 0 to 3, 6 and 7; 4, 5 and everything from 8 up are refused.
bool isPlainVideoType(u8 streamType) {
    return streamType <= 3 || streamType == 6 || streamType == 7;
}

}  // namespace

bool AppIdInfo::setVpPresenterInfo(const PPresenterGetProxyListRsp& answer,
                                   const std::string& streamName, u64 streamId,
                                   const std::string& extParam) {
    StreamMetaData stream = describeStream(streamName, StreamRole::kPresenter, answer.m_appId,
                                           answer.m_allocatedStreams);
    // Only the presenter's stream gets a stream id and an extra parameter; both must be set before
    // the move hands the stream over.
    stream.m_streamId = streamId;
    stream.m_extParam = extParam;
    return m_books.updateStreamGroupId(std::move(stream));
}

bool AppIdInfo::setVpPresenterInfo(const std::set<StreamGroupId>& groupIds,
                                   const std::string& streamName, u64 streamId,
                                   const std::string& extParam) {
    StreamMetaData stream = describeStream(streamName, StreamRole::kPresenter, groupIds);
    stream.m_streamId = streamId;
    stream.m_extParam = extParam;
    return m_books.updateStreamGroupId(std::move(stream));
}

bool AppIdInfo::setVpAudienceInfo(const PAudienceGetProxyListRsp& answer,
                                  std::vector<std::string>& deleteNames) {
    std::vector<StreamMetaData> streams;
    for (const auto& [name, allocations] : answer.m_allocatedStreams) {
        streams.push_back(describeStream(name, StreamRole::kAudience, answer.m_appId, allocations));
    }
    return updateAudienceStreams(std::move(streams), deleteNames);
}

bool AppIdInfo::setVpAudienceInfo(
    const std::map<std::string, std::set<StreamGroupId>>& groupIdsByName,
    std::vector<std::string>& deleteNames) {
    std::vector<StreamMetaData> streams;
    for (const auto& [name, groupIds] : groupIdsByName) {
        streams.push_back(describeStream(name, StreamRole::kAudience, groupIds));
    }
    return updateAudienceStreams(std::move(streams), deleteNames);
}

// Offers every stream to the books, whatever happened to the ones before it. Names that the books
// turn down are appended to deleteNames, which is not cleared first. With streams a, b and c where
// only b is turned down, the result is true and deleteNames gains b.
bool AppIdInfo::updateAudienceStreams(std::vector<StreamMetaData> streams,
                                      std::vector<std::string>& deleteNames) {
    // Having no streams counts as no update and leaves deleteNames untouched.
    if (streams.empty()) {
        logMessage(kLogInfo, "%s Error! There is NO audience stream!!!", LogTag::kAppIdInfo);
        return false;
    }
    bool anyUpdated = false;
    for (StreamMetaData& stream : streams) {
        // Copied because the move below may empty the stream's name, which the failure branch
        // still needs.
        const std::string name = stream.m_streamName;
        if (m_books.updateStreamGroupId(std::move(stream))) {
            anyUpdated = true;
        } else {
            deleteNames.push_back(name);
            logMessage(kLogInfo, "setVpAudienceInfo add deleteStreamName %s", name.c_str());
        }
    }
    return anyUpdated;
}

// The list takes over the set's order and has no duplicates.
std::vector<StreamGroupId> AppIdInfo::getAudienceStreamGroupIdList() const {
    const std::set<StreamGroupId> groupIds = m_books.getAudienceStreamGroupIds();
    return {groupIds.begin(), groupIds.end()};
}

u64 AppIdInfo::makeStreamGroupKey(const StreamGroupId& groupId) {
    // The stream type and the codec type's upper byte overlap, and the key is used as it is.
    return u64{groupId.m_streamType} << 56 | u64{groupId.m_codecType} << 48 |
           u64{groupId.m_serverGenSeq} << 32 | groupId.m_startTs;
}

// Uses the first group with a plain video type and returns 0 when there is none. The layout is not
// that of makeStreamGroupKey: the stream type starts at bit 48 and m_serverGenSeq is left out, so
// the two kinds of key can't be compared. Type 2, codec 1 and start 100 give 0x0002000100000064.
u64 AppIdInfo::findVideoStreamGroupKey(const std::vector<StreamGroupId>& groupIds) {
    for (const StreamGroupId& groupId : groupIds) {
        if (isPlainVideoType(groupId.m_streamType)) {
            return u64{groupId.m_streamType} << 48 | u64{groupId.m_codecType} << 32 |
                   groupId.m_startTs;
        }
    }
    return 0;
}

}  // namespace VXMediaTrans
