/*
 * Turns the proxies' parameter messages into stored settings and calls on the audio parts that act
 * on them. Each handler logs its message, applies the keys through shared helpers and, for most
 * kinds, ends by giving the parameters to the packet handler. Key maps are partial updates: a key
 * that is absent leaves its setting as it was. All handlers write to the same m_config, so where
 * two messages carry the same setting, the later one wins.
 */
#include <string>

#include <vxmediatrans/events/publish.h>

#include "audio/audio_config_manager.h"
#include "audio/audio_context.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/fec/rs_sender_fec_queue.h"
#include "audio/link/audio_link_manager.h"
#include "audio/link/probing/audio_proxy_detect.h"
#include "audio/media_param_keys.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "protocol/messages/audio_params.h"
#include "protocol/messages/stream_config.h"
#include "video/link/link_context.h"

namespace VXMediaTrans {
namespace {

namespace Key = MediaParamKey;

constexpr const char* kTag = LogTag::kAudioParam;

/// Bits of the play control keys.
constexpr u32 kFrameKeyFlagBit = 1;
constexpr u32 kPullPlayBit = 2;
// The pull bit depends on the message: under kWqPlayControl it is 4, under kPlayControl it is 2.
// The key-flag bit is 1 in both.
constexpr u32 kWqPullPlayBit = 4;

// Wraps a member setter in a plain function, so that setters with different parameter types fit
// one table column. The value converts implicitly to the setter's type; for a bool, any non-zero
// number becomes true.
template <auto kSetter>
void store(AudioServerConfig& config, u32 value) {
    (config.*kSetter)(value);
}

// Ties a key to its name in the log and to the setter that stores it. A new key of this kind needs
// just another row in the table.
struct MultiResendKey {
    u16 m_key;
    const char* m_name;
    void (*m_store)(AudioServerConfig& config, u32 value);
};

// clang-format off
constexpr MultiResendKey kMultiResendKeys[] = {
    {Key::kEnableMultiResend, "SIT_ENABLE_MULTI_RESEND", store<&AudioServerConfig::setMultiResend>},
    {Key::kEnableUpDoubleCopies, "SIT_ENABLE_UP_DOUBLE_COPIES",
     store<&AudioServerConfig::setUpDoubleCopies>},
    {Key::kMultiResendInterval, "SIT_MULTI_RESEND_INTERVAL",
     store<&AudioServerConfig::setResendInterval>},
    {Key::kMultiResendTimeout, "SIT_MULTI_RESEND_TIMEOUT",
     store<&AudioServerConfig::setResendTimeout>},
    {Key::kMultiResendNakInterval, "SIT_MULTI_RESEND_NAK_INTERVAL",
     store<&AudioServerConfig::setNakInterval>},
    {Key::kMultiResendSackInterval, "SIT_MULTI_RESEND_SACK_INTERVAL",
     store<&AudioServerConfig::setSackInterval>},
    {Key::kMultiResendNakViaTcp, "SIT_MULTI_RESEND_NAK_VIA_TCP",
     store<&AudioServerConfig::setNakViaTcp>},
    {Key::kQuality, "SIT_QUALITY", store<&AudioServerConfig::setQuality>},
};
// clang-format on

RsFecParams readRsFecParams(const std::map<u16, u32>& values) {
    // The enumerators are the wire keys, counted from 0 (kEnable) to 6 (kMaxRatio), so their order
    // must not change. The initialisers below follow the order of the struct's fields instead, as
    // C++ requires.
    enum : u16 { kEnable, kSourceCount, kLossOrN, kLossModel, kTimeout, kRttThreshold, kMaxRatio };
    // The u8 fields keep the low 8 bits of their values: 300 would arrive as 44.
    return {
        .m_enable = valueOr(values, kEnable) != 0,
        .m_sourceCount = static_cast<u8>(valueOr(values, kSourceCount)),
        .m_timeoutMs = valueOr(values, kTimeout),
        .m_lossOrN = static_cast<u8>(valueOr(values, kLossOrN)),
        .m_lossModel = valueOr(values, kLossModel) != 0,
        .m_rttThreshold = valueOr(values, kRttThreshold),
        .m_maxRatio = static_cast<u8>(valueOr(values, kMaxRatio)),
    };
}

}  // namespace

void AudioConfigManager::onQVSSetMediaParam(const PSetMediaParam& message) {
    const Params& params = message.m_params;
    logMessage(kLogInfo, "%s recv qvs set media audio params, size %u", kTag,
               static_cast<u32>(params.size()));
    applyUplinkKeys(params, __func__);
    // The quality key is used twice. Here it is reduced to low or high for the encoder;
    // applyMultiResendKeys below stores the number itself through setQuality.
    if (const u32* quality = findValue(params, Key::kQuality)) {
        logMessage(kLogInfo, "AudioPacketHandler::onQVSSetMediaParam SIT_QUALITY %d ", *quality);
        setEncodeQuality(*quality != 0);
    }
    applyFrameKeys(params, __func__);
    if (const u32* enable = findValue(params, Key::kFastAccessEnable)) {
        m_config.setFastAccessEnable(*enable != 0);
        logMessage(kLogInfo, "%s AudioProtocolHandler::onQVSSetMediaParam fastaccessenable %s",
                   kTag, *enable != 0 ? "yes" : "no");
    }
    if (params.contains(Key::kProxyDetect)) {
        m_audio.getAudioProxyDetect().initConfig(params);
    }
    applyPlayKey(params);
    m_audio.setNonMergeLinkUploadParam(&message);
    applyMultiResendKeys(params, /*isMergeLink=*/false);
    // Copies the whole map, including the keys already applied above, so the packet handler picks
    // out what it needs by itself.
    m_audio.getAudioPacketHandler().setQVSMediaParam({params.begin(), params.end()});
}

void AudioConfigManager::onWQSetMediaParam(const PSetMediaParam& message) {
    const Params& params = message.m_params;
    std::string text;
    // Lists the pairs in ascending key order; {3: 1, 7: 0} becomes "3:1 7:0 ".
    for (const auto& [key, value] : params) {
        text += std::to_string(key) + ':' + std::to_string(value) + ' ';
    }
    logMessage(kLogInfo, "%s recv set media audio params. params:%s", kTag, text.c_str());
    applyUplinkKeys(params, __func__);
    if (const u32* checkSum = findValue(params, Key::kWqUploadCheckSum)) {
        m_audio.setUploadCheckSum(*checkSum != 0);
    }
    if (const u32* checkSum = findValue(params, Key::kWqDownloadCheckSum)) {
        m_audio.getAudioPacketHandler().setCheckSumControl(*checkSum != 0);
    }
    // A word of 5 sets the key flag and pull play, 4 sets pull play alone, and 0 clears both.
    // Without the key, neither changes.
    if (const u32* control = findValue(params, Key::kWqPlayControl)) {
        const bool pull = (*control & kWqPullPlayBit) != 0;
        m_audio.setFrameKeyFlag((*control & kFrameKeyFlagBit) != 0);
        m_config.setPlayMode(pull);
        logMessage(kLogInfo, "%s recv config audio play mode from server.(%s)", kTag,
                   playModeText(pull));
    }
    applyFrameKeys(params, __func__);
    if (params.contains(Key::kProxyDetect)) {
        m_audio.getAudioProxyDetect().initConfig(params);
    }
    applyBigDataKeys(params, Key::kWqBigDataSwitch, Key::kWqBigDataInterval);
}

// Takes a narrower set than the QVS handler: uplink, frame, fast-access and proxy-detect keys are
// not looked at. A quality key is stored by the table in applyMultiResendKeys but does not pass
// through setEncodeQuality.
void AudioConfigManager::onMergeLinkSetMediaParam(const PSetMediaParam& message) {
    const Params& params = message.m_params;
    logMessage(kLogInfo, "%s recv merge link set media audio params, size %u", kTag,
               static_cast<u32>(params.size()));
    applyBigDataKeys(params, Key::kBigDataSwitch, Key::kBigDataInterval);
    applyPlayKey(params);
    m_audio.setMergeLinkUploadParam(message);
    applyMultiResendKeys(params, /*isMergeLink=*/true);
    m_audio.getAudioPacketHandler().setMergeLinkMediaParam({params.begin(), params.end()});
}

// Unlike the key maps, this message has fixed fields, so applying it overwrites the whole group of
// resend settings, whatever earlier keys had stored.
void AudioConfigManager::onSetMultiResendParams(const PSetMultiResendParams& message) {
    logMessage(kLogInfo,
               "%s recv set media multi resend params.(enableMultiResend:%u,upLinkDoubleCopy:%u,"
               "jitterBufferLen:%u,minResendInterval:%u,minNoDataInterval:%u)",
               kTag, message.m_enableMultiResend, message.m_upLinkDoubleCopy,
               message.m_jitterBufferLen, message.m_minResendInterval, message.m_minNoDataInterval);
    m_audio.setMultiResendParam(message);
    applyMultiResendParams(message);
    m_audio.getAudioPacketHandler().setMultiResendParams(message);
}

void AudioConfigManager::onMediaRsFecControl(const PStreamKeyValues& control) {
    const StreamGroupId& groupId = control.m_streamGroupId;
    // The control message can name a group of another kind; such a message is dropped before the
    // stream lookup.
    if (!groupId.isAudio()) {
        logMessage(kLogInfo, "%s onMediaRsFecControl not audio stream sgid:%s", kTag,
                   groupId.toString().c_str());
        return;
    }
    m_audio.setStreamRsFecParam(streamBooks().getStreamIdBySgid(groupId, StreamRole::kPresenter),
                                readRsFecParams(control.m_values));
}

void AudioConfigManager::applyUplinkKeys(const Params& params, const char* source) {
    constexpr u32 kDoubleLinkStyle = 2;
    if (const u32* word = findValue(params, Key::kUploadFec)) {
        m_audio.setUploadFecParam(*word);
    }
    if (const u32* style = findValue(params, Key::kTransportStyle)) {
        logMessage(kLogInfo, "%s AudioConfigManager::%s SIT_MEDIA_TRANFPORT_STYLE %d", kTag, source,
                   *style);
        // Style 2 alone means a double link; any other value, 0 included, switches it off. The
        // links then get the value read back from the config, which keeps the two in step.
        m_config.setDoubleLink(*style == kDoubleLinkStyle);
        audio::audioLinks().setDoubleLink(m_config.isDoubleLink());
    }
}

void AudioConfigManager::applyFrameKeys(const Params& params, const char* source) {
    // This key is the gate for the whole group: without it the other frame keys are ignored, even
    // if they are present.
    const u32* other = findValue(params, Key::kFramesForOtherCodecs);
    if (other == nullptr) {
        return;
    }
    const u32* listed = findValue(params, Key::kFramesForListedCodecs);
    const u32* ftMode = findValue(params, Key::kFtMode);
    // The three values go to the uploader together or not at all, so it does not see a mixture of
    // old and new ones. Each is cut to its low 8 bits, while the log shows the full number.
    if (listed != nullptr && ftMode != nullptr) {
        m_audio.setUploadPrepareParam(static_cast<u8>(*other), static_cast<u8>(*listed),
                                      static_cast<u8>(*ftMode));
        logMessage(kLogInfo, "%s AudioConfigManager::%s frames[%u %u] mode:%u", kTag, source,
                   *other, *listed, *ftMode);
    }
    if (const u32* threshold = findValue(params, Key::kThreshold)) {
        logMessage(kLogInfo, "%s AudioConfigManager::%s threshold %u", kTag, source, *threshold);
    }
}

void AudioConfigManager::applyPlayKey(const Params& params) {
    if (const u32* control = findValue(params, Key::kPlayControl)) {
        m_audio.setFrameKeyFlag((*control & kFrameKeyFlagBit) != 0);
        m_config.setPlayMode((*control & kPullPlayBit) != 0);
    }
}

// The callers pass the key numbers because the WQ and merge-link messages carry the same two
// settings under different keys. Each key is applied independently of the other.
void AudioConfigManager::applyBigDataKeys(const Params& params, u16 switchKey, u16 intervalKey) {
    if (const u32* on = findValue(params, switchKey)) {
        m_config.setBigDataSwitch(*on != 0);
    }
    if (const u32* steps = findValue(params, intervalKey)) {
        m_config.setBigDataInterval(*steps);
    }
}

void AudioConfigManager::applyMultiResendKeys(const Params& params, bool isMergeLink) {
    const char* source =
        isMergeLink ? "setMergeLinkMediaParam" : "AudioConfigManager::setQVSMediaParam";
    // Walks the table rather than the message, so settings are stored in table order and keys
    // without a row are skipped. isMergeLink affects the log text alone, not what is stored.
    for (const MultiResendKey& row : kMultiResendKeys) {
        if (const u32* value = findValue(params, row.m_key)) {
            const char* tail = isMergeLink || row.m_key == Key::kQuality ? " " : "";
            logMessage(kLogInfo, "%s %s %s %d%s", kTag, source, row.m_name, *value, tail);
            row.m_store(m_config, *value);
        }
    }
}

void AudioConfigManager::applyMultiResendParams(const PSetMultiResendParams& message) {
    m_config.setMultiResend(message.m_enableMultiResend);
    m_config.setUpDoubleCopies(message.m_upLinkDoubleCopy);
    // Crossed, and a new receiver crosses them back.
    m_config.setResendInterval(message.m_jitterBufferLen);
    // With m_jitterBufferLen 200, m_minResendInterval 50 and m_minNoDataInterval 30, the config
    // holds resend interval 200, resend timeout 50 and NAK interval 30. Straightening the names
    // here alone would break the exchange with the receiver, which expects them crossed. The keys
    // in kMultiResendKeys are stored without crossing.
    m_config.setResendTimeout(message.m_minResendInterval);
    m_config.setNakInterval(message.m_minNoDataInterval);
    m_config.setSackInterval(message.m_sackInterval);
    m_config.setNakViaTcp(message.m_sendNakViaTcp);
    // Printed from the config after storing, so the same numbers appear under other names than in
    // the line that onSetMultiResendParams logs.
    logMessage(kLogInfo,
               "%s multiResend: %u double link: %u resend interval: %u resend timeout: %u "
               "nak interval: %u sack interval: %u sendNakViaTcp: %u",
               kTag, m_config.isMultiResend(), m_config.isUpDoubleCopies(),
               m_config.getResendInterval(), m_config.getResendTimeout(), m_config.getNakInterval(),
               m_config.getSackInterval(), m_config.isNakViaTcp());
}

// Maps the proxy's yes or no to quality 2 or 0 and tells the host only when that is a change and
// the application has not chosen for itself.
void AudioConfigManager::setEncodeQuality(bool high) {
    constexpr u32 kLowQuality = 0;
    constexpr u32 kHighQuality = 2;
    const u32 quality = high ? kHighQuality : kLowQuality;
    // Must be read before the new value is stored, or the comparison below would find them equal
    // each time and the host would hear of no change.
    const u32 previous = m_config.getProxyEncodeQuality();
    // Stored even when the application's own choice wins, so the config reflects the proxy's
    // latest wish and later messages are compared with it.
    m_config.setProxyEncodeQuality(quality);

    // From the host, 0 to 2 is a choice that overrides the proxy; 3 (kNoAudioQuality) leaves the
    // decision to it.
    const u32 appQuality = host::settings().getAudioQuality();
    if (appQuality != IHostSettings::kNoAudioQuality) {
        logMessage(kLogInfo,
                   "%s app has config audio encode quality, ignore proxy config, appQuality %u, "
                   "proxyQuality %u",
                   LogTag::kConfig, appQuality, quality);
    } else if (quality == previous) {
        logMessage(kLogInfo, "%s ignore same audio encode quality %u", LogTag::kConfig, quality);
    } else {
        // With no choice by the application, going from 0 to 2 sends one event, and a second
        // message asking for 2 is just logged. The event is a local that the receiver borrows, so
        // it must copy what it wants to keep.
        AudioEncodeQualityEvent event;
        event.m_media = AudioEncodeQualityEvent::kAudio;
        event.m_audioQuality = quality;
        host::deliver(event);
    }
}

}  // namespace VXMediaTrans
