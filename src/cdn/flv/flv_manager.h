#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "cdn/flv/flv_source.h"

namespace VXMediaTrans {

class FlvReceiver;
class LinkStatics;
struct FlvStreamParams;

/// The module's FLV and FLAC pulls, one receiver to a stream.
///
/// Only the transport thread changes the set, under `m_lock`, so it reads it without. The
/// operations for other threads share the lock. A receiver is made and destroyed outside it,
/// because that waits for decode threads, which ask here.
class FlvManager {
public:
    /// The code of `reportErr2Server` for a response that is no HTTP.
    static constexpr u32 kNoStatusLine = 11;

    FlvManager();
    ~FlvManager();

    /// These two replace a running pull of the same stream.
    void onSetFlvParam(const FlvStreamParams& params);
    void onStartFlacStream(const FlvStreamParams& params);
    void RemoveFlvStream(u64 streamId);
    void clearAll();
    /// Connects every pull anew, for a change of network.
    void restartFlvReceive();
    void onHostIpParsed(u64 streamId, u32 ip);
    void checkFlvReceivers(u32 tick, u32 now);

    /// Those of the stream's connection, or null. Valid until the stream is removed.
    LinkStatics* getLinkStatics(u64 streamId) const;
    void resetLinkStatics(u64 streamId);

    // Any thread
    FlvSource getSource(u64 streamId) const;
    void fillFlvStatics(u64 streamId, std::map<u32, u32>& values, std::map<u32, u32>& dimensions);
    /// Hands the host an error report to pass on to the servers.
    static void reportErr2Server(u32 code, const std::string& text);

private:
    FlvReceiver& replaceReceiver(u32 kind, u64 streamId);
    FlvReceiver* find(u64 streamId) const;

    mutable std::shared_mutex m_lock;
    std::map<u64, std::unique_ptr<FlvReceiver>> m_receivers;
};

}  // namespace VXMediaTrans
