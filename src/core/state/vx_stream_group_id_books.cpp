#include "core/state/vx_stream_group_id_books.h"

#include <algorithm>
#include <mutex>

#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {

namespace {

/// In these apps a presenter keeps the group ids that it got first.
bool keepsAnchorGroupIds(u32 appId) {
    return appId == 70 || appId == 71;
}

const char* roleName(u32 role) {
    switch (role) {
        case StreamRole::kPresenter:
            return "role:presenter";
        case StreamRole::kAudience:
            return "role:audience";
        default:
            return "role:unknow";
    }
}

const char* mediaTypeName(u32 mediaType) {
    switch (mediaType) {
        case StreamMediaType::kAudioOnly:
            return "audio_only";
        case StreamMediaType::kVideoOnly:
            return "video_only";
        case StreamMediaType::kAudioVideo:
            return "audio_video";
        default:
            return "unknow";
    }
}

std::string groupIdListText(const StreamMetaData& stream) {
    std::string list;
    for (const auto& [groupId, text] : stream.m_streamGroupIds) {
        list += groupId.toString() + ",";
    }
    return list;
}

void collectGroupIds(const StreamMetaData& stream, std::set<StreamGroupId>& groupIds) {
    for (const auto& [groupId, text] : stream.m_streamGroupIds) {
        groupIds.insert(groupId);
    }
}

/// Null when the books are used without a running module.
ReportCallbackManager* reportSink() {
    const MediaManager* manager = MediaManager::instance();
    return manager ? manager->getReportCallbackManager() : nullptr;
}

void reportGroupIds(u64 streamId, const StreamMetaData& stream) {
    ReportCallbackManager* sink = reportSink();
    if (!sink) {
        return;
    }
    for (const auto& [groupId, text] : stream.m_streamGroupIds) {
        sink->addReportDimension(
            streamId, groupId.isAudio() ? DimensionKey::kAudioGroupId : DimensionKey::kVideoGroupId,
            groupId.toString());
    }
    sink->addReportDimension(streamId, DimensionKey::kMediaType,
                             static_cast<u32>(stream.m_mediaType));
}

void endReports(u64 streamId) {
    if (ReportCallbackManager* sink = reportSink()) {
        sink->removeReportCallbacker(streamId);
    }
}

}  // namespace

void StreamMetaData::addStreamGroupId(const StreamGroupId& groupId, const std::string& text) {
    m_streamGroupIds.emplace(groupId, text);
    m_mediaType |= groupId.isAudio() ? StreamMediaType::kAudioOnly : StreamMediaType::kVideoOnly;
}

VxStreamGroupIdBooks::~VxStreamGroupIdBooks() {
    clearStreamGroupIds();
}

bool VxStreamGroupIdBooks::addStreamMetaData(u64 streamId, const std::string& streamName,
                                             u32 role) {
    const std::unique_lock lock(m_lock);
    const auto [entry, added] = m_streams.try_emplace(streamId);
    if (!added) {
        logMessage(
            kLogInfo,
            "VxStreamGroupIdBooks::addStreamMetaData failed streamId exist %llu streamName %s",
            streamId, streamName.c_str());
        return false;
    }
    entry->second.m_streamName = streamName;
    entry->second.m_role = role;
    onStreamAdded(streamId, entry->second);
    logMessage(kLogInfo,
               "VxStreamGroupIdBooks::addStreamMetaData success streamId %llu streamName %s",
               streamId, streamName.c_str());
    return true;
}

bool VxStreamGroupIdBooks::updateStreamGroupId(StreamMetaData meta) {
    const std::unique_lock lock(m_lock);
    const auto match = std::ranges::find_if(m_streams, [&](const auto& entry) {
        return entry.second.m_role == meta.m_role && entry.second.m_streamName == meta.m_streamName;
    });
    if (match == m_streams.end()) {
        logMessage(kLogInfo,
                   "VxStreamGroupIdBooks::updateStreamGroupId failed , no stream match "
                   "streamName %s %s %s",
                   meta.m_streamName.c_str(), roleName(meta.m_role),
                   mediaTypeName(meta.m_mediaType));
        return false;
    }

    auto& [streamId, stream] = *match;
    if (keepsAnchorGroupIds(VXUserInfo::instance()->getAppId()) &&
        stream.m_role == StreamRole::kPresenter && stream.m_mediaType == meta.m_mediaType) {
        meta.m_streamGroupIds = stream.m_streamGroupIds;
        logMessage(kLogInfo, "VxStreamGroupIdBooks::updateStreamGroupId don't update Anchor SGID.");
    }
    stream = std::move(meta);
    reportGroupIds(streamId, stream);
    logMessage(kLogInfo,
               "VxStreamGroupIdBooks::updateStreamGroupId success , streamId %llu streamName %s "
               "streamGroupId %s %s %s",
               streamId, stream.m_streamName.c_str(), groupIdListText(stream).c_str(),
               roleName(stream.m_role), mediaTypeName(stream.m_mediaType));
    return true;
}

