/*
 * Gathers the singletons that the receiving side needs behind small functions, so that its code
 * need not include their headers. Nothing is cached here: each call goes through the owning
 * singleton again. Most accessors go by way of AudioManager, while user state, links and reports
 * come from their own managers.
 */
#include "audio/downlink/receive/receive_context.h"

#include "audio/audio_context.h"
#include "audio/audio_manager.h"
#include "audio/audio_stat_holder.h"
#include "audio/audio_switch.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/link/audio_link_manager.h"
#include "core/config/media_trans_config.h"
#include "core/config/vx_dynamic_configs.h"
#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "p2p/p2p_context.h"
#include "protocol/handlers/owners.h"
#include "stats/report/report_callback_manager.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/send_flow_monitor.h"
#include "video/video_manager.h"

namespace VXMediaTrans::audioRecv {
namespace {

// The instance is dereferenced without a check, so the AudioManager must exist before any of the
// functions that use this are called.
AudioManager& audio() {
    return *AudioManager::instance();
}

}  // namespace

AudioPacketHandler& packetHandler() {
    return audio().getAudioPacketHandler();
}

AudioTrackSwitcher& trackSwitcher() {
    return audio().getAudioTrackSwitcher();
}

AudioPullPlay& pullPlay() {
    return audio().getAudioPullPlay();
}

AudioDecodedFrameMgr& decodedFrames() {
    return audio().getAudioDecodedFrameMgr();
}

// The caller gets a share in the handler and should keep it for as long as it uses anything
// reached through it.
std::shared_ptr<AudioFrameHandler> frameHandler(u64 streamId) {
    return AudioFrameManager::instance()->getAudioFrameHandler(streamId);
}

MultiAudioSyncer& syncer() {
    return audio().getMultiAudioSyncer();
}

RttEstimator& rttEstimator() {
    return audio().getRttEstimator();
}

AudioStatics& statics() {
    return audio().getAudioStatHolder().getAudioStatics();
}

FirstAudioStatics& firstStatics() {
    return audio().getAudioStatHolder().getFirstAudioStatics();
}

AudioDLLinkStatus& linkStatus() {
    return audio().getAudioStatHolder().getDLLinkStatus();
}

VideoAppManager& app() {
    return VideoManager::instance()->getMyAppManager();
}

VxStreamGroupIdBooks& books() {
    return owners::books();
}

// The mute state belongs to the packet handler's switch, so this needs the handler as well as the
// manager.
bool isMuted() {
    return packetHandler().getAudioSwitch().getMuteState();
}

bool tracesSlices() {
    return p2p::isDebugLogOn();
}

u64 myUid() {
    return VXUserInfo::instance()->getUid();
}

bool isLowLatency() {
    return VXUserInfo::instance()->isLowLatency();
}

// Any play mode other than 0 counts as pull play.
bool isPullPlay() {
    return VXUserInfo::instance()->getAudioPlayMode() != 0;
}

bool isDownlinkFecOn() {
    return VxDynamicConfigsWrapper::isMediaFecSwitchOn(VxDynamicConfigsWrapper::kAudioDownlinkFec);
}

bool isMergeLinkMode() {
    return MediaTransConfig::instance()->isMediaTransModeOne();
}

void report(u64 streamId, ReportKey key, u64 value) {
    MediaManager::instance()->getReportCallbackManager()->addReportData(streamId, key, value);
}

void sendToAudioProxy(u32 uri, const Marshallable& message) {
    audio::audioLinks().sendPacket(uri, message);
}

void sendToMediaProxy(u32 uri, const Marshallable& message) {
    LinkManager::instance()->getVideoLinkManager()->sendPacket(uri, message);
}

// flowBytes is the caller's figure and is not measured from the message. It is booked before the
// packet is handed over, whatever becomes of the sending.
void sendCounted(u32 uri, const Marshallable& message, u32 flowBytes) {
    VideoLinkManager& links = *LinkManager::instance()->getVideoLinkManager();
    // The link is chosen once and used for both the booking and the sending; a second choice could
    // book the bytes to another link.
    const u32 linkId = links.getBestLinkId();
    MediaManager::instance()->getSendFlowMonitor()->addSendFlow(flowBytes, host::tickCount(),
                                                                /*isAudio=*/true, linkId);
    links.sendPacket(uri, message, linkId);
}

}  // namespace VXMediaTrans::audioRecv
