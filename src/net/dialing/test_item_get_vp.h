#pragma once

#include <map>
#include <memory>
#include <optional>

#include "foundation/stats/sample_window_stat.h"
#include "net/dialing/test_task_param.h"
#include "protocol/messages/dialing.h"

namespace VXMediaTrans {

class DialingTestLinks;
class DialingTestManager;

/// One running item of a dialing test. It asks the host for video proxies, up to five times, and
/// reports the list. If pings are wanted, each round then takes the proxies in turn: it pings one,
/// waits for the answers, and reports its loss and round trips. Used on the dialing thread alone.
class TestItemGetVP {
public:
    TestItemGetVP(const DialingTestManager& manager, const GetVpParam& param);
    ~TestItemGetVP();

    void run(u32 now);
    void report(u32 now);
    bool isFinished() const { return m_finished; }

    bool hasRequested(u32 requestId) const { return m_requestId == requestId; }
    void setVpList(const PDialingTestGetVPRes& answer);
    void onUdpPingRes(const PDialingTestUdpPingRes& answer, u32 now);

private:
    struct Ping {
        u32 m_sendTime = 0;
        u32 m_answerMark = 0;  ///< 0 until it is answered.
        u32 m_rttMs = 0;
    };

    void sendGetVp(u32 now);
    void retryGetVp(u32 now);
    bool hasGetVpFailed(u32 now) const;
    void reportGetVp();

    void pingStep(u32 now);
    void createPingTask(u32 now);
    void sendPing(u32 now);
    void reportPingTask(u32 now);
    bool checkPingTaskFinish() const;
    bool checkFinish(u32 now) const;

    const DialingTestManager& m_manager;
    const GetVpParam m_param;
    bool m_finished = false;

    std::optional<u32> m_requestId;
    bool m_requestSent = false;
    u32 m_sendCount = 0;
    u32 m_sendTime = 0;
    bool m_listReceived = false;
    bool m_listReported = false;
    PDialingTestGetVPRes m_answer;
    std::map<u32, std::unique_ptr<DialingTestLinks>> m_links;  ///< By address.

    u32 m_roundIndex = 0;
    u32 m_proxyIndex = 0;  ///< Of the next proxy in this round.
    u32 m_currentProxy = 0;
    u32 m_pingsToSend = 0;
    bool m_reportPending = false;
    std::optional<u32> m_lastSend;  ///< Between rounds, the start of the next.
    std::map<u32, Ping> m_pings;    ///< Those sent to the current proxy, by request id.
    SampleWindowStat m_rtts;
};

}  // namespace VXMediaTrans
