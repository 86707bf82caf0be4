#include "net/dialing/dialing_test_manager.h"

#include <algorithm>
#include <cstdint>
#include <list>

#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/masking.h"
#include "foundation/text/time_text.h"
#include "net/dialing/test_item_get_vp.h"
#include "protocol/wire/packet_header.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

constexpr char kConfigKey[] = "AutomatedTestConfig";
constexpr u32 kUntilWoken = 0;
constexpr u32 kTestingIntervalMs = 10;

std::atomic<u32> g_nextRequestId = 0;

ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

}  // namespace

struct DialingTestManager::Task {
    i64 m_startSeconds = 0;
    i64 m_endSeconds = 0;
    std::list<TestItemGetVP> m_items;
};

DialingTestManager::DialingTestManager()
    : XThread("vx dialingTest", kUntilWoken, false),
      m_reportStreamId(u64{reinterpret_cast<std::uintptr_t>(this)} << 32 | host::tickCount()) {}

DialingTestManager::~DialingTestManager() {
    stop();
    if (m_reportStreamAdded) {
        reports().removeReportCallbacker(m_reportStreamId);
    }
}

void DialingTestManager::startDialingTest(const std::map<std::string, std::string>& configuration) {
    const auto content = configuration.find(kConfigKey);
    if (content == configuration.end()) {
        return;
    }
    const std::lock_guard lock(m_lock);
    if (m_task) {
        logMessage(kLogInfo, "[%s] startDialingTest fail as must wait last test finish[%s : %s]",
                   kDialingTag, kConfigKey, content->second.c_str());
        return;
    }
    const auto param = parseTestContent(content->second, VXUserInfo::instance()->getUid());
    if (!param) {
        return;
    }
    m_task = std::make_shared<Task>();
    m_task->m_startSeconds = parseDateTime(param->m_startTime);
    m_task->m_endSeconds = parseDateTime(param->m_endTime);
    for (const GetVpParam& item : param->m_items) {
        m_task->m_items.emplace_back(*this, item);
    }
    if (!m_reportStreamAdded.exchange(true)) {
        reports().addReportCallbacker(m_reportStreamId, StreamType::kDialing);
    }
    setInterval(kTestingIntervalMs);
    wakeUp();
    logMessage(kLogInfo, "[%s] startDialingTest [%s : %s]", kDialingTag, kConfigKey,
               content->second.c_str());
}

void DialingTestManager::postVpListRes(std::string frame) {
    post(std::move(frame));
}

void DialingTestManager::postUdpPingRes(const PDialingTestUdpPingRes& answer) {
    post(answer);
}

void DialingTestManager::post(Answer answer) {
    // Without a test the thread sleeps, and answers would pile up.
    if (m_answers.push(std::move(answer))) {
        wakeUp();
    }
}

u32 DialingTestManager::nextRequestId() {
    return g_nextRequestId++;
}

void DialingTestManager::reportResult(const std::string& actType, u64 value,
                                      const std::vector<u64>& values,
                                      const std::string& explanation) const {
    reports().reportUserEventData({m_reportStreamId, actType, value, values, explanation});
}

void DialingTestManager::step(u32 /*now*/) {
    clearWake();
    const std::vector<Answer> answers = m_answers.takeAll();
    const std::shared_ptr<Task> task = currentTask();
    const u32 now = host::tickCount();  // no earlier than any of the answers
    for (const Answer& answer : answers) {
        if (const auto* frame = std::get_if<std::string>(&answer)) {
            onDialingTestVpListRes(task.get(), *frame);
        } else {
            onDialingPingRes(task.get(), std::get<PDialingTestUdpPingRes>(answer), now);
        }
    }
    if (task && !runTask(*task, now)) {
        unloadTask();
    }
}

void DialingTestManager::onThreadExit() {
    // Here, while the managers that its links use are still there.
    if (const auto task = currentTask()) {
        task->m_items.clear();
    }
    XThread::onThreadExit();
}

std::shared_ptr<DialingTestManager::Task> DialingTestManager::currentTask() const {
    const std::lock_guard lock(m_lock);
    return m_task;
}

void DialingTestManager::onDialingTestVpListRes(Task* task, const std::string& frame) {
    PDialingTestGetVPRes answer;
    if (frame.size() < PacketHeader::kSize ||
        !unpackFromString(std::string_view(frame).substr(PacketHeader::kSize), answer)) {
        logMessage(kLogInfo, "%s in func %s, uri %u %u", LogTag::kProtocolError,
                   "VXMediaTrans::DialingTestManager::onDialingTestVpListRes",
                   PDialingTestGetVPRes::kUri >> 8, PDialingTestGetVPRes::kUri & 0xff);
        return;
    }
    if (task != nullptr) {
        const auto item = std::ranges::find_if(task->m_items, [&answer](const TestItemGetVP& each) {
            return each.hasRequested(answer.m_requestId);
        });
        if (item != task->m_items.end()) {
            item->setVpList(answer);
        }
    }
    logMessage(kLogInfo,
               "[%s] setDialingTestVpList data size:%d,token:%s,uid:%llu,requestId:%u,size:%d",
               kDialingTag, static_cast<int>(frame.size()), maskSecret(answer.m_token).c_str(),
               answer.m_uid, answer.m_requestId, static_cast<int>(answer.m_proxies.size()));
}

void DialingTestManager::onDialingPingRes(Task* task, const PDialingTestUdpPingRes& answer,
                                          u32 now) {
    if (task == nullptr) {
        logMessage(kLogInfo,
                   "[%s] onDialingPingRes fail as m_testItemsMap had been clear,rsp maybe outTime",
                   kDialingTag);
        return;
    }
    for (TestItemGetVP& item : task->m_items) {
        item.onUdpPingRes(answer, now);
    }
}

/// Returns whether the task goes on.
bool DialingTestManager::runTask(Task& task, u32 now) {
    if (task.m_items.empty()) {
        logMessage(kLogInfo, "[%s] TestTaskParam finish", kDialingTag);
        return false;
    }
    const i64 nowSeconds = host::callback().getUnixSeconds();
    if (nowSeconds >= task.m_endSeconds) {
        for (; !task.m_items.empty(); task.m_items.pop_front()) {
            logMessage(kLogInfo, "[%s] clearTestTask ITestEvent finish", kDialingTag);
        }
        return false;
    }
    if (nowSeconds < task.m_startSeconds) {
        return true;
    }
    for (auto item = task.m_items.begin(); item != task.m_items.end();) {
        item->run(now);
        item->report(now);
        if (item->isFinished()) {
            item = task.m_items.erase(item);
            logMessage(kLogInfo, "[%s] ITestEvent finish", kDialingTag);
        } else {
            ++item;
        }
    }
    return true;
}

void DialingTestManager::unloadTask() {
    {
        const std::lock_guard lock(m_lock);
        m_task.reset();
        setInterval(kUntilWoken);
    }
    logMessage(kLogInfo, "[%s] resetWakeUpEvent", kDialingTag);
}

}  // namespace VXMediaTrans
