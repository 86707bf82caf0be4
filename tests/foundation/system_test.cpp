/*
 * Checks the code that touches the operating system: signal masks, address texts and lookups, file
 * access, and processor and memory sampling. The cases use real sockets, pipes, device files and
 * resource limits, so what they change in the process has to be undone before the next case. The
 * shared monitor is counted by acquire and release, so a case that takes it must also give it
 * back.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/system/address_utils.h"
#include "foundation/system/cpu_mem_monitor.h"
#include "foundation/system/directory_utils.h"
#include "foundation/system/host_switches.h"
#include "foundation/system/system_monitor.h"
#include "platform/blocking_socket.h"
#include "support/attached_host.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {
namespace {

/// Keeps a processor busy until the condition holds.
template <typename Condition>
bool spinUntil(Condition holds) {
    const auto deadline = std::chrono::steady_clock::now() + standin::kPatience;
    // There is no sleep in this loop: the monitor case waits for this process's own processor
    // share to rise above 0, and a sleeping loop might not raise it.
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
    }
    return true;
}

bool isBrokenPipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool isBrokenPipePending() {
    // A blocked SIGPIPE stays pending and would be delivered as soon as the mask is lifted, which
    // ends the process by default.
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// A raised signal would end the test program.
TEST(BrokenPipeGuard, NestedGuardsFailWritesToAClosedPeerAndTheOutermostRestoresTheMask) {
    // The signal mask belongs to a thread, so the case runs on a thread of its own and leaves the
    // test runner's mask alone.
    std::thread([] {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        close(ends[1]);
        const char byte = 'x';
        {
            const platform::BrokenPipeGuard outer;
            {
                const platform::BrokenPipeGuard inner;
                EXPECT_EQ(write(ends[0], &byte, 1), -1);
            }
            // The end of the inner guard must not unblock the signal, or the next write would end
            // the process.
            EXPECT_TRUE(isBrokenPipeBlocked());
            EXPECT_EQ(write(ends[0], &byte, 1), -1);
        }
        EXPECT_FALSE(isBrokenPipeBlocked());
        EXPECT_FALSE(isBrokenPipePending());
        {
            const platform::BrokenPipeGuard again;
            EXPECT_EQ(write(ends[0], &byte, 1), -1);
        }
        EXPECT_FALSE(isBrokenPipePending());
        close(ends[0]);
    }).join();
}

TEST(AddressUtils, PrintsTheFirstOctetFirst) {
    EXPECT_EQ(ipToBracketString(0xc800000a), "[10.0.0.200]");
    const u8 ipv6[] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
    // Each pair of bytes is read low byte first, so 20 01 prints as 120 and 0d b8 as b80d; the
    // last four bytes print as decimal octets.
    EXPECT_EQ(ipv6ToString(ipv6), "[120.b80d.0.0.0.ffff.10.0.0.1]");
    EXPECT_STREQ(ipStackName(3), "[stack-dual]");
    EXPECT_STREQ(ipStackName(4), "[stack-unknown]");
}

TEST(AddressUtils, ResolvesNumbersAndNames) {
    AttachedHost host;
    EXPECT_EQ(parseIpv4("10.0.0.200"), 0xc800000a);
    for (const char* text : {"localhost", "1.2.3", "1.2.3.4.5", "1.2.3.256", "..."}) {
        EXPECT_EQ(parseIpv4(text), std::nullopt) << text;
    }

    u32 ip = 0;
    EXPECT_TRUE(resolveHostIPv4("localhost", ip));
    EXPECT_EQ(ip, kLoopbackIp);
    // A failed lookup sets ip to 0, although it still held the loopback address. The three dots in
    // the log line below are the name itself.
    EXPECT_FALSE(resolveHostIPv4("...", ip));
    EXPECT_EQ(ip, 0U);
    EXPECT_EQ(host.countLogLines("[flvdbg] getaddr host ..., 0.0."), 1U);
}

TEST(DirectoryUtils, CreatesWritesAndReads) {
    constexpr std::size_t kMaxBytes = 10000;
    const TempDir temp;
    const std::string directory = temp.file("a/b");
    const std::string file = directory + "/cache";
    // writeFile() does not create the missing directory. createDir() makes both levels and returns
    // false when the directory already exists.
    EXPECT_FALSE(DirectoryUtils::writeFile(file, "x", true, true));
    EXPECT_TRUE(DirectoryUtils::createDir(directory));
    EXPECT_FALSE(DirectoryUtils::createDir(directory));
    EXPECT_TRUE(DirectoryUtils::exists(directory));

    // Reads that fail because of what the path is, or because it is missing, leave content alone,
    // while a file over the limit empties it, as checked further down.
    std::string content = "untouched";
    EXPECT_FALSE(DirectoryUtils::readFile(file, content, kMaxBytes));
    EXPECT_FALSE(DirectoryUtils::readFile(directory, content, kMaxBytes));
    EXPECT_FALSE(DirectoryUtils::readFile("/dev/zero", content, kMaxBytes));  // never ends
    const std::string pipe = temp.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(DirectoryUtils::readFile(pipe, content, kMaxBytes));  // would wait for a writer
    EXPECT_EQ(content, "untouched");

    // With both flags false a write appends and adds a line break; with both true it replaces the
    // file with exactly the given bytes.
    EXPECT_TRUE(DirectoryUtils::writeFile(file, "one", false, false));
    EXPECT_TRUE(DirectoryUtils::writeFile(file, "two", false, false));
    EXPECT_TRUE(DirectoryUtils::readFile(file, content, kMaxBytes));
    EXPECT_EQ(content, "one\ntwo\n");

    for (const std::string& bytes : {std::string(kMaxBytes, '\0'), std::string()}) {
        EXPECT_TRUE(DirectoryUtils::writeFile(file, bytes, true, true));
        EXPECT_TRUE(DirectoryUtils::readFile(file, content, kMaxBytes));
        EXPECT_EQ(content, bytes);
    }
    EXPECT_TRUE(DirectoryUtils::writeFile(file, std::string(kMaxBytes + 1, 'x'), true, true));
    EXPECT_FALSE(DirectoryUtils::readFile(file, content, kMaxBytes));
    EXPECT_TRUE(content.empty());
    // Writes to /dev/full fail for lack of space, and that failure must reach the caller.
    EXPECT_FALSE(DirectoryUtils::writeFile("/dev/full", "x", true, true));
}

/// A file size limit stands for a disk that fills in the middle of a write.
TEST(DirectoryUtils, AFileThatCannotBeReplacedWholeKeepsItsContent) {
    const TempDir temp;
    const std::string file = temp.file("cache");
    ASSERT_TRUE(DirectoryUtils::writeFile(file, "old", true, true));

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // The hard limit keeps its value, since a lowered one could not be raised again without
    // privilege.
    const rlimit small{.rlim_cur = 64, .rlim_max = limit.rlim_max};
    // Past the limit the kernel sends SIGXFSZ, which ends the process by default; when it is
    // ignored, the write fails instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so the results are stored and checked after it is
    // lifted. 4096 bytes exceed the 64 allowed, one byte does not.
    const bool isWritten = DirectoryUtils::writeFile(file, std::string(4096, 'n'), true, true);
    const bool isSmallWritten = DirectoryUtils::writeFile(temp.file("small"), "s", true, true);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(isWritten);
    EXPECT_TRUE(isSmallWritten);
    std::string content;
    EXPECT_TRUE(DirectoryUtils::readFile(file, content, 8192));
    EXPECT_EQ(content, "old");
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));

    ASSERT_TRUE(DirectoryUtils::writeFile(file, "new", true, true));
    EXPECT_TRUE(DirectoryUtils::readFile(file, content, 8192));
    EXPECT_EQ(content, "new");
}

TEST(CpuMemMonitor, KeepsTheLatestSamplesAndSeesThisProcessWork) {
    const CpuMemMonitor monitor(20, 3);
    u64 total = 0;
    ASSERT_TRUE(spinUntil([&] {
        // A total above the capacity of 3 means that older samples have already been dropped.
        // Testing it first also keeps front() from being called on an empty result.
        const auto newest = monitor.usage(1, &total);
        return total > 3 && newest.front().m_processCpuPercent > 0;
    }));
    EXPECT_EQ(monitor.usage(2).size(), 2U);
    EXPECT_EQ(monitor.usage(20).size(), 3U);
    for (const CpuMemSample& sample : monitor.usage(3)) {
        EXPECT_LE(sample.m_systemCpuPercent, 100U);
        EXPECT_GT(sample.m_processMemoryBytes, 0U);
        EXPECT_GT(sample.m_usedMemoryBytes, 0U);
        EXPECT_LT(sample.m_usedMemoryBytes, monitor.totalMemoryBytes());
    }
}

TEST(CpuMemMonitor, TheSharedOneLivesUntilTheLastRelease) {
    // A release without an acquire must change nothing; after two acquires, one release leaves the
    // monitor running.
    cpuMemMonitorRelease();
    cpuMemMonitorAcquire();
    cpuMemMonitorAcquire();
    cpuMemMonitorRelease();
    EXPECT_EQ(cpuMemMonitorInterval(), 1000U);
    EXPECT_GT(cpuMemMonitorCpuCount(), 0U);
    ASSERT_TRUE(spinUntil([] { return !cpuMemMonitorUsage(120).empty(); }));
    // The first sample has no earlier reading to compare with, so its processor share is 0.
    EXPECT_EQ(cpuMemMonitorUsage(120).front().m_processCpuPercent, 0U);
    cpuMemMonitorRelease();
    EXPECT_EQ(cpuMemMonitorTotalMemory(), 0U);
    EXPECT_THAT(cpuMemMonitorUsage(120), testing::IsEmpty());
}

TEST(SystemMonitor, LogsAtTheFifthAndEveryTwentiethTick) {
    AttachedHost host;
    for (u32 tick = 1; tick <= 45; ++tick) {
        // A new object for each tick shows that the choice rests on the tick number, not on state
        // kept in the object.
        SystemMonitor().tick(tick);
    }
    EXPECT_EQ(host.countLogLines("current system monitor state.(1x cpu:0% mem:0%)"), 3U);
}

TEST(HostSwitches, FollowTheirOwnSetting) {
    AttachedHost host;
    host.settings().setConfig(407, 2);
    EXPECT_TRUE(isHostSwitch407On());
    EXPECT_FALSE(isHostSwitch408On());
}

}  // namespace
}  // namespace VXMediaTrans
