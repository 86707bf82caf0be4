// How a receiver takes the host's parameters and makes its stream known.

#include <cstdlib>

#include <vxmediatrans/events/signal.h>
#include <vxmediatrans/requests/stream.h>

#include "audio/downlink/receive/receive_context.h"
#include "core/state/app_id_info.h"
#include "core/state/meta_data.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/masking.h"
#include "foundation/text/text_utils.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/receiver/p2p_receiver.h"
#include "p2p/sub_stream.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/wire/packet_writer.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/video_stage_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pCdn;
// Used by buildStreamKey() in place of calcRateCode(), so a FLAC stream's code does not depend on
// its code rate.
constexpr u16 kFlacRateCode = 46;
/// Lower values of "isSupportP2P" name no CDN brand.
constexpr u32 kFirstBrand = 2;
constexpr u32 kUserInfoEventKind = 4;

/// A further CDN vendor that the host can allow for pulls of single slices.
struct CdnVendor {
    // The key looked up in the host's parameters; readMultiCdnHosts() takes the vendor when its
    // value is exactly 1.
    const char* m_switchName;
    const char* m_host;  ///< A matter of the deployment; null for a vendor that serves no slices.
};
constexpr CdnVendor kCdnVendors[] = {
    {"multi_cdn_al", ""},
    {"multi_cdn_ws", nullptr},
    {"multi_cdn_tx", ""},
};

// Reads leading digits and stops at the first other character, so "12ab" gives 12, and empty or
// wordy text gives 0. The cast keeps the low 32 bits: "4294967297" gives 1.
u32 toNumber(const std::string& text) {
    return static_cast<u32>(std::strtoull(text.c_str(), nullptr, 10));
}

// A missing parameter gives 0, just as a "0" does, so callers cannot tell the two apart; only the
// log line shows the difference.
u32 findNumber(const std::map<std::string, std::string>& params, const char* name) {
    const std::string* text = findValue(params, name);
    if (text == nullptr) {
        logMessage(kLogInfo, "%s Warning! FindValue failed %s does  not exist", kTag, name);
        return 0;
    }
    return toNumber(*text);
}

/// The number between the first two dashes of a stream's name.
u64 presenterNumberOf(const std::string& streamKey) {
    // Both dashes are required, otherwise the answer is 0. The conversion needs no end position,
    // as it stops at the second dash by itself: "12-345-6" gives 345.
    const std::size_t first = streamKey.find('-');
    if (first == std::string::npos || streamKey.find('-', first + 1) == std::string::npos) {
        return 0;
    }
    return std::strtoull(streamKey.c_str() + first + 1, nullptr, 10);
}

// Both bitrate keys get the same code rate. The sequence bounds are 64 bits wide and are stored as
// 32-bit halves, high half first: 0x100000002 becomes 1 and 2. Without fast access the two bounds
// are ignored and their keys stay absent.
MetaData makeMetaData(u32 codeRate, bool withFastAccess, u64 firstSeq, u64 lastSeq) {
    enum Key : u8 {
        kFastAccessKind = 53,
        kFirstSeqHigh = 54,
        kFirstSeqLow = 55,
        kLastSeqHigh = 56,
        kLastSeqLow = 57,
    };
    constexpr u32 kFastAccessBySlices = 2;

    MetaData metaData{{MetaDataKey::kBitRate, codeRate}, {MetaDataKey::kTotalBitRate, codeRate}};
    if (withFastAccess) {
        metaData[kFastAccessKind] = kFastAccessBySlices;
        metaData[kFirstSeqHigh] = static_cast<u32>(firstSeq >> 32);
        metaData[kFirstSeqLow] = static_cast<u32>(firstSeq);
        metaData[kLastSeqHigh] = static_cast<u32>(lastSeq >> 32);
        metaData[kLastSeqLow] = static_cast<u32>(lastSeq);
        logMessage(kLogInfo, "%s fakeSliceStreamInfo beginSeqFastAccess %llu endSeqFastAccess %llu",
                   kTag, firstSeq, lastSeq);
    }
    return metaData;
}

}  // namespace

