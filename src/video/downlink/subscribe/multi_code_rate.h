#pragma once

#include <map>
#include <span>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoAppManager;
struct PNotifyMultiVideo;
struct StreamGroupId;

/// Knows the code rates in which the servers offer the channel, and restarts the app's video when
/// the host chooses another or the present one is withdrawn. The level in force is AppIdInfo's.
/// Used on the transport thread.
class MultiCodeRate {
public:
    /// Each code rate with its crop flag.
    using Table = std::map<u32, u32>;

    explicit MultiCodeRate(VideoAppManager& app) : m_app(app) {}

    void onNotifyMultiVideo(const PNotifyMultiVideo& notice);
    void onChangeCodeRate(u32 codeRate);
    /// The code rates among the stream groups of a proxy list.
    Table collectCodeRates(std::span<const StreamGroupId> groupIds) const;
    /// Takes a table that is not empty, and tells the host when it offers a new choice.
    void updateCodeRateInfo(const Table& offered);
    /// Also tells the host.
    void setCodeRateLevel(u32 level, u32 streamType);

    const Table& getCodeRates() const { return m_codeRates; }
    void clearCodeRates() { m_codeRates.clear(); }

private:
    void onLevelWithdrawn(const PNotifyMultiVideo& notice);
    void restartAtLevel(u32 level);
    void notifyLevel(u32 level, u32 streamType, bool isSet) const;
    u32 appId() const;

    VideoAppManager& m_app;
    Table m_codeRates;
};

}  // namespace VXMediaTrans
