/*
 * Turns signal channel traffic into calls on the audio statistics, the signal link and the proxy
 * list handlers. Packets of the local link enter through onData and frames from the host through
 * handle; both end in dispatch, which looks the uri up in kRoutes. A wrapper message goes back
 * through handle with the packet it carries, one level deep at most. Handlers are free functions
 * without state, while the flow counter and the limiter for unknown uris belong to the object.
 */
#include "protocol/handlers/signal_protocol_handler.h"

#include "audio/downlink/play_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/downlink/stats/audio_receive_records.h"
#include "core/media_manager.h"
#include "core/state/signal_link.h"
#include "core/state/signal_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "net/link/link_base.h"
#include "protocol/handlers/inbound_packet.h"
#include "protocol/handlers/proxy_list_answers.h"
#include "protocol/messages/proxy_list.h"
#include "protocol/messages/signal_channel.h"
#include "protocol/messages/speaking.h"
#include "protocol/wire/packet_reader.h"

namespace VXMediaTrans {
namespace {

const VXUserInfo& user() {
    return *VXUserInfo::instance();
}

/// Reads a message that means something only inside a channel.
template <class Msg>
bool decodeInChannel(Unpack& body, Msg& message, const char* funcName) {
    // The channel test comes first, so outside a channel the body is not even decoded.
    return user().isChannelJoined() && decodeMessage(body, message, funcName, Msg::kUri);
}

/// Whether the speaker is someone else, in the user's sub-channel.
bool isNeighbour(u32 speakerUid, u32 subSid) {
    return speakerUid != user().getUid() && subSid == user().getSubSid();
}

// Tells why a notice was passed over: the log line pairs the user's own uid and sub-channel with
// those of the notice. Equal uids mean the user's own notice came back; unequal subsids mean a
// speaker from another sub-channel.
bool checkNeighbour(const PIAmSpeaking& notice, const char* handlerName) {
    if (isNeighbour(notice.m_from, notice.m_subSid)) {
        return true;
    }
    logMessage(kLogInfo, "%s SignalProtocolHandler::%s uid:[%llu %u] subsid:[%llu %u]",
               LogTag::kSignalRecv, handlerName, user().getUid(), notice.m_from, user().getSubSid(),
               notice.m_subSid);
    return false;
}

void countSpeaking(const auto& notice, bool canSpeak) {
    SpeakingNotice counted{.m_seq = notice.m_seq, .m_subSid = notice.m_subSid};
    // Decided at compile time for each notice type. The branch is dropped for forms without loss
    // rates, which would not compile with it, and `counted` then keeps its defaults for these
    // fields.
    if constexpr (requires { notice.m_lossRate1; }) {  // the newest form
        counted.m_clientType = notice.m_clientType;
        counted.m_lossRate1 = notice.m_lossRate1;
        counted.m_lossRate2 = notice.m_lossRate2;
        counted.m_rttMs = notice.m_rtt;
    }
    audio_play::statics().innerOnIAmSpeaking(notice.m_from, canSpeak, counted);
}

void onIAmSpeaking(Unpack& body) {
    PIAmSpeaking notice;
    if (decodeInChannel(body, notice, "VXMediaTrans::SignalProtocolHandler::onIAmSpeaking")) {
        // This form is counted as allowed to speak in every case; the later forms pass on their
        // own flag.
        countSpeaking(notice, true);
    }
}

void onIAmSpeaking2(Unpack& body) {
    PIAmSpeaking2 notice;
    if (decodeInChannel(body, notice, "VXMediaTrans::SignalProtocolHandler::onIAmSpeaking2")) {
        countSpeaking(notice, notice.m_canSpeak);
    }
}

void onIAmSpeaking3(Unpack& body) {
    PIAmSpeaking3 notice;
    if (decodeInChannel(body, notice, "VXMediaTrans::SignalProtocolHandler::onIAmSpeaking3") &&
        checkNeighbour(notice, "onIAmSpeaking3")) {
        countSpeaking(notice, notice.m_canSpeak);
    }
}

void onIAmSpeaking4(Unpack& body) {
    PIAmSpeaking4 notice;
    if (!decodeInChannel(body, notice, "VXMediaTrans::SignalProtocolHandler::onIAmSpeaking4") ||
        !checkNeighbour(notice, "onIAmSpeaking4")) {
        return;
    }
    // The sub-channel is widened explicitly because %llu takes a 64-bit argument, and a variadic
    // call would not convert it.
    logMessage(kLogInfo,
               "%s SignalProtocolHandler::onIAmSpeaking4 (from:%u subsid:%llu) (clienttype:%u "
               "canspeak:%s)",
               LogTag::kSignalRecv, notice.m_from, u64{notice.m_subSid}, notice.m_clientType,
               notice.m_canSpeak ? "yes" : "no");
    countSpeaking(notice, notice.m_canSpeak);
}

void onPCIAmSpeaking3(Unpack& body) {
    PCIAmSpeaking3 notice;
    if (!decodeInChannel(body, notice, "VXMediaTrans::SignalProtocolHandler::onPCIAmSpeaking3")) {
        return;
    }
    if (!isNeighbour(notice.m_from, notice.m_subSid)) {
        logMessage(kLogInfo,
                   "%s SignalProtocolHandler::onPCIAmSpeaking3 uid:[%llu %llu] subsid:[%llu %llu]",
                   LogTag::kSignalRecv, user().getUid(), u64{notice.m_from}, user().getSubSid(),
                   u64{notice.m_subSid});
        return;
    }
    logMessage(kLogInfo,
               "%s SignalProtocolHandler::onPCIAmSpeaking3 ver:%u seq:%u from:%u subsid:%llu "
               "canspeak:%u mpip:%u",
               LogTag::kSignalRecv, notice.m_version, notice.m_seq, notice.m_from,
               u64{notice.m_subSid}, notice.m_canSpeak, notice.m_mediaProxyIp);
    countSpeaking(notice, notice.m_canSpeak);
}

void onPongThruLocalSock(Unpack& body) {
    PSignalStringMsg pong;
    // Decoded without the channel test, unlike the speaking notices, so a pong counts before a
    // channel is joined as well.
    if (decodeMessage(body, pong, "VXMediaTrans::SignalProtocolHandler::onPongThruLocalSock",
                      PSignalStringMsg::kUri)) {
        MediaManager::instance()->getSignalManager()->getSignalLink().onPingRes(pong.m_text);
    }
}

// Searched from the top by dispatch. Two messages are handled outside the table because its
// handler signature does not fit them: PLinkdToVideoSdk needs the object, and the presenter's
// proxy list needs arguments from the host's request.
constexpr struct {
    u32 m_uri;
    void (*m_handler)(Unpack& body);
} kRoutes[] = {
    {PIAmSpeaking::kUri, onIAmSpeaking},
    {PIAmSpeaking2::kUri, onIAmSpeaking2},
    {PIAmSpeaking3::kUri, onIAmSpeaking3},
    {PIAmSpeaking4::kUri, onIAmSpeaking4},
    {PCIAmSpeaking3::kUri, onPCIAmSpeaking3},
    {PSignalStringMsg::kUri, onPongThruLocalSock},
    {PCDNGetProxyListRsp::kUri, onVXSCdnVideoProxyAddr},
    {PAudienceGetProxyListRsp::kUri, onVXSAudienceVideoProxyAddr},
};

}  // namespace

void SignalProtocolHandler::onData(const u8* data, u32 length, u32 /*recvTime*/, LinkBase& link,
                                   u32 now) {
    // Checked before the header is read and before the link is marked active, so a datagram
    // shorter than a header has no effect at all.
    if (length < PacketHeader::kSize) {
        return;
    }
    link.onRecvActivity();
    PacketReader reader(data, length);
    reader.readHeader();
    u32 leftOut = 0;
    // The order of the two conditions matters: the limiter is asked only after dispatch has
    // failed, so packets with a known uri do not use it up.
    if (!dispatch(reader.uri(), reader.body()) &&
        m_unknownUriLogs.pass(reader.uri(), now, leftOut)) {
        logMessage(kLogInfo, "failed to find audio handler for uri %u %u%s",
                   uriNumber(reader.uri()), uriServerType(reader.uri()),
                   LeftOutNote(leftOut).c_str());
    }
}

void SignalProtocolHandler::handle(u32 uri, std::string_view frame) {
    if (!acceptFrame(uri, frame, "VXMediaTrans::SignalProtocolHandler::handle")) {
        return;
    }
    // acceptFrame has made sure that the frame holds a full header. Without that check substr
    // would throw std::out_of_range for a shorter frame. A frame of exactly the header's size
    // gives an empty body.
    Unpack body(frame.substr(PacketHeader::kSize));
    if (!dispatch(uri, body)) {
        logMessage(kLogInfo, "failed to find signal handler for uri %u %u", uriNumber(uri),
                   uriServerType(uri));
    }
}

void SignalProtocolHandler::handlePresenterVideoProxy(u32 uri, std::string_view frame,
                                                      const std::string& streamName, u64 seqId,
                                                      const std::string& extParam) {
    // acceptFrame runs first, so a frame with another uri is still counted in the flow before it
    // is dropped without a log line.
    if (acceptFrame(uri, frame, "VXMediaTrans::SignalProtocolHandler::handlePresenterVideoProxy") &&
        uri == PPresenterGetProxyListRsp::kUri) {
        Unpack body(frame.substr(PacketHeader::kSize));
        onVXSPresenterVideoProxyAddr(body, streamName, seqId, extParam);
    }
}

bool SignalProtocolHandler::acceptFrame(u32 uri, std::string_view frame, const char* funcName) {
    const auto length = static_cast<u32>(frame.size());
    if (length < PacketHeader::kSize) {
        logMessage(kLogInfo, "!!!bug in func %s, len is invalid %u %u.signal.", funcName, uri,
                   length);
        return false;
    }
    m_flow.add(uri, length, 0);
    const u32 now = host::tickCount();
    // The period is looked at only when a frame arrives, so the summary comes with the first frame
    // after the period has ended, and a silent channel prints nothing. The current frame is
    // already included. A wrapper handed to handle is counted once itself and once more for the
    // packet inside it.
    if (m_flow.isPeriodOver(now)) {
        m_flow.printFlow(LogTag::kSignalRecv, now);
    }
    return true;
}

bool SignalProtocolHandler::dispatch(u32 uri, Unpack& body) {
    // Tested ahead of the table because this handler is a member function: it has to call handle
    // on the same object.
    if (uri == PLinkdToVideoSdk::kUri) {
        onLinkdToVideoSdk(body);
        return true;
    }
    for (const auto& route : kRoutes) {
        if (route.m_uri == uri) {
            route.m_handler(body);
            return true;
        }
    }
    return false;
}

void SignalProtocolHandler::onLinkdToVideoSdk(Unpack& body) {
    constexpr const char* kFuncName = "VXMediaTrans::SignalProtocolHandler::onLinkdToVideoSdk";
    PLinkdToVideoSdk wrapper;
    if (!decodeInChannel(body, wrapper, kFuncName)) {
        return;
    }
    PacketReader inner(wrapper.m_packet);
    inner.readHeader();
    // Wrappers within wrappers would let the sender choose the depth of the stack.
    if (inner.uri() == PLinkdToVideoSdk::kUri) {
        logMessage(kLogInfo, "%s in func %s, uri %u %u", LogTag::kProtocolError, kFuncName,
                   uriNumber(inner.uri()), uriServerType(inner.uri()));
        return;
    }
    // The inner uri is passed along because handle does not read it from the frame. It also checks
    // the length of the inner packet and counts it, just as for a frame from the host.
    handle(inner.uri(), wrapper.m_packet);
}

}  // namespace VXMediaTrans
