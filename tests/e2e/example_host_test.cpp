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
        // The last of two would win in silence.
        {"publish a.flv --proxy 127.0.0.1:7000 --proxy 127.0.0.1:7001",
         "--proxy is given twice; give it once"},
        {"watch out.flv --name a --proxy 127.0.0.1:7000 --name b",
         "--name is given twice; give it once"},
        {"pull http://a/b.flv out.flv --seconds 1 --seconds 1",
         "--seconds is given twice; give it once"},
    };
    for (const auto& [arguments, message] : cases) {
        const auto result = runCommand(builtProgramPath("vxhost") + " " + arguments);
        EXPECT_EQ(result.m_exitCode, 2) << arguments;
        EXPECT_THAT(result.m_output, HasSubstr(std::string("vxhost: ") + message + "\n"))
            << arguments;
        EXPECT_THAT(result.m_output, HasSubstr("Usage: vxhost"));
    }
    EXPECT_THAT(runCommand(builtProgramPath("vxhost") + " --help").m_output,
                HasSubstr("a second --proxy"));
}

/// Help asked for is the answer, on standard output; a bad option is an error, on standard error.
TEST(ExampleHost, PrintHelpAsTheAnswerAndABadOptionAsAnError) {
    for (const std::string program : {"vxhost", "vxproxy"}) {
        SCOPED_TRACE(program);
        const std::string path = builtProgramPath(program);
        // runCommand takes both streams; the braces keep the one that is not wanted out.
        const auto help = runCommand("{ " + path + " --help 2>/dev/null; }");
        EXPECT_EQ(help.m_exitCode, 0);
        EXPECT_THAT(help.m_output, HasSubstr("Usage: " + program));
        EXPECT_THAT(help.m_output, HasSubstr("--help"));
        const auto wrong = runCommand("{ " + path + " --nope 1 >/dev/null; }");
        EXPECT_EQ(wrong.m_exitCode, 2);
        EXPECT_THAT(wrong.m_output, HasSubstr("Usage: " + program));
    }
}

}  // namespace
}  // namespace VXMediaTrans
