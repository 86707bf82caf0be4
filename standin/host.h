#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <vxmediatrans/callback.h>
#include <vxmediatrans/events/log.h>

#include "standin/clock.h"
#include "standin/counted_memory.h"
#include "standin/decoders.h"
#include "standin/media_engine.h"
#include "standin/recording.h"
#include "standin/settings.h"

namespace VXMediaTrans::standin {

/// Stands in for the host application: a clock, counted memory, settings, a media engine, decoders,
/// and a record of what the module said. It frees each picture that it is given to render once
/// the handlers have seen it. Any thread may call it. With VX_LOG set in the
/// environment it prints the module's log.
class Host : public ITransModCallback {
public:
    explicit Host(Clock::Mode clockMode = Clock::Mode::kReal, u64 startMs = Clock::kDefaultStartMs);

    Clock& clock() { return m_clock; }
    CountedMemory& memory() { return m_memory; }
    Settings& settings() { return m_settings; }

    /// Calls the handler, on the module's thread, for each Event from now on. This is the way to
    /// answer a query, or to copy what an event only points to.
    template <typename Event, typename Handler>
    void on(Handler handler) {
        addHandler(Event::kType,
                   [handler](TransMessage& message) { handler(static_cast<Event&>(message)); });
    }

    /// Keeps a copy of each Event from now on, for as long as the host lives.
    template <typename Event>
    Recording<Event>& record() {
        auto events = std::make_shared<Recording<Event>>();
        on<Event>([events](const Event& event) { events->add(event); });
        return *events;
    }

    /// The type codes of all events but log lines, in their order.
    Recording<u32>& eventTypes() { return m_eventTypes; }

    Recording<std::string>& log() { return m_log; }
    std::size_t countLogLines(std::string_view containing) const;
    [[nodiscard]] bool waitForLog(std::string_view containing,
                                  std::chrono::milliseconds patience = kPatience) const;

    /// What the decoders of all streams were given.
    Recording<CodedFrame>& videoFrames() { return m_videoFrames; }
    Recording<CodedFrame>& audioFrames() { return m_audioFrames; }

    /// For long runs and fuzzing: from now on log lines and event types are not kept.
    void stopRecording() { m_recording = false; }

    std::size_t liveDecoders() const { return m_liveDecoders; }

    void onTransMessage(TransMessage* message) override;
    IHostAudioDecoder* createAudioHandle(u64 streamId) override;
    IHostVideoDecoder* createVideoHandle(u64 groupId, u64 streamId, u32 appId) override;
    void* allocMemory(u32 size, u32 flag, u32 reserved) override;
    void releaseAudioHandle(IHostAudioDecoder* decoder) override;
    void releaseVideoHandle(IHostVideoDecoder* decoder) override;
    void freeMemory(void* memory) override { m_memory.free(memory); }
    void getDataDirectory(std::string& directory) override { directory = m_dataDirectory; }
    u32 getTickCount() override { return m_clock.now(); }
    u64 getTickCount64() override { return m_clock.now64(); }
    bool getTime64(u64* timeMs) override;
    /// Every codec is taken, and a packet's audio is one frame unless it is in ADTS form.
    u32 getFrameDuration(i32 /*codec*/) override { return m_audioFrameMs; }
    bool isSupportNetCodec(i32 /*codec*/) override { return true; }
    bool checkAudioProcessorByNetCodec(i32 /*codec*/) override { return true; }
    u32 getFrameDurationByNetCodec(i32 codec, const u8* /*data*/, u32 /*length*/) override {
        return getFrameDuration(codec);
    }
    bool parseAudioFrameLength(i32 codec, const u8* data, u32& length) override;
    bool prefersPullPlay() override { return m_prefersPullPlay; }
    bool allowsExtraLowLatency() override { return m_allowsExtraLowLatency; }
    IHostSettings* getSettings() override { return &m_settings; }
    IHostMediaEngine* getMediaEngine() override { return &m_mediaEngine; }

    std::string m_dataDirectory;  ///< Set it before init.
    /// Replaces the recording video decoder. Set it before a stream is watched.
    std::function<std::unique_ptr<IHostVideoDecoder>(u64 streamId)> m_makeVideoDecoder;
    /// The absolute time less the clock; with 0 the host has no absolute time.
    std::atomic<u64> m_absoluteTimeOffsetMs{0};
    /// Replaces the recording audio decoder. Set it before a speaker is heard.
    std::function<std::unique_ptr<IHostAudioDecoder>(u64 streamId)> m_makeAudioDecoder;
    std::atomic<u32> m_audioFrameMs{20};
    /// The answers to `SubscribeStreamMsg`, unless a handler changes them.
    std::atomic<bool> m_playsAudio{true};
    std::atomic<bool> m_publishesAudio{false};
    std::atomic<bool> m_prefersPullPlay{false};
    std::atomic<bool> m_allowsExtraLowLatency{false};

private:
    using Handler = std::function<void(TransMessage&)>;

    void addHandler(u32 type, Handler handler);
    std::vector<std::shared_ptr<Handler>> handlersFor(u32 type);

    const bool m_printsLog;
    Clock m_clock;
    CountedMemory m_memory;
    Settings m_settings;
    MediaEngine m_mediaEngine{*this};

    std::atomic<bool> m_recording{true};
    Recording<u32> m_eventTypes;
    Recording<std::string> m_log;
    Recording<CodedFrame> m_videoFrames;
    Recording<CodedFrame> m_audioFrames;
    std::atomic<std::size_t> m_liveDecoders{0};

    std::mutex m_handlersLock;
    std::map<u32, std::vector<std::shared_ptr<Handler>>> m_handlers;
};

}  // namespace VXMediaTrans::standin
