/*
 * Implements the test helpers on top of POSIX and C stdio. The console classes swap the stream in
 * a RunState and work on it until they are destroyed, so the RunState has to outlive them.
 * runRomsieveBinary builds on TempDir and readFile: the child process writes its output to a
 * scratch file, which the parent reads after the child has ended. The CP932 helpers share one
 * iconv wrapper that throws on failure.
 */
#include "support/test_support.h"

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

std::FILE *fixtureFile(std::initializer_list<uint8_t> bytes) { return fixtureFile(Bytes(bytes)); }

std::FILE *fixtureFile(const Bytes &bytes) {
    std::FILE *f = std::tmpfile();
    if (f == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    // Besides going back to 0, this is the repositioning that C requires between writing and
    // reading the same stream.
    std::rewind(f);
    return f;
}

Bytes makeImage(size_t size, uint8_t fill) { return Bytes(size, fill); }

// Overwrites in place and does not grow the image: at() throws std::out_of_range past the end,
// with the earlier bytes already written.
void putBytes(Bytes &image, size_t position, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        image.at(position++) = b;
    }
}

ConsoleCapture::ConsoleCapture(RunState &rs)
    : rs_(rs), file_(std::tmpfile()), saved_(rs.console.stream) {
    rs_.console.stream = file_;
}

ConsoleCapture::~ConsoleCapture() {
    // Restored before the close, so the RunState is not left with a closed stream.
    rs_.console.stream = saved_;
    std::fclose(file_);
}

PipeConsole::PipeConsole(RunState &rs) : rs_(rs) {
    int ends[2];
    if (pipe(ends) != 0) {
        // Leaves stream_ null, so ready() returns false, and the console untouched.
        return;
    }
    readEnd_ = ends[0];
    const int writeEnd = ends[1];
    // Non-blocking reading lets drain() return when the pipe is empty instead of waiting for more
    // text.
    stream_ = fcntl(readEnd_, F_SETFL, O_NONBLOCK) == 0 ? fdopen(writeEnd, "w") : nullptr;
    if (stream_ == nullptr) {
        close(writeEnd);
    }
    rs_.console.stream = stream_;
}

PipeConsole::~PipeConsole() {
    // A test that closed the console has closed the stream already.
    if (stream_ != nullptr && rs_.console.stream == stream_) {
        // Closes the pipe's write end too, as fdopen made the stream its owner.
        std::fclose(stream_);
        rs_.console.stream = nullptr;
    }
    if (readEnd_ >= 0) {
        close(readEnd_);
    }
}

std::string PipeConsole::drain() {
    std::string out;
    char chunk[4096];
    // Ends at -1 (nothing waiting) as well as at 0 (writer closed). Text still held in the
    // stream's own buffer is not seen.
    for (ssize_t n; (n = read(readEnd_, chunk, sizeof chunk)) > 0;) {
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

std::string ConsoleCapture::text() {
    std::fflush(file_);
    // The position equals the size only because the stream stands at its end; the fseek below
    // restores that, so later output is appended.
    long size = std::ftell(file_);
    std::string out(static_cast<size_t>(size), '\0');
    std::rewind(file_);
    size_t got = std::fread(out.data(), 1, out.size(), file_);
    out.resize(got);
    std::fseek(file_, 0, SEEK_END);
    return out;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "romsieve-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::string &path, const Bytes &bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

ProcessResult runRomsieveBinary(const std::string &dir, const std::vector<std::string> &args) {
    ProcessResult result;
    TempDir outDir;
    std::string outPath = outDir.file("stdout");
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Opened before chdir, so outPath is resolved against the parent's directory. A file,
        // unlike a pipe, cannot fill up and block the child while the parent waits.
        std::FILE *out = std::fopen(outPath.c_str(), "wb");
        std::FILE *in = std::fopen("/dev/null", "rb");
        if (out == nullptr || in == nullptr || chdir(dir.c_str()) != 0) {
            // _exit skips the destructors and stdio flushing copied from the parent; outDir's
            // destructor would remove the directory the parent still needs.
            _exit(127);
        }
        dup2(fileno(out), 1);
        dup2(fileno(in), 0);
        std::vector<char *> argv;
        std::string exe = ROMSIEVE_EXE;
        argv.push_back(exe.data());
        // execv takes non-const char pointers, so the arguments are copied into writable strings.
        std::vector<std::string> copies(args);
        for (std::string &a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    return result;
}

static std::string convert(const std::string &text, const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open failed");
    }
    std::string in = text;
    std::string out(in.size() * 4 + 16, '\0');
    char *inPtr = in.data();
    size_t inLeft = in.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // Closed before the result is tested, so the throw does not leak the descriptor.
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert: ") + text);
    }
    // outLeft counts the unused bytes: 3 input bytes get a buffer of 28, and if 2 are written, 26
    // remain and out shrinks to 2.
    out.resize(out.size() - outLeft);
    return out;
}

std::string toCp932(const std::string &utf8) { return convert(utf8, "CP932", "UTF-8"); }

std::string fromCp932(const std::string &cp932) {
    try {
        return convert(cp932, "UTF-8", "CP932");
    } catch (const std::exception &) {
        // Bytes that do not convert are still returned, unconverted, so a failure message has
        // something to show.
        return showControl(cp932);
    }
}

std::string showControl(const std::string &bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

std::string sharedRomsDir() {
    std::error_code ec;
    // With ec a lookup error counts as "not a directory" instead of throwing.
    if (std::filesystem::is_directory(ROMSIEVE_ROMS_DIR, ec)) {
        return ROMSIEVE_ROMS_DIR;
    }
    return "";
}
