/*
 * Passes buffers down and events up a linked chain of layers. A send that reaches the lowest layer
 * goes to the connection's sendRaw, and an event that reaches the top one goes to the connection
 * itself.
 */
#include "net/conn/link_layer.h"

#include "foundation/log.h"
#include "net/conn/conn.h"

namespace VXMediaTrans {

// Called on the lower of the two: after a.attachBelow(b), b sends through a, and a hands its
// events to b.
void LinkLayer::attachBelow(LinkLayer& upper) {
    m_upper = &upper;
    upper.m_lower = this;
}

void LinkLayer::send(NetBufferPtr buffer) {
    if (m_lower != nullptr) {
        m_lower->send(std::move(buffer));
    } else {
        m_conn.sendRaw(std::move(buffer));
    }
}

void LinkLayer::onConnected() {
    if (isTop()) {
        m_conn.notifyConnected();
    } else {
        m_upper->onConnected();
    }
}

void LinkLayer::onData(BlockBuf& input, u32 count, const SockAddr& source) {
    if (isTop()) {
        m_conn.deliverFrames(source);
    } else {
        m_upper->onData(input, count, source);
    }
}

void LinkLayerDirect::onConnected() {
    logMessage(kLogInfo, "[netio] LinkLayerDirect::onConnected");
    LinkLayer::onConnected();
}

void LinkLayerDirect::onData(BlockBuf& input, u32 count, const SockAddr& source) {
    if (isTop()) {
        conn().deliverUnframed(source);
    } else {
        LinkLayer::onData(input, count, source);
    }
}

}  // namespace VXMediaTrans
