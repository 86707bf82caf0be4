#pragma once

#include <vxmediatrans/types.h>

#include "net/net_buffer.h"

namespace VXMediaTrans {

class BlockBuf;
class CConn;

/// One layer between a connection's socket and its link. Sends enter the chain at the top, under
/// the connection's output lock; events enter at the bottom, on the IO thread. The base passes
/// everything on unchanged.
class LinkLayer {
public:
    explicit LinkLayer(CConn& conn) : m_conn(conn) {}
    virtual ~LinkLayer() = default;

    void attachBelow(LinkLayer& upper);

    virtual void send(NetBufferPtr buffer);
    virtual void onConnected();
    /// The last `count` bytes of the input are new.
    virtual void onData(BlockBuf& input, u32 count, const SockAddr& source);
    /// Whether each byte sent depends on all the bytes before it.
    virtual bool isCipherStream() const { return false; }

protected:
    CConn& conn() const { return m_conn; }
    bool isTop() const { return m_upper == nullptr; }

private:
    CConn& m_conn;
    LinkLayer* m_upper = nullptr;
    LinkLayer* m_lower = nullptr;
};

/// Delivers received bytes without framing, for protocols such as HTTP.
class LinkLayerDirect final : public LinkLayer {
public:
    using LinkLayer::LinkLayer;

    void onConnected() override;
    void onData(BlockBuf& input, u32 count, const SockAddr& source) override;
};

}  // namespace VXMediaTrans
