// The scratch directory of a fuzz target that hands its inputs to readers of files: one per
// process, in /dev/shm when there is one (a file written there never reaches a disk), removed
// when the process ends normally.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// The whole of data as the file at path, through the descriptor calls (no stream to set up
// for every input).
inline bool fuzzWriteFile(const std::string &path, const uint8_t *data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

class FuzzScratch {
  public:
    // A new directory named prefix-XXXXXX; the process stops when none can be made.
    explicit FuzzScratch(const char *prefix) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / prefix).string() + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        dir_ = pattern;
        current() = this;
        std::atexit([] {
            if (current() != nullptr) {
                std::error_code ignored;
                std::filesystem::remove_all(current()->dir_, ignored);
            }
        });
    }
    FuzzScratch(const FuzzScratch &) = delete;
    FuzzScratch &operator=(const FuzzScratch &) = delete;

    const std::filesystem::path &dir() const { return dir_; }
    std::string file(const char *name) const { return (dir_ / name).string(); }

  private:
    static FuzzScratch *&current() {
        static FuzzScratch *scratch = nullptr;
        return scratch;
    }
    std::filesystem::path dir_;
};
