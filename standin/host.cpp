#include "standin/host.h"

#include <cstdio>
#include <cstdlib>

#include <vxmediatrans/events/video_frames.h>

namespace VXMediaTrans::standin {
namespace {

auto contains(std::string_view text) {
    return [text](const std::string& line) { return line.find(text) != std::string::npos; };
}

}  // namespace

Host::Host(Clock::Mode clockMode, u64 startMs)
    : m_printsLog(std::getenv("VX_LOG") != nullptr), m_clock(clockMode, startMs) {}

std::size_t Host::countLogLines(std::string_view containing) const {
    return m_log.count(contains(containing));
}

bool Host::waitForLog(std::string_view containing, std::chrono::milliseconds patience) const {
    return m_log.waitFor(contains(containing), patience).has_value();
}

void Host::onTransMessage(TransMessage* message) {
    for (const auto& handler : handlersFor(message->m_type)) {
        (*handler)(*message);
    }

    if (message->m_type == VideoRenderFrameEvent::kType) {
        m_mediaEngine.releaseFrame(static_cast<VideoRenderFrameEvent*>(message)->m_frame);
    }

    const auto* line = recordAs<LogEvent>(message);
    if (line != nullptr && m_printsLog) {
        std::fprintf(stderr, "%s\n", line->m_text);
    }
    if (!m_recording) {
        return;
    }
    if (line != nullptr) {
        m_log.add(line->m_text);
    } else {
        m_eventTypes.add(message->m_type);
    }
}

IHostAudioDecoder* Host::createAudioHandle(u64 streamId) {
    ++m_liveDecoders;
    return new AudioDecoder(streamId, m_audioFrames, m_memory);
}

bool Host::getTime64(u64* timeMs) {
    *timeMs = m_absoluteTimeOffsetMs + m_clock.now64();
    return m_absoluteTimeOffsetMs != 0;
}

IHostVideoDecoder* Host::createVideoHandle(u64 /*groupId*/, u64 streamId, u32 /*appId*/) {
    ++m_liveDecoders;
    if (m_makeVideoDecoder) {
        return m_makeVideoDecoder(streamId).release();
    }
    return new VideoDecoder(streamId, m_videoFrames);
}

void* Host::allocMemory(u32 size, u32 /*flag*/, u32 /*reserved*/) {
    return m_memory.allocate(size);
}

void Host::releaseAudioHandle(IHostAudioDecoder* decoder) {
    delete decoder;
    --m_liveDecoders;
}

void Host::releaseVideoHandle(IHostVideoDecoder* decoder) {
    delete decoder;
    --m_liveDecoders;
}

void Host::addHandler(u32 type, Handler handler) {
    const std::scoped_lock lock(m_handlersLock);
    m_handlers[type].push_back(std::make_shared<Handler>(std::move(handler)));
}

// A copy, because a handler may send a request that raises another event.
std::vector<std::shared_ptr<Host::Handler>> Host::handlersFor(u32 type) {
    const std::scoped_lock lock(m_handlersLock);
    return m_handlers[type];
}

}  // namespace VXMediaTrans::standin
