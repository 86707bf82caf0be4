#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The answer to a request for a sub-stream. Other values can arrive.
enum class SubscribeResult : u8 {
    kAccepted = 0,
    kNoUplink = 1,
    kCycle = 2,
    kUnknownPeer = 3,
    kUplinkFull = 4,
    kKickedOff = 5,
    kNotInP2pMode = 6,
    kInvalidSubStream = 7,
    kAcceptedByUplink = 9,  ///< Also how the CDN accepts.
    kInvalidStreamId = 10,
    kServerHasNoBandwidth = 11,
    kPublisherLeaves = 12,
    kDifferentProxy = 13,
    kOldVersion = 14,
    kRefused = 15,
    kInvalidSubStreamNum = 16,
};

inline const char* getSubscribeResultText(SubscribeResult result) {
    constexpr const char* kTexts[] = {
        "ACCEPT_SUBSCRIBE",
        "EMPTY_UPLINK_BW",
        "DETECT_SUBSCRIBE_CYCLE",
        "EMPTY_PEER_INFO",
        "SUBSCRIBE_UPLINK_NOT_ENOUGH",
        "PUBLISHER_KICK_OFF",
        "NOT_SUBSCRIBER",
        "INVALID_SUB_STREAM",
        "",
        "ACCEPT_BY_SUBSCRIBER_UPLINK",
        "INVALID_STREAMID",
        "SERVER_EMPTY_BW",
        "PUBLISHER_LEAVE",
        "DIFFERENT_VIDEO_PROXY",
        "OLD_VERSION_REQ",
        "",
        "INVALID_MAX_SUBSTREAM_NUM",
    };
    return result <= SubscribeResult::kInvalidSubStreamNum ? kTexts[static_cast<u8>(result)] : "";
}

}  // namespace VXMediaTrans
