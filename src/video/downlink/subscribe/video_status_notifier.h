#pragma once

#include <map>
#include <set>
#include <string>

#include "core/state/meta_data.h"

namespace VXMediaTrans {

class VideoAppManager;
struct AudioSpeakerEvent;

/// Tells the host once that a video stream has arrived and once that it has gone, and remembers in
/// between whether the host wants it. Used on the transport thread.
class VideoStatusNotifier {
public:
    explicit VideoStatusNotifier(VideoAppManager& app) : m_app(app) {}

    /// Does nothing for a stream that is announced already or carries only sound.
    void notifyArrival(u64 speakerUid, u64 streamId, const MetaData& metaData,
                       const std::string& streamName);
    /// Passes over streams that were never announced.
    void notifyRemoved(const std::set<u64>& streamIds);
    /// Forgets a stream without telling the host.
    void removeStreamId(u64 streamId);
    void clear() { m_announced.clear(); }

    /// A wish for a stream that is not announced is not remembered.
    void setSubscribeFlag(u64 streamId, bool subscribed);
    bool isSubscribed(u64 streamId) const;

private:
    struct StreamArriveInfo {
        u64 m_speakerUid = 0;
        u64 m_subSid = 0;
        std::string m_streamName;
        bool m_subscribed = false;
    };

    AudioSpeakerEvent makeEvent(u32 action, u64 streamId, const StreamArriveInfo& info) const;

    VideoAppManager& m_app;
    std::map<u64, StreamArriveInfo> m_announced;
};

}  // namespace VXMediaTrans
