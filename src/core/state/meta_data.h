#pragma once

#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The numbered values that a publisher announces with its stream.
using MetaData = std::map<u8, u32>;

/// What a value of MetaData holds when it is not known.
inline constexpr u32 kMetaDataUnset = 0xFFFFFFFF;

struct MetaDataKey {
    static constexpr u8 kBitRate = 7;
    static constexpr u8 kCurrentBitRate = 8;
    static constexpr u8 kMaxBitRate = 9;
    static constexpr u8 kTotalBitRate = 10;
    static constexpr u8 kResolution = 11;  ///< Width in the upper 16 bits, height in the lower.
    static constexpr u8 kFrameRate = 12;
    static constexpr u8 kStartTime = 16;
    static constexpr u8 kReserved = 17;
    static constexpr u8 kCodeRate = 38;
    static constexpr u8 kPublishId = 40;
    static constexpr u8 kResendJitter = 41;
    static constexpr u8 kClientType = 42;
    static constexpr u8 kEncodeType = 46;
    static constexpr u8 kTranscoded = 47;
    static constexpr u8 kSameAsOriginal = 49;
    static constexpr u8 kCopyOfChannel = 50;
    static constexpr u8 kServiceType = 51;  ///< Not 0: the service has no video.
    static constexpr u8 kStreamContent = 52;
    static constexpr u8 kMicPos = 100;
    static constexpr u8 kAudioSubscribe = 113;  ///< Present: sent unasked. 1: with a backlog.
    static constexpr u8 kFirstFastSeq = 114;    ///< This and the next three: the backlog.
    static constexpr u8 kLastFastSeq = 115;
    static constexpr u8 kFirstFastStamp = 117;
    static constexpr u8 kLastFastStamp = 118;
    static constexpr u8 kResendLimit = 202;
    static constexpr u8 kAliveTime = 255;
};

/// The keys that belong to the hosts: the module only carries them from publisher to viewer.
constexpr bool isExtraMetaDataKey(u32 key) {
    return key == 61 || (key >= 80 && key <= 111);
}

/// The hosts' entries of a meta data map with keys of any width.
template <class Key>
MetaData extraMetaDataOf(const std::map<Key, u32>& metaData) {
    MetaData extra;
    for (const auto& [key, value] : metaData) {
        if (isExtraMetaDataKey(key)) {
            extra.emplace(static_cast<u8>(key), value);
        }
    }
    return extra;
}

}  // namespace VXMediaTrans
