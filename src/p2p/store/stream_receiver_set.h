/*
 * Owns the receivers of one kind by stream id and logs their coming and going; the receiver type
 * decides whether the window is borrowed or shared.
 */
#pragma once

#include <map>
#include <utility>

#include "foundation/log.h"
#include "p2p/store/p2p_cdn_stream_receiver.h"
#include "p2p/store/p2p_stream_receiver.h"

namespace VXMediaTrans {

/// The histories of one kind, by stream id. Transport thread only.
template <typename Receiver>
class StreamReceiverSet {
public:
    explicit StreamReceiverSet(const char* logTag) : m_logTag(logTag) {}

    /// Replaces the one that the stream has.
    template <typename Window>
    void add(u64 streamId, Window&& window) {
        // `try_emplace` would leave an existing receiver in place, with its old window, so that
        // one is erased first.
        m_receivers.erase(streamId);
        m_receivers.try_emplace(streamId, streamId, std::forward<Window>(window));
        logMessage(kLogInfo, "%s add stream receiver %llu-%llu", m_logTag, streamId, streamId);
    }

    void remove(u64 streamId) {
        if (m_receivers.erase(streamId) != 0) {
            logMessage(kLogInfo, "%s delete stream receiver %llu", m_logTag, streamId);
        }
    }

    // Null for an unknown stream. The pointer holds until the stream's receiver is removed or
    // replaced.
    Receiver* get(u64 streamId) { return findValue(m_receivers, streamId); }

private:
    // Only the pointer is kept, so the text must outlive the set.
    const char* const m_logTag;
    std::map<u64, Receiver> m_receivers;
};

using P2PStreamReceiverSet = StreamReceiverSet<P2PStreamReceiver>;
using P2PCdnStreamReceiverSet = StreamReceiverSet<P2PCdnStreamReceiver>;

}  // namespace VXMediaTrans
