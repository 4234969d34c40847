// The memory image: a stream over bytes in memory that reads and seeks as a regular file of
// those bytes does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "state/files.h"

namespace {

std::vector<uint8_t> countingBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    return bytes;
}

// Every byte in order, through more than one fill of the stream's buffer, then the end.
TEST(MemoryImage, ReadsEveryByteThenTheEnd) {
    const std::vector<uint8_t> bytes = countingBytes(20000);
    std::FILE *stream = openMemoryImage(bytes.data(), bytes.size());
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> read;
    for (int c; (c = std::getc(stream)) != EOF;) {
        read.push_back(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(read, bytes);
    EXPECT_TRUE(std::feof(stream));
    EXPECT_FALSE(std::ferror(stream));
    EXPECT_EQ(std::fclose(stream), 0);
}

// Seeks as in a file: anywhere from 0 on, beyond the last byte too (where a read finds the
// end), never before 0.
TEST(MemoryImage, SeeksAsAFileDoes) {
    const std::vector<uint8_t> bytes = countingBytes(300);
    std::FILE *stream = openMemoryImage(bytes.data(), bytes.size());
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fseek(stream, 299, SEEK_SET), 0);
    EXPECT_EQ(std::getc(stream), bytes[299]);
    ASSERT_EQ(std::fseek(stream, 0x8000, SEEK_SET), 0);
    EXPECT_EQ(std::ftell(stream), 0x8000);
    EXPECT_EQ(std::getc(stream), EOF);
    EXPECT_TRUE(std::feof(stream));
    EXPECT_FALSE(std::ferror(stream));
    ASSERT_EQ(std::fseek(stream, 5, SEEK_SET), 0);
    EXPECT_EQ(std::getc(stream), bytes[5]);
    ASSERT_EQ(std::fseek(stream, -2, SEEK_CUR), 0);
    EXPECT_EQ(std::getc(stream), bytes[4]);
    EXPECT_NE(std::fseek(stream, -6, SEEK_CUR), 0);
    EXPECT_EQ(std::getc(stream), bytes[5]);
    ASSERT_EQ(std::fseek(stream, -1, SEEK_END), 0);
    EXPECT_EQ(std::getc(stream), bytes[299]);
    EXPECT_EQ(std::fclose(stream), 0);
}

}  // namespace
