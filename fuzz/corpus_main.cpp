// Runs a fuzz target over every file of its corpus directories, so the corpora run as ordinary tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Passes the bytes of each regular file under the argument directories to the linked target in one
// call and ignores the return value, so a target must end the process itself to fail the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        for (auto &entry : std::filesystem::recursive_directory_iterator(argv[i]))
            if (entry.is_regular_file()) files.push_back(entry.path());
        // Directory iteration order is unspecified; sorting makes the order of inputs repeatable.
        std::sort(files.begin(), files.end());
        for (auto &file : files) {
            std::ifstream in(file, std::ios::binary);
            // The extra parentheses stop this from parsing as a function declaration. An empty
            // file still runs, with size 0.
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            ++runs;
        }
    }
    // Without this, a run given no arguments or only empty directories would pass having tested
    // nothing.
    if (runs == 0) {
        std::fprintf(stderr, "no corpus files found\n");
        return 1;
    }
    std::printf("%zu corpus inputs ran\n", runs);
    return 0;
}
