#pragma once

#include <vxmediatrans/types.h>

/// The keys of a "set media param" message.
namespace VXMediaTrans::MediaParamKey {

inline constexpr u16 kFramesForOtherCodecs = 314;
inline constexpr u16 kFramesForListedCodecs = 315;
inline constexpr u16 kFtMode = 316;
inline constexpr u16 kThreshold = 317;
inline constexpr u16 kTransportStyle = 384;
inline constexpr u16 kUploadFec = 4099;
inline constexpr u16 kQuality = 4135;
inline constexpr u16 kProxyDetect = 4144;
inline constexpr u16 kProxyDetectPingSize = 4145;
inline constexpr u16 kProxyDetectPingIntervalMs = 4146;
inline constexpr u16 kProxyDetectTimeoutSeconds = 4147;

// Of the QVS and the merge-link form
inline constexpr u16 kEnableMultiResend = 4128;
inline constexpr u16 kEnableUpDoubleCopies = 4129;
inline constexpr u16 kMultiResendInterval = 4130;
inline constexpr u16 kMultiResendTimeout = 4131;
inline constexpr u16 kMultiResendNakInterval = 4132;
inline constexpr u16 kMultiResendSackInterval = 4133;
inline constexpr u16 kMultiResendNakViaTcp = 4134;
inline constexpr u16 kPlayControl = 4143;
inline constexpr u16 kFastAccessEnable = 4176;
inline constexpr u16 kBigDataSwitch = 4177;
inline constexpr u16 kBigDataInterval = 4180;

// Of the WQ form, which gives two of those numbers another meaning
inline constexpr u16 kWqBigDataSwitch = 4128;
inline constexpr u16 kWqBigDataInterval = 4131;
inline constexpr u16 kWqUploadCheckSum = 4136;
inline constexpr u16 kWqDownloadCheckSum = 4137;
inline constexpr u16 kWqPlayControl = 4138;

}  // namespace VXMediaTrans::MediaParamKey
