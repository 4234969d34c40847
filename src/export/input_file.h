// The files of --map and --cdl: opened without waiting (a named pipe or a device is refused at
// once, never waited on), read in pieces of a fixed size, a text file line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A regular file open for reading, or the reason it is not: "No such file or directory", "is a
// directory", "is not a regular file" (a named pipe, a device, a socket).
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool open(const std::string &path, std::string &reason);
    long size() const { return size_; }
    // Up to length bytes; fewer only at the end of the file. -1 on a read error (reason set).
    long read(void *into, size_t length, std::string &reason);

  private:
    int fd_ = -1;
    long size_ = 0;
};

// The lines of a text file (LF or CR LF), each at most MAX_LINE bytes; the memory it takes is
// its buffer, whatever the file's size.
class LineReader {
  public:
    static constexpr size_t MAX_LINE = 4096;

    // skipLong: a line longer than MAX_LINE is read to its end and given as an empty line
    // with overlong() true, not as an error.
    explicit LineReader(InputFile &file, bool skipLong = false)
        : file_(file), skipLong_(skipLong) {}
    // The next line without its line end; false at the end of the file or on an error (then
    // reason is set; a line longer than MAX_LINE is one, unless skipLong).
    bool next(std::string_view &line, std::string &reason);
    long lineNumber() const { return lineNumber_; }
    // Whether the line next() gave was longer than MAX_LINE (skipLong only).
    bool overlong() const { return overlong_; }

  private:
    // Drops the rest of an overlong line up to its line end; false on a read error.
    bool skipRest(std::string &reason);

    InputFile &file_;
    bool skipLong_ = false;
    bool overlong_ = false;
    char buffer_[2 * MAX_LINE];
    size_t start_ = 0;
    size_t end_ = 0;
    bool atEnd_ = false;
    long lineNumber_ = 0;
};
