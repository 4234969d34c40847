// Helpers for the tests: fixture images, console capture, scratch directories, running the
// real binary, CP932 conversion.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "state/run_state.h"

using Bytes = std::vector<uint8_t>;

// A temporary file holding exactly these bytes, positioned at 0. Closed by the caller (or
// by closing the RunState's inputFile).
std::FILE *fixtureFile(std::initializer_list<uint8_t> bytes);
std::FILE *fixtureFile(const Bytes &bytes);

// An image of size bytes of fill, with bytes written at the given file positions.
Bytes makeImage(size_t size, uint8_t fill = 0x00);
void putBytes(Bytes &image, size_t position, std::initializer_list<uint8_t> bytes);

// Redirects rs.console.stream to a temporary file for its lifetime; text() returns all that the
// run has written so far.
class ConsoleCapture {
  public:
    explicit ConsoleCapture(RunState &rs);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;
    std::string text();

  private:
    RunState &rs_;
    std::FILE *file_;
    std::FILE *saved_;
};

// A console on a pipe, for the tests of when the console's text goes out: rs.console.stream
// writes into the pipe, whose reading end does not block, for the object's lifetime;
// drain() returns what has reached the pipe since the last call.
class PipeConsole {
  public:
    explicit PipeConsole(RunState &rs);
    ~PipeConsole();
    PipeConsole(const PipeConsole &) = delete;
    PipeConsole &operator=(const PipeConsole &) = delete;
    bool ready() const { return stream_ != nullptr; }
    std::string drain();

  private:
    RunState &rs_;
    int readEnd_ = -1;
    std::FILE *stream_ = nullptr;
};

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
void writeFile(const std::string &path, const Bytes &bytes);

// Runs the romsieve binary with args in directory dir, stdin from /dev/null, and returns
// its exit status (-1 when it did not exit normally, e.g. a crash) and its standard output.
struct ProcessResult {
    int exitStatus = -1;
    std::string out;
};
ProcessResult runRomsieveBinary(const std::string &dir, const std::vector<std::string> &args);

// In-process run of the whole program on a fresh RunState in directory dir (the working
// directory is changed for the call and restored). Returns the exit status and console.
ProcessResult runRomsieveInProcess(const std::string &dir, const std::vector<std::string> &args);

// UTF-8 text converted to CP932 with the C library's iconv, independently of the program.
std::string toCp932(const std::string &utf8);

// Readable forms for failure messages: CR shown as \r, TAB as \t, LF kept; console bytes
// converted from CP932.
std::string showControl(const std::string &bytes);
std::string fromCp932(const std::string &cp932);

// Path of the shared real ROM images, or "" when the folder is absent.
std::string sharedRomsDir();

// Sets or unsets an environment variable for the scope and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        hadOld_ = old != nullptr;
        old_ = hadOld_ ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (hadOld_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    const char *name_;
    bool hadOld_;
    std::string old_;
};
