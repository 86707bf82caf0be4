/*
 * Starts the module, joins it to one channel and answers what it asks of its host: a clock,
 * decoders and facts about codecs. Events come in through onTransMessage(), which deals with log
 * lines, pictures and subscription questions itself and passes the rest to the handler. Tasks put
 * off with later() run one at a time on a thread that the constructor starts last and the
 * destructor joins first, so the module is there for as long as a task may call it.
 */
#include "host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "recorder.h"
#include "standin/aac_frames.h"

namespace vxhost {
namespace {

constexpr vx::u64 kChannelId = 5000;

// Dividing one duration by another gives a plain count, cut to whole milliseconds: 1.9 ms reads as
// 1.
vx::u64 steadyClockMs() {
    return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(1);
}

}  // namespace

Host::Host(const Options& options, EventHandler onEvent, RecorderFor recorderFor)
    : m_verbose(options.m_verbose),
      m_pullPlay(options.m_pullPlay),
      m_bufferMs(options.m_bufferMs),
      m_onEvent(std::move(onEvent)),
      m_recorderFor(std::move(recorderFor)) {
    if (options.m_clockStartMs) {
        // With a start of 1000 at a system clock of 5000 the offset is 4000 below zero, and 50 ms
        // later the host's clock reads 5050 - 4000 = 1050.
        s_clockOffsetMs = *options.m_clockStartMs - steadyClockMs();
    }
    createVXTransMod();
    m_module = getVXTransMod();
    const vx::TransModConfig config;
    if (m_module->init(this, &config) != 0) {
        // A constructor that throws runs no destructor, so the module has to be released here.
        releaseVXTransMod();
        throw std::runtime_error("the module did not start");
    }
    joinChannel();
    m_laterThread = std::jthread([this](const std::stop_token& stop) { runLaterTasks(stop); });
}

Host::~Host() {
    m_laterThread.request_stop();
    m_laterThread.join();
    m_module->uninit();
    releaseVXTransMod();
}

void Host::joinChannel() {
    vx::UserInfoParams user;
    user.m_uid = static_cast<vx::u64>(getpid());  // a real host has it from its login
    user.m_appIds = &kAppId;
    user.m_appIdCount = 1;
    user.m_topSid = kChannelId;
    user.m_subSid = kChannelId;
    // The module hands out coded sound only at low latency.
    user.m_loginMode = m_pullPlay ? vx::LoginMode::kLowLatency : vx::LoginMode::kNormal;
    m_module->getUserInfo()->init(user);
    call(vx::ChannelJoinStatusRequest());
}

void Host::later(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        const std::lock_guard lock(m_laterLock);
        m_laterTasks.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    m_laterChanged.notify_one();
}

void Host::runLaterTasks(const std::stop_token& stop) {
    std::unique_lock lock(m_laterLock);
    while (!stop.stop_requested()) {
        if (m_laterTasks.empty()) {
            m_laterChanged.wait(lock, stop, [this] { return !m_laterTasks.empty(); });
            continue;
        }
        const auto due = m_laterTasks.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            // Waits for the first task, but wakes when one that is due sooner comes in: with 500
            // ms to go, a new task of 100 ms sends the loop back to look at the front again.
            m_laterChanged.wait_until(lock, stop, due,
                                      [&] { return m_laterTasks.begin()->first < due; });
            continue;
        }
        // Taken out of the map before the lock goes, as a task may itself call later(), which
        // takes the lock and may put another task at the front.
        std::function<void()> task = std::move(m_laterTasks.begin()->second);
        m_laterTasks.erase(m_laterTasks.begin());
        lock.unlock();
        task();
        lock.lock();
    }
}

vx::u8* Host::copyForModule(std::span<const vx::u8> bytes) {
    auto* copy = static_cast<vx::u8*>(allocMemory(static_cast<vx::u32>(bytes.size()), 0, 0));
    if (!copy && !bytes.empty()) {
        throw std::bad_alloc();
    }
    std::copy(bytes.begin(), bytes.end(), copy);
    return copy;
}

void Host::onTransMessage(vx::TransMessage* message) {
    if (const auto* line = vx::recordAs<vx::LogEvent>(message)) {
        if (m_verbose) {
            std::fprintf(stderr, "%s\n", line->m_text);
        }
    } else if (auto* picture = vx::recordAs<vx::VideoRenderFrameEvent>(message)) {
        m_mediaEngine.releaseFrame(picture->m_frame);  // a player would show it first
    } else if (auto* query = vx::recordAs<vx::SubscribeStreamMsg>(message)) {
        // A host with recorders is a viewer and says yes only to the question about playing; one
        // without is a presenter and says yes only to the one about publishing.
        query->m_answer =
            query->m_kind == (m_recorderFor ? query->kIsPlaying : query->kIsPublishing);
    } else {
        m_onEvent(message);
    }
}

vx::u64 Host::tickCount64() {
    return steadyClockMs() + s_clockOffsetMs;  // unsigned, so an offset below zero wraps back
}

vx::u32 Host::getTickCount() {
    return tickCount();
}

vx::u64 Host::getTickCount64() {
    return tickCount64();
}

vx::IHostAudioDecoder* Host::createAudioHandle(vx::u64 streamId) {
    return m_recorderFor ? m_recorderFor(streamId) : nullptr;
}

vx::IHostVideoDecoder* Host::createVideoHandle(vx::u64 /*groupId*/, vx::u64 streamId,
                                               vx::u32 /*appId*/) {
    return m_recorderFor ? m_recorderFor(streamId) : nullptr;
}

vx::u32 Host::getFrameDuration(vx::i32 codec) {
    return getFrameDurationByNetCodec(codec, nullptr, 0);
}

bool Host::isSupportNetCodec(vx::i32 codec) {
    return vx::standin::isAacCodec(codec);
}

vx::u32 Host::getFrameDurationByNetCodec(vx::i32 codec, const vx::u8* data, vx::u32 length) {
    return vx::standin::parseAacFrame(codec, {data, length}).durationMs();
}

bool Host::parseAudioFrameLength(vx::i32 codec, const vx::u8* data, vx::u32& length) {
    // `length` goes in as the bytes at hand and comes out as the length of the frame, where 0
    // means that none was found.
    length = vx::standin::parseAacFrame(codec, {data, length}).m_framedLength;
    return length != 0;
}

}  // namespace vxhost
