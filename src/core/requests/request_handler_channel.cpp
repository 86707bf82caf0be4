#include <vxmediatrans/events/core.h>

#include "core/requests/request_handler.h"
#include "core/state/switch_handler.h"
#include "foundation/host.h"

namespace VXMediaTrans {
namespace {

void notifyChannelJoinStatus(const ChannelJoinStatusRequest& request) {
    if (request.m_joined) {
        SwitchHandler::onJoinChannel();
    } else {
        SwitchHandler::onLeaveChannel();
    }
}

void onLoopbackText(const LoopbackTextRequest& request) {
    TextEvent event;
    event.m_text = request.m_text;
    host::deliver(event);
}

}  // namespace

void RequestHandler::addChannelHandlers() {
    add(Guard::kNone, notifyChannelJoinStatus);
    add(Guard::kNone, onLoopbackText);
}

}  // namespace VXMediaTrans
