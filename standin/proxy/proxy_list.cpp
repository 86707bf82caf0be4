/*
 * Builds the stream group ids of a live stream and wraps the proxy lists for them in the requests
 * with which a host passes them in. The ids come from hashing the stream's name, so nothing is
 * stored here and callers need no order of calls. Presenter, audience and CDN answers differ in
 * shape, but each is filled, stamped and marshaled by one shared helper, and the bytes become the
 * request's data.
 */
#include "standin/proxy/proxy_list.h"

#include "protocol/messages/proxy_list.h"
#include "protocol/wire/packet_writer.h"

namespace VXMediaTrans::standin {
namespace {

constexpr u16 kVideoCodecType = 400;
constexpr u16 kAudioCodecType = 1;

/// FNV-1a, which unlike std::hash is the same in every build.
u32 hashOf(const std::string& text) {
    u32 hash = 2166136261U;
    // The unsigned char matters: a signed one would extend its sign for bytes above 127 and change
    // the hash. The product wraps modulo 2^32, as unsigned arithmetic does.
    for (const unsigned char byte : text) {
        hash = (hash ^ byte) * 16777619U;
    }
    return hash;
}

// Writes the common fields into the caller's answer, so the caller must have put its streams in
// before the call: what is added after the marshaling does not reach the frame.
template <typename Answer>
std::string frameOf(Answer& answer, u32 appId) {
    answer.m_appId = appId;
    answer.m_result = ProxyListOutcome::kAllocated;
    // Decided at compile time, so an answer type without the interval fields still compiles and
    // goes without them. Equal bounds leave a single wait.
    if constexpr (requires { answer.m_intervalMin; }) {
        answer.m_intervalMin = kRefetchSeconds;
        answer.m_intervalMax = kRefetchSeconds;
    }
    std::string frame;
    marshalToString(answer, Answer::kUri, frame);
    return frame;
}

// Each entry gets its own copy of the whole proxy list. No groups give no entries.
std::vector<StreamAllocateInfo> entriesOf(const auto& groupIds,
                                          const std::vector<ProxyAddrInfo>& proxies) {
    std::vector<StreamAllocateInfo> entries;
    for (const StreamGroupId& groupId : groupIds) {
        entries.push_back({groupId, proxies, ""});
    }
    return entries;
}

VideoProxyListRequest audienceAnswer(u32 appId, const std::string& name, u64 streamId,
                                     std::vector<StreamAllocateInfo> entries) {
    PAudienceGetProxyListRsp answer;
    // The name is entered even when there are no entries, so an answer for a stream without groups
    // still names the stream.
    answer.m_allocatedStreams[name] = std::move(entries);
    VideoProxyListRequest request;
    request.m_seqId = streamId;
    request.m_streamName = name;
    request.m_kind = request.makeKind(request.kAudienceAnswer, false);
    request.m_data = frameOf(answer, appId);
    return request;
}

}  // namespace

bool isGroupOf(const StreamGroupId& groupId, u32 appId, const std::string& name) {
    // The id holds the app in one byte, so appId is narrowed here as in groupIdsOf. The start
    // stamp is not compared, so groups from several sessions of one name match.
    return groupId.m_appId == static_cast<u8>(appId) && groupId.m_sid == hashOf(name);
}

std::vector<StreamGroupId> groupIdsOf(const LiveStream& stream) {
    const auto makeId = [&stream](u8 streamType, u16 codecType) {
        return StreamGroupId{.m_appId = static_cast<u8>(stream.appId),
                             .m_streamType = streamType,
                             .m_codecType = codecType,
                             .m_sid = hashOf(stream.name),
                             .m_startTs = hashOf(stream.name)};
    };
    std::vector<StreamGroupId> groupIds;
    if (stream.hasVideo) {
        groupIds.push_back(makeId(StreamGroupId::kVideo, kVideoCodecType));
    }
    if (stream.hasAudio) {
        // Sound alone has another stream type than sound beside pictures, so hasVideo changes the
        // audio id too. A stream with neither gives an empty list.
        groupIds.push_back(makeId(
            stream.hasVideo ? StreamGroupId::kAudio : StreamGroupId::kAudioOnly, kAudioCodecType));
    }
    return groupIds;
}

SetStreamInfosRequest makeStreamInfos(const LiveStream& stream, u64 streamId, bool isPresenter) {
    SetStreamInfosRequest request;
    request.m_streams.push_back({stream.name, streamId});
    request.m_isPresenter = isPresenter;
    VideoProxyParams& params = request.m_proxyParams;
    params.m_isAnchor = isPresenter;
    if (isPresenter) {
        params.m_streamName = stream.name;
        // The 64-bit id travels as two halves, low first: 0x100000002 gives 2 here and 1 in the
        // next field.
        params.m_presenterValueG = static_cast<u32>(streamId);
        params.m_presenterValueH = static_cast<u32>(streamId >> 32);
    } else {
        params.m_streamNames = {stream.name};
    }
    return request;
}

VideoProxyListRequest makeProxyList(const LiveStream& stream, u64 streamId, bool isPresenter,
                                    const std::vector<ProxyAddrInfo>& proxies) {
    std::vector<StreamAllocateInfo> entries = entriesOf(groupIdsOf(stream), proxies);
    if (!isPresenter) {
        return audienceAnswer(stream.appId, stream.name, streamId, std::move(entries));
    }
    PPresenterGetProxyListRsp answer;
    // A presenter's entries form a plain list without the name as a key; the name goes only in the
    // request.
    answer.m_allocatedStreams = std::move(entries);
    VideoProxyListRequest request;
    request.m_seqId = streamId;
    request.m_streamName = stream.name;
    request.m_kind = request.makeKind(request.kPresenterAnswer, true);
    request.m_data = frameOf(answer, stream.appId);
    return request;
}

VideoProxyListRequest makeAudienceProxyList(u32 appId, const std::string& name, u64 streamId,
                                            const std::set<StreamGroupId>& groupIds,
                                            const std::vector<ProxyAddrInfo>& proxies) {
    return audienceAnswer(appId, name, streamId, entriesOf(groupIds, proxies));
}

VideoProxyListRequest makeCdnProxyList(u32 appId, const CdnGroupId& groupId,
                                       const std::vector<ProxyAddrInfo>& proxies) {
    PCDNGetProxyListRsp answer;
    // A reference into the answer, so the record must be filled before frameOf marshals it.
    ProxyListRecord& entry = answer.m_allocatedStreams.emplace_back();
    entry.m_cdnGroupId = groupId;
    entry.m_proxies = proxies;

    VideoProxyListRequest request;
    request.m_kind = request.makeKind(request.kCdnAnswer, false);
    request.m_data = frameOf(answer, appId);
    return request;
}

}  // namespace VXMediaTrans::standin
