#pragma once

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

class IHostAudioDecoder;
class IHostMediaEngine;
class IHostSettings;
class IHostVideoDecoder;

/// What the host gives the module. Only onTransMessage and getTickCount must be written.
///
/// Every operation can be called from any thread of the module and from the host's own, several
/// at once, and with locks of the module held. So an operation must not block, call uninit, or
/// send a direct request or a query, except for the audio pulls. It may send posted requests.
class ITransModCallback {
public:
    virtual ~ITransModCallback() = default;

    /// Takes every event and query (see events.h). The record is borrowed for the call; a query is
    /// answered by writing into it.
    virtual void onTransMessage(TransMessage* message) = 0;

    /// Makes the decoder of one received audio stream, or gives null. The host owns it and keeps
    /// it alive until releaseAudioHandle.
    virtual IHostAudioDecoder* createAudioHandle(u64 /*streamId*/) { return nullptr; }

    /// Makes the decoder of one watched video stream, or gives null. The host owns it and keeps it
    /// alive until releaseVideoHandle.
    virtual IHostVideoDecoder* createVideoHandle(u64 /*groupId*/, u64 /*streamId*/, u32 /*appId*/) {
        return nullptr;
    }

    /// Memory for media payloads (flag 0) and text buffers (flag 1), or null.
    virtual void* allocMemory(u32 size, u32 /*flag*/, u32 /*reserved*/) {
        return std::malloc(size);
    }

    virtual void releaseAudioHandle(IHostAudioDecoder* /*decoder*/) {}
    virtual void releaseVideoHandle(IHostVideoDecoder* /*decoder*/) {}

    /// Frees memory of allocMemory, the frames that the host passed in included. Null is allowed.
    virtual void freeMemory(void* memory) { std::free(memory); }

    /// The directory for the audio proxy cache and for dumps, ending in a separator.
    virtual void getDataDirectory(std::string& /*directory*/) {}

    /// A value of the host's choice that a viewer's quality reports carry to the server.
    virtual u64 getReportTag() { return 0; }

    /// The module's clock in milliseconds: monotonic, free to wrap, and not starting near 0, which
    /// stands for "never".
    virtual u32 getTickCount() = 0;

    /// The same clock without the wrap.
    virtual u64 getTickCount64() { return getTickCount(); }

    virtual u32 getUnixSeconds() { return static_cast<u32>(std::time(nullptr)); }

    /// The absolute time in milliseconds, as agreed with the servers; false when there is none.
    virtual bool getTime64(u64* /*timeMs*/) { return false; }

    /// How many milliseconds one frame of an audio codec lasts.
    virtual u32 getFrameDuration(i32 /*codec*/) { return 20; }

    /// Whether received audio of this codec can be parsed.
    virtual bool isSupportNetCodec(i32 /*codec*/) { return false; }

    /// Whether received audio of this codec can be decoded.
    virtual bool checkAudioProcessorByNetCodec(i32 /*codec*/) { return false; }

    /// How many milliseconds a received audio frame lasts; 0 drops it.
    virtual u32 getFrameDurationByNetCodec(i32 /*codec*/, const u8* /*data*/, u32 /*length*/) {
        return 0;
    }

    /// Finds where the coded audio frame at `data` ends. `length` holds the bytes available and
    /// receives the frame's length. False when they are no frame.
    virtual bool parseAudioFrameLength(i32 /*codec*/, const u8* /*data*/, u32& /*length*/) {
        return false;
    }

    /// Fills the list of values that a proxy login carries for the host.
    virtual void getLoginValues(std::vector<u32>& /*values*/) {}

    /// Adds the encoder's statistics to a publisher's quality report, and a text for the log.
    virtual void getEncoderStatistics(std::map<u32, u32>& /*values*/, std::string& /*text*/) {}

    /// Adds the host's statistics of a stream to a viewer's quality report, and a text for the log.
    virtual void getStreamStatistics(u64 /*streamId*/, std::map<u32, u32>& /*values*/,
                                     std::string& /*text*/) {}

    /// Whether, at low latency, the host pulls coded audio frames and decodes them itself.
    virtual bool prefersPullPlay() { return false; }

    /// Whether the module may spend CPU on the very lowest latency.
    virtual bool allowsExtraLowLatency() { return false; }

    /// The host's settings, alive until uninit returns. Null stands for the defaults.
    virtual IHostSettings* getSettings() { return nullptr; }

    /// The host's media engine, alive until uninit returns. Null will do for a host that neither
    /// publishes video to a proxy nor watches any.
    virtual IHostMediaEngine* getMediaEngine() { return nullptr; }
};

}  // namespace VXMediaTrans
