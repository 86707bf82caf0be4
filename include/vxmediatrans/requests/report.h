#pragma once

#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Query: one of the figures that the media paths keep up to date.
struct RuntimeInfoRequest : Record<1> {
    u32 m_key = 0;
    u32 m_defaultValue = 0;
    u32 m_value = 0;  ///< Out: the figure, or the default while there is none.
};

/// Direct: the state of the host's signal access point, for the first-play reports.
struct AccessPointInfoRequest : Record<50> {
    u32 m_ip = 0;
    u32 m_rttMs = 0;
    u32 m_lastStatus = 0;
    u8 m_noAnswerCount = 0;
    u8 m_extra = 0;  ///< Reported as it is.
};

/// Direct: counts one captured or encoded frame of a published stream in its heart report.
struct PublishFrameCountRequest : Record<77> {
    u64 m_streamId = 0;
    u32 m_encodedSize = 0;  ///< Adds to the encoder's code rate; not read for a raw frame.
    bool m_isRaw = false;
    bool m_isVideo = false;
};

/// Direct: the moment from which a stream's load time is measured.
struct LoadTimeBaseRequest : Record<79> {
    bool m_isUpstream = false;
    u64 m_baseStamp = 0;  ///< Of the host's 64-bit clock.
    u64 m_streamId = 0;
};

/// The user interface began or stopped waiting for a stream's first picture.
struct UiBeginStatusRequest : Record<73> {
    bool m_isBegin = false;
    u64 m_timestamp = 0;
    u64 m_streamId = 0;
};

/// Direct: sets the dimension "stream_src" of a stream's reports.
struct StreamSourceRequest : Record<6500> {
    u64 m_streamId = 0;
    std::string m_source;
};

/// Sets the dimensions "h265", "sphd_flag" and "encodetype" of a stream's reports.
struct EncodingDimensionsRequest : Record<6501> {
    u64 m_streamId = 0;
    bool m_isH265 = false;
    bool m_isSuperHd = false;
    std::string m_encodeType;
};

/// Sets the dimension "stream_description" of a stream's reports.
struct StreamDescriptionRequest : Record<6502> {
    u64 m_streamId = 0;
    std::string m_description;
};

/// Sets the dimension "session_desc" of a stream's reports.
struct SessionDescriptionRequest : Record<6504> {
    u64 m_streamId = 0;
    std::string m_description;
};

}  // namespace VXMediaTrans
