/*
 * Builds expected listing text, prepares run state, and supplies stdio streams that fail on
 * demand. The text helpers return strings that can be compared with what contents reads back from
 * a stream. The failing streams use fopencookie, so stdio calls back into this code, and closing a
 * stream ends its cookie's use. The working directory change lasts as long as its guard object.
 */
#include "listing/listing_test_util.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <vector>

const std::string RULE = ";" + std::string(70, '-');

std::string crlfLines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const std::string &line : lines) {
        out += line + "\r\n";
    }
    return out;
}

std::string titleBlock(const std::string &name) {
    return crlfLines({RULE, ";", ";\t\t\t**  " + name + "  **", ";", RULE, ""});
}

std::string summary(int lines) {
    char text[64];
    std::snprintf(text, sizeof text, " File out line -- [%6d]\n", lines);
    return text;
}

// Flushes before rewinding so buffered output is included. The stream stays open, positioned at
// its end.
std::string contents(std::FILE *f) {
    std::fflush(f);
    std::string out;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) {
        out += static_cast<char>(c);
    }
    return out;
}

// Both ends are inclusive: 1 to 2 gives F[0001] and F[0002], each followed by a bare CR. If first
// exceeds last, the result is empty.
std::string lineProgress(int first, int last) {
    std::string out;
    char text[32];
    for (int n = first; n <= last; ++n) {
        std::snprintf(text, sizeof text, "F[%04d]\r", n);
        out += text;
    }
    return out;
}

void setName(char (&field)[NAME_FIELD], const std::string &text) {
    std::memset(field, 0, sizeof field);
    // Text that fills the field leaves no terminating zero; longer text is cut.
    std::memcpy(field, text.data(), text.size() < sizeof field ? text.size() : sizeof field);
}

void setBlock(RunState &rs, int index, int32_t start, int32_t end, uint8_t state, int16_t next) {
    rs.tables.blTable[index] = BlEntry{start, end, state, next};
}

void setMEntry(RunState &rs, int index, uint16_t address, uint8_t kind, int16_t next) {
    rs.tables.mTable[index] = MEntry{address, kind, next};
}

void openImage(RunState &rs, const Bytes &image, int32_t position) {
    rs.input.inputFile = fixtureFile(image);
    if (std::fseek(rs.input.inputFile, position, SEEK_SET) != 0) {
        throw std::runtime_error("fseek failed");
    }
    // Keeps the recorded position equal to the stream's real offset.
    rs.input.filePosition = position;
}

namespace {

struct ReaderState {
    std::vector<uint8_t> bytes;
    size_t delivered = 0;
};

ssize_t readThenFail(void *cookie, char *buffer, size_t size) {
    auto *state = static_cast<ReaderState *>(cookie);
    if (state->delivered == state->bytes.size()) {
        // Returning -1 rather than 0 makes stdio report a read error instead of end of file.
        return -1;
    }
    size_t n = std::min(size, state->bytes.size() - state->delivered);
    std::memcpy(buffer, state->bytes.data() + state->delivered, n);
    state->delivered += n;
    return static_cast<ssize_t>(n);
}

int closeReader(void *cookie) {
    delete static_cast<ReaderState *>(cookie);
    return 0;
}

}  // namespace

std::FILE *failingReader(const Bytes &bytes) {
    cookie_io_functions_t functions{};
    functions.read = readThenFail;
    functions.close = closeReader;
    return fopencookie(new ReaderState{bytes, 0}, "r", functions);
}

FailingWriter::FailingWriter(std::string marker, bool exact)
    : marker_(std::move(marker)), exact_(exact) {
    cookie_io_functions_t functions{};
    functions.write = &FailingWriter::write;
    // The cookie is this object, so it must stay at the same address while the stream is open.
    stream_ = fopencookie(this, "w", functions);
    // Line-buffered: each CR LF line reaches write() in one piece.
    std::setvbuf(stream_, nullptr, _IOLBF, BUFSIZ);
}

FailingWriter::~FailingWriter() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
}

// Closing first pushes buffered text through write, so kept_ is complete. Later calls return the
// same text.
std::string FailingWriter::written() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    return kept_;
}

ssize_t FailingWriter::write(void *cookie, const char *data, size_t size) {
    auto *self = static_cast<FailingWriter *>(cookie);
    std::string chunk(data, size);
    if (self->exact_ ? chunk == self->marker_ : chunk.find(self->marker_) != std::string::npos) {
        // The rejected chunk is not kept, but later chunks without a match still are.
        return -1;
    }
    self->kept_ += chunk;
    return static_cast<ssize_t>(size);
}

WorkingDirectory::WorkingDirectory(const std::string &dir) {
    char buffer[4096];
    // The old directory is read before the change, since afterwards it could not be recovered.
    if (getcwd(buffer, sizeof buffer) == nullptr || chdir(dir.c_str()) != 0) {
        throw std::runtime_error("cannot change the working directory");
    }
    saved_ = buffer;
}

WorkingDirectory::~WorkingDirectory() {
    if (chdir(saved_.c_str()) != 0) {
        // Reports instead of throwing, because an exception leaving a destructor would terminate
        // the program.
        std::perror("chdir");
    }
}
