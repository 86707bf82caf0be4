#include <gtest/gtest.h>

#include <vxmediatrans/vxmediatrans.h>

#include "support/loaded_module.h"

namespace VXMediaTrans {
namespace {

TEST(Lifecycle, ATextComesBack) {
    LoadedModule module;
    auto& texts = module.host().record<TextEvent>();
    LoopbackTextRequest request;
    request.m_text = "hello";
    module.call(request);
    ASSERT_TRUE(texts.waitForCount(1));
    EXPECT_EQ(texts.all()[0].m_text, "hello");
}

}  // namespace
}  // namespace VXMediaTrans
