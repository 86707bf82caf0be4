/*
 * Runs the calling side of one RTMP push: it starts and stops the send thread, collects the stream
 * parameters and queues media. The three parameter setters mark their groups in `m_params`; once
 * all are there, a set builds the policy and the queue anew under `m_paramMutex`. Media calls push
 * into that queue, whose callback wakes the send thread through `m_wakeup`. `stop` takes it down
 * in a fixed order: the flags, the wakeup and interrupt, the join, and then the state that both
 * sides share.
 */
#include "rtmp/rtmp_upload.h"

#include "foundation/host.h"
#include "foundation/thread/module_thread.h"
#include "rtmp/flow_control/fast_reacting_flow_control_policy.h"
#include "rtmp/flow_control/twfcp_flow_control_policy.h"
#include "rtmp/queue/audio_only_data_process.h"
#include "rtmp/queue/av_data_processor.h"
#include "rtmp/rtmp_log.h"

namespace VXMediaTrans {

RtmpUpload::RtmpUpload() {
    rtmpLog().info("%s init.", kRtmpUploadTag);
}

// The send thread can end by itself while `m_started` stays true. It still has to be joined then,
// because destroying a joinable `std::thread` terminates the process.
RtmpUpload::~RtmpUpload() {
    if (m_started) {
        stop();
    }
    rtmpLog().info("%s uninit.", kRtmpUploadTag);
}

void RtmpUpload::setCallback(std::shared_ptr<RtmpHelpercb> callback) {
    const std::lock_guard lock(m_paramMutex);
    m_callback = std::move(callback);
}

// The caller gets its own share, so the callback can be used without the mutex and survives a
// `setCallback` that replaces it meanwhile.
std::shared_ptr<RtmpHelpercb> RtmpUpload::getCallback() const {
    const std::lock_guard lock(m_paramMutex);
    return m_callback;
}

void RtmpUpload::setTransmissionParam(RtmpTransmissionParam kind, i32 value) {
    rtmpLog().info("%s setTransmissionParam %d %d", kRtmpUploadTag, static_cast<i32>(kind), value);
    switch (kind) {
        case RtmpTransmissionParam::kReceiveTimeoutSeconds:
            m_connection.setReceiveTimeout(std::chrono::seconds(value));
            break;
        case RtmpTransmissionParam::kSendTimeoutSeconds:
            m_connection.setSendTimeout(std::chrono::seconds(value));
            break;
        case RtmpTransmissionParam::kWaitPeriodMs:
            // `sendUntilStopped` reads this before each wait, so a new period does not change the
            // wait under way.
            m_waitPeriod = std::chrono::milliseconds(value);
            break;
    }
}

void RtmpUpload::start(const RtmpStartParams& startParams) {
    rtmpLog().info("%s RtmpUpload::start.", kRtmpUploadTag);
    // Test and set are one step, so only one of two concurrent starts gets past here. Assigning to
    // `m_sendThread` while it is joinable would terminate the process.
    if (m_started.exchange(true)) {
        rtmpLog().error("%s start, dont start twice", kRtmpUploadTag);
        return;
    }
    {
        const std::lock_guard lock(m_paramMutex);
        m_startParams = startParams;
    }
    // Must be cleared before the thread exists. With the flag still set, the send loop would end
    // at once and `report` would swallow the connect result.
    m_stopFlag = false;
    const std::lock_guard lock(m_threadMutex);
    m_sendThread = std::thread([this] {
        markModuleThread();
        runSendThread();
    });
}

RtmpStartParams RtmpUpload::getStartParams() const {
    const std::lock_guard lock(m_paramMutex);
    return m_startParams;
}

void RtmpUpload::stop() {
    rtmpLog().info("%s stop.", kRtmpUploadTag);
    if (!m_started.exchange(false)) {
        rtmpLog().info("%s stop but havent started", kRtmpUploadTag);
        return;
    }
    const u32 beginMs = host::tickCount();
    m_connected = false;
    // Set before the wakeup and the interrupt, so that a send thread released by either finds the
    // flag and leaves its loop. It also keeps `report` from passing on errors met while stopping.
    m_stopFlag = true;
    m_wakeup.notify(false);
    m_connection.interrupt();
    {
        const std::lock_guard lock(m_threadMutex);
        if (m_sendThread.joinable()) {
            // `m_paramMutex` must not be held here: the send thread takes it in `takeBatch`,
            // `onPacketSent` and `getCallback`, and the join would never return.
            m_sendThread.join();
        }
    }
    {
        const std::lock_guard lock(m_paramMutex);
        m_headersNeeded = true;
        if (m_policy) {
            m_policy->stop();
        }
        // Cleared in the same lock as the queue is dropped, because the send methods take complete
        // parameters as proof that `m_processor` exists.
        m_params.clear();
        dropQueue();
    }
    // The send thread is gone by now, so nothing can write to the connection or count into the
    // statistics after they are reset.
    m_connection.close();
    m_statics.reset();
    rtmpLog().info("%s stop time %d", kRtmpUploadTag,
                   static_cast<int>(host::tickCount() - beginMs));
}

void RtmpUpload::setVideoHeader(const std::string& header) {
    const std::lock_guard lock(m_paramMutex);
    m_params.m_videoHeader = header;
    m_params.m_flags |= RtmpStreamParams::kHasVideoHeader;
    onUploadStreamParamChanged();
}

void RtmpUpload::setVideoParam(const RtmpVideoParams& params) {
    const std::lock_guard lock(m_paramMutex);
    m_params.m_video = params;
    m_params.m_flags |= RtmpStreamParams::kHasVideoParams;
    onUploadStreamParamChanged();
}

void RtmpUpload::setAudioParam(const RtmpAudioParams& params) {
    const std::lock_guard lock(m_paramMutex);
    m_params.m_audio = params;
    m_params.m_flags |= RtmpStreamParams::kHasAudioParams;
    onUploadStreamParamChanged();
}

// The groups may come in any order. Header and video parameters alone make 0x11 and return here;
// the audio parameters make 0x111 and build everything. From then on a single changed group is
// enough, and it discards the media still queued.
void RtmpUpload::onUploadStreamParamChanged() {
    if (!m_params.isComplete()) {
        return;
    }
    replacePolicy();
    const RtmpVideoParams& video = m_params.m_video;
    const RtmpAudioParams& audio = m_params.m_audio;
    rtmpLog().info(
        "%s onUploadStreamParamChanged encodeType=%d width=%d height=%d fps=%d "
        "videoBitrate[min_max_init]=[%d %d %d] audioBits=%d audioBitrate=%d sample=%d channels=%d",
        kRtmpUploadTag, static_cast<i32>(video.m_encodeType), video.m_width, video.m_height,
        video.m_fps, video.m_minBitrate, video.m_maxBitrate, video.m_initBitrate,
        audio.m_bitsPerSample, audio.m_audioBitrate, audio.m_sampleRate, audio.m_channels);
    replaceQueue();
    m_headersNeeded = true;
}

// Kind and callback come from `m_startParams`, so `start` has to store them before the last
// parameter group arrives.
void RtmpUpload::replacePolicy() {
    if (m_policy) {
        m_policy->stop();
    }
    const auto& callback = m_startParams.m_flowControlCallback;
    switch (m_startParams.m_policyKind) {  // an unknown kind keeps the policy that there is
        case FlowControlKind::kNone:
            m_policy.reset();
            break;
        case FlowControlKind::kFastReacting:
            m_policy = std::make_unique<force::FastReactingFlowControlPolicy>(callback);
            break;
        case FlowControlKind::kTwfcp:
            m_policy = std::make_unique<TwfcpFlowControlPolicy>(callback);
            break;
    }
    if (m_policy) {
        const RtmpVideoParams& video = m_params.m_video;
        m_policy->setBitrates(video.m_minBitrate, video.m_maxBitrate, video.m_initBitrate);
        m_policy->start();
    }
}

void RtmpUpload::replaceQueue() {
    dropQueue();
    if (m_params.isAudioOnly()) {
        m_processor = std::make_unique<AudioOnlyDataProcess>();
    } else {
        m_processor = std::make_unique<force::AVDataProcessor>();
    }
    m_processor->start();
    // The callback takes no `m_paramMutex`. Pushes run under that mutex, which is not recursive,
    // so locking it here would deadlock if the processor calls back during a push.
    m_processor->setCallback([this] { m_wakeup.notify(false); });
}

void RtmpUpload::dropQueue() {
    if (m_processor) {
        m_processor->stop();
        m_processor.reset();
    }
}

void RtmpUpload::sendVideoData(const PushedVideoFrame& frame) {
    const std::lock_guard lock(m_paramMutex);
    if (!m_params.isComplete()) {
        rtmpLog().error("%s sendVideoData return for no stream param 0x%x", kRtmpUploadTag,
                        m_params.m_flags);
        return;
    }
    if (frame.m_data.empty()) {
        rtmpLog().error("%s sendVideoData error %p %d", kRtmpUploadTag,
                        static_cast<const void*>(frame.m_data.data()), 0);
        return;
    }
    if (!m_connected) {
        rtmpLog().error("%s sendVideoData when not connect", kRtmpUploadTag);
        return;
    }
    const i32 queuedBytes = m_processor->pushVideoData(frame, m_params.m_video.m_encodeType);
    // A push that returns 0 or less queued nothing to account for, so the policy does not hear of
    // it.
    if (queuedBytes > 0 && m_policy) {
        m_policy->onInput(queuedBytes);
    }
}

void RtmpUpload::sendAudioData(const PushedAudioFrame& frame) {
    if (!m_connected) {
        rtmpLog().error("%s sendAudioData when not connect", kRtmpUploadTag);
        return;
    }
    const std::lock_guard lock(m_paramMutex);
    if (!m_params.isComplete()) {
        rtmpLog().error("%s sendAudioData return for no stream param 0x%x", kRtmpUploadTag,
                        m_params.m_flags);
        return;
    }
    // The policy does not hear of audio, neither here nor in `onPacketSent`, so its input and its
    // output both count video alone.
    m_processor->pushAudioData(frame);
}

bool RtmpUpload::isSendBelowMinBitrate() const {
    const std::lock_guard lock(m_paramMutex);
    return m_policy && m_policy->isSendBelowMinBitrate();
}

}  // namespace VXMediaTrans