void VxStreamGroupIdBooks::deleteStreamMetaData(u64 streamId) {
    const std::unique_lock lock(m_lock);
    const StreamMetaData* stream = findOrLog(streamId, __func__);
    if (stream == nullptr) {
        return;
    }
    const u32 role = stream->m_role;
    logMessage(kLogInfo,
               "VxStreamGroupIdBooks::deleteStreamMetaData streamId %llu streamName %s "
               "streamGroupId %s %s %s",
               streamId, stream->m_streamName.c_str(), groupIdListText(*stream).c_str(),
               roleName(role), mediaTypeName(stream->m_mediaType));
    m_streams.erase(streamId);
    onStreamRemoved(streamId, role);
}

void VxStreamGroupIdBooks::clearStreamGroupIds() {
    const std::unique_lock lock(m_lock);
    for (const auto& [streamId, stream] : m_streams) {
        endReports(streamId);
    }
    m_streams.clear();
    m_presenterCount = 0;
    m_audienceCount = 0;
    logMessage(kLogInfo, "VxStreamGroupIdBooks::clearStreamGroupIds");
}

u32 VxStreamGroupIdBooks::getStreamMediaType(u64 streamId) const {
    const std::shared_lock lock(m_lock);
    const StreamMetaData* stream = findOrLog(streamId, __func__);
    return stream != nullptr ? stream->m_mediaType : StreamMediaType::kUnknown;
}

bool VxStreamGroupIdBooks::isAudioOnly(u64 streamId) const {
    const std::shared_lock lock(m_lock);
    const StreamMetaData* stream = findOrLog(streamId, __func__);
    return stream != nullptr && stream->m_mediaType == StreamMediaType::kAudioOnly;
}

std::string VxStreamGroupIdBooks::getStreamName(u64 streamId) const {
    const std::shared_lock lock(m_lock);
    const StreamMetaData* stream = findOrLog(streamId, __func__);
    return stream != nullptr ? stream->m_streamName : std::string();
}

std::string VxStreamGroupIdBooks::getExtParamBy(u64 streamId) const {
    const std::shared_lock lock(m_lock);
    const StreamMetaData* stream = findOrLog(streamId, __func__);
    return stream != nullptr ? stream->m_extParam : std::string();
}

std::set<StreamGroupId> VxStreamGroupIdBooks::getStreamGroupIds(u64 streamId) const {
    const std::shared_lock lock(m_lock);
    std::set<StreamGroupId> groupIds;
    if (const StreamMetaData* stream = findOrLog(streamId, __func__)) {
        collectGroupIds(*stream, groupIds);
    }
    return groupIds;
}

std::set<StreamGroupId> VxStreamGroupIdBooks::getAudienceLeaveStreamGroupIds(u64 streamId) const {
    const std::shared_lock lock(m_lock);
    std::set<StreamGroupId> groupIds;
    if (const StreamMetaData* stream = findOrLog(streamId, __func__)) {
        collectGroupIds(*stream, groupIds);
    }
    std::erase_if(groupIds, [this](const StreamGroupId& groupId) {
        return findBySgid(groupId, StreamRole::kPresenter) != nullptr;
    });
    return groupIds;
}

StreamGroupId VxStreamGroupIdBooks::getStreamGroupId(u64 streamId, bool video) const {
    const std::shared_lock lock(m_lock);
    if (const StreamMetaData* stream = findOrLog(streamId, __func__)) {
        for (const auto& [groupId, text] : stream->m_streamGroupIds) {
            if (groupId.isVideo() == video) {
                return groupId;
            }
        }
    }
    return {};
}

u64 VxStreamGroupIdBooks::getStreamIdBySgid(const StreamGroupId& groupId, u32 role) const {
    const std::shared_lock lock(m_lock);
    const auto* entry = findBySgid(groupId, role);
    return entry != nullptr ? entry->first : 0;
}

u32 VxStreamGroupIdBooks::getAppIdBySgid(const StreamGroupId& groupId, u32 role) const {
    const std::shared_lock lock(m_lock);
    const auto* entry = findBySgid(groupId, role);
    return entry != nullptr ? entry->second.m_appId : 0;
}

bool VxStreamGroupIdBooks::isAudioOnlyBySgid(const StreamGroupId& groupId, u32 role) const {
    const std::shared_lock lock(m_lock);
    const auto* entry = findBySgid(groupId, role);
    return entry != nullptr && entry->second.m_mediaType == StreamMediaType::kAudioOnly;
}

std::string VxStreamGroupIdBooks::getSgidTextBySgid(const StreamGroupId& groupId, u32 role) const {
    const std::shared_lock lock(m_lock);
    const auto* entry = findBySgid(groupId, role);
    return entry != nullptr ? entry->second.m_streamGroupIds.at(groupId) : std::string();
}

std::string VxStreamGroupIdBooks::getStreamNameBySgid(const StreamGroupId& groupId,
                                                      u32 role) const {
    const std::shared_lock lock(m_lock);
    const auto* entry = findBySgid(groupId, role);
    return entry != nullptr ? entry->second.m_streamName : std::string();
}

bool VxStreamGroupIdBooks::isPresenterStreamGroupId(const StreamGroupId& groupId) const {
    const std::shared_lock lock(m_lock);
    return findBySgid(groupId, StreamRole::kPresenter) != nullptr;
}

