// Opening and closing the input image, and the opening of files without waiting that the
// listing's open (listing/listing_file.h) shares.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "state/run_state.h"

// Opens the input image for reading, never waiting in open() (a named pipe without a writer,
// a terminal line). seekable false: the file is open but cannot seek (a named pipe, a
// terminal), so no pass can position it; its descriptor is left non-blocking. Null when the
// open fails.
std::FILE *openInputImage(const char *name, bool &seekable);

// A read-only stream over size bytes at bytes, which stay in place (unchanged) until it is
// closed: read as a regular file of those bytes is, through the stream's own buffer. It seeks
// to any position from 0 on, also beyond the last byte, where a read finds the end. Null
// when the stream cannot be made.
std::FILE *openMemoryImage(const uint8_t *bytes, size_t size);

// Closes the input file, if it is open.
void closeInputFile(InputState &input);

// Opens name without waiting: open() of a named pipe with no one at its other end, or of a
// terminal line, would never return. The descriptor comes back non-blocking; type is the
// kind of file it is (S_IFREG, S_IFIFO, ...). -1 when the open or the fstat fails.
int openWithoutWaiting(const char *name, int flags, mode_t &type);

// Clears O_NONBLOCK on fd. False when that fails.
bool makeBlocking(int fd);

// The stream of an open descriptor, or null (the descriptor closed) when it fails.
std::FILE *streamOf(int fd, const char *mode);
