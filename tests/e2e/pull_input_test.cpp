// What a pull does with input that it cannot use: URLs whose server it can never reach, and a
// stream that stops being FLV.


#include <gmock/gmock.h>

#include <vxmediatrans/vxmediatrans.h>

#include "support/arrived.h"
#include "support/loaded_module.h"
#include "support/one_answer_server.h"

namespace VXMediaTrans {
namespace {

/// The module tells the host at once that it cannot pull from such a URL, where it would otherwise
/// look the host up every second, or dial a port that the URL does not name.
TEST(PullInput, TheModuleRefusesAUrlWhoseServerItCanNeverReach) {
    LoadedModule module;
    module.join();
    auto& statuses = module.host().record<FlvStatusEvent>();
    // A server at the port that the low 16 bits of a too large one name: it must not be dialled.
    const OneAnswerServer server;
    const std::string wrappedPort = std::to_string(server.port() + 65536);
    const std::string urls[] = {"http://[::1]:8080/a.flv",
                                "http://[::1]/a.flv",
                                "https://me:secret@[::1]:8443/a.flv",
                                "http://",
                                "http://127.0.0.1:0/a.flv",
                                "http://localhost:99999/a.flv",
                                "http://127.0.0.1:" + wrappedPort + "/a.flv"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        statuses.clear();
        OpenStreamRequest request;
        request.m_streamKind = StreamKind::kFlv;
        request.m_uid = 5;
        request.m_streamId = 77;
        request.m_url = url;
        module.call(request);
        const FlvStatusEvent status = arrived(statuses.waitForFirst());
        EXPECT_EQ(status.m_status, FlvStatusEvent::kNoResource);
        EXPECT_EQ(status.m_httpCode, 0);
    }
    module.flush();
    EXPECT_EQ(module.host().countLogLines("parseFlvHost"), 0U) << "a host was looked up";
    EXPECT_EQ(module.host().countLogLines("connected time"), 0U) << "a server was dialled";
    module.uninit();
}

}  // namespace
}  // namespace VXMediaTrans
