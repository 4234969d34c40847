// The decoder looks its row up by the first byte and, after a prefix, by the second byte.
// These tests run it beside the first version, which walks every row from row 0, on the
// same bytes and compare everything a decode leaves in
// the run state: the row, the bytes consumed and kept, both operand fields, the position,
// the end and error flags and the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "decode/decoder.h"
#include "reference/reference_decoder.h"
#include "support/test_support.h"

namespace {

// What one decode leaves behind.
struct Outcome {
    int16_t row;
    uint8_t count;
    uint8_t bytes[4];
    uint8_t operand8;
    uint16_t operand16;
    int32_t filePosition;
    uint8_t endOfInput;
    uint8_t readError;
    long streamPosition;
};

Outcome outcomeOf(const RunState &rs, int16_t row) {
    Outcome o{};
    o.row = row;
    o.count = rs.decoder.instrByteCount;
    std::memcpy(o.bytes, rs.decoder.instrBytes, sizeof o.bytes);
    o.operand8 = rs.decoder.operand8;
    o.operand16 = rs.decoder.operand16;
    o.filePosition = rs.input.filePosition;
    o.endOfInput = rs.input.endOfInput;
    o.readError = rs.input.readError;
    o.streamPosition = std::ftell(rs.input.inputFile);
    return o;
}

void expectSame(const Outcome &fast, const Outcome &ref, const std::string &what) {
    EXPECT_EQ(fast.row, ref.row) << what;
    EXPECT_EQ(fast.count, ref.count) << what;
    EXPECT_EQ(0, std::memcmp(fast.bytes, ref.bytes, sizeof fast.bytes)) << what;
    EXPECT_EQ(fast.operand8, ref.operand8) << what;
    EXPECT_EQ(fast.operand16, ref.operand16) << what;
    EXPECT_EQ(fast.filePosition, ref.filePosition) << what;
    EXPECT_EQ(fast.endOfInput, ref.endOfInput) << what;
    EXPECT_EQ(fast.readError, ref.readError) << what;
    EXPECT_EQ(fast.streamPosition, ref.streamPosition) << what;
}

std::string hexOf(const Bytes &bytes) {
    std::string out;
    char text[4];
    for (uint8_t b : bytes) {
        std::snprintf(text, sizeof text, "%02X ", b);
        out += text;
    }
    return out;
}

// Two run states over their own streams of the same bytes, with the same settings and the
// same leftovers of an earlier instruction (which a decode partly keeps).
struct Pair {
    RunState fast;
    RunState ref;
    Pair(std::FILE *fastStream, std::FILE *refStream) {
        fast.input.inputFile = fastStream;
        ref.input.inputFile = refStream;
    }
    ~Pair() {
        std::fclose(fast.input.inputFile);
        std::fclose(ref.input.inputFile);
    }
    template <typename F>
    void set(F f) {
        f(fast);
        f(ref);
    }
    void prepare(int32_t position) {
        set([position](RunState &rs) {
            ASSERT_TRUE(seekInput(rs.input, position));
            rs.input.endOfInput = 0;
            std::memset(rs.decoder.instrBytes, 0x5A, sizeof rs.decoder.instrBytes);
            rs.decoder.operand8 = 0xA5;
            rs.decoder.operand16 = 0xBEEF;
        });
    }
    void decodeBoth(const std::string &what) {
        int16_t fastRow = decodeInstruction(fast.settings, fast.input, fast.decoder, fast.console);
        int16_t refRow =
            referenceDecodeInstruction(ref.settings, ref.input, ref.decoder, ref.console);
        expectSame(outcomeOf(fast, fastRow), outcomeOf(ref, refRow), what);
    }
};

// Every pair of first and second bytes, each followed by two operand bytes, one group of
// four after the other in one stream; each decode starts at its group. The operand bytes
// run through zero and non-zero values, and in header mode the end address moves through
// every byte of the group, so the give-up test meets a zero at each place.
TEST(DecoderEquivalence, EveryFirstAndSecondByte) {
    Bytes image;
    image.reserve(65536 * 4);
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const int i = first * 256 + second;
            image.push_back(static_cast<uint8_t>(first));
            image.push_back(static_cast<uint8_t>(second));
            image.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0 : (i * 7) & 0xFF));
            image.push_back(static_cast<uint8_t>(i % 5 == 0 ? 0 : (i * 13 + 1) & 0xFF));
        }
    }
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode == 0   ? "/e given"
                     : mode == 1 ? "header mode, flag from the start"
                                 : "header mode, end inside the group");
        Pair p(fixtureFile(image), fixtureFile(image));
        ConsoleCapture fastConsole(p.fast);
        ConsoleCapture refConsole(p.ref);
        for (int i = 0; i < 65536; ++i) {
            p.prepare(4 * i);
            p.set([mode, i](RunState &rs) {
                rs.settings.headerMode = mode == 0 ? 0 : 1;
                rs.settings.endGiven = mode == 0 ? 1 : 0;
                rs.settings.endAddress = mode == 1 ? -1 : 4 * i + (i % 5) - 1;
            });
            p.decodeBoth(hexOf(Bytes(image.begin() + 4 * i, image.begin() + 4 * i + 4)));
            if (testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_EQ(fastConsole.text(), refConsole.text());
    }
}

