#pragma once

#include <span>
#include <string>

#include <vxmediatrans/requests/rtmp.h>

/// The entries of the RTMP push for the request handlers. They turn the host's terms into those of
/// `RtmpImp`, which says what each does. None keeps the bytes that it is given.
namespace VXMediaTrans::RtmpHelper {

void init(u64 streamId);
void setCallback(u64 streamId);
void start(u64 streamId, const std::string& url, const std::string& playPath);
void uninit(u64 streamId);

void setVideoHeader(u64 streamId, std::span<const u8> header);
void setVideoParam(u64 streamId, const RtmpMediaParamRequest::Video& video);
void setAudioParam(u64 streamId, const RtmpMediaParamRequest::Audio& audio);
void sendVideoData(u64 streamId, std::span<const u8> data, u32 ptsMs, u32 dtsMs, bool keyframe);
void sendAudioData(u64 streamId, std::span<const u8> data, u32 timestampMs);

void setStreamValue(u64 streamId, u32 policyKind);
void changeUrl(u64 streamId, const std::string& url);
void reconnect(u64 streamId);
void onNetworkTypeChange(u32 netState);

}  // namespace VXMediaTrans::RtmpHelper
