/*
 * Works out how long each stage of a stream's start took and how far the start got. Tables
 * describe the stages, and one shared routine walks a table and measures each stamp against a base
 * stamp. The public functions choose the table, the base and the two stamps that make up the total
 * time. A stage that was not reached keeps its place in the result with a marker value, so a delay
 * is identified by its position alone.
 */
#include "stats/report/load_stages.h"

#include <algorithm>
#include <span>

#include "stats/report/report_data.h"

namespace VXMediaTrans {
namespace {

using enum ReportKey;

constexpr i32 kStepDone = 0;
constexpr i32 kStepNothingReached = 1;
constexpr i32 kStepProxyFetchAnswered = 15;
constexpr i32 kStepProxyFetchRefused = 16;
constexpr i32 kStepProxyFetchNoMatch = 17;

/// One stage of a start. Each table lists its stages in the order in which they are reported.
struct Stage {
    // The position in the table is also the position in m_delaysMs, so reordering or inserting a
    // stage changes the meaning of the reported delays.
    ReportKey key;
    i32 step = kStepNothingReached;  ///< The step reported when no later one was reached.
    bool lenient = false;
};

// The step numbers do not rise with the position: the login answer has step 11 but comes after 14.
// The last two stages have the default step and so never raise the result.
constexpr Stage kVideoPublishStages[] = {
    {kUpProxyListStamp, 2},
    {kTcpConnectStartStamp, 3},
    {kTcpConnectEndStamp, 4},
    {kUdpConnectStartStamp, 5},
    {kUdpConnectEndStamp, 6},
    {kVideoUpTcpLoginReqStamp, 7},
    {kVideoUpTcpLoginRspStamp, 8},
    {kVideoUpUdpLoginReqStamp, 9},
    {kVideoUpUdpLoginRspStamp, 10},
    {kVideoSendNotifyStamp, 12},
    {kVideoSendIFrameStamp, 14},
    {kVideoUpLoginAnswerStamp, 11},
    {.key = kFirstFrameSubmittedStamp, .step = 13, .lenient = true},
    {.key = kFirstFrameCapturedStamp, .lenient = true},
    {.key = kFirstFrameEncodeStamp, .lenient = true},
};

// No stage has a step of its own, so the audio result is 0 when done and otherwise 1.
constexpr Stage kAudioPublishStages[] = {
    {kUpProxyListStamp},        {kTcpConnectStartStamp},     {kTcpConnectEndStamp},
    {kUdpConnectStartStamp},    {kUdpConnectEndStamp},       {kAudioUpTcpLoginReqStamp},
    {kAudioUpTcpLoginRspStamp}, {kAudioUpUdpLoginReqStamp},  {kAudioUpUdpLoginRspStamp},
    {kAudioSendNotifyStamp},    {kAudioSendFirstFrameStamp},
};

constexpr Stage kVideoDownloadStages[] = {
    {kDownProxyListStamp, 2},         {kTcpConnectStartStamp, 3},
    {kTcpConnectEndStamp, 4},         {kUdpConnectStartStamp, 5},
    {kUdpConnectEndStamp, 6},         {kVideoDownTcpLoginReqStamp, 7},
    {kVideoDownTcpLoginRspStamp, 8},  {kVideoDownUdpLoginReqStamp, 9},
    {kVideoDownUdpLoginRspStamp, 10}, {kVideoDownStreamNoticeStamp, 12},
    {kRecvIFrameStamp, 13},           {kDecoderRecvIFrameStamp, 14},
    {kIFrameDecodedStamp, 15},        {kVideoDownLoginAnswerStamp, 11},
};

constexpr Stage kAudioDownloadStages[] = {
    {kDownProxyListStamp},         {kTcpConnectStartStamp},      {kTcpConnectEndStamp},
    {kUdpConnectStartStamp},       {kUdpConnectEndStamp},        {kAudioDownTcpLoginReqStamp},
    {kAudioDownTcpLoginRspStamp},  {kAudioDownUdpLoginReqStamp}, {kAudioDownUdpLoginRspStamp},
    {kAudioDownStreamNoticeStamp},
};

LoadStages computeStages(const ReportData& data, std::span<const Stage> stages, ReportKey base,
                         u64 totalMs) {
    LoadStages result;
    i32 furthestStep = kStepNothingReached;
    for (const Stage& stage : stages) {
        const u64 delayMs = stageDelay(data, stage.key, base, stage.lenient);
        result.m_delaysMs.push_back(delayMs);
        if (delayMs != kNotReached) {
            // Takes the largest step and not the last one: with steps 2, 3, 12 and 11 reached, in
            // table order, the result is 12.
            furthestStep = std::max(furthestStep, stage.step);
        }
    }
    result.m_totalMs = totalMs;
    // A known total outranks the stages, so a start that finished reports 0 even if some stamps
    // are absent.
    result.m_step = totalMs == kNotReached ? furthestStep : kStepDone;
    return result;
}

/// Why a publish has not even got its list of proxies.
i32 proxyFetchStep(const ReportData& data) {
    // The order sets the priority: a refusal hides a missing match, and either of them hides the
    // plain answer.
    if (data[kProxyFetchRefused] != 0) {
        return kStepProxyFetchRefused;
    }
    if (data[kProxyFetchNoMatch] != 0) {
        return kStepProxyFetchNoMatch;
    }
    return data[kProxyFetchAnswered] != 0 ? kStepProxyFetchAnswered : kStepNothingReached;
}

}  // namespace

u64 loadTime(u64 end, u64 start) {
    // Equal stamps count as not reached. From 500 to 800 is 300, but from 500 to 500 is
    // kNotReached.
    return start != 0 && end > start ? end - start : kNotReached;
}

u64 stageDelay(const ReportData& data, ReportKey key, ReportKey base, bool lenient) {
    // Unlike in loadTime, equal stamps give a delay of 0. Comparing first also keeps the unsigned
    // subtraction from wrapping.
    if (data[key] >= data[base]) {
        return data[key] - data[base];
    }
    // With a base of 1000, a stamp of 900 gives 0 if lenient and kNotReached if not.
    return lenient && data[key] != 0 ? 0 : kNotReached;
}

LoadStages computePublishStages(const ReportData& data) {
    LoadStages stages = computeStages(data, kVideoPublishStages, kUpBaseStamp,
                                      loadTime(data[kVideoFirstAckStamp], data[kUpBaseStamp]));
    // Only the general step 1 is refined. The resulting 15 differs in meaning from step 15 of a
    // video download, so a step can be read only together with its direction.
    if (stages.m_step == kStepNothingReached) {
        stages.m_step = proxyFetchStep(data);
    }
    return stages;
}

LoadStages computeAudioPublishStages(const ReportData& data) {
    return computeStages(data, kAudioPublishStages, kUpBaseStamp,
                         loadTime(data[kAudioFirstAckStamp], data[kUpBaseStamp]));
}

LoadStages computeVideoDownloadStages(const ReportData& data, u64 createTime) {
    // The stages count from the base stamp but the total from createTime, so the two cannot be
    // compared directly.
    return computeStages(data, kVideoDownloadStages, kDownBaseStamp,
                         loadTime(data[kFirstFrameShownStamp], createTime));
}

LoadStages computeAudioDownloadStages(const ReportData& data, u64 createTime) {
    return computeStages(data, kAudioDownloadStages, kDownBaseStamp,
                         loadTime(data[kFirstAudioFrameStamp], createTime));
}

}  // namespace VXMediaTrans
