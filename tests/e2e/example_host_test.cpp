// The command line of vxhost, the smallest real host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/media_clip.h"

namespace VXMediaTrans {
namespace {

using testing::HasSubstr;

TEST(ExampleHost, NamesWhatIsWrongWithItsCommandLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no command given"},
        {"fly a b", "unknown command 'fly'"},
        {"push clip.flv", "push needs rtmp://HOST:PORT/APP/KEY"},
        {"pull", "pull needs URL OUT.flv"},
        {"push clip.flv rtmp://a/b/c extra", "too many arguments for push: 'extra'"},
        {"--nope push clip.flv rtmp://a/b/c", "unknown option --nope"},
        {"pull http://a/b.flv out.flv --seconds", "--seconds needs a value"},
        {"pull http://a/b.flv out.flv --seconds soon", "--seconds takes a number, not 'soon'"},
    };
    for (const auto& [arguments, message] : cases) {
        const auto result = runCommand(builtProgramPath("vxhost") + " " + arguments);
        EXPECT_EQ(result.m_exitCode, 2) << arguments;
        EXPECT_THAT(result.m_output, HasSubstr(std::string("vxhost: ") + message + "\n"))
            << arguments;
        EXPECT_THAT(result.m_output, HasSubstr("Usage: vxhost"));
    }
}

}  // namespace
}  // namespace VXMediaTrans
