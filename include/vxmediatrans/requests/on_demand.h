#pragma once

#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

// The module has no on-demand player and no downloader of its own. It accepts their requests so
// that a host can treat all its streams alike: the player's are logged, the rest have no effect.

struct VodPauseRequest : Record<4003> {
    u64 m_streamId = 0;
    bool m_pause = false;
    std::string m_url;
};

struct VodSeekRequest : Record<4005> {
    u64 m_streamId = 0;
    u32 m_presentTime = 0;
    std::string m_url;
};

struct VodReadDataRequest : Record<4006> {
    std::string m_url;
    u64 m_offset = 0;
    u64 m_length = 0;
    u8 m_flags[2] = {};
    u64 m_streamId = 0;
};

struct VodTrickPlayRequest : Record<4010> {
    u64 m_streamId = 0;
    u32 m_playSpeed = 0;
    std::string m_url;
};

struct VodLoopPlayRequest : Record<4011> {
    u64 m_streamId = 0;
    bool m_loop = false;
    std::string m_url;
};

struct VodHttpDnsIpsRequest : Record<4012> {
    u64 m_streamId = 0;
    std::string m_ips;
    std::string m_url;
};

struct VodMaxCacheTimeRequest : Record<4013> {
    u64 m_streamId = 0;
    u32 m_time = 0;
    std::string m_url;
};

struct TieAVStreamUrlRequest : Record<6203> {
    std::string m_url;
    u64 m_streamId = 0;
};

struct DownloadSetupRequest : Record<6200> {
    std::string m_text;
};

struct DownloadTaskRequest : Record<6201> {
    u64 m_taskId = 0;
    std::string m_url;
    std::string m_text;
};

struct PauseDownloadRequest : Record<6202> {
    u64 m_taskId = 0;
    std::string m_url;
    bool m_pause = false;
    std::string m_text;
};

struct DownloadOptionsRequest : Record<6209> {
    std::string m_url;
    u64 m_taskId = 0;
    u32 m_options[2] = {};
};

/// Further codes of this family, whose records are not read at all.
inline constexpr u32 kIgnoredOnDemandCodes[] = {4008, 6204, 6205, 6208, 6210};

}  // namespace VXMediaTrans
