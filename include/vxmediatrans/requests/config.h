#pragma once

#include <map>
#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Numbered settings of the whole module. Unknown keys are logged and ignored.
struct SetAppConfigRequest : Record<36> {
    std::map<u32, u32> m_configs;
};

/// Numbered settings of one published stream; keys that are not named keep their values.
struct SetPublisherConfigsRequest : Record<56> {
    u32 m_appId = 0;  ///< Not read.
    u64 m_streamId = 0;
    std::map<u32, u32> m_configs;
};

/// Query: one setting given with `SetPublisherConfigsRequest`.
struct PublisherConfigValueRequest : Record<208> {
    u32 m_key = 0;
    u32 m_value = 0;  ///< Out.
    u64 m_streamId = 0;
    u32 m_defaultValue = 0;
};

/// Numbered settings of one watched stream, kept until the stream is closed.
struct SetStreamConfigsRequest : Record<57> {
    u32 m_appId = 0;  ///< Not read.
    u64 m_streamId = 0;
    std::map<u32, u32> m_configs;
};

/// Direct: configuration pushed by the servers. It may start dialing tests, and its entry
/// "transDynamicConfigs" holds the dynamic configuration as JSON.
struct SetDynamicConfigsRequest : Record<6302> {
    u32 m_appId = 0;  ///< Not read.
    std::map<std::string, std::string> m_params;
};

/// Direct: the servers' list of proxies for a dialing test.
struct DialingProxyListRequest : Record<6301> {
    std::string m_data;
};

/// Direct: says whether the audio or the video side wants low latency at present.
struct AutoLowLatencyStateRequest : Record<2> {
    bool m_isAudio = false;
    u8 m_state = 0;  ///< Non-zero: wanted.
    u64 m_streamId = 0;
};

}  // namespace VXMediaTrans
