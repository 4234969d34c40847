/*
 * Checks byte for byte the lines that open a listing, the title block and the origin lines, and
 * what is left when one of them cannot be written. The tests set up a fresh RunState, point
 * listingFile at a stream, call the writer and compare its result with the bytes that arrived.
 * Successful cases use a temporary file; failing ones use a stream that refuses a chosen write and
 * must be detached from the state before it closes.
 */
#include "listing/header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "listing/listing_test_util.h"

namespace {

TEST(WriteTitleBlock, NamesTheInputBetweenRules) {
    RunState rs;
    ConsoleCapture console(rs);
    rs.listing.listingFile = std::tmpfile();
    setName(rs.settings.inputName, "GAME.bin");
    EXPECT_EQ(writeTitleBlock(rs.settings, rs.listing, rs.console), 1);
    EXPECT_EQ(contents(rs.listing.listingFile),
              ";----------------------------------------------------------------------\r\n"
              ";\r\n"
              ";\t\t\t**  GAME.bin  **\r\n"
              ";\r\n"
              ";----------------------------------------------------------------------\r\n"
              "\r\n");
    EXPECT_EQ(rs.listing.lineCount, 6);
    std::fclose(rs.listing.listingFile);
}

// A full field has no terminator: exactly its 13 characters are written.
TEST(WriteTitleBlock, FullNameField) {
    RunState rs;
    ConsoleCapture console(rs);
    rs.listing.listingFile = std::tmpfile();
    setName(rs.settings.inputName, "ABCDEFGHI.BIN");
    // The output name differs from the input name, so a title that took the wrong field would fail
    // the comparison.
    setName(rs.settings.outputName, "XYZ");
    EXPECT_EQ(writeTitleBlock(rs.settings, rs.listing, rs.console), 1);
    EXPECT_EQ(contents(rs.listing.listingFile), titleBlock("ABCDEFGHI.BIN"));
    std::fclose(rs.listing.listingFile);
}

// A line-buffered listing stream whose write number failAt fails (nothing taken); the
// writes before it are kept.
class NthWriteFails {
  public:
    explicit NthWriteFails(int failAt) : failAt_(failAt) {
        cookie_io_functions_t functions{};
        functions.write = &NthWriteFails::write;
        stream_ = fopencookie(this, "w", functions);
        // Line buffering sends a line out at its LF, so the write number equals the line number.
        // With full buffering the six short lines would wait in the 1024 bytes and go out as one
        // write.
        std::setvbuf(stream_, nullptr, _IOLBF, 1024);
    }
    ~NthWriteFails() { std::fclose(stream_); }
    // The stream holds this object's address as its cookie, so a copy would share the stream and
    // close it twice.
    NthWriteFails(const NthWriteFails &) = delete;
    NthWriteFails &operator=(const NthWriteFails &) = delete;
    std::FILE *stream() const { return stream_; }
    const std::string &kept() const { return kept_; }

  private:
    static ssize_t write(void *cookie, const char *data, size_t size) {
        auto *self = static_cast<NthWriteFails *>(cookie);
        // Counting starts at 1 and only the write equal to failAt_ fails. A block that wrongly
        // went on after the failure would therefore show up in kept_.
        if (++self->writes_ == self->failAt_) {
            return -1;
        }
        self->kept_.append(data, size);
        return static_cast<ssize_t>(size);
    }
    int failAt_;
    int writes_ = 0;
    std::string kept_;
    std::FILE *stream_;
};

// Whichever of the six lines fails, the block ends there: the lines before it are kept
// and counted, the message is printed once and the result is 0.
TEST(WriteTitleBlock, StopsAtTheFirstFailedLine) {
    const std::vector<std::string> lines = {RULE, ";", ";\t\t\t**  GAME.bin  **", ";", RULE, ""};
    for (int failAt = 1; failAt <= 6; ++failAt) {
        SCOPED_TRACE(failAt);
        RunState rs;
        ConsoleCapture console(rs);
        NthWriteFails sink(failAt);
        rs.listing.listingFile = sink.stream();
        setName(rs.settings.inputName, "GAME.bin");
        EXPECT_EQ(writeTitleBlock(rs.settings, rs.listing, rs.console), 0);
        // The sink closes the stream and is destroyed before rs, which must not keep the pointer.
        rs.listing.listingFile = nullptr;
        // With failAt 3 the console shows the counts 1 and 2, then the message; with failAt 1 the
        // message stands alone.
        EXPECT_EQ(console.text(),
                  lineProgress(1, failAt - 1) + toCp932("ファイルライトエラー！") + "\n");
        EXPECT_EQ(rs.listing.lineCount, failAt - 1);
        std::string kept;
        for (int n = 0; n < failAt - 1; ++n) {
            kept += lines[n] + "\r\n";
        }
        EXPECT_EQ(sink.kept(), kept);
    }
}

TEST(WriteOriginLines, OrgOrStartLineThenEmptyLine) {
    struct Case {
        int32_t offset;
        int32_t start;
        std::string lines;
    };
    // Equal nonzero addresses give an ORG line, differing ones a start line, and two zeros only
    // the empty line. The address is shown by its low 16 bits, so 10150H appears as 0150H, and a
    // leading letter digit gets a 0 in front, as in 0C000H.
    const Case cases[] = {
        {0, 0, "\r\n"},  // header mode
        {0x4000, 0x4000, "\tORG  4000H\r\n\r\n"},
        {0xC000, 0xC000, "\tORG  0C000H\r\n\r\n"},
        {0, 0x0150, ";start_addles\t\t0150H\r\n\r\n"},
        {0, 0x10150, ";start_addles\t\t0150H\r\n\r\n"},
        {0x0100, 0x0101, ";start_addles\t\t0101H\r\n\r\n"},
        {0x4000, 0xA000, ";start_addles\t\t0A000H\r\n\r\n"},
    };
    for (const Case &c : cases) {
        RunState rs;
        ConsoleCapture console(rs);
        rs.listing.listingFile = std::tmpfile();
        rs.settings.offsetAddress = c.offset;
        rs.settings.startAddress = c.start;
        EXPECT_EQ(writeOriginLines(rs.settings, rs.listing, rs.console), 1);
        EXPECT_EQ(contents(rs.listing.listingFile), c.lines) << showControl(c.lines);
        std::fclose(rs.listing.listingFile);
    }
}

// A failed ORG or start line ends the origin lines: the empty line is not written.
TEST(WriteOriginLines, FailedOrgOrStartLineEndsThem) {
    struct Case {
        const char *marker;
        int32_t offset;
        int32_t start;
    };
    for (const Case &c : {Case{"ORG", 0x4000, 0x4000}, Case{"start_addles", 0, 0x0150}}) {
        SCOPED_TRACE(c.marker);
        RunState rs;
        ConsoleCapture console(rs);
        FailingWriter sink(c.marker);
        rs.listing.listingFile = sink.stream();
        rs.settings.offsetAddress = c.offset;
        rs.settings.startAddress = c.start;
        EXPECT_EQ(writeOriginLines(rs.settings, rs.listing, rs.console), 0);
        rs.listing.listingFile = nullptr;
        // The empty line does not contain the marker, so the sink would have kept it had it been
        // written.
        EXPECT_EQ(sink.written(), "");
        EXPECT_EQ(console.text(), toCp932("ファイルライトエラー！") + "\n");
    }
}

}  // namespace