// The order matters. setIdentity() comes first because the report dimensions are filed under
// m_streamId. m_appId, readRates() and splitUrlText() must all be done before buildStreamKey(),
// which puts their results together, and the key must exist before startStream() begins to pull.
void P2PReceiver::onSetFlvParam(const FlvStreamParams& params, u32 streamType) {
    // Leaves before any member is changed, so a refused call keeps the receiver's earlier state.
    if (params.m_appId == 0 || params.m_uid == 0 || params.m_url.empty()) {
        logMessage(kLogInfo, "%s onSetFlvParam, parameter error appId %u uid %llu", kTag,
                   params.m_appId, params.m_uid);
        return;
    }
    const bool isFlac = streamType == StreamKind::kP2PFlac;
    setIdentity(params.m_streamId, streamType, params.m_uid,
                isFlac ? StreamType::kP2pFlacLive : StreamType::kP2pLive);
    m_appId = params.m_appId;
    m_lineId = params.m_flvId;
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kLine, m_lineId);
    m_p2pIpList = splitString(params.m_ipList, ",");
    readRates(params);
    const u32 brandValue = findNumber(params.m_params, "isSupportP2P");
    // "1" and a missing parameter both end up as brand 0, while "3" stays 3. The result goes into
    // the reports and into the stream key.
    const u32 brand = brandValue < kFirstBrand ? 0 : brandValue;
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kCdnBrand, brand);
    m_isFreeLine = findNumber(params.m_params, "isFreeLine");
    readMultiCdnHosts(params.m_params);
    splitUrlText(params.m_url);
    logMessage(kLogInfo,
               "%s onSetFlvParam cdnUrl %s streamName %s suffix %s fastAccess %u lineId %u "
               "codeRate %u presenterUid %llu urlUid %llu bitrate %u h265 %u ipList %s brand %u "
               "freeLine %u",
               kTag, maskUrl(m_urlParts.m_cdnUrl).c_str(), m_streamName.c_str(),
               m_urlParts.m_suffix.c_str(), params.m_hasFastAccess, m_lineId, m_codeRate,
               m_presenterUid, m_urlUid, m_bitrate, m_supportH265, params.m_ipList.c_str(), brand,
               m_isFreeLine);

    noteStartStage();
    m_rateCode = buildStreamKey(brand);
    AppIdInfo& streams = p2p::app().getAppIdInfo();
    streams.putUid(m_streamId, m_streamId, streamType);
    streams.setStreamParams(m_streamId, params.m_params);
    startStream(m_rateCode);
    audioRecv::trackSwitcher().creatTrackSwitcher(m_streamId, AudioStreamMode::kP2p, *this,
                                                  m_lineId);
}

// The signal counterpart of onSetFlvParam(). Rate and brand arrive as text and enter the stream
// key as they are, without calcRateCode() or the brand floor. Line, code rate and bitrate are not
// set on this path, and no track switcher is created.
void P2PReceiver::onSetP2PSignalStreamParam(const StartSignalStreamRequest& request,
                                            u32 streamType) {
    if (request.m_presenterUid == 0 || request.m_cdnUrl.empty()) {
        logMessage(kLogInfo, "%s onSetP2PSignalStreamParam, parameter error m_uid %llu url %s",
                   kTag, request.m_presenterUid, maskUrl(request.m_cdnUrl).c_str());
        return;
    }
    setIdentity(request.m_streamId, streamType, request.m_presenterUid, StreamType::kP2pSignal);
    m_appId = p2p::user().getAppId();
    // Must precede the next statement, which builds the stream key from m_streamName. With name
    // "abc", rate "4", brand "3" and app id 66 the key is "abc_4_3_66", the same layout that
    // buildStreamKey() gives.
    m_streamName = request.m_streamName;
    m_urlParts = {
        .m_cdnUrl = request.m_cdnUrl,
        .m_streamKey = m_streamName + '_' + request.m_rate + '_' + request.m_cdnBrand + '_' +
                       std::to_string(m_appId),
        .m_suffix = "slice",
        .m_antiCode = request.m_antiCode,
    };
    logMessage(kLogInfo,
               "%s onSetP2PSignalStreamParam cdnUrl %s streamName %s presenterUid %llu urlUid %llu "
               "brand %s streamId %llu",
               kTag, maskUrl(request.m_cdnUrl).c_str(), m_streamName.c_str(), m_presenterUid,
               m_urlUid, request.m_cdnBrand.c_str(), m_streamId);
    // The rate text serves as the group number here, cut to its low 16 bits.
    startStream(static_cast<u16>(toNumber(request.m_rate)));
}