// The file ends inside the instruction: every first byte, a set of second bytes that hit
// the first, middle and last rows of both prefixes and the gaps between the ED rows, and
// every length the file can have in front of the end.
TEST(DecoderEquivalence, FileEndsInsideTheInstruction) {
    const uint8_t SECONDS[] = {0x00, 0x37, 0x41, 0x42, 0x43, 0x48, 0x4D,
                               0x7B, 0x7C, 0xA0, 0xB9, 0xBA, 0xFF};
    for (int first = 0; first < 256; ++first) {
        for (uint8_t second : SECONDS) {
            const Bytes group = {static_cast<uint8_t>(first), second, 0x34, 0x12};
            for (size_t length = 0; length <= group.size(); ++length) {
                const Bytes file(group.begin(), group.begin() + static_cast<long>(length));
                Pair p(fixtureFile(file), fixtureFile(file));
                p.prepare(0);
                p.decodeBoth(hexOf(file));
                if (testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

// A stream that delivers its bytes and then fails every read.
struct FailingSource {
    Bytes bytes;
    size_t delivered = 0;
};

ssize_t readThenFail(void *cookie, char *buffer, size_t size) {
    auto *source = static_cast<FailingSource *>(cookie);
    if (source->delivered == source->bytes.size()) {
        return -1;
    }
    size_t n = source->bytes.size() - source->delivered;
    n = n < size ? n : size;
    std::memcpy(buffer, source->bytes.data() + source->delivered, n);
    source->delivered += n;
    return static_cast<ssize_t>(n);
}

int closeSource(void *cookie) {
    delete static_cast<FailingSource *>(cookie);
    return 0;
}

std::FILE *failingStream(const Bytes &bytes) {
    cookie_io_functions_t functions{};
    functions.read = readThenFail;
    functions.close = closeSource;
    return fopencookie(new FailingSource{bytes, 0}, "r", functions);
}

// A read fails at each byte of the instruction: the same flags, the same bytes kept and the
// same message on the console.
TEST(DecoderEquivalence, ReadFailsInsideTheInstruction) {
    const uint8_t FIRSTS[] = {0x00, 0x01, 0x3E, 0xC3, 0xCB, 0xD3, 0xE0, 0xEA, 0xED, 0xFF};
    const uint8_t SECONDS[] = {0x00, 0x37, 0x43, 0x48, 0xB9, 0xFF};
    for (uint8_t first : FIRSTS) {
        for (uint8_t second : SECONDS) {
            const Bytes group = {first, second, 0x34, 0x12};
            for (size_t length = 0; length <= group.size(); ++length) {
                const Bytes file(group.begin(), group.begin() + static_cast<long>(length));
                Pair p(failingStream(file), failingStream(file));
                ConsoleCapture fastConsole(p.fast);
                ConsoleCapture refConsole(p.ref);
                p.decodeBoth(hexOf(file));
                EXPECT_EQ(fastConsole.text(), refConsole.text()) << hexOf(file);
            }
        }
    }
}

// One decode after another through seeded random bytes, with no seek in between: each
// decode starts where the last one stopped, also after NO_ROW, up to the end of the file.
TEST(DecoderEquivalence, RandomStreams) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 20; ++round) {
        Bytes file(4096 + static_cast<size_t>(round));
        for (uint8_t &b : file) {
            // Prefixes and zeros more often than their share, so that prefixed rows, misses
            // after ED and zero operands come up often.
            const unsigned r = random() % 16;
            b = r == 0 ? 0xCB : r == 1 ? 0xED : r == 2 ? 0x00 : static_cast<uint8_t>(random());
        }
        Pair p(fixtureFile(file), fixtureFile(file));
        p.set([round](RunState &rs) {
            rs.settings.headerMode = static_cast<uint8_t>(round % 2);
            rs.settings.endAddress = 2048;
        });
        for (int step = 0; step < 5000 && !p.ref.input.endOfInput; ++step) {
            p.decodeBoth("round " + std::to_string(round) + " step " + std::to_string(step));
            if (testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_EQ(p.fast.input.filePosition, p.ref.input.filePosition);
    }
}

// The decoder takes an instruction straight from the stream's buffer when the buffer holds
// four bytes, and byte by byte otherwise. Small stream buffers of every size up to nine bytes
// put the buffer's end at every place inside the instructions; a fill read now and then
// puts a byte back (ungetc) before the next decode, so that it starts in the pushed-back
// byte. Each decode leaves what the first version leaves on a stream of the usual buffer.
TEST(DecoderEquivalence, StreamBufferEndsInsideTheInstruction) {
    std::mt19937 random(20261221);
    for (int size = 1; size <= 9; ++size) {
        // Prefixes, ED 43 (four bytes), 01 (three bytes) and zeros often.
        const uint8_t OFTEN[] = {0xCB, 0xED, 0x43, 0x01, 0x00};
        Bytes file(1500);
        for (uint8_t &b : file) {
            const unsigned r = random() % 8;
            b = r < sizeof OFTEN ? OFTEN[r] : static_cast<uint8_t>(random());
        }
        // A stream of its own over the same bytes, with no read yet: its buffer can be set.
        std::FILE *written = fixtureFile(file);
        std::FILE *small = fdopen(dup(fileno(written)), "rb");
        std::fclose(written);
        ASSERT_NE(small, nullptr);
        ASSERT_EQ(0, lseek(fileno(small), 0, SEEK_SET));
        std::vector<char> buffer(static_cast<size_t>(size));
        ASSERT_EQ(0, std::setvbuf(small, buffer.data(), _IOFBF, buffer.size()));
        Pair p(small, fixtureFile(file));
        p.set([](RunState &rs) { rs.settings.headerMode = 0; });
        for (int step = 0; step < 2000 && !p.ref.input.endOfInput; ++step) {
            if (random() % 4 == 0) {
                const FillRead fast = readFillByte(p.fast.input, 0x00);
                ASSERT_EQ(fast, readFillByte(p.ref.input, 0x00));
            }
            p.decodeBoth("buffer " + std::to_string(size) + " step " + std::to_string(step));
            if (testing::Test::HasFailure()) {
                return;
            }
        }
        EXPECT_TRUE(p.ref.input.endOfInput);
        EXPECT_EQ(p.fast.input.filePosition, p.ref.input.filePosition);
    }
}

}  // namespace
