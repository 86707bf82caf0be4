#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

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
    /// The same, but nothing when it has not ended within `patience`.
    std::optional<int> waitFor(std::chrono::milliseconds patience);

private:
    int m_pid = 0;
};

}  // namespace VXMediaTrans
