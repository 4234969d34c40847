// Shared fixtures of the listing tests: table set-up, expected-text builders, streams that
// fail on purpose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <sys/types.h>

#include "state/run_state.h"
#include "support/test_support.h"

// ";" and 70 "-".
extern const std::string RULE;

// Each line followed by CR LF.
std::string crlfLines(std::initializer_list<std::string> lines);

// The six lines of the title block for this input name, CR LF included.
std::string titleBlock(const std::string &name);

// "F[%04d]\r" for each line number from first to last.
std::string lineProgress(int first, int last);

// The console's summary line of a listing of this many lines.
std::string summary(int lines);

// All that reached a temporary listing file so far, from its start.
std::string contents(std::FILE *f);

// Fills a text field of 13 characters; a 13-character text leaves no terminator.
void setName(char (&field)[NAME_FIELD], const std::string &text);

void setBlock(RunState &rs, int index, int32_t start, int32_t end, uint8_t state, int16_t next);
void setMEntry(RunState &rs, int index, uint16_t address, uint8_t kind, int16_t next);

// Opens image as the input and positions it at file position, as the driver does before
// the listing pass.
void openImage(RunState &rs, const Bytes &image, int32_t position);

// A stream that delivers bytes and then fails every read (the error indicator, not the end
// of the file).
std::FILE *failingReader(const Bytes &bytes);

// A line-buffered listing stream that keeps what it is given and fails every write whose
// line contains marker (or, when exact, is marker); written() returns the kept bytes.
class FailingWriter {
  public:
    explicit FailingWriter(std::string marker, bool exact = false);
    ~FailingWriter();
    FailingWriter(const FailingWriter &) = delete;
    FailingWriter &operator=(const FailingWriter &) = delete;
    std::FILE *stream() const { return stream_; }
    // Closes the stream (flushing it) and returns what reached it.
    std::string written();

  private:
    std::string marker_;
    bool exact_;
    std::string kept_;
    std::FILE *stream_;
    static ssize_t write(void *cookie, const char *data, size_t size);
};

// Makes a directory the working directory for the object's lifetime: the listing's name
// is at most 12 characters, relative to it.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::string &dir);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

  private:
    std::string saved_;
};
