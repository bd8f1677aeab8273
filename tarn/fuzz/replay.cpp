// replay.cpp: runs a fuzz target's entry point over files and directories of
// inputs, without libFuzzer, so that seeds and past findings run as tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Stands in for libFuzzer's driver: main initializes the linked target once, then passes it the
// bytes of each file named on the command line, or found at any depth below a named directory. A
// broken check aborts the process, so reaching the end means that no check failed.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void replayFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Printed before the run, so after an abort the last replay line names the input responsible.
    fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (!std::filesystem::exists(path)) {
            fprintf(stderr, "replay: %s does not exist; nothing to replay\n", path.c_str());
            // A missing path is skipped and does not affect the exit status.
            continue;
        }
        if (!std::filesystem::is_directory(path)) {
            replayFile(path);
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        // Directory iteration order is unspecified; sorting makes runs repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            replayFile(file);
    }
    return 0;
}
