#pragma once

#include <map>
#include <string>

#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

struct PUpdateVideoApTokenRes;

/// Presents the app's access token to the video proxy and keeps the tokens that the proxy hands
/// out, across channels. Tokens are never logged. Transport thread only.
class VideoTokenManager {
public:
    /// Nothing goes out unless a link is ready.
    void requestApToken() const;
    void onUpdateApTokenRes(const PUpdateVideoApTokenRes& answer) const;
    void updateVpToken(const StreamGroupId& groupId, const std::string& token);

private:
    std::map<StreamGroupId, std::string> m_vpTokens;
};

}  // namespace VXMediaTrans
