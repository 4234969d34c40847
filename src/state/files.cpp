#include "state/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int openWithoutWaiting(const char *name, int flags, mode_t &type) {
    const int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    type = st.st_mode & S_IFMT;
    return fd;
}

bool makeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

std::FILE *streamOf(int fd, const char *mode) {
    std::FILE *file = fd < 0 ? nullptr : fdopen(fd, mode);
    if (file == nullptr && fd >= 0) {
        close(fd);
    }
    return file;
}

std::FILE *openInputImage(const char *name, bool &seekable) {
    mode_t type = 0;
    int fd = openWithoutWaiting(name, O_RDONLY, type);
    seekable = true;
    if (fd >= 0 && type != S_IFREG && type != S_IFDIR) {
        // A named pipe or a terminal cannot seek, and is never read: a read would wait for
        // a writer, or find nothing yet and take the image for empty. A device that can
        // seek (/dev/zero) is read as it gives its bytes.
        seekable = lseek(fd, 0, SEEK_CUR) != -1;
    }
    if (fd >= 0 && seekable && !makeBlocking(fd)) {
        close(fd);
        fd = -1;
    }
    return streamOf(fd, "rb");
}

void closeInputFile(InputState &input) {
    if (input.inputFile != nullptr) {
        std::fclose(input.inputFile);
        input.inputFile = nullptr;
    }
}
