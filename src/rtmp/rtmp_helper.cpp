#include "rtmp/rtmp_helper.h"

#include "rtmp/rtmp_imp.h"

namespace VXMediaTrans::RtmpHelper {
namespace {

i32 asSigned(u32 value) {
    return static_cast<i32>(value);
}

}  // namespace

void init(u64 streamId) {
    RtmpImp::instance().init(streamId);
}

void setCallback(u64 streamId) {
    RtmpImp::instance().setCallback(streamId);
}

void start(u64 streamId, const std::string& url, const std::string& playPath) {
    RtmpImp::instance().start(streamId, url, playPath);
}

void uninit(u64 streamId) {
    RtmpImp::instance().uninit(streamId);
}

void setVideoHeader(u64 streamId, std::span<const u8> header) {
    RtmpImp::instance().setVideoHeader(streamId, std::string(header.begin(), header.end()));
}

void setVideoParam(u64 streamId, const RtmpMediaParamRequest::Video& video) {
    RtmpImp::instance().setVideoParam(
        streamId, {.m_width = asSigned(video.m_width),
                   .m_height = asSigned(video.m_height),
                   .m_fps = asSigned(video.m_fps),
                   .m_minBitrate = asSigned(video.m_minBitrate),
                   .m_maxBitrate = asSigned(video.m_maxBitrate),
                   .m_initBitrate = asSigned(video.m_initBitrate),
                   .m_encodeType = static_cast<RtmpEncodeType>(video.m_encodeType)});
}

void setAudioParam(u64 streamId, const RtmpMediaParamRequest::Audio& audio) {
    RtmpImp::instance().setAudioParam(streamId,
                                      {.m_aacObjectType = RtmpAudioParams::kAacLowComplexity,
                                       .m_channels = asSigned(audio.m_channels),
                                       .m_sampleRate = asSigned(audio.m_sampleRate),
                                       .m_bitsPerSample = asSigned(audio.m_bitsPerSample),
                                       .m_audioBitrate = asSigned(audio.m_bitrate)});
}

void sendVideoData(u64 streamId, std::span<const u8> data, u32 ptsMs, u32 dtsMs, bool keyframe) {
    RtmpImp::instance().sendVideoData(streamId, {data, asSigned(ptsMs), asSigned(dtsMs), keyframe});
}

void sendAudioData(u64 streamId, std::span<const u8> data, u32 timestampMs) {
    RtmpImp::instance().sendAudioData(streamId, {data, asSigned(timestampMs)});
}

void setStreamValue(u64 streamId, u32 policyKind) {
    RtmpImp::instance().setStreamValue(streamId, static_cast<FlowControlKind>(policyKind));
}

void changeUrl(u64 streamId, const std::string& url) {
    RtmpImp::instance().changeUrl(streamId, url);
}

void reconnect(u64 streamId) {
    RtmpImp::instance().reconnect(streamId);
}

void onNetworkTypeChange(u32 netState) {
    RtmpImp::instance().onNetworkTypeChange(netState);
}

}  // namespace VXMediaTrans::RtmpHelper
