#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include <vxmediatrans/vxmediatrans.h>

#include "commands.h"
#include "standin/media_engine.h"

namespace vxhost {

// An alias and no using-directive, because libavutil has an AVFrame too.
namespace vx = VXMediaTrans;

class Recorder;

/// Any app id from 1 to 255 will do with the stand-in proxy.
inline constexpr vx::u32 kAppId = 10;
/// The host's own name for its one stream: for a presenter, the id that the service gives it.
inline constexpr vx::u64 kStreamId = 1;

/// Runs the module, inside a channel, for as long as it lives.
class Host final : public vx::ITransModCallback, private vx::IHostSettings {
public:
    /// Gets every event but log lines, on the module's threads, and must not block.
    using EventHandler = std::function<void(vx::TransMessage*)>;

    /// The recorder of a received stream, which stands in for its decoders.
    using RecorderFor = std::function<Recorder*(vx::u64 streamId)>;

    /// A host that receives gives its recorders.
    Host(const Options& options, EventHandler onEvent, RecorderFor recorderFor = nullptr);
    ~Host() override;

    void call(vx::TransMessage& request) { m_module->call(&request); }
    void call(vx::TransMessage&& request) { call(request); }
    /// A copy of `bytes` for a request that takes its data over.
    vx::u8* copyForModule(std::span<const vx::u8> bytes);
    /// Frees the payload of a frame that the module handed over.
    void releaseFrame(vx::AVFrame& frame) { m_mediaEngine.releaseFrame(frame); }
    /// Runs `task` on a thread of the host's own once `delay` has passed, as a reply that comes
    /// from the servers does; a callback may ask for it. Tasks still waiting when the host stops
    /// are dropped.
    void later(std::chrono::milliseconds delay, std::function<void()> task);

    void onTransMessage(vx::TransMessage* message) override;
    /// The clock that the module is given: milliseconds of the system's monotonic clock, which
    /// every process on the machine shares, unless `--clock-start` moved it.
    static vx::u64 tickCount64();
    static vx::u32 tickCount() { return static_cast<vx::u32>(tickCount64()); }

    vx::u32 getTickCount() override;
    vx::u64 getTickCount64() override;
    vx::IHostSettings* getSettings() override { return this; }
    vx::IHostMediaEngine* getMediaEngine() override { return &m_mediaEngine; }

    vx::IHostAudioDecoder* createAudioHandle(vx::u64 streamId) override;
    vx::IHostVideoDecoder* createVideoHandle(vx::u64 groupId, vx::u64 streamId,
                                             vx::u32 appId) override;

    vx::u32 getFrameDuration(vx::i32 codec) override;
    bool isSupportNetCodec(vx::i32 codec) override;
    bool checkAudioProcessorByNetCodec(vx::i32 codec) override { return isSupportNetCodec(codec); }
    vx::u32 getFrameDurationByNetCodec(vx::i32 codec, const vx::u8* data, vx::u32 length) override;
    bool parseAudioFrameLength(vx::i32 codec, const vx::u8* data, vx::u32& length) override;
    bool prefersPullPlay() override { return m_pullPlay; }

private:
    vx::u32 getMinAudioBufferMs() override { return m_bufferMs; }
    vx::u32 getMinVideoBufferMs() override { return m_bufferMs; }

    void joinChannel();
    void runLaterTasks(const std::stop_token& stop);

    const bool m_verbose;
    const bool m_pullPlay;
    const vx::u32 m_bufferMs;
    /// Added to the system's clock; set before the module starts.
    static inline vx::u64 s_clockOffsetMs = 0;

    const EventHandler m_onEvent;
    const RecorderFor m_recorderFor;
    vx::standin::MediaEngine m_mediaEngine{*this};
    vx::ITransMod* m_module = nullptr;

    std::mutex m_laterLock;  ///< Guards the tasks; the thread waits on it.
    std::condition_variable_any m_laterChanged;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_laterTasks;
    std::jthread m_laterThread;  ///< Stopped before the module, so no task outlives it.
};

}  // namespace vxhost
