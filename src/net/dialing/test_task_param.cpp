#include "net/dialing/test_task_param.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/log.h"
#include "foundation/text/json_text.h"

namespace VXMediaTrans {
namespace {

bool readText(const Json::Value& object, const char* name, std::string& text) {
    const Json::Value& member = object[name];
    if (member.isString()) {
        text = member.asString();
    }
    return member.isString();
}

bool readCount(const Json::Value& object, const char* name, u32& count) {
    const Json::Value& member = object[name];
    const bool isInteger = member.type() == Json::intValue && member.isInt();
    if (isInteger) {
        count = static_cast<u32>(std::max(member.asInt(), 0));
    }
    return isInteger;
}

GetVpParam parseGetVp(const Json::Value& event, u64 myUid) {
    GetVpParam item;
    if (std::string target; readText(event, "target", target)) {
        logMessage(kLogInfo, "[%s]parseTestItems task ,target dataRoot.asString:%s", kDialingTag,
                   target.c_str());
        item.m_uid = myUid;
        logMessage(kLogInfo,
                   "[%s]parseTestItems task ,target pGetVP->uid:%llu,pUserInfo->getUid():%llu",
                   kDialingTag, item.m_uid, myUid);
    }
    item.m_ping = event["ping"] == "true";
    readCount(event, "times", item.m_rounds);
    readCount(event, "interval", item.m_roundIntervalSeconds);
    readCount(event, "count", item.m_pingsPerProxy);
    readCount(event, "vp_num", item.m_proxyCount);
    readCount(event, "fillsize", item.m_fillSize);
    readCount(event, "pingInterval", item.m_pingIntervalMs);
    return item;
}

void parseTestItems(const Json::Value& events, u64 myUid, std::vector<GetVpParam>& items) {
    for (const Json::Value& event : events) {
        const Json::Value type = event.isObject() ? event.get("type", "") : Json::Value();
        if (!type.isString()) {
            logMessage(kLogInfo, "[%s] parseTestItems false as typevalue.type() :%d", kDialingTag,
                       static_cast<int>(type.type()));
        } else if (type == "get_vp") {
            items.push_back(parseGetVp(event, myUid));
        } else if (type == "http_req" || type == "dns" || type == "dump_url") {
            logMessage(kLogInfo, "[%s] parseTestItems need todo type:%s", kDialingTag,
                       type.asCString());
        }
    }
}

void parseHead(const Json::Value& root, TestTaskParam& task) {
    if (readText(root, "task_id", task.m_taskId)) {
        logMessage(kLogInfo, "[%s] parseTestContent task,dataRoot.asString:%s", kDialingTag,
                   task.m_taskId.c_str());
    }
    if (readText(root, "start_time", task.m_startTime)) {
        logMessage(kLogInfo, "[%s] parseTestContent task,dataRoot.asString:%s", kDialingTag,
                   task.m_startTime.c_str());
    }
    if (readText(root, "end_time", task.m_endTime)) {
        logMessage(kLogInfo, "[%s] parseTestContent task ,dataRoot.asString:%s", kDialingTag,
                   task.m_endTime.c_str());
    }
    if (readCount(root, "interval", task.m_interval)) {
        logMessage(kLogInfo, "[%s] parseTestContent task ,dataRoot.asInt:%d", kDialingTag,
                   static_cast<int>(task.m_interval));
    }
}

}  // namespace

std::optional<TestTaskParam> parseTestContent(const std::string& content, u64 myUid) {
    Json::Value root;
    std::string error;
    if (!parseJson(content, root, error) || !root.isObject()) {
        logMessage(kLogInfo, "[%s] parseTestContent json string parse err:%s", kDialingTag,
                   content.c_str());
        return std::nullopt;
    }
    logMessage(kLogInfo, "[%s] parseTestContent task size:%d", kDialingTag,
               static_cast<int>(root.size()));

    TestTaskParam task;
    parseHead(root, task);
    if (const Json::Value& events = root["events"]; events.isArray()) {
        parseTestItems(events, myUid, task.m_items);
    }
    logMessage(kLogInfo,
               "[%s] parseTestContent taskID:%s, startTime:%s, endTime:%s,  testInterval:%u ",
               kDialingTag, task.m_taskId.c_str(), task.m_startTime.c_str(), task.m_endTime.c_str(),
               task.m_interval);
    return task;
}

}  // namespace VXMediaTrans
