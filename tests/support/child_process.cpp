/*
 * Starts, signals and reaps a child program, and picks ports for such programs. `m_pid` carries
 * the state: it is positive while the child is unreaped and 0 afterwards, when signals do nothing
 * and waits give -1. Both waits clear it, so that a process id which the system may have reused is
 * never signalled.
 */
#include "support/child_process.h"

#include <csignal>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/system/address_utils.h"

namespace VXMediaTrans {

// The list must hold at least the program's name. It is taken by value because argv needs writable
// strings, which live here until the spawn has returned.
ChildProcess::ChildProcess(std::vector<std::string> arguments, const std::string& outputFile) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
        // Runs after the open, so that standard error joins the file and not the former output.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    const int error = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot start " + arguments[0]);
    }
}

ChildProcess::~ChildProcess() {
    // Killing first keeps the wait from lasting as long as the program would. After an earlier
    // wait both calls do nothing.
    signal(SIGKILL);
    wait();
}

void ChildProcess::signal(int number) const {
    if (m_pid > 0) {
        kill(m_pid, number);
    }
}

int ChildProcess::wait() {
    int status = 0;
    // The exchange clears the id before the result is known, so even a failed wait is not
    // repeated.
    if (m_pid <= 0 || waitpid(std::exchange(m_pid, 0), &status, 0) < 0) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    for (;;) {
        // 0 means still running, a positive id that it ended, and -1 that there is no child to
        // wait for.
        const pid_t ended = m_pid > 0 ? waitpid(m_pid, &status, WNOHANG) : -1;
        if (ended != 0) {
            m_pid = 0;
            return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Tested after the poll, so even a patience of 0 looks once at the child.
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

u16 freePort(platform::SocketKind kind) {
    // The system may hand out a port again once its socket has closed, as it did for two ports
    // asked one after the other about once in ten thousand: a proxy given the same port twice
    // cannot open its second socket. Each port goes to one caller of the process.
    static std::mutex mutex;
    static std::set<u16> given;
    constexpr int kMostTries = 100;
    const std::scoped_lock lock(mutex);
    for (int attempt = 0; attempt < kMostTries; ++attempt) {
        platform::Socket socket;
        if (socket.open(kind).code != 0 || socket.bind({kLoopbackIp, 0}).code != 0) {
            return 0;
        }
        // The insertion fails for a port given before, and the loop then asks again. The result is
        // 0 when a socket call fails or 100 tries bring nothing new, so callers must expect it.
        if (const u16 port = socket.localEndpoint().port; given.insert(port).second) {
            return port;
        }
    }
    return 0;
}

}  // namespace VXMediaTrans
