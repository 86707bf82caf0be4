#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Ties the audio of a stream to its video, so that `AVSync` finds it. The tie is kept in the
/// audio's frame handler and ends with it, so there is no state here and any thread may call.
class AVConnector {
public:
    /// False unless both streams exist and the audio is not tied yet.
    bool connectAudioVideo(u32 appId, u64 audioStreamId, u64 videoStreamId) const;
    /// False unless exactly these two are tied.
    bool disconnectAudioVideo(u32 appId, u64 audioStreamId, u64 videoStreamId) const;
    /// Ties the two media of one stream of the user's app.
    bool connectWithCurrentApp(u64 streamId) const;

    /// What the statistics read: whether ties are kept here, which they never are.
    bool hasConnections() const { return false; }
};

}  // namespace VXMediaTrans
