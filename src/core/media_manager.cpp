#include "core/media_manager.h"

#include <vxmediatrans/events/core.h>

#include "audio/audio_manager.h"
#include "cdn/flv/flv_manager.h"
#include "cdn/p2p_cdn_dns_parser.h"
#include "core/cloud_task_manager.h"
#include "core/config/config_manager.h"
#include "core/config/media_trans_config.h"
#include "core/link_manager.h"
#include "core/mem_pools.h"
#include "core/requests/request_handler.h"
#include "core/requests/request_poster.h"
#include "core/state/runtime_info_store.h"
#include "core/state/signal_manager.h"
#include "core/state/switch_handler.h"
#include "core/state/vx_user_info.h"
#include "core/threads/media_task_thread.h"
#include "core/threads/transport_thread.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/cpu_mem_monitor.h"
#include "foundation/system/system_monitor.h"
#include "foundation/thread/timer_manager.h"
#include "net/dialing/dialing_test_manager.h"
#include "net/ip_stack.h"
#include "net/net_module.h"
#include "net/network_emulator.h"
#include "p2p/p2p_manager.h"
#include "rtmp/rtmp_imp.h"
#include "stats/report/report_callback_manager.h"
#include "stats/report/stat_callbacker.h"
#include "video/downlink/sync/av_connector.h"
#include "video/uplink/send_flow_monitor.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kTickIntervalMs = 1000;

struct ThreadIntervals {
    u32 m_transportMs;
    u32 m_mediaTaskMs;
    u32 m_ipStackDetectMs;
};

constexpr ThreadIntervals kChannelIntervals{30, 10, 500};
constexpr ThreadIntervals kIdleIntervals{120000, 120000, 10000};

void setIntervals(const MediaManager& manager, const ThreadIntervals& intervals) {
    TransportThread::instance()->setInterval(intervals.m_transportMs);
    manager.getMediaTaskThread()->setInterval(intervals.m_mediaTaskMs);
    manager.getIpStackDetectThread()->setInterval(intervals.m_ipStackDetectMs);
}

bool startThread(XThread& thread) {
    thread.startThread();
    return !thread.isStopped();
}

/// Threads may be missing when the construction failed half-way.
template <class Thread>
void stopIfBuilt(Thread* thread) {
    if (thread != nullptr) {
        thread->stop();
    }
}

}  // namespace

void MediaManager::create() {
    if (s_instance != nullptr) {
        return;
    }
    auto* manager = new MediaManager;
    s_instance = manager;
    manager->createServices();
    manager->createManagers();
}

void MediaManager::release() {
    MediaManager* manager = s_instance;
    if (manager == nullptr) {
        return;
    }
    manager->stopTimer();
    manager->stopThreads();
    logMessage(kLogInfo, "media manager all thread stop");
    manager->destroyManagers();
    manager->destroyServices();
    s_instance = nullptr;
    delete manager;
}

MediaManager::MediaManager() : m_timer([this] { onTimer(); }) {}

MediaManager::~MediaManager() {
    logMessage(kLogInfo, "end of MediaManager destruction");
}

void MediaManager::createServices() {
    cpuMemMonitorAcquire();
    createTimerManager();
    m_netStarted = NetModStart() == 0;
    createAllMemPools();
    MediaTransConfig::create();
    TransportThread::create();
    ConfigManager::create();

    m_networkEmulator = std::make_unique<NetworkEmulator>();
    m_systemMonitor = std::make_unique<SystemMonitor>();
    m_mediaTaskThread = std::make_unique<MediaTaskThread>();
    m_requestHandler = std::make_unique<RequestHandler>();
    m_requestPoster = std::make_unique<RequestPoster>();
    m_runtimeInfoStore = std::make_unique<RuntimeInfoStore>();
}

void MediaManager::createManagers() {
    LinkManager::create();
    VideoManager::create();
    AudioManager::create();
    m_cloudTaskManager = std::make_unique<CloudTaskManager>();
    m_reportCallbackManager = std::make_unique<ReportCallbackManager>();
    m_avConnector = std::make_unique<AVConnector>();
    m_flvManager = std::make_unique<FlvManager>();
    m_statCallbacker = std::make_unique<StatCallbacker>();
    m_signalManager = std::make_unique<SignalManager>();
    m_sendFlowMonitor = std::make_unique<SendFlowMonitor>();
    m_p2pManager = std::make_unique<P2PManager>();
    m_dnsParser = std::make_unique<P2PCdnDnsParser>();
    m_ipStackDetectThread = std::make_unique<IpStackDetectThread>();
    m_dialingTestManager = std::make_unique<DialingTestManager>();
}

