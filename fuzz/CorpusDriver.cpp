// Runs a fuzz target over its committed corpus in the normal test build: every
// file of the folders (or the files) named on the command line goes once
// through the target's LLVMFuzzerTestOneInput, in name order. A target fault
// ends the run through the sanitizers; an empty corpus is a failure of its own.
//
// Every target is one object of this one executable (fuzz/CMakeLists.txt): its
// LLVMFuzzerTestOneInput and LLVMFuzzerInitialize are renamed after it, and
// the first argument names the target to run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define VANDREL_CORPUS_TARGET(name)                                              \
    extern "C" int vandrel_corpus_##name(const uint8_t* data, size_t size);     \
    extern "C" __attribute__((weak)) int vandrel_corpus_init_##name(int* argc, char*** argv);
#include "CorpusTargets.inc"
#undef VANDREL_CORPUS_TARGET

namespace {

struct CorpusTarget {
    const char* name;
    int (*testOneInput)(const uint8_t*, size_t);
    int (*initialize)(int*, char***);
};

const CorpusTarget kTargets[] = {
#define VANDREL_CORPUS_TARGET(name) {#name, vandrel_corpus_##name, vandrel_corpus_init_##name},
#include "CorpusTargets.inc"
#undef VANDREL_CORPUS_TARGET
};

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const CorpusTarget* target = nullptr;
    for (const CorpusTarget& t : kTargets)
        if (argc > 1 && std::strcmp(argv[1], t.name) == 0) target = &t;
    if (!target) {
        std::fprintf(stderr, "usage: %s <fuzz target> <corpus folder or file>...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto& entry : fs::directory_iterator(argv[i], ec))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (fs::is_regular_file(argv[i], ec)) {
            inputs.push_back(argv[i]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no corpus files\n");
        return 1;
    }
    if (target->initialize) target->initialize(&argc, &argv);
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        std::fprintf(stderr, "%s (%zu bytes)\n", path.filename().c_str(), bytes.size());
        // A data pointer even for an empty input, as libFuzzer gives.
        const uint8_t none = 0;
        target->testOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs\n", inputs.size());
    return 0;
}
