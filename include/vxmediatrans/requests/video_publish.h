#pragma once

#include <map>
#include <string>
#include <vector>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Starts publishing the video of a stream whose proxies are known. Needs the channel.
struct StartPublishVideoRequest : Record<18> {
    u32 m_appId = 0;
    u32 m_startValue = 0;  ///< Announced to the viewers as meta data key 101.
    u32 m_bitRate = 0;
    u32 m_frameRate = 0;
    u32 m_width = 0;
    u32 m_height = 0;
    u32 m_encodeType = 0;
    u64 m_streamId = 0;
};

/// Stops publishing video; the stream can be started again. Needs the channel.
struct StopPublishVideoRequest : Record<19> {
    u32 m_appId = 0;
    u64 m_streamId = 0;  ///< 0 stops every published stream.
};

/// Gives a published stream up for good, audio and video. Needs the channel.
struct LeaveAnchorRoleRequest : Record<71> {
    u32 m_appId = 0;
    u64 m_streamId = 0;
};

/// When a frame passed each stage of the host's pipeline, for the delay reports.
struct VideoStageStamps {
    u32 m_captured = 0;
    u32 m_encodeStarted = 0;
    u32 m_encodeEnded = 0;
    u32 m_output = 0;      ///< Left the host's output queue.
    u32 m_handedOver = 0;  ///< Was given to the module.
};

/// One encoded video frame to publish. Needs the channel.
struct VideoUploadDataRequest : Record<21> {
    u32 m_appId = 0;  ///< Not read: frames belong to the current app.
    u32 m_pts = 0;
    u32 m_dts = 0;  ///< On the host's clock; also the frame's capture stamp.
    u32 m_length = 0;
    u32 m_frameType = 0;  ///< A code of the media engine; a key frame carries its IDR code.
    u64 m_streamId = 0;
    u8* m_data = nullptr;  ///< Taken over by the module.
    VideoStageStamps m_stages;
};

/// The encoder's settings changed. Needs the channel.
struct UpdateEncoderInfoRequest : Record<53> {
    u32 m_appId = 0;
    u32 m_bitRate = 0;
    u32 m_frameRate = 0;
    u32 m_width = 0;
    u32 m_height = 0;
    u64 m_streamId = 0;
};

/// One sample of the capture device's state, for the upload statistics. Needs the channel.
struct VideoCaptureInfoRequest : Record<27> {
    u32 m_appId = 0;
    u32 m_captureValues[3] = {};  ///< The host's own; stored, never interpreted.
    u64 m_streamId = 0;
    u8 m_cameraId = 0;  ///< A change counts as a camera switch.
};

/// Meta data to announce with the published streams. Only keys 61 and 80 to 111 are kept.
struct SetExtraMetaDataRequest : Record<25> {
    std::map<u8, u32> m_metaData;
};

/// Values to broadcast to the viewers. Only keys below 127 are kept.
struct SetExtraBroadcastDataRequest : Record<26> {
    std::map<u32, u32> m_numbers;
    std::map<u32, std::string> m_texts;
};

/// Describes the original, transcoded and copied channels of an app. Needs the channel.
struct SetChannelMetaDataRequest : Record<43> {
    u32 m_appId = 0;
    std::map<u64, std::map<u16, u32>> m_metaDataByChannel;
};

/// Tells the proxies to start or stop relaying to an RTMP server. Needs the channel.
struct NotifyRtmpStreamRequest : Record<45> {
    u32 m_appId = 0;  ///< With 0 the request is ignored.
    bool m_started = false;
    std::map<std::string, std::string> m_params;
};

/// Asks the servers to record the published video. Needs the channel.
struct StartVideoRecordRequest : Record<16> {
    u32 m_appId = 0;
    u32 m_mode = 0;
    std::string m_businessId;
    std::vector<u64> m_uids;
};

/// Ends the recording. Needs the channel.
struct StopVideoRecordRequest : Record<17> {
    u32 m_appId = 0;
};

}  // namespace VXMediaTrans
