#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <vxmediatrans/types.h>

#include "platform/socket.h"

namespace VXMediaTrans {

/// A program that runs beside the test, and is killed when the object goes.
class ChildProcess {
public:
    /// The first argument is the program, looked up in PATH. With `outputFile`, that takes its
    /// standard output and error. Throws std::system_error when it cannot be started.
    explicit ChildProcess(std::vector<std::string> arguments, const std::string& outputFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number) const;
    /// Waits for its end and gives its exit code, or -1 when a signal ended it.
    int wait();
    /// The same, but gives nothing when it is still running after `patience`.
    std::optional<int> waitFor(std::chrono::milliseconds patience);
    /// Its process id, by which `ss -p` names its sockets.
    int pid() const { return m_pid; }

private:
    int m_pid = 0;
};

/// A loopback port of that kind that the system has just given out and that is free again, for a
/// child's command line; never one that it gave this process before.
u16 freePort(platform::SocketKind kind = platform::SocketKind::kStream);

}  // namespace VXMediaTrans
