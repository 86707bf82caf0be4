#pragma once

#include <string>
#include <vector>

namespace vxhost {

struct Options {
    std::vector<std::string> m_arguments;  ///< Those after the command's name.
    bool m_verbose = false;
};

/// True once the user has pressed Ctrl-C.
bool isInterrupted();

// Each command has a file of its own and a row in main.cpp. It reports a failure by throwing.
void push(const Options& options);

}  // namespace vxhost
