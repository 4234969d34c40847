// Replays fuzzer inputs without libFuzzer: every file named on the command line (or found in
// a directory named there) is run once through the fuzz target. CTest runs it over the seed
// corpus and the regression inputs in every build, the sanitizer build included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int replayFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    return LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

// Usage: fuzz_replay [--expect-pass N] [--expect-messages] FILE_OR_DIR...
// With --expect-pass, fails unless some input drove the program up to pass N; with
// --expect-messages, unless the inputs together printed every console message that an input
// can lead to (the console of each run is then searched).
int main(int argc, char **argv) {
    int expectPass = 0;
    bool expectMessages = false;
    // The fuzz target works in a scratch directory of its own: resolve every name first.
    std::vector<std::filesystem::path> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--expect-pass" && i + 1 < argc) {
            expectPass = std::atoi(argv[++i]);
            continue;
        }
        if (std::string(argv[i]) == "--expect-messages") {
            expectMessages = true;
            fuzzCaptureConsole = true;
            continue;
        }
        args.push_back(std::filesystem::absolute(argv[i]));
    }
    int replayed = 0;
    for (const std::filesystem::path &arg : args) {
        if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::directory_iterator(arg)) {
                // Hidden files (.gitkeep) keep an empty folder in git; they are no input.
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                    replayFile(entry.path());
                    ++replayed;
                }
            }
        } else {
            replayFile(arg);
            ++replayed;
        }
    }
    std::printf("replayed %d inputs, the furthest up to pass %d\n", replayed, fuzzHighestPass);
    bool missing = false;
    if (expectMessages) {
        for (size_t i = 0; i < FUZZ_MESSAGE_COUNT; ++i) {
            const char *verdict = fuzzMessagesSeen[i] ? "printed" : "not printed";
            if (!fuzzMessagesSeen[i] && FUZZ_MESSAGES[i].reachable) {
                verdict = "NOT PRINTED by any input";
                missing = true;
            }
            std::printf("  %-24s %s\n", FUZZ_MESSAGES[i].name, verdict);
        }
    }
    return fuzzHighestPass >= expectPass && !missing ? 0 : 1;
}