// Common first step of both setup paths. Everything later that reports, logs or registers by
// m_streamId depends on it having run.
void P2PReceiver::setIdentity(u64 streamId, u32 streamType, u64 presenterUid,
                              StreamType reportType) {
    m_streamId = streamId;
    m_streamType = streamType;
    m_presenterUid = presenterUid;
    m_uid = p2p::myUid();
    // Mixes both uids, so it must be computed again whenever either changes. For uid 1 and
    // presenter 2 the XOR is 3, rotated left by 8 bits it is 768, and adding 2 % 256 gives 770.
    m_urlUid = calcUrlUid(m_uid, presenterUid);
    logMessage(kLogInfo, "%s generateUrlUid m_uid %llu pUid %llu m_urlUid %llu", kTag, m_uid,
               presenterUid, m_urlUid);
    m_statics->setStartStamp(host::tickCount());

    ReportCallbackManager& reports = p2p::reports();
    reports.addReportCallbacker(streamId, reportType);
    // It counts as failed until the CDN proxy has accepted the viewer.
    reports.addReportDimension(streamId, DimensionKey::kVideoLoginFail, "100");
    reports.addReportDimension(streamId, DimensionKey::kAnchorUid, presenterUid);
}

// A code rate of 0 stands for the source picture. Then m_bitrate comes from "original_bitrate"
// while m_codeRate stays 0: with "6000000" the reports show 6000000, yet the stream key still gets
// the source code. For another code rate both members are equal.
void P2PReceiver::readRates(const FlvStreamParams& params) {
    m_codeRate = params.m_codeRate;
    const bool isSource = m_codeRate == 0;
    m_bitrate = isSource ? findNumber(params.m_params, "original_bitrate") : m_codeRate;
    m_supportH265 = findNumber(params.m_params, "support_h265");
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kOriginalBitrate,
                                      isSource ? "1" : "0");
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kCodeRateBps, m_bitrate);
}

// The switch is looked up before the host is tested, so a missing switch is logged even for a
// vendor without a host. Hosts are appended in the order of kCdnVendors.
void P2PReceiver::readMultiCdnHosts(const TextMap& params) {
    for (const CdnVendor& vendor : kCdnVendors) {
        if (findNumber(params, vendor.m_switchName) == 1 && vendor.m_host != nullptr) {
            m_multiCdnHosts.emplace_back(vendor.m_host);
        }
    }
}

// Expects "cdnUrl,streamName,suffix,token". Only the first three commas split, so the token may
// hold commas itself: "a,b,c,d,e" gives the token "d,e". Parts that are missing at the end become
// empty strings.
void P2PReceiver::splitUrlText(const std::string& text) {
    std::string_view rest = text;
    for (std::string* part : {&m_urlParts.m_cdnUrl, &m_streamName, &m_urlParts.m_suffix}) {
        *part = rest.substr(0, rest.find(','));
        // Skips the part and its comma. When no comma was left, size + 1 would reach one past the
        // end, which remove_prefix() does not allow, so the minimum limits it to what remains.
        rest.remove_prefix(std::min(part->size() + 1, rest.size()));
    }
    m_urlParts.m_antiCode = rest;
}

// Gives the stream the name under which its URLs ask for it, and returns the rate code for use as
// the group number.
u16 P2PReceiver::buildStreamKey(u32 brand) {
    if (m_supportH265 > 1) {
        return 0;
    }
    // An H.264 stream of 2000000 bit/s gets 400 + 20 = 420; with H.265 it would be 500 + 20 = 520.
    // For the name "abc", brand 3 and app id 66 the H.264 key is "abc_420_3_66".
    const u16 rateCode = m_streamType == StreamKind::kP2PFlac
                             ? kFlacRateCode
                             : calcRateCode(m_codeRate, isSupportH265());
    m_urlParts.m_streamKey = m_streamName + formatText("_%u_%u_%u", rateCode, brand, m_appId);
    return rateCode;
}

void P2PReceiver::noteStartStage() {
    const u64 now = host::tickCount64();
    p2p::app().getVideoStatics().addVideoStageStatic(m_streamId)->setFlvTime(now, m_lineId);
    logMessage(kLogInfo, "qualityData P2P onSetFlvParam  now: %llu", now);
}

