#pragma once

// The signal dispatcher's handlers for the three kinds of video proxy list. Each checks the answer,
// enters its stream group ids in the books, tells the host how each stream fared, and leaves it to
// the video link manager to connect. They run on the transport thread and keep no state.

#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class Unpack;

void onVXSAudienceVideoProxyAddr(Unpack& body);
void onVXSCdnVideoProxyAddr(Unpack& body);
/// The other arguments are those of the host's request that the list answers.
void onVXSPresenterVideoProxyAddr(Unpack& body, const std::string& streamName, u64 seqId,
                                  const std::string& extParam);

}  // namespace VXMediaTrans
