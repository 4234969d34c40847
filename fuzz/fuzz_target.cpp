// Runs the whole program in-process on one input: the first line of the input is the
// command line, the rest is the ROM image. Every input gets a fresh RunState and a clean
// scratch directory. Beyond the sanitizers' findings it checks the promises of the program:
// the ROM image is never changed (even when the listing name points at it), every run ends
// with one of the three exit statuses, and a run that exits with 0 has written a listing that
// shows every byte of its range once, in order, as the image holds it.
//
// Input format: the bytes up to the first line feed are the arguments, separated by single
// spaces (two spaces in a row give an empty argument); the program name comes first by
// itself. Without a line feed the whole input is the command line and the image is empty.
// The image is written as ROM.GB; ROM.bin is a link to it, so "ROM" opens it too.
//
// The run writes files where the arguments say, so an argument may name a file of the
// scratch directory only: a '/' after an argument's first character becomes '_', except in
// the two names below that stand for a full device and a missing directory.
//
// Speed: the scratch directory lies in /dev/shm when there is one, the run state, the
// console stream and the read-back buffers are kept from one input to the next, and the
// image and the listing pass through plain system calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_target.h"
#include "state/console.h"
#include "support/listing_check.h"

namespace {

namespace fs = std::filesystem;

constexpr char IMAGE_NAME[] = "ROM.GB";
constexpr char IMAGE_LINK[] = "ROM.bin";
constexpr char CONSOLE_NAME[] = "console.txt";
constexpr size_t MAX_ARGUMENTS = 16;

// Arguments that may keep their '/': a full device, and a listing in a missing directory.
const char *const PATH_ARGUMENTS[] = {"/w/dev/full", "/wsub/x.lst"};

bool isPathArgument(const std::string &arg) {
    for (const char *allowed : PATH_ARGUMENTS) {
        if (arg == allowed) {
            return true;
        }
    }
    return false;
}

std::string scratchBase() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error)) {
        return "/dev/shm";
    }
    return fs::temp_directory_path().string();
}

// Whole-file write and read through the descriptor calls, without a stream.
bool writeWholeFile(const char *name, const uint8_t *data, size_t size) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

bool readWholeFile(const char *name, std::string &out) {
    out.clear();
    int fd = ::open(name, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
        out.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

struct Scratch {
    Scratch() {
        std::string pattern = scratchBase() + "/romsieve-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        dir = pattern;
        fs::current_path(dir);
        fs::create_symlink(IMAGE_NAME, IMAGE_LINK);
        devNull = std::fopen("/dev/null", "wb");
        if (devNull == nullptr) {
            std::abort();
        }
    }
    fs::path dir;
    std::FILE *devNull;
    // One record for every input, made afresh in place for each (as main makes it).
    alignas(RunState) unsigned char stateStorage[sizeof(RunState)];
    std::string listing;
    std::string imageBack;
    std::string console;
};

void recordMessages(const std::string &console) {
    for (size_t i = 0; i < FUZZ_MESSAGE_COUNT; ++i) {
        if (console.find(FUZZ_MESSAGES[i].text) != std::string::npos) {
            fuzzMessagesSeen[i] = true;
        }
    }
}

}  // namespace

int fuzzHighestPass = 0;
bool fuzzCaptureConsole = false;
bool fuzzMessagesSeen[FUZZ_MESSAGE_COUNT] = {};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Scratch *scratchPointer = new Scratch;  // never freed: lives as long as the process
    Scratch &scratch = *scratchPointer;

    const uint8_t *lineEnd =
        size > 0 ? static_cast<const uint8_t *>(std::memchr(data, '\n', size)) : nullptr;
    const size_t lineLength = lineEnd != nullptr ? static_cast<size_t>(lineEnd - data) : size;
    const uint8_t *image = lineEnd != nullptr ? lineEnd + 1 : data + size;
    const size_t imageSize = static_cast<size_t>(data + size - image);

    std::vector<std::string> args = {"romsieve"};
    if (lineLength > 0) {
        std::string arg;
        for (size_t i = 0; i <= lineLength && args.size() <= MAX_ARGUMENTS; ++i) {
            if (i == lineLength || data[i] == ' ') {
                args.push_back(arg);
                arg.clear();
            } else {
                arg += static_cast<char>(data[i]);
            }
        }
    }
    for (size_t i = 1; i < args.size(); ++i) {
        std::string &arg = args[i];
        // A zero byte would end the argument early; the program never sees one.
        arg.resize(std::strlen(arg.c_str()));
        if (!isPathArgument(arg)) {
            for (size_t k = 1; k < arg.size(); ++k) {
                if (arg[k] == '/') {
                    arg[k] = '_';
                }
            }
        }
    }

    if (!writeWholeFile(IMAGE_NAME, image, imageSize)) {
        std::abort();
    }

    std::vector<const char *> argv;
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    RunState *rs = new (scratch.stateStorage) RunState;
    std::FILE *console = scratch.devNull;
    if (fuzzCaptureConsole) {
        console = std::fopen(CONSOLE_NAME, "w+b");
        if (console == nullptr) {
            std::abort();
        }
    }
    rs->console.stream = console;
    bufferConsole(rs->console);
    const int status = runRomsieve(*rs, static_cast<int>(argv.size()), argv.data());
    flushConsole(rs->console);
    if (fuzzCaptureConsole) {
        std::fclose(console);
        readWholeFile(CONSOLE_NAME, scratch.console);
        recordMessages(scratch.console);
        ::unlink(CONSOLE_NAME);
    }
    if (rs->driver.passNumber > fuzzHighestPass) {
        fuzzHighestPass = rs->driver.passNumber;
    }
    if (status != EXIT_LISTING_COMPLETE && status != EXIT_COMMAND_LINE_ERROR &&
        status != EXIT_RUN_FAILED) {
        std::fprintf(stderr, "exit status %d\n", status);
        std::abort();
    }
    if (status == EXIT_LISTING_COMPLETE) {
        // Every name that opens is the image or the link to it, so the listing shows it.
        if (!readWholeFile(rs->settings.outputName, scratch.listing)) {
            std::fprintf(stderr, "exit status 0 without the listing %s\n", rs->settings.outputName);
            std::abort();
        }
        std::string fault =
            checkListingCoversImage(scratch.listing, {image, imageSize}, rs->settings.offsetAddress,
                                    rs->settings.startAddress, rs->settings.endAddress);
        if (!fault.empty()) {
            std::fprintf(stderr, "listing %s: %s\n", rs->settings.outputName, fault.c_str());
            std::abort();
        }
    }

    // The image must be exactly as it was written.
    if (!readWholeFile(IMAGE_NAME, scratch.imageBack) || scratch.imageBack.size() != imageSize ||
        (imageSize > 0 && std::memcmp(scratch.imageBack.data(), image, imageSize) != 0)) {
        std::fprintf(stderr, "the ROM image was changed by the run\n");
        std::abort();
    }
    // The only file a run creates is its listing, in the scratch directory (a name with a
    // '/' leads to the device or the missing directory).
    const std::string created(rs->settings.outputName);
    if (!created.empty() && created.find('/') == std::string::npos && created != IMAGE_NAME &&
        created != IMAGE_LINK) {
        ::unlink(created.c_str());
    }
    return 0;
}
