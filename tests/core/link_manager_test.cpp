#include "core/link_manager.h"

#include <tuple>

#include <gtest/gtest.h>

#include <vxmediatrans/requests/stream.h>

#include "cdn/proxy/cdn_link_manager.h"
#include "core/state/proxy_ip_mgr.h"
#include "foundation/system/address_utils.h"
#include "support/running_module.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

TEST(LinkManagerTest, StoppingTheLinksOfAStreamTouchesOnlyThoseOfItsKind) {
    constexpr u64 kStreamId = 1;
    constexpr u64 kOtherStreamId = 2;
    struct Case {
        u32 m_kind;
        bool m_streamsCdnLinkLeft;
        bool m_videoProxiesLeft;
    };
    const Case cases[] = {
        {StreamKind::kP2P, false, true},       {StreamKind::kP2PFlac, false, true},
        {StreamKind::kP2PSignal, false, true}, {StreamKind::kProxy, true, false},
        {StreamKind::kFlv, true, false},
    };
    RunningModule module;
    module.join();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.m_kind);
        const auto left = module.onTransportThread([&c] {
            LinkManager& links = *LinkManager::instance();
            VideoLinkManager& video = *links.getVideoLinkManager();
            CdnLinkManager& cdn = video.getCdnLinkManager();
            cdn.addCdnProxyLink(kStreamId);
            cdn.addCdnProxyLink(kOtherStreamId);
            NetAddr proxy;
            proxy.m_ip = makeIpv4(127, 0, 0, 3);
            proxy.m_tcpPorts = proxy.m_udpPorts = {9};
            video.getProxyIPMgr()->add(proxy);

            links.stopVideoLink(c.m_kind, kStreamId);
            return std::tuple(cdn.findCdnProxyLink(kStreamId) != nullptr,
                              cdn.findCdnProxyLink(kOtherStreamId) != nullptr,
                              !video.getProxyIPMgr()->isAllEmpty());
        });
        EXPECT_EQ(left, std::tuple(c.m_streamsCdnLinkLeft, true, c.m_videoProxiesLeft));
    }
}

}  // namespace
}  // namespace VXMediaTrans
