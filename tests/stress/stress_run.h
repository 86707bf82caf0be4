#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "standin/proxy/media_proxy.h"
#include "stress/random.h"
#include "stress/request_table.h"
#include "stress/watchdog.h"
#include "support/child_process.h"
#include "support/loaded_module.h"
#include "support/nginx.h"
#include "support/temp_dir.h"

namespace VXMediaTrans::stress {

struct StressOptions {
    u64 m_seed = 1;
    u32 m_seconds = 20;
    u32 m_threads = 3;
    u32 m_hangSeconds = 60;
};

/// The whole module under load: several threads send random valid and invalid requests, callbacks
/// send those that a callback may, and meanwhile the module publishes to a stand-in proxy, watches
/// through it, pushes RTMP and pulls FLV, while the servers come and go and the module is stopped
/// and started. It counts every fault that it sees (host memory or decoders left after uninit,
/// descriptors left at the end); a watchdog aborts on a hang.
///
/// The driver (the thread of `run`) alone starts and stops the module and the servers. The request
/// and media threads send; those that hand host memory over hold `m_gate` shared, so that no frame
/// meets an uninit halfway, which would leave its owner unknown.
class StressRun {
public:
    explicit StressRun(const StressOptions& options);
    ~StressRun();
    StressRun(const StressRun&) = delete;
    StressRun& operator=(const StressRun&) = delete;

    /// Gives the program's exit code.
    int run();

private:
    struct Counts {
        std::atomic<u64> requests{0};
        std::atomic<u64> invalidRequests{0};
        std::atomic<u64> callbackRequests{0};
        std::atomic<u64> frames{0};
        std::atomic<u64> cycles{0};
        std::atomic<u64> proxyRestarts{0};
        std::atomic<u64> serverRestarts{0};
        std::atomic<u64> setUps{0};
        /// Events that show the roads at work.
        std::atomic<u64> linkStates{0};
        std::atomic<u64> uplinkStates{0};
        std::atomic<u64> speakers{0};
        std::atomic<u64> pushResults{0};
        std::atomic<u64> flvStatuses{0};
    };

    void hookCallbacks(standin::Host& host);
    void onCallback();

    void requestLoop(u32 index, Watchdog::Slot& slot);
    /// Waits until the module has handled what this thread sent, unless it stopped meanwhile.
    void awaitModule(u32 index, Watchdog::Slot& slot);
    void onText(const std::string& text);
    void mediaLoop(Watchdog::Slot& slot);
    void drive(Watchdog::Slot& slot);

    void cycleModule(Watchdog::Slot& slot);
    void setUpRoads(Watchdog::Slot& slot);
    void restartProxy();
    void restartRtmpServer();
    void restartWebServer();
    void restartWatchedPublisher();

    void checkNothingLeft(const char* when);
    void fault(const std::string& what);
    std::optional<ProxyAddrInfo> proxyAddress();
    void sendKind(const RequestKind& kind, RequestSender& sender, bool valid);
    void printFigures(u32 seconds) const;

    const StressOptions m_options;
    Counts m_counts;
    std::atomic<bool> m_stopping{false};
    std::atomic<u64> m_callbackDraws{0};
    /// Set once the module object is known; callbacks send nothing before.
    std::atomic<bool> m_ready{false};

    TempDir m_dir;
    std::unique_ptr<LoadedModule> m_module;
    ITransMod* m_transMod = nullptr;
    /// Held shared to hand memory to the module, exclusively to stop or start it.
    std::shared_mutex m_gate;
    bool m_moduleRuns = false;  ///< Under m_gate.

    std::mutex m_proxyLock;  ///< Guards m_proxy, which the driver replaces and senders read.
    std::unique_ptr<standin::MediaProxy> m_proxy;
    std::optional<Nginx> m_webServer;
    std::optional<ChildProcess> m_rtmpServer;
    std::optional<ChildProcess> m_watchedPublisher;
    bool m_isPresenter = true;

    /// Bumped whenever the module stops, which drops the requests that are queued.
    std::atomic<u64> m_generation{0};
    std::mutex m_answersLock;  ///< Guards m_answers, with m_answered.
    std::condition_variable m_answered;
    /// For each request thread, the last of its loopback texts that came back.
    std::vector<u64> m_answers;

    std::mutex m_faultsLock;
    std::vector<std::string> m_faults;
};

}  // namespace VXMediaTrans::stress
