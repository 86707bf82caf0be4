#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <vxmediatrans/types.h>

#include "foundation/thread/timer_handler.h"

namespace VXMediaTrans {

class AVConnector;
class CloudTaskManager;
class DialingTestManager;
class FlvManager;
class IpStackDetectThread;
class MediaTaskThread;
class NetworkEmulator;
class P2PCdnDnsParser;
class P2PManager;
class ReportCallbackManager;
class RequestHandler;
class RequestPoster;
class RuntimeInfoStore;
class SendFlowMonitor;
class SignalManager;
class StatCallbacker;
class SystemMonitor;

/// The composition root: builds, starts, ticks, stops and destroys every manager and worker thread,
/// in a fixed order, and hands them out.
///
/// The members change only during creation and release, on the host's thread while no worker runs,
/// so any thread may use the accessors without a lock.
class MediaManager {
public:
    /// Builds every manager, unless the object exists. Only the IO thread runs afterwards.
    static void create();
    static void release();
    /// Valid from the start of create() to the end of release(), so that managers can reach each
    /// other while they are built and destroyed; one that does not exist at that point is null.
    static MediaManager* instance() { return s_instance; }

    /// Starts the worker threads and waits until the transport thread is ready. False when a
    /// thread could not be started; only release() may follow then.
    [[nodiscard]] bool start();

    MediaTaskThread* getMediaTaskThread() const { return m_mediaTaskThread.get(); }
    CloudTaskManager* getCloudTaskManager() const { return m_cloudTaskManager.get(); }
    DialingTestManager* getDialingTestManager() const { return m_dialingTestManager.get(); }
    RequestHandler* getRequestHandler() const { return m_requestHandler.get(); }
    RequestPoster* getRequestPoster() const { return m_requestPoster.get(); }
    FlvManager* getFlvManager() const { return m_flvManager.get(); }
    P2PCdnDnsParser* getP2PCdnDnsParser() const { return m_dnsParser.get(); }
    NetworkEmulator* getNetworkEmulator() const { return m_networkEmulator.get(); }
    SystemMonitor* getSystemMonitor() const { return m_systemMonitor.get(); }
    RuntimeInfoStore* getRuntimeInfoStore() const { return m_runtimeInfoStore.get(); }
    ReportCallbackManager* getReportCallbackManager() const {
        return m_reportCallbackManager.get();
    }
    AVConnector* getAVConnector() const { return m_avConnector.get(); }
    SendFlowMonitor* getSendFlowMonitor() const { return m_sendFlowMonitor.get(); }
    StatCallbacker* getStatCallbacker() const { return m_statCallbacker.get(); }
    P2PManager* getP2PManager() const { return m_p2pManager.get(); }
    SignalManager* getSignalManager() const { return m_signalManager.get(); }
    IpStackDetectThread* getIpStackDetectThread() const { return m_ipStackDetectThread.get(); }

    /// The transport thread's first act; it lets start() return.
    void startSignalManager();
    /// The transport thread's last act; it leaves the channel.
    void onTransportStop();

    /// Gives the worker threads the short cycles that a channel needs, and wakes them.
    void speedUpThreads();
    /// Lets the worker threads sleep until something is posted.
    void idleThreads();

    /// Starts the one-second tick, counting from 1.
    void startTimer();
    void stopTimer();

    /// Tells the host that the automatic low-latency mode went on or off.
    void notifyAutoLowlate(bool on);

private:
    MediaManager();
    ~MediaManager();

    void createServices();
    void createManagers();
    bool startThreads();
    void stopThreads();
    void destroyManagers();
    void destroyServices();
    void onTimer();

    static inline std::atomic<MediaManager*> s_instance = nullptr;

    std::unique_ptr<MediaTaskThread> m_mediaTaskThread;
    std::unique_ptr<CloudTaskManager> m_cloudTaskManager;
    std::unique_ptr<DialingTestManager> m_dialingTestManager;
    std::unique_ptr<RequestHandler> m_requestHandler;
    std::unique_ptr<RequestPoster> m_requestPoster;
    std::unique_ptr<FlvManager> m_flvManager;
    std::unique_ptr<P2PCdnDnsParser> m_dnsParser;
    std::unique_ptr<NetworkEmulator> m_networkEmulator;
    std::unique_ptr<SystemMonitor> m_systemMonitor;
    std::unique_ptr<RuntimeInfoStore> m_runtimeInfoStore;
    std::unique_ptr<ReportCallbackManager> m_reportCallbackManager;
    std::unique_ptr<AVConnector> m_avConnector;
    std::unique_ptr<SendFlowMonitor> m_sendFlowMonitor;
    std::unique_ptr<StatCallbacker> m_statCallbacker;
    std::unique_ptr<SignalManager> m_signalManager;
    std::unique_ptr<P2PManager> m_p2pManager;
    std::unique_ptr<IpStackDetectThread> m_ipStackDetectThread;

    bool m_netStarted = false;

    std::mutex m_startLock;
    std::condition_variable m_startCond;
    bool m_transportReady = false;  ///< Guarded by m_startLock.

    TimerBinding m_timer;
    u32 m_tickCount = 0;
};

}  // namespace VXMediaTrans
