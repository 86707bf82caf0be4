#include "net/proxy_link_info.h"

#include "net/link/link_base.h"

namespace VXMediaTrans {

Channel channelOf(const LinkBase& link) {
    return link.isTcp() ? Channel::kTcp : Channel::kUdp;
}

}  // namespace VXMediaTrans
