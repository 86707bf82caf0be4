// Cuts the input into frames and gives each to the proxy dispatcher of a module in the CDN P2P
// mode, which plays a stream from the stand-in CDN and has one peer. Messages name addresses that
// the module sends to, so run it through scripts/isolated only.

#include <cstdint>
#include <cstdlib>

#include <vxmediatrans/user_info.h>

#include "frames.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/peer.h"
#include "standin/cdn/slice_cdn.h"
#include "standin/proxy/media_proxy.h"
#include "support/dispatch_harness.h"
#include "support/eventually.h"
#include "support/p2p_session.h"

using namespace VXMediaTrans;

namespace {

using p2p_session::kStreamId;

constexpr u32 kMsPerInput = 50;
/// The sender that the seeds name.
constexpr u64 kPeerUid = 71;

class Viewer : public DispatchHarness {
public:
    Viewer() {
        host().stopRecording();
        join();
        module().getUserInfo()->setNetState(NetState::kWifi);
        p2p_session::openStream(*this, m_cdn.baseUrl());
        p2p_session::passCdnProxies(*this, {m_proxy.address()});
        if (!eventually([this] { return connectPeer(); })) {
            std::abort();  // Nothing would be tested.
        }
    }

    /// An input may have sent the peer away.
    bool connectPeer() {
        PP2PNodePunch punch;
        punch.m_uid = kPeerUid;
        punch.m_toUid = TestUser().m_uid;
        punch.m_wanIp = kLoopbackIp;
        punch.m_streamId = kStreamId;
        fromProxy(frameOf(punch));
        return onTransportThread([] {
            const PeerNodeManager* nodes = p2p::manager().getPeerNodeManager(kStreamId);
            return nodes != nullptr && nodes->getPeerCount() != 0;
        });
    }

    void passTime() {
        advance(kMsPerInput);
        m_cdn.catchUp();
        host().videoFrames().clear();
        host().audioFrames().clear();
    }

private:
    standin::SliceCdn m_cdn{host().clock(), standin::programme::Kind::kMedia, kStreamId};
    standin::MediaProxy m_proxy;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static Viewer s_viewer;
    s_viewer.connectPeer();
    forEachFrame({reinterpret_cast<const char*>(data), size},
                 [](std::string_view frame) { s_viewer.fromProxy(frame); });
    s_viewer.passTime();
    return 0;
}