void MediaManager::destroyManagers() {
    RtmpImp::release();
    m_signalManager.reset();
    m_statCallbacker.reset();
    m_flvManager.reset();
    m_avConnector.reset();
    m_cloudTaskManager.reset();
    AudioManager::release();
    VideoManager::release();
    m_p2pManager.reset();
    m_sendFlowMonitor.reset();  // after the senders, which report to it as they stop
    m_dnsParser.reset();
    LinkManager::release();
    m_dialingTestManager.reset();
}

void MediaManager::destroyServices() {
    // Until it has ended, the IO thread reaches the emulator, the transport thread and the pools.
    netStopIoThread();

    m_reportCallbackManager.reset();
    m_runtimeInfoStore.reset();
    m_requestPoster.reset();
    m_requestHandler.reset();
    m_mediaTaskThread.reset();
    m_systemMonitor.reset();
    m_networkEmulator.reset();
    m_ipStackDetectThread.reset();

    TransportThread::release();
    MediaTransConfig::release();
    destroyAllMemPools();
    VXNetModStop();
    destroyTimerManager();
    cpuMemMonitorRelease();
}

bool MediaManager::start() {
    logMessage(kLogInfo, "%s wait transport thread wakeup", LogTag::kTransthread);
    if (!m_netStarted || !startThreads()) {
        return false;
    }
    {
        std::unique_lock lock(m_startLock);
        m_startCond.wait(lock, [this] { return m_transportReady; });
    }
    idleThreads();
    logMessage(kLogInfo, "%s finish time wait", LogTag::kTransthread);
    return true;
}

bool MediaManager::startThreads() {
    return startThread(*TransportThread::instance()) && startThread(*m_mediaTaskThread) &&
           startThread(*m_dnsParser) && startThread(*m_ipStackDetectThread) &&
           startThread(*m_dialingTestManager);
}

void MediaManager::stopThreads() {
    stopIfBuilt(m_dialingTestManager.get());
    stopIfBuilt(m_mediaTaskThread.get());
    stopIfBuilt(TransportThread::instance());
    stopIfBuilt(m_dnsParser.get());
    stopIfBuilt(m_ipStackDetectThread.get());
}

void MediaManager::startSignalManager() {
    m_signalManager->start();
    logMessage(kLogInfo, "%s wake up external thread", LogTag::kTransthread);
    {
        const std::lock_guard lock(m_startLock);
        m_transportReady = true;
    }
    m_startCond.notify_one();
    logMessage(kLogInfo, "%s external thread wake up successfully", LogTag::kTransthread);
}

void MediaManager::onTransportStop() {
    if (VXUserInfo::instance()->isChannelJoined()) {
        logMessage(kLogInfo, "media manager onTransportStop, leave channel");
        SwitchHandler::onLeaveChannel();
    }
    m_signalManager->stop();
    logMessage(kLogInfo, "media manager onTransportStop end");
}

void MediaManager::speedUpThreads() {
    setIntervals(*this, kChannelIntervals);
    TransportThread::instance()->wakeUp();
    m_mediaTaskThread->wakeUp();
    m_ipStackDetectThread->wakeUp();
}

void MediaManager::idleThreads() {
    setIntervals(*this, kIdleIntervals);
}

void MediaManager::startTimer() {
    m_tickCount = 0;
    m_timer.start(kTickIntervalMs);
}

void MediaManager::stopTimer() {
    m_timer.stop();
}

void MediaManager::notifyAutoLowlate(bool on) {
    AutoLowLatencyEvent event;
    event.m_on = on;
    host::deliver(event);
}

void MediaManager::onTimer() {
    const u32 now = host::tickCount();
    const u32 tick = ++m_tickCount;

    TransportThread::instance()->runTimerRequests();
    m_systemMonitor->tick(tick);
    m_cloudTaskManager->onTimer(tick, now);
    LinkManager::instance()->onTimer(tick, now);
    AudioManager::instance()->onTimer(tick, now);
    VideoManager::instance()->onTimer(tick, now);
    m_reportCallbackManager->onTimer(now);
    m_flvManager->checkFlvReceivers(tick, now);
    m_statCallbacker->onTimer(tick);
    m_p2pManager->onTimer(tick, now);
    m_dnsParser->onTimer(now);
    m_requestHandler->onTimer(now);
    m_sendFlowMonitor->onTimer(now);
    m_signalManager->onTimer(tick);
    MediaTransConfig::instance()->checkMediaAutoLowlate(now);

    TickEvent event;
    event.m_tick = tick;
    event.m_now = now;
    host::deliver(event);

    checkMemPoolLeaks(tick);
    ConfigManager::instance()->checkStreamConfig(tick, now);
}

}  // namespace VXMediaTrans