u64 VxStreamGroupIdBooks::getStreamIdByName(const std::string& streamName, u32 role) const {
    const std::shared_lock lock(m_lock);
    for (const auto& [streamId, stream] : m_streams) {
        if (stream.m_role == role && stream.m_streamName == streamName) {
            return streamId;
        }
    }
    return 0;
}

std::set<StreamGroupId> VxStreamGroupIdBooks::getAllStreamGroupIds() const {
    const std::shared_lock lock(m_lock);
    std::set<StreamGroupId> groupIds;
    for (const auto& [streamId, stream] : m_streams) {
        collectGroupIds(stream, groupIds);
    }
    return groupIds;
}

std::set<StreamGroupId> VxStreamGroupIdBooks::getAudienceStreamGroupIds() const {
    return getStreamGroupIdsOfRole(StreamRole::kAudience);
}

std::set<StreamGroupId> VxStreamGroupIdBooks::getPresenterStreamGroupIds() const {
    return getStreamGroupIdsOfRole(StreamRole::kPresenter);
}

std::map<StreamGroupId, std::string> VxStreamGroupIdBooks::getAudienceStreamGroupIdTexts() const {
    const std::shared_lock lock(m_lock);
    std::map<StreamGroupId, std::string> texts;
    for (const auto& [streamId, stream] : m_streams) {
        if (stream.m_role != StreamRole::kAudience) {
            continue;
        }
        for (const auto& [groupId, text] : stream.m_streamGroupIds) {
            texts[groupId] = text;
        }
    }
    return texts;
}

u32 VxStreamGroupIdBooks::getStreamGroupIdCount() const {
    return static_cast<u32>(getAllStreamGroupIds().size());
}

bool VxStreamGroupIdBooks::isHasAudioUploadStreamGroupId() const {
    const bool found = std::ranges::any_of(getPresenterStreamGroupIds(), &StreamGroupId::isAudio);
    logMessage(kLogInfo, "VxStreamGroupIdBooks::isHasAudioUploadStreamGroupId return %s",
               found ? "true" : "false");
    return found;
}

bool VxStreamGroupIdBooks::hasStreamMetaData(u64 streamId) const {
    const std::shared_lock lock(m_lock);
    return m_streams.contains(streamId);
}

bool VxStreamGroupIdBooks::hasStream(u32 role) const {
    const std::shared_lock lock(m_lock);
    return std::ranges::any_of(m_streams,
                               [role](const auto& entry) { return entry.second.m_role == role; });
}

std::set<StreamGroupId> VxStreamGroupIdBooks::getStreamGroupIdsOfRole(u32 role) const {
    const std::shared_lock lock(m_lock);
    std::set<StreamGroupId> groupIds;
    for (const auto& [streamId, stream] : m_streams) {
        if (stream.m_role == role) {
            collectGroupIds(stream, groupIds);
        }
    }
    return groupIds;
}

const StreamMetaData* VxStreamGroupIdBooks::findOrLog(u64 streamId, const char* operation) const {
    const StreamMetaData* stream = findValue(m_streams, streamId);
    if (stream == nullptr) {
        logMessage(kLogInfo, "VxStreamGroupIdBooks::%s no find streamId %llu", operation, streamId);
    }
    return stream;
}

auto VxStreamGroupIdBooks::findBySgid(const StreamGroupId& groupId, u32 role) const
    -> const Streams::value_type* {
    for (const auto& entry : m_streams) {
        if (entry.second.m_role == role && entry.second.m_streamGroupIds.contains(groupId)) {
            return &entry;
        }
    }
    return nullptr;
}

void VxStreamGroupIdBooks::onStreamAdded(u64 streamId, const StreamMetaData& stream) {
    const bool presenter = stream.m_role == StreamRole::kPresenter;
    ++(presenter ? m_presenterCount : m_audienceCount);
    if (ReportCallbackManager* sink = reportSink()) {
        sink->addReportCallbacker(streamId,
                                  presenter ? StreamType::kPublish : StreamType::kProxyLine);
        sink->addReportDimension(streamId, DimensionKey::kStreamName, stream.m_streamName);
    }
    reportStreamCounts();
}

void VxStreamGroupIdBooks::onStreamRemoved(u64 streamId, u32 role) {
    if (role == StreamRole::kPresenter && m_presenterCount != 0) {
        --m_presenterCount;
    } else if (role == StreamRole::kAudience && m_audienceCount != 0) {
        --m_audienceCount;
    }
    endReports(streamId);
    reportStreamCounts();
}

void VxStreamGroupIdBooks::reportStreamCounts() const {
    ReportCallbackManager* sink = reportSink();
    if (!sink) {
        return;
    }
    for (const StreamType type : {StreamType::kPublish, StreamType::kProxyLine}) {
        sink->addReportDataByType(type, ReportKey::kUplinkStreamCount, m_presenterCount);
        sink->addReportDataByType(type, ReportKey::kDownlinkStreamCount, m_audienceCount);
    }
}

}  // namespace VXMediaTrans