// Where both setup paths meet. The stream name and m_urlParts must be filled by now, since the
// pull starts in here.
void P2PReceiver::startStream(u16 groupNumber) {
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kStreamName, m_streamName);
    // Set before the pull starts and before the owner is given the same id at the end.
    m_cdnGroupId = {m_streamName, groupNumber, 0};
    startPullFullStream();
    sendUserInfoStatics();
    m_owner.saveStreamIdAndCdnGroupId(m_streamId, m_cdnGroupId);
}

// Packs the viewer's data into a packet, then wraps the packed bytes in an event for the host. The
// host therefore gets the packet as text plus its uri, not as a structure.
void P2PReceiver::sendUserInfoStatics() {
    using Packet = PCdnP2PUsrInfoStatics;
    const VXUserInfo& user = p2p::user();
    Packet packet;
    packet.m_uid = m_uid;
    packet.m_topSid = user.getTopSid();
    packet.m_subSid = user.getSubSid();
    packet.m_codeRate = m_codeRate;
    packet.m_lineId = m_lineId;
    packet.m_p2pEnabled = true;
    packet.m_values = {{Packet::kKeyClientType, user.getUrlClientType()},
                       {Packet::kKeyTransVersion, user.getTransVersion()},
                       {Packet::kKeySdkVersion, user.getSdkVersion()}};
    // Taken before the packing, so the time also moves on when packing fails and nothing is
    // delivered.
    m_userInfoSentTime = host::tickCount();

    AudioPlayStaticsEvent event;
    event.m_kind = kUserInfoEventKind;
    event.m_uri = Packet::kUri;
    if (!marshalToString(packet, Packet::kUri, event.m_packet)) {
        logMessage(kLogInfo,
                   "%s PCdnP2PUsrInfoStatics packet to string failed, uri %u uid %llu bP2pEnabled "
                   "%u",
                   kTag, Packet::kUri, packet.m_uid, packet.m_p2pEnabled);
        return;
    }
    host::deliver(event);
    logMessage(kLogInfo,
               "%s send PCdnP2PUsrInfoStatics by signalProtocol, uri %u uid %llu topsid %llu "
               "subsid %llu codeRate %u line %u playtime %u bP2pEnabled %u",
               kTag, Packet::kUri, packet.m_uid, packet.m_topSid, packet.m_subSid,
               packet.m_codeRate, packet.m_lineId, packet.m_playTime, packet.m_p2pEnabled);
}

// Announces the full stream to the video downlink from what the receiver knows itself. False means
// that the announcement could not be made: the owner is not in P2P mode, or the app has no
// manager.
bool P2PReceiver::fakeVideoStreamInfo(u64 key, bool withFastAccess, u64 firstSeq, u64 lastSeq) {
    // Sub-streams are not announced on their own. They get true before the mode is looked at, so
    // they succeed outside P2P mode too.
    if (key != kFullStreamKey) {
        return true;
    }
    if (!m_owner.isCdnP2PMode()) {
        logMessage(kLogInfo, "%s fakeVideoStreamInfo not in p2p mode, streamId : %llu", kTag,
                   m_streamId);
        return false;
    }
    VideoAppManager* app = VideoManager::instance()->getAppManager(m_appId);
    if (app == nullptr) {
        logMessage(kLogInfo,
                   "%s fakeVideoStreamInfo IVideoAppManager is NULL appid %d subStream %llu", kTag,
                   static_cast<i32>(m_appId), key);
        return false;
    }
    SubscribeManager& downlink = app->getSubscribeManager();
    // A signal stream is announced by its id alone, with no metadata, and is not subscribed to
    // here.
    if (m_streamType == StreamKind::kP2PSignal) {
        downlink.onP2PCdnNotifySignalStream(m_streamId);
        return true;
    }
    // The notification's general fields carry P2P values: the kind is the line id, and the value
    // is the number between the first two dashes of the stream key, or 0 if the key has no such
    // part.
    downlink.onP2PCdnNotifyCurrentStream4({
        .m_streamId = m_streamId,
        .m_notifyKind = m_lineId,
        .m_notifyValue = presenterNumberOf(getStreamKey()),
        .m_streamName = m_streamName,
        .m_metaData = makeMetaData(m_codeRate, withFastAccess, firstSeq, lastSeq),
    });
    // Comes after the notification, so the downlink has been told of the stream before it is asked
    // to subscribe to it.
    downlink.subscribeStreamByApp(m_streamId, true, false);
    return true;
}

}  // namespace VXMediaTrans
