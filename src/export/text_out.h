// Buffered text output for the exporter's files: into a FILE (in writes of a fixed buffer)
// or into a string (tests). The first failed write is kept with its errno, so the caller
// reports it once, naming the file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

class TextOut {
  public:
    // Writes to file, which the caller opened and closes after the last flush().
    explicit TextOut(std::FILE *file) : file_(file) {}
    explicit TextOut(std::string *text) : text_(text) {}
    ~TextOut() = default;
    TextOut(const TextOut &) = delete;
    TextOut &operator=(const TextOut &) = delete;

    void put(char c) {
        if (used_ == sizeof buffer_) {
            flush();
        }
        buffer_[used_++] = c;
    }
    void put(std::string_view text) {
        if (text.size() > sizeof buffer_ - used_) {
            flush();
            if (text.size() > sizeof buffer_) {
                writeOut(text.data(), text.size());
                return;
            }
        }
        std::memcpy(buffer_ + used_, text.data(), text.size());
        used_ += text.size();
    }
    // Hands the buffer to the file or string. Returns false once any write has failed.
    bool flush();
    bool failed() const { return errorNumber_ != 0; }
    int errorNumber() const { return errorNumber_; }

  private:
    void writeOut(const char *data, size_t size);

    std::FILE *file_ = nullptr;
    std::string *text_ = nullptr;
    int errorNumber_ = 0;
    size_t used_ = 0;
    char buffer_[65536];
};

// Two or four hex digits in upper case, without prefix or suffix.
void putHex8(TextOut &out, unsigned value);
void putHex16(TextOut &out, unsigned value);
