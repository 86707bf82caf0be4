// Runs a fuzz target over the files of its corpus, in builds that have no libFuzzer.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

// Gathers the files named on the command line or found directly in named folders, then runs the
// target on each in one process, so statics in the target carry over between inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;

    // The set sorts the paths and drops equal ones, so the order of runs does not depend on how a
    // folder lists its entries.
    std::set<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            inputs.insert(fs::directory_iterator(argv[i]), fs::directory_iterator());
        } else if (fs::exists(argv[i])) {
            inputs.insert(argv[i]);
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no input found; usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 1;
    }
    for (const fs::path& input : inputs) {
        // Printed and flushed before the run, so that when the target aborts, the last line names
        // the input responsible.
        std::printf("%s\n", input.c_str());
        std::fflush(stdout);
        std::vector<std::uint8_t> bytes(fs::file_size(input));
        std::ifstream(input, std::ios::binary)
            .read(reinterpret_cast<char*>(bytes.data()), std::ssize(bytes));
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    return 0;
}
